"""Text columns: compression (CompressStrings) and float strings (FloatStr2Float)."""
import hashlib

import numpy as np
import pytest

from kestrom_libs.transformers import exportable as E

from helpers.equal import equal_or_nan, is_nan

nan = np.nan


def md5_int(text):
    return int(hashlib.md5(text.encode("utf-8")).hexdigest(), 16)


# ------------------------------------------------------------------ CompressStrings

def test_flat_string_mode_compresses_a_copy():
    X = np.array(["a b", "a-b", "abc", "?"], dtype=object)
    Y = E.CompressStrings("string", ["char_str"], [["?"]]).fit(X).transform(X)
    assert Y.tolist() == ["ab", "a-b", "abc", "?"]
    assert X.tolist() == ["a b", "a-b", "abc", "?"]          # the caller's array is not rewritten


@pytest.mark.parametrize("dtype", [object, str], ids=["object", "fixed-width"])
def test_two_dimensional_compresses_only_char_str_columns(dtype):
    X = np.array([["a b", "1 2"], ["c d", "3"]], dtype=dtype)
    before = X.copy()
    Y = E.CompressStrings("string", ["char_str", "float_num"], [[], []]).transform(X)
    assert Y is not X and Y[:, 0].tolist() == ["ab", "cd"] and Y[:, 1].tolist() == ["1 2", "3"]
    assert np.array_equal(X, before)


@pytest.mark.parametrize("dtype", [object, "<U3"], ids=["object", "fixed-width"])
def test_hash_mode_gives_full_hashes_in_an_object_array(dtype):
    X = np.array([["a b", "k"], ["?", "k"], ["xyz", "k"]], dtype=dtype)
    X.flags.writeable = False
    Y = E.CompressStrings("hash", ["char_str", "other"], [["?"], []]).transform(X)
    assert Y.dtype == object
    assert Y[0, 0] == md5_int("a b") and Y[2, 0] == md5_int("xyz") and is_nan(Y[1, 0])
    assert all(0 <= v < 2 ** 128 for v in (Y[0, 0], Y[2, 0]))
    assert Y[:, 1].tolist() == ["k", "k", "k"]


def test_hash_mode_turns_nulls_into_nan():
    X = np.array([nan, None, "a"], dtype=object)
    Y = E.CompressStrings("hash", ["char_str"], [[]]).transform(X)
    assert is_nan(Y[0]) and is_nan(Y[1]) and Y[2] == md5_int("a")


def test_failure_part_way_leaves_the_callers_array_unchanged():
    X = np.array([["a b", "c d"]], dtype=object)
    with pytest.raises(IndexError):                          # no marker list for column 1
        E.CompressStrings("string", ["char_str", "char_str"], [[]]).transform(X)
    assert X.tolist() == [["a b", "c d"]]
    with pytest.raises(IndexError):                          # the default empty lists
        E.CompressStrings().transform(X)
    empty = np.empty((2, 0), dtype=object)
    Y = E.CompressStrings().transform(empty)
    assert Y is not empty and Y.shape == (2, 0)


def test_compress_defaults_and_inactive():
    c = E.CompressStrings()
    assert c.dtypes_list == [] and c.misslist_list == [] and c.compress_type == "string"
    assert c.missing_values_reference_list is E.global_missing_values_reference_list
    assert E.CompressStrings().dtypes_list is not c.dtypes_list
    X = np.array(["a b"], dtype=object)
    off = E.CompressStrings("string", ["char_str"], [[]], activate_flag=False)
    assert off.fit(X) is off and off.transform(X) is X
    assert c.__sklearn_is_fitted__()


# ------------------------------------------------------------------ FloatStr2Float

def test_flat_float_strings_with_default_markers():
    X = np.array(["1.5", "?", "", "-", "2"], dtype=object)
    Y = E.FloatStr2Float(["float_str"]).fit(X).transform(X)
    assert Y.dtype == np.float64 and np.array_equal(Y, [1.5, nan, nan, nan, 2.0], equal_nan=True)
    assert X.tolist() == ["1.5", "?", "", "-", "2"]
    assert E.FloatStr2Float(["char_str"]).transform(X) is X


@pytest.mark.parametrize("dtypes,expected", [
    (["float_str"], [[1.5, "a", 7], [nan, "b", 8]]),
    ([], [["1.5", "a", 7], ["?", "b", 8]]),
    (["float_num", "char_str", "float_str"], [["1.5", "a", 7.0], ["?", "b", 8.0]]),
])
def test_two_dimensional_converts_listed_columns_and_keeps_the_rest(dtypes, expected):
    X = np.array([["1.5", "a", "7"], ["?", "b", "8"]], dtype=object)
    X[:, 2] = [7, 8]
    before = X.copy()
    Y = E.FloatStr2Float(dtypes).transform(X)
    assert Y is not X and Y.dtype == object and Y.shape == X.shape
    for got, want in zip(Y.ravel(), np.array(expected, dtype=object).ravel()):
        assert equal_or_nan(got, want)
    assert np.array_equal(X, before)


def test_float_string_errors():
    X = np.array([["1", "x"]], dtype=object)
    with pytest.raises(IndexError):
        E.FloatStr2Float(["a", "b", "c"]).transform(X)               # more entries than columns
    with pytest.raises(IndexError):
        E.FloatStr2Float([]).transform(np.array(["1"], dtype=object))
    with pytest.raises(TypeError):
        E.FloatStr2Float(None).transform(X)


def test_float_defaults_and_inactive():
    f = E.FloatStr2Float(["float_str"])
    assert f.missing_values_reference_list is E.global_missing_values_reference_list
    mine = ["n/a"]
    assert E.FloatStr2Float(None, mine).missing_values_reference_list is mine
    X = np.array(["?"], dtype=object)
    assert E.FloatStr2Float(["float_str"], activate_flag=False).transform(X) is X
    assert f.__sklearn_is_fitted__()
