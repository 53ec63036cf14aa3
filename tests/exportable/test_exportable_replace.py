"""Replacement of listed (missing) and unlearned (unknown) values."""
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.pipeline import Pipeline
from sklearn.utils.validation import check_is_fitted

from kestrom_libs.transformers import exportable as E

from helpers.equal import same_values


def mixed():
    return np.array([["?", "a", 1.0], [np.nan, "?", 2.0], [None, "b", 3.0]], dtype=object)


# ------------------------------------------------------------------ NumpyReplaceMissingValues

@pytest.mark.parametrize("markers,filling,X,expected", [
    (["?", np.nan], np.nan, mixed(),
     [[np.nan, "a", 1.0], [np.nan, np.nan, 2.0], [np.nan, "b", 3.0]]),
    ([[1], [2]], -1, np.array([[1, 2], [2, 1]]), [[-1, -1], [2, 1]]),
    (["zzz"], np.nan, mixed(), mixed()),                       # nothing marked: still a new array
    (["?"], None, np.array(["?", "x"], dtype=object), [np.nan, "x"]),  # None means NaN
], ids=["markers-and-nulls", "per-column", "no-match-2d", "flat-none-filling"])
def test_missing_values_are_replaced_into_a_new_object_array(markers, filling, X, expected):
    before = X.copy()
    Y = E.NumpyReplaceMissingValues(markers, filling).fit(X).transform(X)
    assert Y is not X and Y.dtype == object
    assert same_values(Y, expected)
    assert same_values(X, before)


@pytest.mark.parametrize("markers", [None, [], ["zzz"]])
def test_nothing_to_replace_in_a_flat_array_returns_it(markers):
    X = np.array([1.0, 2.0])
    assert E.NumpyReplaceMissingValues(markers).transform(X) is X


def test_missing_defaults_and_parameters():
    r = E.NumpyReplaceMissingValues(None, None)
    assert r.missing_values == [] and np.isnan(r.filling_values)
    assert r.get_params()["missing_values"] == []
    assert r.__sklearn_is_fitted__()


# ------------------------------------------------------------------ NumpyReplaceUnknownValues

def test_unknown_learns_per_column_and_replaces_the_rest():
    train = np.array([["a b", "x", 1.0], ["c", "?", 2.0], ["a b", np.nan, 1.0]], dtype=object)
    r = E.NumpyReplaceUnknownValues(filling_values=-1)
    assert not r.__sklearn_is_fitted__()
    assert r.fit(train) is r and r.__sklearn_is_fitted__()
    # text labels are learned compressed; markers and nulls are not learned
    assert [sorted(map(str, col)) for col in r.known_values_list] == [["ab", "c"], ["x"], ["1.0", "2.0"]]
    test = np.array([["ab", "?", 2.0], ["a b", "y", np.nan]], dtype=object)
    assert same_values(r.transform(test), [["ab", -1, 2.0], [-1, -1, -1]])


def test_unknown_single_row_and_flat_input():
    r = E.NumpyReplaceUnknownValues().fit(np.array([["a", 1]], dtype=object))
    assert r.known_values_list == [["a"], [1]]
    flat = E.NumpyReplaceUnknownValues().fit(np.array(["a", "b"], dtype=object))
    assert flat.known_values_list == [["a", "b"]]
    assert same_values(flat.transform(np.array(["b", "c"], dtype=object)), ["b", np.nan])


def test_unknown_is_learned_once_into_the_callers_list():
    mine = []
    r = E.NumpyReplaceUnknownValues(mine).fit(np.array([["a"], ["b"]], dtype=object))
    assert r.known_values_list is mine and mine == [["a", "b"]]
    r.fit(np.array([["z"]], dtype=object))                  # a second fit learns nothing
    assert mine == [["a", "b"]]
    # a clone of a fitted object keeps (a copy of) the learned list, so it does not relearn
    c = clone(r).fit(np.array([["q"]], dtype=object))
    assert c.known_values_list == [["a", "b"]]


@pytest.mark.parametrize("known", [["a", "b"], ("a", "b")], ids=["flat-list", "tuple"])
def test_given_known_values_are_kept_and_a_flat_list_applies_to_every_column(known):
    r = E.NumpyReplaceUnknownValues(known).fit(np.array([["q", "r"]], dtype=object))
    assert r.known_values_list is known and r.__sklearn_is_fitted__()
    Y = r.transform(np.array([["a", "c"], ["d", "b"]], dtype=object))
    assert same_values(Y, [["a", np.nan], [np.nan, "b"]])


def test_unfitted_unknown_returns_its_input():
    X = np.array([["a"]], dtype=object)
    assert E.NumpyReplaceUnknownValues().transform(X) is X
    # a list set to None afterwards holds nothing: not fitted, and fit learns nothing into it
    r = E.NumpyReplaceUnknownValues().set_params(known_values_list=None)
    assert not r.__sklearn_is_fitted__()
    assert r.fit(X).transform(X) is X


