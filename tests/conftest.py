import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
# The protocol helpers live beside the kit tests; spawned workers import them by name too.
sys.path.insert(0, str(HERE / "kit"))
# The helpers every folder shares (tests/helpers) and the stand-ins (tests/standins).
sys.path.insert(1, str(HERE))
