"""Inputs that native loops must not trust: ndarray subclasses that misreport themselves,
fixed-width texts written by another thread, object cells that are not pointer-aligned, texts
that pandas' date parser must not see, and columns where the native route and the route of a
rebound module name must agree. (`make sanitize` runs these under AddressSanitizer.)"""
import threading

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import arraykit as ak
from kestrom_libs.utils import colprobe

from helpers.equal import same_reprs
from standins.arrays import AstypeSelf, DtypeLies, ShapeLies

NAN = float("nan")


# ---------------------------------------------------------------- lying ndarray subclasses

COLUMNS = {
    "float": np.array([1.5, 2.5, NAN, 4.0, 1.5, 7.0]),
    "int": np.arange(6, dtype=np.int64),
    "text": np.array(["a", "bb", "?", "1.5", "a", "c d"]),
    "object": np.array(["a", 1, None, 2.5, "a", "?"], dtype=object),
}

CALLS = {
    "numpy_isin": lambda X: ak.numpy_isin(X, ["?", 1.5, 2]),
    "indicator_mask": lambda X: ak.indicator_mask({"?", 1.5, 2}, X),
    "missing_indicator": lambda X: ak.numpy_compute_missing_indicator(X, ["?", NAN])[0],
    "floatstr2float": lambda X: ak.numpy_floatstr2float(X, ["?"]),
    "isintstr": lambda X: ak.numpy_isintstr(X),
    "compress_hash": lambda X: ak.compress_str_column(X.copy(), ["?"], "hash"),
    "unique": lambda X: ak.get_unique_values(X, ["?"]),
    "whatis": lambda X: ak.numpy_whatis(X, ["?"])[1],
}


@pytest.mark.parametrize("column", COLUMNS)
@pytest.mark.parametrize("call", CALLS)
def test_native_loops_read_the_buffer_not_what_a_subclass_says(column, call):
    plain = COLUMNS[column]
    try:
        expected = CALLS[call](plain)
    except Exception:
        pytest.skip("not a valid input for this function")
    # A subclass whose astype hands back itself (float bits once read as object pointers)
    # gets the answer of its buffer.
    assert same_reprs(CALLS[call](plain.view(AstypeSelf)), expected)
    # Where a function asks the array for its shape or dtype in Python, a subclass that
    # misreports them may change the answer or make it fail, but only with an exception.
    for cls in (ShapeLies, DtypeLies):
        try:
            got = CALLS[call](plain.view(cls))
        except Exception:
            continue
        if call in ("numpy_isin", "indicator_mask", "missing_indicator"):
            assert np.asarray(got).size in (1, plain.size)


def test_masks_have_the_real_shape_of_a_subclass():
    X = np.arange(6, dtype=np.int64).reshape(3, 2).view(ShapeLies)
    assert ak.indicator_mask({1, 4}, X).tolist() == [[False, True], [False, False], [True, False]]
    assert ak.numpy_isin(np.arange(6).view(ShapeLies), [1, 4]).tolist() == [False, True, False, False, True, False]


class ShapeGrows(np.ndarray):
    """Reports a million rows: pandas would size its work by this."""
    @property
    def shape(self):
        real = np.ndarray.shape.__get__(self)
        return (10 ** 6,) + tuple(real[1:])


def _exotic():
    """An object column whose bytes element sends null tests to pandas."""
    x = np.array(["a", 1.5, None, "?"] * 750, dtype=object)
    x[0] = b"b"
    return x


EXOTIC_CALLS = {
    "numpy_isin": lambda X: ak.numpy_isin(X, ["?", NAN]),
    "missing_indicator": lambda X: ak.numpy_compute_missing_indicator(X, ["?", NAN])[0],
    "whatis": lambda X: ak.numpy_whatis(X, ["?", NAN])[1],
    "replace_values": lambda X: ak.numpy_replace_values(X, -1, ["?", NAN]),
}


@pytest.mark.parametrize("call", EXOTIC_CALLS)
@pytest.mark.parametrize("cls", [ShapeGrows, ShapeLies], ids=["grows", "shrinks"])
def test_pandas_null_tests_never_see_a_subclass(call, cls):
    """Every route that hands a column to pandas hands numpy's own view of it: the answer is the
    plain array's (or an exception), and the process survives a collection afterwards."""
    import gc
    plain = _exotic()
    expected = EXOTIC_CALLS[call](plain)
    try:
        got = EXOTIC_CALLS[call](plain.view(cls))
    except Exception:
        got = None
    gc.collect()
    if got is not None:
        assert same_reprs(got, expected)