@pytest.mark.parametrize("known,X", [
    ([], np.empty((3, 0), dtype=object)),          # no columns: an empty list is learned
    ((), np.array([["a"], ["b"]], dtype=object)),  # a tuple is never learned into
], ids=["no-columns", "tuple"])
def test_unknown_is_fitted_once_fit_ran_even_when_nothing_was_learned(known, X):
    r = E.NumpyReplaceUnknownValues(known)
    assert not r.__sklearn_is_fitted__()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pipe = Pipeline([("unknown", r)]).fit(X)
        assert pipe.transform(X) is X                   # nothing held: the input comes back
    check_is_fitted(r)
    assert pickle.loads(pickle.dumps(r)).__sklearn_is_fitted__()
    assert not clone(r).__sklearn_is_fitted__()         # a clone starts unfitted


@pytest.mark.parametrize("X", [
    np.array([["a", 1], ["b", 2], [3, "c"]], dtype=object),
    np.array([["a", True], ["b", "x"], ["c", False]], dtype=object),
    np.array([[np.float64(2.5), "?"], ["a", np.int64(7)]], dtype=object),
    np.array(["a", 1.5, None, "b", 1.5], dtype=object),
], ids=["numbers-and-text", "booleans-beside-text", "numpy-scalars", "flat"])
def test_unknown_never_replaces_a_value_seen_at_fit(X):
    r = E.NumpyReplaceUnknownValues().fit(X)
    Y = r.transform(X)
    keep = np.array([v is not None and v != "?" for v in X.ravel()]).reshape(X.shape)
    assert same_values(Y[keep], X[keep])
    assert all(y is X_ or y != y for y, X_ in zip(Y.ravel(), X.ravel()))  # the objects themselves


def test_unknown_text_learned_column_compares_texts_at_transform():
    r = E.NumpyReplaceUnknownValues().fit(np.array([["a", 1], ["b", 2], [3, "c"]], dtype=object))
    assert r.known_values_list == [["3", "a", "b"], ["1", "2", "c"]]
    Y = r.transform(np.array([["a", 4], [3.0, "c"], ["3", 2], [None, True]], dtype=object))
    # 3.0 reads "3.0", not "3": unknown; the text "3" and the number 2 were seen
    assert same_values(Y, [["a", np.nan], [np.nan, "c"], ["3", 2], [np.nan, np.nan]])
    # a list the caller gives is compared as it is: no text reading
    given = E.NumpyReplaceUnknownValues([["3", "a"]]).fit(np.array([[3]], dtype=object))
    assert same_values(given.transform(np.array([[3], ["3"]], dtype=object)), [[np.nan], ["3"]])


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("X, markers, known, expected", [
    # texts beside a null cannot be ordered: the null is learned by its text and kept
    (np.array([["a"], [None]], dtype=object), ["?"], [["None", "a"]], [["a"], [None]]),
    (np.array([["a"], [np.nan], ["?"]], dtype=object), ["?"], [["a", "nan"]], [["a"], [np.nan], ["UNK"]]),
    (np.array(["b", None, "a", None], dtype=object), ["?"], [["None", "a", "b"]], ["b", None, "a", None]),
    # a null left out as missing (a marker, or no markers at all) is not learned: still replaced,
    # also beside the text "None"
    (np.array([["None"], [None]], dtype=object), None, [["None"]], [["None"], ["UNK"]]),
    (np.array([["None"], [None]], dtype=object), [], [["None"]], [["None"], ["UNK"]]),
    (np.array([["a", None], [None, "b"]], dtype=object), [None], [["a"], ["b"]], [["a", "UNK"], ["UNK", "b"]]),
], ids=["none", "nan-and-marker", "flat", "none-marked-missing", "no-markers", "none-marker"])
def test_unknown_keeps_the_nulls_it_learned_as_text(X, markers, known, expected):
    r = E.NumpyReplaceUnknownValues(None, "UNK", markers).fit(X)
    assert r.known_values_list == known
    Y = r.transform(X)
    assert same_values(Y, expected)
    assert all(y is x for y, x in zip(Y.ravel(), X.ravel()) if y != "UNK")


def test_failed_learning_leaves_the_list_empty():
    X = np.empty((2, 2), dtype=object)
    X[:, 0] = ["a", "b"]
    X[0, 1], X[1, 1] = [1], [2]                              # unhashable: the second column fails
    mine = []
    r = E.NumpyReplaceUnknownValues(mine)
    with pytest.raises(TypeError):
        r.fit(X)
    assert mine == [] and not r.__sklearn_is_fitted__()
    r.fit(X[:, :1])                                          # a later fit still learns
    assert mine == [["a", "b"]]


def test_unknown_errors_pass_through():
    r = E.NumpyReplaceUnknownValues().fit(np.array([["a"]], dtype=object))
    with pytest.raises(IndexError):
        r.transform(np.array([["a", "b"]], dtype=object))   # learned on fewer columns
    with pytest.raises(AttributeError):
        E.NumpyReplaceUnknownValues().fit([["a"]])


def test_unknown_defaults_share_the_module_marker_list():
    r = E.NumpyReplaceUnknownValues()
    assert r.missing_values_reference_list is E.global_missing_values_reference_list
    assert r.known_values_list == [] and r.filling_values_list == [] and np.isnan(r.filling_values)
    assert E.NumpyReplaceUnknownValues().known_values_list is not r.known_values_list
