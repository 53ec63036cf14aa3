"""The one place that says whether a native loop may read an array (kit/arrays.h): the readers
answer for an array of numpy's own class in native byte order with the dimensions asked, by
its record, and say where its cells lie; for anything else they answer nothing.

arrays_probe.cpp puts the readers in a module of their own; it is compiled here against src/
and the pybind11 headers the build uses (a C++17 compiler is needed, no build of the modules).
"""
import pathlib
import subprocess
import sys
import sysconfig

import numpy as np
import pandas as pd
import pytest

from helpers.compiler import compiler
from standins.arrays import AstypeSelf, DtypeLies

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parents[1] / "src"


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    pybind11 = pytest.importorskip("pybind11")
    cxx = compiler()
    if cxx is None or not (SRC / "kit").is_dir():
        pytest.skip("no C++ compiler or no source tree")
    out = tmp_path_factory.mktemp("probe")
    target = out / ("arrays_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    build = subprocess.run(
        [cxx, "-std=c++17", "-O1", "-shared", "-fPIC", "-fvisibility=hidden", f"-I{SRC}",
         f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}",
         "-o", str(target), str(HERE / "arrays_probe.cpp"), str(SRC / "kit" / "errors.cpp")],
        capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    sys.path.insert(0, str(out))
    try:
        import arrays_probe
    finally:
        sys.path.remove(str(out))
    return arrays_probe


def address(a):
    return a.__array_interface__["data"][0]


VALUES = [1.5, -2.0, 3.25, 4.0, 5.5, 6.0]


def misaligned(dtype, values):
    """An array of `values` whose first cell lies one byte past an aligned address."""
    raw = np.asarray(values, dtype=dtype).tobytes()
    return np.frombuffer(b"\0" + raw, dtype=dtype, offset=1)


def read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


# (array, what the float64 reader gives: None, or (length, stride in items (None: as the array
# records it), aligned, packed, values))
F8_CASES = {
    "plain": (lambda: np.array(VALUES), (6, 1, True, True, VALUES)),
    "read-only": (lambda: read_only(np.array(VALUES)), (6, 1, True, True, VALUES)),
    "strided": (lambda: np.array(VALUES)[::2], (3, 2, True, False, VALUES[::2])),
    "backwards": (lambda: np.array(VALUES)[::-1], (6, -1, True, False, VALUES[::-1])),
    "0-stride": (lambda: np.broadcast_to(np.float64(2.5), (4,)), (4, 0, True, False, [2.5] * 4)),
    "empty": (lambda: np.array([], dtype=np.float64), (0, None, True, True, [])),
    "misaligned": (lambda: misaligned("f8", VALUES), (6, 1, False, False, VALUES)),
    "little-endian by name": (lambda: np.array(VALUES, dtype="<f8"), (6, 1, True, True, VALUES)),
    "byte-swapped": (lambda: np.array(VALUES, dtype=">f8"), None),
    "subclass": (lambda: np.array(VALUES).view(AstypeSelf), None),
    "subclass that lies about its dtype": (lambda: np.array(VALUES).view(DtypeLies), None),
    "float32": (lambda: np.array(VALUES, dtype=np.float32), None),
    "int64": (lambda: np.arange(6), None),
    "two dimensions": (lambda: np.array(VALUES).reshape(2, 3), None),
    "no dimension": (lambda: np.array(1.5), None),
    "list": (lambda: list(VALUES), None),
    "None": (lambda: None, None),
}


@pytest.mark.parametrize("case", F8_CASES)
def test_the_typed_reader_answers_for_plain_native_arrays_only(probe, case):
    make, expected = F8_CASES[case]
    a = make()
    got = probe.view(a, "f8", False)
    if expected is None:
        assert got is None
        return
    length, step, aligned, packed, values = expected
    stride = a.strides[0] if step is None else step * 8
    assert (got["length"], got["stride"], got["aligned"], got["packed"]) == (length, stride, aligned, packed)
    assert got["data"] == address(a)
    assert got["values"] == values


@pytest.mark.parametrize("make,expected", [
    (lambda: np.arange(6.0).reshape(2, 3), (6, 8, list(range(6)))),                 # C order, read flat
    (lambda: np.array(3.5), (1, 8, [3.5])),
    (lambda: np.arange(6.0).reshape(2, 3)[:, ::2], None),                           # not one run
    (lambda: np.asfortranarray(np.arange(6.0).reshape(2, 3)), None),
    (lambda: np.broadcast_to(np.arange(3.0), (2, 3)), None),
    (lambda: np.arange(6.0)[::2], (3, 16, [0.0, 2.0, 4.0])),                        # one dimension: any stride
], ids=["c-order", "0-d", "strided 2-d", "fortran", "broadcast 2-d", "strided 1-d"])
def test_flat_reads_any_c_contiguous_array_as_one_run(probe, make, expected):
    got = probe.view(make(), "f8", True)
    if expected is None:
        assert got is None
    else:
        assert (got["length"], got["stride"], got["values"]) == expected


