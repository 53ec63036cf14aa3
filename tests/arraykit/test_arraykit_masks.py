"""Membership masks and missing-value indicators."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import arraykit as ak

NAN = float("nan")


def obj(*values):
    return np.array(list(values) + [0], dtype=object)[:-1]   # keeps each value as given


@pytest.mark.parametrize("column,refs,expected", [
    (obj("?", None, 1.5, "a"), ["?", np.nan], [True, True, False, False]),
    (obj("a", "b"), [], [False, False]),
    (obj(None, NAN, pd.NaT, "x", 0), [None], [True, True, True, False, False]),
    (obj(None, NAN, pd.NaT, "x"), [NAN, None], [True, True, True, False]),
    (obj(1, 1.0, True, "1", 2), [1], [True, True, True, False, False]),
    # references keep their own types beside a null: -1 is the number
    (obj("-1", -1, NAN, "?"), ["?", -1, np.nan], [False, True, True, True]),
    (obj("-1", -1, NAN), ["?", -1], [False, True, False]),
    (obj(np.float32("nan"), "a", pd.NA), [np.nan], [True, False, True]),
])
def test_numpy_isin_cases(column, refs, expected):
    mask = ak.numpy_isin(column, refs)
    assert mask.dtype == bool and mask.tolist() == expected


def test_numpy_isin_shapes_and_dtypes():
    col = np.array([["?"], ["a"], [None]], dtype=object)
    assert ak.numpy_isin(col, ["?", None]).tolist() == [True, False, True]
    wide = np.array([[1, 2], [3, 1]])
    assert ak.numpy_isin(wide, [1]).tolist() == [[True, False], [False, True]]
    text = np.array(["nan", "a", "?"])
    assert ak.numpy_isin(text, [np.nan]).tolist() == [False, False, False]
    assert ak.numpy_isin(text, ["nan", np.nan]).tolist() == [True, False, False]
    floats = np.array([1.0, np.nan, 2.0])
    assert ak.numpy_isin(floats, [np.nan, 2]).tolist() == [False, True, True]
    # empty columns work
    for empty in (np.array([], dtype=object), np.empty((0, 1), dtype=object)):
        out = ak.numpy_isin(empty, ["?", np.nan])
        assert out.shape == (0,) and out.dtype == bool


def test_numpy_isin_unhashable_entry_raises():
    with pytest.raises(TypeError):
        ak.numpy_isin(obj([1], "a"), ["a"])


def test_numpy_isin_debug_lines(capsys):
    ak.numpy_isin(obj("?", "a", None), ["?", None], debug=True)
    out = capsys.readouterr().out
    assert out.startswith("Starting numpy_isin(): Starting\n X column: ")
    assert "Ending numpy_isin(): Ending, elapsed time (s)" in out
    ak.numpy_isin(obj("?", "a"), ["?"])
    assert capsys.readouterr().out == ""


def test_indicator_mask():
    assert ak.indicator_mask(set(), ["a", "b"]).tolist() == [False, False]
    assert ak.indicator_mask({"a", 1}, obj("a", 1.0, "b")).tolist() == [True, True, False]
    assert ak.indicator_mask(None, []).tolist() == []
    with pytest.raises(TypeError, match=r"^'NoneType' object is not iterable$"):
        ak.indicator_mask(None, ["a"])
    for bad, name in ((frozenset(), "frozenset"), (["a"], "list")):
        with pytest.raises(TypeError) as info:
            ak.indicator_mask(bad, ["a"])
        assert str(info.value) == f"Argument 'reference_set' has incorrect type (expected set, got {name})"

    class SubSet(set):
        pass
    with pytest.raises(TypeError, match="got SubSet"):
        ak.indicator_mask(SubSet(), ["a"])


def test_missing_indicator_found_markers_and_masks():
    col = obj("a", None, "b", "?")
    cum, masks, found = ak.numpy_compute_missing_indicator(col, ["?", np.nan, None, "-"])
    assert found[0] == "?" and found[1] is np.nan and found[2] is None and len(found) == 3
    assert cum.tolist() == [False, True, False, True]
    assert [m.tolist() for m in masks] == [[False, False, False, True], [False, True, False, False],
                                           [False, True, False, False]]
    assert masks[1] is not masks[2]
    cum, masks, found = ak.numpy_compute_missing_indicator(col, ["?", np.nan, None],
                                                           stop_at_one_missing_value_flag=True)
    assert found == ["?"] and cum is masks[0]


def test_missing_indicator_equal_to_one_isin_per_marker():
    rng = np.random.default_rng(0)
    pool = ["?", "", "-", None, np.nan, 1, 1.0, True, "x", -1, "-1", 2.5]
    col = np.array([pool[i] for i in rng.integers(0, len(pool), 500)] + [0], dtype=object)[:-1]
    markers = ["?", -1, np.nan, 1.0, "", "-", None, "?", "absent"]
    cum, masks, found = ak.numpy_compute_missing_indicator(col, markers)
    expected = [(m, ak.numpy_isin(col, [m])) for m in markers]
    expected = [(m, k) for m, k in expected if k.any()]
    assert [m for m, _ in expected] == found and len(found) == 8   # "?" twice, "absent" never
    for (m, k), got in zip(expected, masks):
        assert np.array_equal(k, got)
    assert np.array_equal(cum, np.logical_or.reduce([k for _, k in expected]))


def test_missing_indicator_nothing_found_and_empty():
    col = np.array([[1.0], [2.0]])
    cum, masks, found = ak.numpy_compute_missing_indicator(col, ["?", np.nan])
    assert cum.tolist() == [False, False] and cum.dtype == bool and found == []
    cum, masks, found = ak.numpy_compute_missing_indicator(np.array([], dtype=object), ["?", np.nan])
    assert cum.shape == (0,) and found == []
    cum, masks, found = ak.numpy_compute_missing_indicator(col, [])
    assert cum.tolist() == [False, False] and found == []


def test_missing_indicator_unhashable_entry_as_per_marker():
    col = obj(np.nan, [1])
    _, _, found = ak.numpy_compute_missing_indicator(col, [np.nan, "?"], stop_at_one_missing_value_flag=True)
    assert found == [np.nan]
    with pytest.raises(TypeError):
        ak.numpy_compute_missing_indicator(col, [np.nan, "?"])


def test_missing_indicator_debug(capsys):
    col = obj("a", "?")
    ak.numpy_compute_missing_indicator(col, ["?", "-"], debug=True)
    out = capsys.readouterr().out
    assert out.startswith("numpy_compute_missing_indicator(): Column: ")
    assert "\n\nnumpy_compute_missing_indicator():Checking for missing_value=?\n" in out
    assert "numpy_compute_missing_indicator():missing_value=? found: True\nelapsed_time: numpy_isin_elapsed_end(s): " in out
    assert "numpy_compute_missing_indicator():missing_value=- found: False\n" in out


@pytest.mark.parametrize("column,refs,expected", [
    (obj("1", "2"), None, False), (obj("a", "b"), None, True), (obj("?", "a"), ["?"], True),
    (np.array([1.5, np.nan]), None, False), (obj("?"), ["?"], True), (obj(), None, True),
    (np.array(["a", " 3 "]), [], False),
])
def test_numpy_isintstr(column, refs, expected):
    assert ak.numpy_isintstr(column, refs) is expected


def test_numpy_isintstr_none_outside_list_raises():
    with pytest.raises(TypeError):
        ak.numpy_isintstr(obj("a", None))
    assert ak.numpy_isintstr(obj("a", None), [None]) is True


@pytest.mark.parametrize("column,refs,expected", [
    # a plain list keeps its elements' own types (no trip through a text array)
    ([1, "a", 2.5], [1], [True, False, False]),
    ([np.nan, "b", None], [None, "x"], [True, False, True]),
    ([np.int64(3), "3"], [np.int64(3)], [True, False]),
])
def test_numpy_isin_on_a_list(column, refs, expected):
    assert ak.numpy_isin(column, refs).tolist() == expected
    assert ak.indicator_mask(set(refs), column).tolist() == [
        v in set(refs) for v in column]


@pytest.mark.parametrize("refs", [[], ["?"]])
def test_numpy_isin_unhashable_entry_raises_for_any_reference_list(refs):
    # the set lookup hashes each entry first, also when the set is empty
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        ak.numpy_isin(obj("a", [1]), refs)
    with pytest.raises(TypeError, match="unhashable type: 'dict'"):
        ak.indicator_mask(set(refs), obj({"k": 1}))


def test_numpy_isin_debug_lines_for_references_given_as_an_array(capsys):
    refs = np.array([np.nan, 1.0])
    mask = ak.numpy_isin(np.array([1.0, np.nan, 2.0]), refs, debug=True)
    assert mask.tolist() == [True, True, False]
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "Starting numpy_isin(): Starting"
    assert lines[-2] == "{1.0}"
    assert lines[-1].startswith("Ending numpy_isin(): Ending, elapsed time (s)")


class _Rewriter:
    """Hashes like an entry of the column; comparing rewrites every entry of that column."""

    def __init__(self, column, h):
        self.column, self.h = column, h

    def __hash__(self):
        return self.h

    def __eq__(self, other):
        for i in range(len(self.column)):
            self.column[i] = "".join(["new", str(i)])
        return False


def _fresh_column(n=30):
    col = np.empty(n, dtype=object)
    for i in range(n):
        col[i] = "".join(["old", str(i)])
    return col


@pytest.mark.parametrize("call", [
    lambda col, refs: ak.numpy_isin(col, refs),
    lambda col, refs: ak.numpy_isin(col, refs + [np.nan]),
    lambda col, refs: ak.indicator_mask(set(refs), col),
    lambda col, refs: ak.numpy_compute_missing_indicator(col, refs[:3])[0],
    lambda col, refs: np.array([not ak.numpy_isintstr(col, refs[:3])]),
], ids=["isin", "isin_nulls", "indicator_mask", "missing_indicator", "isintstr"])
def test_entries_stay_alive_while_comparisons_rewrite_the_column(call):
    # Each entry is held while a reference's __eq__ runs: no use of a freed entry.
    col = _fresh_column()
    refs = [_Rewriter(col, hash(v)) for v in col]
    out = call(col, refs)
    assert not np.asarray(out).any()
    assert col[0] == "new0"


def test_numpy_isin_references_as_a_tuple_have_no_null_rule():
    # pandas finds no null in a tuple: its items are plain set members, np.nan by identity
    col = obj(None, float("nan"), np.nan, "?")
    assert ak.numpy_isin(col, ("?", np.nan)).tolist() == [False, False, True, True]
    assert ak.numpy_isin(col, ["?", np.nan]).tolist() == [True, True, True, True]
