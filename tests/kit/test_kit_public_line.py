"""The kit's public line, read from the source tree: module code reaches the kit through
kit.h, ops.h and arrays.h only, calls kit names as kit names, and asks kit/arrays.h whether a
native loop may read an array rather than testing the array's class, byte order or alignment
itself, or reading numpy's record of it through pybind11's internals.

The include path (src/) lets any source write `#include "kit/detail/..."`; the compiler cannot
refuse it, so these checks do.
"""
import pathlib
import re

import pytest

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
KIT_REEXPORT = re.compile(r"^\s*using\s+(?:namespace\s+)?(?:::)?kit\b.*$", re.M)


def sources(suffixes):
    if not (SRC / "kit").is_dir():
        pytest.skip("no source tree")
    kit = SRC / "kit"
    return [p for p in sorted(SRC.rglob("*")) if p.suffix in suffixes and kit not in p.parents]


def test_no_module_source_includes_the_kit_internals():
    offenders = [f"{p.relative_to(SRC)}: {inc}"
                 for p in sources({".h", ".cpp"})
                 for inc in INCLUDE.findall(p.read_text())
                 if "kit/detail/" in inc or inc.startswith("detail/")]
    assert offenders == []


def test_no_header_gives_a_kit_call_a_second_name():
    # A `using kit::x` in a header makes x a name of every namespace that includes it.
    offenders = [f"{p.relative_to(SRC)}: {m.group(0).strip()}"
                 for p in sources({".h"})
                 for m in KIT_REEXPORT.finditer(p.read_text())]
    assert offenders == []


# What only kit/arrays.h may test: numpy's array class (kit::is_ndarray, is_exact_ndarray), a
# dtype's byte order or a buffer's alignment, and numpy's record of an array or its C API as
# pybind11's internals reach them (kit::record_of and the readers). The kernels (plain C++
# over raw memory, no Python) choose how to load what they are given, so alignof stays theirs.
ARRAY_CHECKS = {
    "the array class": re.compile(r"\bPyArray_(?:Type|Check)_\b|\bisinstance\s*<\s*(?:py|pybind11)::array\s*>"),
    "the byte order": re.compile(r"\bisnative\b|\bbyteorder\b"),
    "the alignment flag": re.compile(r"\bNPY_ARRAY_ALIGNED_?\b"),
    "pybind11's numpy internals": re.compile(r"\b(?:array_proxy|array_descriptor\d?_proxy|npy_api)\b"),
}
ALIGNMENT = re.compile(r"\balignof\b")


def test_no_module_source_tests_arrays_itself():
    kernels = SRC / "kernels"
    offenders = []
    for p in sources({".h", ".cpp"}):
        text = p.read_text()
        checks = dict(ARRAY_CHECKS)
        if kernels not in p.parents:
            checks["the alignment"] = ALIGNMENT
        for what, pattern in checks.items():
            for m in pattern.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                offenders.append(f"{p.relative_to(SRC)}:{line}: {what} ({m.group(0)})")
    assert offenders == []
