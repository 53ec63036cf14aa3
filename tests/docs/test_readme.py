"""The README's Python blocks run as written, each in a fresh interpreter, and print what they
say they print: the comment at the end of a `print(...)` line is that line's output."""
import pathlib
import re

import pytest

from helpers.fresh import run_fresh

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
PRINTED = re.compile(r"^print\(.*\)\s+# (.*)$")


def python_blocks():
    """The indented blocks of the README that start with an import, dedented."""
    blocks, current = [], []
    for line in README.read_text(encoding="utf-8").splitlines() + [""]:
        if line.startswith("    ") or (current and not line.strip()):
            current.append(line[4:])
            continue
        code = "\n".join(current).strip()
        if code.startswith(("import ", "from ")):
            blocks.append(code)
        current = []
    return blocks


BLOCKS = python_blocks()


def test_the_readme_has_python_blocks():
    assert BLOCKS


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_block_prints_what_it_says(code):
    expected = [m.group(1) for m in map(PRINTED.match, code.splitlines()) if m]
    done = run_fresh(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == expected