def test_cells_of_any_kind_by_the_record(probe):
    text = np.array(["ab", "c", "def"])
    got = probe.cells(text, False)
    assert (got["kind"], got["itemsize"], got["length"], got["stride"], got["aligned"]) == ("U", 12, 3, 12, True)
    assert probe.cells(text.astype(">U3"), False) is None                          # byte-swapped text
    assert probe.cells(np.array([b"x", b"yz"]), False)["kind"] == "S"              # bytes have no order
    assert probe.cells(np.array([1, "a"], dtype=object), False)["kind"] == "O"
    assert probe.cells(np.array([[1, 2]], dtype=np.int8), False) is None           # wrong ndim
    # a 'U' cell needs four-byte alignment, a byte cell none
    assert probe.cells(misaligned("U2", ["ab", "cd"]), False)["aligned"] is False
    assert probe.cells(misaligned("S2", [b"ab", b"cd"]), False)["aligned"] is True
    # the record, never what a subclass says: only numpy's plain view of it is read
    lying = np.arange(4, dtype=np.int16).view(DtypeLies)
    assert probe.cells(lying, False) is None
    assert probe.cells(probe.plain_view(lying), False)["kind"] == "i"


def test_element_types_by_kind_and_size(probe):
    assert probe.view(np.array([1, 2], dtype=np.int32), "i4", False)["values"] == [1, 2]
    assert probe.view(np.array([1, 2], dtype=np.int32), "i8", False) is None
    assert probe.view(np.array([7], dtype=np.uint16), "u2", False)["values"] == [7]
    assert probe.view(np.array([7], dtype=np.int16), "u2", False) is None          # same size, other kind
    assert probe.view(np.array([True, False]), "b1", False)["values"] == [True, False]
    assert probe.view(np.array([1.5], dtype=np.float32), "f4", False)["values"] == [1.5]


def test_plain_view_is_numpys_view_of_the_same_buffer(probe):
    class Watched(np.ndarray):
        finalized = 0

        def __array_finalize__(self, obj):
            Watched.finalized += 1

    base = np.arange(6.0)
    sub = base[::2].view(Watched)
    before = Watched.finalized
    plain = probe.plain_view(sub)
    assert Watched.finalized == before                                             # no code of the subclass
    assert type(plain) is np.ndarray and plain.strides == (16,) and address(plain) == address(sub)
    assert np.shares_memory(plain, base) and plain.tolist() == [0.0, 2.0, 4.0]
    assert probe.plain_view(base) is base
    marker = object()
    assert probe.plain_view(marker) is marker
    assert probe.is_exact_ndarray(base) and not probe.is_exact_ndarray(sub) and not probe.is_exact_ndarray([1.0])


@pytest.mark.parametrize("dtype,expected", [
    (np.dtype("f8"), True), (np.dtype("<f8"), True), (np.dtype(">f8"), False), (np.dtype("f4"), False),
    (np.dtype("i8"), False), ("float64", False), (np.float64, False), (pd.Float64Dtype(), False),
])
def test_a_dtype_says_float64_by_its_record(probe, dtype, expected):
    assert probe.dtype_is(dtype, "f8") is expected


def misaligned_2d(dtype, rows, cols):
    """A C-ordered rows x cols array whose first cell lies one byte past an aligned address."""
    return misaligned(dtype, np.arange(rows * cols)).reshape(rows, cols)


_BASE = np.arange(24.0).reshape(4, 6) / 4