def test_colprobe_diagnostic_reads_numpy_own_view(capsys):
    """The distinct-value count of an unorderable column fails; its diagnostic lines test nulls
    through pandas, on numpy's view of the caller's array."""
    import gc
    x = np.array([{"a": 1}, 1, None, "?"] * 250, dtype=object).view(ShapeGrows)
    with pytest.raises(TypeError):
        colprobe.is_categorical(x)
    gc.collect()
    assert capsys.readouterr().out.splitlines()[-1] == "True"


@pytest.mark.parametrize("make", [
    lambda: __import__("kestrom_libs.transformers.exportable", fromlist=["x"]).NumpyReplaceMissingValues(["?"]),
    lambda: __import__("kestrom_libs.transformers.exportable", fromlist=["x"]).NumpyReplaceUnknownValues([["a"], ["b"]]),
    lambda: __import__("kestrom_libs.transformers.exportable", fromlist=["x"]).FloatStr2Float(["float_str", "float_str"]),
], ids=["missing", "unknown", "floatstr"])
def test_working_copies_are_numpy_own(make):
    """A subclass whose astype hands back the array itself: the replacement and conversion steps
    still work on a copy of their own and never rewrite (or return) the caller's array."""
    X = np.array([["a", "?"], ["1.5", "b"]], dtype=object)
    before = X.tolist()
    view = X.view(AstypeSelf)
    Y = make().transform(view)
    assert Y is not view and not np.shares_memory(Y, X)
    assert X.tolist() == before
    assert type(Y) is np.ndarray and Y.dtype == object


class DropsFirstRow(np.ndarray):
    """Indexing that yields more than one element leaves the first one out."""
    def __getitem__(self, key):
        got = np.ndarray.__getitem__(self, key)
        if isinstance(got, np.ndarray) and got.ndim >= 1 and len(got) > 1:
            return np.asarray(got)[1:]
        return got


WHATIS_COLUMNS = {
    "float": np.array([1.5, 2.5, NAN, 4.0]),
    "int": np.arange(5, dtype=np.int64),
    "text": np.array(["a", "1", "2", "?"], dtype=object),
    "mixed": np.array(["a", 1, None, 2.5, "a", "?"], dtype=object),
    "one-column float": np.array([[1.5], [2.0], [3.0]]),
    "one-column text": np.array([["x"], ["1"], ["2"]], dtype=object),
}


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("column", WHATIS_COLUMNS)
@pytest.mark.parametrize("cls", [ShapeLies, ShapeGrows, DropsFirstRow, AstypeSelf])
def test_whatis_answers_for_the_buffer_of_a_subclass_on_every_route(column, cls, capsys):
    """With or without statistics and debug lines, the type discovery of a subclass reads numpy's
    own view of it: every route gives the plain array's answer."""
    plain = WHATIS_COLUMNS[column]
    view = plain.view(cls)
    expected = ak.numpy_whatis(plain, ["?"], return_stats_flag=True)
    assert ak.numpy_whatis(view, ["?"]) == expected[:2]
    assert ak.numpy_whatis(view, ["?"], debug=True) == expected[:2]
    got = ak.numpy_whatis(view, ["?"], return_stats_flag=True)
    assert got[:2] == expected[:2]
    for key in ("unique_values", "unique_values_counts", "missing_mask"):
        assert type(got[2][key]) is np.ndarray
        assert same_reprs(got[2][key], expected[2][key]), key
    assert got[2]["dtypes_cnt"] == expected[2]["dtypes_cnt"]
    capsys.readouterr()


def test_putmask_copy_is_a_plain_object_array():
    X = np.array([1.5, 2.5, 3.5]).view(AstypeSelf)
    Y = ak.numpy_putmask(X, np.array([True, False, False]), -1)
    assert type(Y) is np.ndarray and Y.dtype == object and Y.tolist() == [-1, 2.5, 3.5]
    assert np.asarray(X).tolist() == [1.5, 2.5, 3.5]


# ---------------------------------------------------------------- concurrent writers

def test_unique_texts_stay_consistent_while_another_thread_writes():
    rng = np.random.default_rng(3)
    column = np.array([f"{v:05d}" for v in rng.integers(0, 3000, 60000)])
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            column[::5] = column[::-5]     # rewrites cells with other values of the column

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(20):
            values, counts = ak.get_unique_values(column, return_counts=True)
            texts = values.tolist()
            assert texts == sorted(set(texts))
            assert counts.sum() == len(column)
    finally:
        stop.set()
        thread.join()


# ---------------------------------------------------------------- unaligned object cells

def _packed_objects(values):
    """The object field of a packed structured array: its cells start one byte into each
    record, so a pointer read from them is misaligned."""
    records = np.zeros(len(values), dtype=np.dtype([("tag", "u1"), ("obj", "O")], align=False))
    records["obj"] = values
    field = records["obj"]
    assert not field.flags.aligned
    return records, field


