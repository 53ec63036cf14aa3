"""Unique values."""
import logging

import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak

from helpers.equal import assert_same_array

NAN = float("nan")


def obj(*values):
    return np.array(list(values) + [0], dtype=object)[:-1]


def same_result(got, expected):
    if not isinstance(expected, tuple):
        got, expected = (got,), (expected,)
    assert isinstance(got, tuple) and len(got) == len(expected)
    for g, e in zip(got, expected):
        assert_same_array(g, e)


FLAG_SETS = [(False, False, False), (True, False, False), (False, True, False),
             (False, False, True), (True, True, True)]

rng = np.random.default_rng(1)
COLUMNS = {
    "text": obj(*rng.choice(["b", "a", "é", "\U0001F600", "", "a b", "B"], 300).tolist()),
    "floats": obj(*rng.choice([1.5, -2.0, 0.0, 1e300, 3.25], 200).tolist()),
    "ints": obj(*rng.integers(-5, 5, 200).tolist()),
    "ints_and_floats": obj(1, 1.0, 2, True, 0.5),
    "fixed_text": rng.choice(["bb", "a", "", "ab", "é"], 100),
    "bytes": np.array([b"b", b"a", b"\xff", b"a"]),
    "swapped_text": np.array(["b", "\u0101", "a", "b"], dtype=">U2"),
    "numbers": rng.integers(0, 9, 50),
    "nan_floats": obj(NAN, 1.0, NAN),
    "signed_zeros": obj(0.0, -0.0, 1.0),
    "big_ints": obj(10 ** 30, 1, 10 ** 30),
    "two_dims": np.array([["b"], ["a"], ["b"]], dtype=object),
}


@pytest.mark.parametrize("name", COLUMNS)
@pytest.mark.parametrize("flags", FLAG_SETS, ids=str)
def test_same_as_numpy_unique(name, flags):
    col = COLUMNS[name]
    got = ak.get_unique_values(col, None, *flags)
    if name == "nan_floats":   # NaN objects never compare equal: only the count is stable
        assert len(got if not isinstance(got, tuple) else got[0]) == len(np.unique(col, *flags)[0] if any(flags) else np.unique(col))
        return
    same_result(got, np.unique(col, *flags))


def test_exclusions():
    col = obj("x", "?", NAN, "x")
    assert ak.get_unique_values(col, ["?", np.nan]).tolist() == ["x"]
    for none in (None, []):
        same_result(ak.get_unique_values(col[[0, 1]], none), np.unique(col[[0, 1]]))
    values, index = ak.get_unique_values(obj("?", "b", "a"), ["?"], return_index=True)
    assert values.tolist() == ["a", "b"] and index.tolist() == [1, 0]


def test_mixed_column_turns_to_text(caplog):
    col = obj("b", 1.0, "a", 1.0)
    with caplog.at_level(logging.WARNING):
        out = ak.get_unique_values(col)
    assert out.tolist() == ["1.0", "a", "b"]
    assert len(caplog.records) == 1 and caplog.records[0].levelno == logging.WARNING
    msg = caplog.records[0].getMessage()
    assert msg.endswith(", Converting to string column") and "not supported between instances of" in msg
    values, counts = ak.get_unique_values(col, return_counts=True)
    assert values.tolist() == ["1.0", "a", "b"] and counts.tolist() == [2, 1, 1]


@pytest.mark.parametrize("values,expected", [
    # numpy 2 words the failed ordering of a numpy scalar against a text as a missing ufunc loop
    ((np.float64(2.5), "a"), ["2.5", "a"]),
    (("a", np.int64(3), "a"), ["3", "a"]),
    ((True, "x", np.bool_(False)), ["False", "True", "x"]),
    ((np.float32(1.5), "?", "b"), ["1.5", "?", "b"]),
], ids=["float64", "int64", "bools", "float32"])
def test_mixed_column_turns_to_text_whatever_the_error_says(values, expected, caplog):
    with caplog.at_level(logging.WARNING):
        out = ak.get_unique_values(obj(*values))
    assert out.tolist() == expected
    assert caplog.records[-1].getMessage().endswith(", Converting to string column")


def test_mixed_column_slow_conversion_leaves_the_caller_array():
    col = obj("b", 1.0, "a", 1.0, NAN)
    out = ak.get_unique_values(col, fast_str_conversion_flag=False)
    assert out.tolist() == ["1", "?", "a", "b"]
    assert col[1] == 1.0 and isinstance(col[1], float) and col[4] is not None


def test_other_failure_goes_through_the_error_raiser(caplog):
    col = obj(None, 1, 2)
    with caplog.at_level(logging.ERROR):
        with pytest.raises(Exception) as info:
            ak.get_unique_values(col)
    assert type(info.value) is Exception
    text = info.value.args[0]
    assert text.startswith("Exception raised!\nTraceback (most recent call last):\n")
    assert text.endswith("\nExiting ...") and "TypeError" in text
    assert isinstance(info.value.__context__, TypeError)
    assert [r.levelno for r in caplog.records] == [logging.ERROR]
    assert caplog.records[0].getMessage() == text


def test_flags_that_are_not_booleans():
    col = obj("b", "a", "b")
    values, counts = ak.get_unique_values(col, None, 0, 0, 1)
    assert values.tolist() == ["a", "b"] and counts.tolist() == [1, 2]


@pytest.mark.parametrize("empty", [np.array([], dtype=object), np.empty((0, 1), dtype=object)], ids=["1d", "2d"])
def test_empty_columns_work_everywhere(empty):
    assert ak.get_unique_values(empty, ["?", np.nan]).size == 0
    assert ak.numpy_isin(empty, ["?"]).shape == (0,)
    cum, masks, found = ak.numpy_compute_missing_indicator(empty, ["?", np.nan])
    assert cum.shape == (0,) and found == []
    assert ak.numpy_replace_values(empty, 0, ["?"]).shape[0] == 0
    assert ak.numpy_isintstr(empty) is True
    flat = ak.numpy_flatten_column(empty)
    assert ak.numpy_floatstr2float(flat, ["?"]).shape == (0,)
    assert ak.numpy_column_float2str(flat, False) is flat


def test_error_raiser_context_inside_a_callers_handler(caplog):
    # The numpy error is the context of the raised Exception, even when the caller is itself
    # handling another exception (which then is the numpy error's own context).
    with caplog.at_level(logging.ERROR):
        try:
            raise KeyError("outer")
        except KeyError:
            with pytest.raises(Exception) as info:
                ak.get_unique_values(obj(None, 1, 2))
    assert isinstance(info.value.__context__, TypeError)
    assert isinstance(info.value.__context__.__context__, KeyError)