# (array, whether the two-dimensional reader answers when the cells are read as values, and
# when they are only copied byte for byte)
GRID_CASES = {
    "c-order": (lambda: _BASE.copy(), True, True),
    "fortran": (lambda: np.asfortranarray(_BASE), True, True),
    "strided": (lambda: np.arange(96.0).reshape(8, 12)[::2, ::3], True, True),
    "backwards": (lambda: _BASE[::-1, ::-1], True, True),
    "broadcast": (lambda: np.broadcast_to(np.arange(6.0), (4, 6)), True, True),
    "transposed": (lambda: _BASE.T, True, True),
    "misaligned": (lambda: misaligned_2d("f8", 3, 4), True, True),
    "misaligned text": (lambda: misaligned("U2", ["ab", "cd", "ef", "gh"]).reshape(2, 2), True, True),
    "no rows": (lambda: np.empty((0, 3)), True, True),
    "no columns": (lambda: np.empty((3, 0)), True, True),
    "read-only": (lambda: read_only(_BASE), True, True),
    "byte-swapped": (lambda: _BASE.astype(">f8"), False, True),
    "field byte-swapped": (lambda: np.zeros((2, 3), dtype=[("a", ">f8"), ("b", "<i4")]), False, True),
    "object": (lambda: _BASE.astype(object), True, False),
    "object field": (lambda: np.zeros((2, 3), dtype=[("a", "f8"), ("b", "O")]), True, False),
    "subclass": (lambda: _BASE.view(AstypeSelf), False, False),
    "subclass that lies about its dtype": (lambda: _BASE.view(DtypeLies), False, False),
    "one dimension": (lambda: np.arange(6.0), False, False),
    "three dimensions": (lambda: np.arange(24.0).reshape(2, 3, 4), False, False),
    "no dimension": (lambda: np.array(1.5), False, False),
    "list": (lambda: [[1.0, 2.0]], False, False),
    "None": (lambda: None, False, False),
}


@pytest.mark.parametrize("case", GRID_CASES)
def test_the_two_dimensional_reader_reads_the_record_of_plain_arrays(probe, case):
    make, read, copied = GRID_CASES[case]
    a = make()
    for copy, answers in ((False, read), (True, copied)):
        got = probe.grid(a, copy)
        if not answers:
            assert got is None, copy
            continue
        assert (got["rows"], got["cols"]) == a.shape and got["strides"] == a.strides
        assert got["data"] == address(a) and got["dtype"] is a.dtype
        assert (got["itemsize"], got["kind"]) == (a.dtype.itemsize, a.dtype.kind)
        assert got["aligned"] is a.flags.aligned                                   # numpy's own judgement
        if not a.dtype.hasobject:
            assert got["bytes"] == np.ascontiguousarray(a).tobytes()               # cell (i, j) where it lies


def test_cells_give_the_dtype_of_the_record(probe):
    a = np.arange(4, dtype=np.int16)
    assert probe.cells(a, False)["dtype"] is a.dtype
    lying = a.view(DtypeLies)
    assert probe.cells(probe.plain_view(lying), False)["dtype"] == np.dtype(np.int16)


def test_the_record_of_any_ndarray_is_numpys_whatever_a_subclass_says(probe):
    class Lies(np.ndarray):
        shape, strides, dtype = (1,), (0,), np.dtype(object)

    base = np.arange(24.0).reshape(4, 6).copy()
    view = base[::2, 1:].view(Lies)
    assert view.shape == (1,) and view.dtype == object
    got = probe.record(view)
    assert got["shape"] == (2, 5) and got["strides"] == (96, 8) and got["data"] == address(base) + 8
    assert got["dtype"] == np.dtype(np.float64) and got["owns_data"] is False
    assert isinstance(got["base"], np.ndarray) and np.shares_memory(got["base"], base)
    own = probe.record(base)
    assert own["owns_data"] is True and own["base"] is None and own["dtype"] is base.dtype


@pytest.mark.parametrize("x", [[1.0, 2.0], None, np.float64(1.5), pd.Series([1.0, 2.0]), memoryview(b"ab")],
                         ids=["list", "None", "numpy scalar", "Series", "memoryview"])
def test_the_record_of_anything_but_an_ndarray_is_an_assertion(probe, x):
    with pytest.raises(AssertionError) as raised:
        probe.record(x)
    assert raised.value.args == ()


@pytest.mark.parametrize("a,b,expected", [
    ("f8", "<f8", True), ("f8", ">f8", False), ("f8", "i8", False), ("U3", "U3", True), ("U3", "U4", False),
    ([("a", "f8")], [("a", "f8")], True), ([("a", "f8")], [("b", "f8")], False),
])
def test_dtypes_are_equivalent_as_numpy_takes_them(probe, a, b, expected):
    assert probe.equivalent_dtypes(np.dtype(a), np.dtype(b)) is expected


def test_the_c_order_copy_is_numpys_own(probe):
    X = np.asfortranarray(np.arange(12.0).reshape(3, 4))[:, ::-1]
    got = probe.c_order_copy(X)
    assert type(got) is np.ndarray and got.flags.c_contiguous and got.flags.owndata
    assert not np.shares_memory(got, X)
    np.testing.assert_array_equal(got, X)
    with pytest.raises(TypeError):
        probe.c_order_copy([1.0, 2.0])