def test_unaligned_object_cells_are_read_and_written():
    values = ["a b", "?", "x", None, "1.5", "a b"]
    records, field = _packed_objects(values)
    assert ak.numpy_isin(field, ["?", None]).tolist() == [False, True, False, True, False, False]
    assert ak.get_unique_values(field[[0, 1, 2, 4]]).tolist() == ["1.5", "?", "a b", "x"]
    assert ak.numpy_whatis(field, ["?"])[1] == ak.numpy_whatis(np.array(values, dtype=object), ["?"])[1]
    one, one_field = _packed_objects(["p q"])
    assert ak.numpy_whatis(one_field)[1] == "char_str"
    out = ak.compress_str_column(field, ["?"], "string")     # in place, through unaligned cells
    assert out is field and records["obj"].tolist() == ["ab", "?", "x", None, "1.5", "ab"]
    aligned = np.array([1.5, 2.0, "t"], dtype=object)
    records, field = _packed_objects(aligned.tolist())
    ak.numpy_column_float2str(field, fast_conversion_flag=False)
    ak.numpy_column_float2str(aligned, fast_conversion_flag=False)
    assert records["obj"].tolist() == aligned.tolist()
    assert ak.numpy_column_float2str(_packed_objects([1.5, "t"])[1]).tolist() == ["1.5", "t"]


# ---------------------------------------------------------------- texts no date can be

LONE_SURROGATE = "2020-01-0\ud800"
LONG_TEXT = "2020-01-01 " + "1" * 300


@pytest.mark.parametrize("text", [LONE_SURROGATE, LONG_TEXT], ids=["surrogate", "long"])
@pytest.mark.parametrize("container", [list, lambda v: np.array(v, dtype=object),
                                       lambda v: pd.Series(v, dtype=object), np.array],
                         ids=["list", "object-array", "series", "text-array"])
def test_texts_no_date_can_be_are_not_dates(text, container):
    column = container(["2020-01-01", text, "2020-01-03"])
    assert ak.numpy_is_column_datetime(column) is False
    assert ak.numpy_is_column_monotonic_increasing(column) is False
    assert ak.numpy_is_column_monotonic_decreasing(column) is False
    if isinstance(column, pd.Series):
        assert colprobe.is_string_in_datetime_format(column) is False
        assert ak.FCplus.is_column_string_in_datetime_format(column) is False


def test_date_probes_still_accept_dates_and_texts_of_date_length():
    column = ["2020-01-01", "2020-01-02 10:00", "  2020-01-03  "]
    assert ak.numpy_is_column_datetime(column) is True
    assert ak.numpy_is_column_monotonic_increasing(column) is True
    assert colprobe.is_string_in_datetime_format(pd.Series(column, dtype=object)) is True
    assert ak.numpy_is_column_datetime(np.array([1, 2, 3])) is True     # numbers: not read as texts
    stats = ak.numpy_whatis(np.array(["x\ud800y", "b", "c"], dtype=object), return_stats_flag=True)[2]
    assert stats["datetime_column_flag"] is False


# ---------------------------------------------------------------- native and rebound routes agree

@pytest.mark.parametrize("column,markers,expected", [
    (np.array([True, False]), [True], [NAN, 0.0]),
    (np.array([1, 2, 3], dtype=np.int64), [2], [1.0, NAN, 3.0]),
    (np.array([1, 2, 3], dtype=np.uint8), [3, "?"], [1.0, 2.0, NAN]),
    (np.array(["1", "?", "2.5"]), ["?"], [1.0, NAN, 2.5]),
], ids=["bool", "int64", "uint8", "text"])
def test_floatstr2float_marks_numbers_the_same_on_both_routes(monkeypatch, column, markers, expected):
    native = ak.numpy_floatstr2float(column, markers)
    monkeypatch.setattr(ak, "isfloat", lambda v, _f=ak.isfloat: _f(v))
    rebound = ak.numpy_floatstr2float(column, markers)
    for got in (native, rebound):
        assert got.dtype == np.float64
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("rebound", [False, True])
def test_string_compression_never_cuts_a_trailing_nul(monkeypatch, rebound):
    if rebound:
        monkeypatch.setattr(ak, "compress_string", lambda s, compress_type="string", _f=ak.compress_string:
                            _f(s, compress_type))
    column = np.array(["a\x00 ", "b c", "dd"])
    before = column.copy()
    out = ak.compress_str_column(column, [], "string")
    assert out.dtype == object and out.tolist() == ["a\x00", "bc", "dd"]
    np.testing.assert_array_equal(column, before)          # the caller's column is unchanged
    fits = np.array(["a b", "cc"])
    assert ak.compress_str_column(fits, [], "string") is fits and fits.tolist() == ["ab", "cc"]
