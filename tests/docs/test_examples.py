"""Each section under examples/ runs on its own, as the README says, and prints its part of the
tour."""
import pathlib

import pytest

from helpers.fresh import run_fresh

EXAMPLES = sorted((pathlib.Path(__file__).resolve().parents[2] / "examples").glob("demo_*.py"))


def test_there_are_sections():
    assert EXAMPLES


@pytest.mark.parametrize("path", EXAMPLES, ids=[p.stem for p in EXAMPLES])
def test_section_runs_alone(path):
    done = run_fresh(f"import runpy; runpy.run_path({str(path)!r}, run_name='__main__')")
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip()
