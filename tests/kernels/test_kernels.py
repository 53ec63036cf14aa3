"""The plain C++ kernels (src/kernels) checked on their own, as a program of their own.

kernel_checks.cpp includes the kernel headers from the source tree, so it needs a C++17
compiler (CXX, else c++ or g++) but no build of the modules. It is compiled with warnings as
errors and with the C++ library's bounds assertions on, so an index past a table's end fails
here rather than reading memory quietly.
"""
import pathlib
import re
import subprocess

import pytest

from helpers.compiler import compiler

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parents[1] / "src"


def test_kernel_checks(tmp_path):
    cxx = compiler()
    if cxx is None or not (SRC / "kernels").is_dir():
        pytest.skip("no C++ compiler or no source tree")
    program = tmp_path / "kernel_checks"
    build = subprocess.run(
        [cxx, "-std=c++17", "-O1", "-Wall", "-Wextra", "-Wshadow", "-Werror", "-D_GLIBCXX_ASSERTIONS",
         f"-I{SRC}", "-o", str(program), str(HERE / "kernel_checks.cpp")],
        capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(program)], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "all kernel checks passed" in run.stdout


def test_every_kernel_header_is_checked():
    if not (SRC / "kernels").is_dir():
        pytest.skip("no source tree")
    checked = set(re.findall(r'#include "kernels/([^"]+)"', (HERE / "kernel_checks.cpp").read_text()))
    assert {p.name for p in (SRC / "kernels").glob("*.h")} - checked == set()
