"""Value replacement and column type conversions."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import arraykit as ak

NAN = float("nan")


def obj(*values):
    return np.array(list(values) + [0], dtype=object)[:-1]


def test_putmask_copies_to_object():
    X = np.array([1.0, 2.0, 3.0])
    Y = ak.numpy_putmask(X, np.array([True, False, True]), "x")
    assert Y.dtype == object and Y.tolist() == ["x", 2.0, "x"] and X.tolist() == [1.0, 2.0, 3.0]
    assert ak.numpy_putmask(X, np.array([True, True, False]), [7, 8]).tolist() == [7, 8, 3.0]


def test_replace_values_one_dimension():
    X = np.array([1.0, 2.0, NAN])
    for refs in (None, []):
        assert ak.numpy_replace_values(X, 0, refs, invert_flag=True) is X
    assert ak.numpy_replace_values(X, 0, [5.0]) is X
    out = ak.numpy_replace_values(X, -1, [np.nan, 2.0])
    assert out.dtype == object and out.tolist() == [1.0, -1, -1]
    assert np.isnan(X[2]) and X[1] == 2.0
    # per-column lists with one dimension: the first list only
    assert ak.numpy_replace_values(X, 0, [[1.0], [2.0]]).tolist()[:2] == [0, 2.0]


def test_replace_values_two_dimensions():
    X = np.array([["a", "b"], ["?", "c"]], dtype=object)
    out = ak.numpy_replace_values(X, np.nan, ["?"])
    assert out is not X and out.dtype == object
    assert out[1, 0] is np.nan and out[0].tolist() == ["a", "b"] and X[1, 0] == "?"
    same = ak.numpy_replace_values(X, np.nan, ["zzz"])
    assert same is not X and same.tolist() == X.tolist()
    # per column, inverted: values not seen become the filling value
    out = ak.numpy_replace_values(X, "UNK", [["a"], []], invert_flag=True)
    assert out.tolist() == [["a", "UNK"], ["UNK", "UNK"]]
    out = ak.numpy_replace_values(X, "UNK", [["a", "?"], "bc"], invert_flag=True)
    assert out.tolist() == [["a", "b"], ["?", "c"]]
    with pytest.raises(IndexError):
        ak.numpy_replace_values(X, 0, [["a"]])
    empty = np.empty((0, 2), dtype=object)
    assert ak.numpy_replace_values(empty, 0, ["?"]).shape == (0, 2)


def test_column_float2str():
    X = obj("a", 3.0, 2.5, NAN, 7, None, -2.0, np.float64(4.0), 1e20, True)
    fast = ak.numpy_column_float2str(X)
    assert fast.dtype.kind == "U" and fast.tolist()[:5] == ["a", "3.0", "2.5", "nan", "7"]
    assert X[1] == 3.0
    out = ak.numpy_column_float2str(X, fast_conversion_flag=False)
    assert out is X
    assert X.tolist() == ["a", "3", "2.5", "?", "7", "?", "-2", "4", "100000000000000000000", "True"]
    floats = np.array([1.0, NAN])
    with pytest.raises(ValueError):
        ak.numpy_column_float2str(floats, False)


def test_column_float2str_read_only_column_in_a_copy():
    # pandas 3 hands out read-only views of a frame's data
    ro = obj("a", 3.0, NAN)
    ro.flags.writeable = False
    out = ak.numpy_column_float2str(ro, False)
    assert out is not ro and out.tolist() == ["a", "3", "?"] and ro[1] == 3.0


# Every element's text, missing ones included, whichever text dtype the Series has (pandas 3
# keeps missing values missing in astype(str); "string" is pandas' opt-in text dtype).
@pytest.mark.parametrize("text_dtype", [object, "string", None])
def test_column_float2str_of_a_text_series_with_missing_values(text_dtype):
    s = pd.Series(["b", np.nan, "a"], dtype=text_dtype)
    missing_text = str(s[1])
    out = ak.numpy_column_float2str(s)
    assert out.tolist() == ["b", missing_text, "a"] and out.notna().all()
    frame = ak.numpy_column_float2str(s.to_frame())
    assert frame.iloc[:, 0].tolist() == ["b", missing_text, "a"]


@pytest.mark.parametrize("text_dtype", [object, None])   # None: pandas' default text dtype
def test_unique_values_of_a_text_series_with_nan_fall_back_to_text(text_dtype):
    s = pd.Series(["b", np.nan, "a"], dtype=text_dtype)
    assert ak.get_unique_values(s).tolist() == ["a", "b", "nan"]


def test_floatstr2float(capsys):
    X = obj("1.5", "?", "abc", "2", None, 3, np.nan)
    out = ak.numpy_floatstr2float(X, ["?"])
    assert out.dtype == np.float64 and out is not X
    assert np.array_equal(out, [1.5, NAN, NAN, 2.0, NAN, 3.0, NAN], equal_nan=True)
    assert capsys.readouterr().out == ("could not convert string to float: 'abc'\n"
                                       "Setting value abc to NaN\n")
    assert X[0] == "1.5" and X[1] == "?"
    ak.numpy_floatstr2float(obj("?", "1"))
    assert capsys.readouterr().out == ("could not convert string to float: '?'\n"
                                       "Setting value ? to NaN\n")


def test_floatstr2float_other_inputs(capsys):
    f = np.array([1.0, 2.0])
    out = ak.numpy_floatstr2float(f)
    assert out is not f and out.tolist() == [1.0, 2.0]
    fixed = np.array(["1.5", "?", "x"], dtype="U1")
    out = ak.numpy_floatstr2float(fixed, ["?"])
    assert out.dtype == np.float64 and np.isnan(out[1]) and out[0] == 1.0 and np.isnan(out[2])
    assert capsys.readouterr().out.endswith("Setting value x to NaN\n")
    assert ak.numpy_floatstr2float(np.array(["2.5", " 1e3 "])).tolist() == [2.5, 1000.0]
    with pytest.raises(TypeError):
        ak.numpy_floatstr2float(obj("1", [1]))


def test_boolean2float():
    X = np.array([True, False, True])
    out = ak.numpy_boolean2float(X)
    assert out.dtype == np.float64 and out.tolist() == [1.0, 0.0, 1.0]
    out = ak.numpy_boolean2float(X, [False])
    assert np.isnan(out[1]) and out[0] == 1.0 and X.tolist() == [True, False, True]
    for other in (np.array([1, 0]), np.array([1.0]), obj(True, False)):
        assert ak.numpy_boolean2float(other) is other


@pytest.mark.parametrize("values", [
    ["a", 3.0, 0.1 + 0.2, 1e16, -0.0, float("inf"), NAN, True, None, 10 ** 30, -7, "é\U0001F600", ""],
    ["", ""],
    [],
    ["abc\x00", 2.5],
    [np.float64(2.5), "x"],
    [b"ab", 1],
])
def test_fast_text_conversion_equals_numpy(values):
    X = np.array(values + [0], dtype=object)[:-1]
    out = ak.numpy_column_float2str(X)
    expected = X.astype(str)
    assert out.dtype == expected.dtype and out.tolist() == expected.tolist()
    strided = np.array(values * 2 + [0], dtype=object)[:-1][::2]
    assert ak.numpy_column_float2str(strided).tolist() == strided.astype(str).tolist()


def test_fast_text_conversion_float_texts():
    rng = np.random.default_rng(5)
    bits = rng.integers(0, 2 ** 63, 200000, dtype=np.uint64) * rng.choice([1, 2], 200000).astype(np.uint64)
    floats = bits.view(np.float64)
    extra = [0.0, -0.0, 1e16, 1e17, 9999999999999998.0, 0.0001, 0.00001, 123456789.0, 1.5e-7,
             5e-324, 1.7976931348623157e308, 0.1, 2.0 ** 60, -2.5, 10 ** 30, -(2 ** 63), 2 ** 63]
    values = [float(f) for f in floats] + extra
    X = np.array(values + [0], dtype=object)[:-1]
    assert ak.numpy_column_float2str(X).tolist() == [str(v) for v in values]
