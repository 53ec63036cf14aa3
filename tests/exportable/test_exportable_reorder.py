"""NumpyPermuteArray reorders columns or rows; NumpyApplyAlongAxis applies a function to chosen
columns or rows and puts each result at its listed position."""
import numpy as np
import pytest

from kestrom_libs.transformers import exportable as ex

X33 = np.array([[0, 1, 2], [10, 11, 12], [20, 21, 22]])


# (indices, axis, expected, copy expected)
@pytest.mark.parametrize("indices,axis,expected", [
    ([2, 0, 1], None, X33[:, [1, 2, 0]]),
    ([2, 0, 1], 0, X33[:, [1, 2, 0]]),
    ([2, 0, 1], 1, X33[[1, 2, 0]]),
    ([30, 10, 20], 0, X33[:, [1, 2, 0]]),
    ([1, 0], 0, X33[:, [1, 0]]),
    (None, 0, X33),
    ([1, 0], 5, X33),
])
def test_permute(indices, axis, expected):
    before = X33.copy()
    Y = ex.NumpyPermuteArray(indices, axis).fit(X33).transform(X33)
    assert Y is not X33 and not np.shares_memory(Y, X33)
    np.testing.assert_array_equal(Y, expected)
    np.testing.assert_array_equal(X33, before)


def test_permute_defaults_and_one_dimension():
    obj = ex.NumpyPermuteArray()
    assert obj.get_params() == {"axis": 0, "permutation_indices": []}
    x = np.arange(3)
    assert ex.NumpyPermuteArray([2, 0, 1]).transform(x) is x


@pytest.mark.parametrize("indices,error", [([0, 1, 2, 3], IndexError),
                                           (np.array([1, 0]), ValueError)])
def test_permute_errors_pass_through(indices, error):
    with pytest.raises(error):
        ex.NumpyPermuteArray(indices).transform(X33)


def times10(v):
    return v * 10


def reverse(v):
    return v[::-1]


def _expected(X, func, axis, index_list):
    """Slice k of the results at position index_list[k], X's own slices elsewhere."""
    Y = [list(s) for s in (X.T if axis == 0 else X)]
    for position in index_list:
        Y[position] = list(func((X.T if axis == 0 else X)[position]))
    Y = np.asarray(Y)
    return Y.T if axis == 0 else Y


# (func1d, axis, index_list)
APPLY_CASES = [
    (times10, 0, [1]),
    (times10, None, [0, 2]),
    (reverse, 1, [0, 2]),
    (times10, 0, [2, 0]),       # any order: result k goes to position index_list[k]
    (reverse, 1, [2, 1, 0]),
    (times10, 0, [-1]),         # counted from the end
    (reverse, 1, [-3, 2]),
]


@pytest.mark.parametrize("func,axis,index_list", APPLY_CASES)
def test_apply_along_axis_places_each_result_at_its_position(func, axis, index_list):
    before = X33.copy()
    Y = ex.NumpyApplyAlongAxis(func, axis, index_list).fit(X33).transform(X33)
    np.testing.assert_array_equal(Y, _expected(X33, func, axis or 0, index_list))
    np.testing.assert_array_equal(X33, before)
    assert not np.shares_memory(Y, X33)


def test_apply_along_axis_ascending_list_matches_numpy():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(6, 5))
    Y = ex.NumpyApplyAlongAxis(np.sort, 0, [0, 3, 4]).transform(X)
    ref = X.copy()
    ref[:, [0, 3, 4]] = np.sort(X[:, [0, 3, 4]], axis=0)
    np.testing.assert_array_equal(Y, ref)
    # the common dtype of X's slices and the results
    assert ex.NumpyApplyAlongAxis(lambda c: c / 2, 0, [1]).transform(X33).dtype == np.float64


@pytest.mark.parametrize("axis,index_list", [(0, []), (None, None), (2, [0]), (-1, [0]), ("0", [0])])
def test_apply_along_axis_nothing_to_apply_returns_input(axis, index_list):
    assert ex.NumpyApplyAlongAxis(times10, axis, index_list).transform(X33) is X33


@pytest.mark.parametrize("func,index_list,X,error", [
    (times10, [0, 0], X33, ValueError),
    (times10, [1, -2], X33, ValueError),      # the same position once normalised
    (times10, [3], X33, IndexError),
    (times10, [0, -4], X33, IndexError),
    (times10, [0], np.arange(3), IndexError),
    (np.sum, [0], X33, IndexError),           # a scalar per slice cannot be placed
    (times10, np.array([0, 1]), X33, ValueError),
])
def test_apply_along_axis_errors(func, index_list, X, error):
    calls = []

    def spy(v):
        calls.append(v)
        return func(v)
    with pytest.raises(error):
        ex.NumpyApplyAlongAxis(spy, 0, index_list).transform(X)
    if error is ValueError and isinstance(index_list, list):
        assert calls == []  # refused before any work


def test_apply_along_axis_extra_arguments_kept_and_unused():
    obj = ex.NumpyApplyAlongAxis(times10, 0, [1], 5, scale=2)
    assert obj.args == (5,) and obj.kwargs == {"scale": 2}
    np.testing.assert_array_equal(obj.transform(X33), ex.NumpyApplyAlongAxis(times10, 0, [1]).transform(X33))
    # parameters are the three named ones: repr and clone work
    assert obj.get_params() == {"axis": 0, "func1d": times10, "index_list": [1]}
    assert repr(obj).startswith("NumpyApplyAlongAxis(axis=0, func1d=<function times10")
    default = ex.NumpyApplyAlongAxis(times10)
    assert default.get_params() == {"axis": 0, "func1d": times10, "index_list": []}
    assert default.args == () and default.kwargs == {}
