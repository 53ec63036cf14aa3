import pathlib
import sys

# The protocol helpers live beside the kit tests; spawned workers import them by name too.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "kit"))
