"""A tour of kestrom_libs on data sets that scikit-learn ships (no download needed).

Each module contributes one section, in examples/demo_<topic>.py; they run in name order.
"""
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent


def main():
    sections = sorted(HERE.glob("demo_*.py"))
    for path in sections:
        found = importlib.util.spec_from_file_location(path.stem, path)
        mod = importlib.util.module_from_spec(found)
        found.loader.exec_module(mod)
        title = (mod.__doc__ or path.stem).strip().splitlines()[0]
        print("=" * 78)
        print(title)
        print("=" * 78)
        mod.run()
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
