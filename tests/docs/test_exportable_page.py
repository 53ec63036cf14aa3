"""The Python blocks of docs/exportable.md run as written, each in a fresh interpreter, and
print what they say they print: the comment at the end of a `print(...)` line is that line's
output."""
import pathlib
import re

import pytest

from helpers.fresh import run_fresh

PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "exportable.md"
PRINTED = re.compile(r"^\s*print\(.*\)\s+# (.*)$")
BLOCKS = re.findall(r"```python\n(.*?)```", PAGE.read_text(encoding="utf-8"), re.S)


def test_the_page_has_its_three_blocks():
    assert len(BLOCKS) == 3


@pytest.mark.parametrize("code", BLOCKS, ids=["type-words", "walk", "frame"])
def test_page_block_prints_what_it_says(code):
    expected = [m.group(1) for m in map(PRINTED.match, code.splitlines()) if m]
    done = run_fresh(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == expected


@pytest.mark.parametrize("kept", [[0, 1, 2, 3, 4, 5], [6, 7]], ids=["numbers-only", "labels-only"])
def test_the_walk_runs_on_a_table_with_one_kind_of_column(kept):
    walk = BLOCKS[1]
    cut = f"rows, KEPT = rows[:, {kept}], {kept}\n"
    assert walk.count("# 1. each column's type word") == 1 and walk.count("print((pickle.loads") == 1
    code = (walk.replace("# 1. each column's type word", cut + "# 1. each column's type word")
                .replace("print((pickle.loads", "new = new[:, KEPT]\nprint(pickle.loads(shipped).transform(new).shape)\nprint((pickle.loads"))
    done = run_fresh(code)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines()[1] == f"(2, {len(kept)})"
