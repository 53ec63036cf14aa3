"""ColumnSelector: range-checked selection of array columns or list elements, with warnings on
the root logger and a flag saying whether it selected. NumpyColumnSelector: numpy's own column
indexing, one selected column coming back as a one-dimensional array."""
import logging

import numpy as np
import pytest

from kestrom_libs.transformers import exportable as ex

A34 = np.arange(12).reshape(3, 4)
A3 = np.arange(9).reshape(3, 3)
ONE_COLUMN = "numpy_select_columns(): Input array has only one column. No column selection will occur."
NO_SELECTION = "No column selection will occur."


def _range(place, position, bound):
    return (f"numpy_select_columns(): train_sample_columns_index_list {place}th index is {position}"
            f": this is out of dataset column range [0,{bound}-1]")


# (positions, input, expected selection or None for "the input itself", warnings)
COLUMN_SELECTOR_CASES = [
    ([2, 0], A34, A34[:, [2, 0]], []),
    ([0], A34, A34[:, [0]], []),
    ([1, 1, 3], A34, A34[:, [1, 1, 3]], []),
    ([0, 2], ["a", "b", "c"], ["a", "c"], []),
    ([1, 4], A3, None, [_range(1, 4, 3), NO_SELECTION]),
    ([-1], A34, None, [_range(0, -1, 4), NO_SELECTION]),
    ([5, -1], A34, None, [_range(0, 5, 4), NO_SELECTION]),
    ([0], [], None, [_range(0, 0, 0), NO_SELECTION]),
    ([0], ["x"], None, [ONE_COLUMN]),
    ([0], np.arange(3), None, [ONE_COLUMN]),
    ([], A34, None, []),
    (None, A34, None, []),
    ((0, 1), A34, None, []),
    (np.array([0, 1]), A34, None, []),
]


@pytest.mark.parametrize("positions,X,expected,warnings", COLUMN_SELECTOR_CASES)
def test_column_selector(caplog, positions, X, expected, warnings):
    before = X.copy()
    obj = ex.ColumnSelector(positions)
    assert obj.columns_selected_flag is False
    with caplog.at_level(logging.WARNING):
        Y = obj.fit(X).transform(X)
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == \
        [("root", logging.WARNING, w) for w in warnings]
    if expected is None:
        assert Y is X and obj.columns_selected_flag is False
    else:
        assert obj.columns_selected_flag is True
        if isinstance(X, list):
            assert isinstance(Y, list) and Y == expected
        else:
            assert Y.shape == expected.shape and Y.ndim == 2
            np.testing.assert_array_equal(Y, expected)
    np.testing.assert_array_equal(X, before)
    assert obj.columns_indices_list is positions


def test_column_selector_activate_flag_and_state():
    obj = ex.ColumnSelector([0], activate_flag=False)
    assert obj.transform(A34) is A34 and obj.columns_selected_flag is False
    obj.set_params(activate_flag=True)
    obj.transform(A34)
    assert obj.columns_selected_flag is True
    # fit learns nothing and keeps the flag of the latest transform
    assert obj.fit(A3) is obj and obj.columns_selected_flag is True
    obj.set_params(activate_flag=0)
    assert obj.transform(A34) is A34 and obj.columns_selected_flag is False
    assert sorted(vars(obj)) == ["activate_flag", "columns_indices_list", "columns_selected_flag"]
    assert "columns_selected_flag" not in obj.get_params()


def test_column_selector_errors_pass_through():
    with pytest.raises(AttributeError):
        ex.ColumnSelector([0]).transform((1, 2))
    # inactive or without positions, anything passes
    t = (1, 2)
    assert ex.ColumnSelector([0], False).transform(t) is t
    assert ex.ColumnSelector([]).transform(t) is t


# (columns, input, expected, or None for "the input itself")
A43 = np.arange(12).reshape(4, 3)
NUMPY_COLUMN_SELECTOR_CASES = [
    (None, A43, None),
    ([], A43, None),
    ([1], A43, A43[:, 1]),
    ([-1], A43, A43[:, 2]),
    ([2, 0], A43, A43[:, [2, 0]]),
    ([1, 1], A43, A43[:, [1, 1]]),
    ([5], np.arange(4), None),
    ([1], np.zeros((0, 3)), np.zeros(0)),
]


@pytest.mark.parametrize("columns,X,expected", NUMPY_COLUMN_SELECTOR_CASES)
def test_numpy_column_selector(columns, X, expected):
    obj = ex.NumpyColumnSelector(columns)
    Y = obj.fit(X).transform(X)
    if expected is None:
        assert Y is X
        return
    assert Y.shape == expected.shape
    np.testing.assert_array_equal(Y, expected)
    assert not np.shares_memory(Y, X)


def test_numpy_column_selector_default_is_a_list_of_its_own():
    a, b = ex.NumpyColumnSelector(), ex.NumpyColumnSelector(columns=None)
    assert a.get_params() == {"columns": []} and a.columns is not b.columns


@pytest.mark.parametrize("columns,X,error", [([5], A43, IndexError), ([0], [[1, 2]], AttributeError)])
def test_numpy_column_selector_errors_pass_through(columns, X, error):
    with pytest.raises(error):
        ex.NumpyColumnSelector(columns).transform(X)


@pytest.mark.parametrize("code", ["f8", "f4", "i8", "i4", "u2", "c16", "M8[ns]", "U3"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_numpy_column_selector_of_one_column_is_in_native_byte_order(code, order):
    """One selected column comes back as the joined rows of X[:, columns] give it: numpy's result
    dtype, in native byte order, whatever the order of the input's dtype."""
    X = np.arange(12).reshape(4, 3).astype(code).astype(np.dtype(code).newbyteorder("S"), order=order)
    Z = X[:, [1]]
    want = np.concatenate(Z).ravel()
    Y = ex.NumpyColumnSelector([1]).transform(X)
    assert Y.dtype.str == want.dtype.str and Y.dtype.isnative
    np.testing.assert_array_equal(Y, want)
    assert ex.NumpyColumnSelector([1, 0]).transform(X).dtype.str == Z.dtype.str


def test_numpy_column_selector_big_endian_float_column():
    Y = ex.NumpyColumnSelector([1]).transform(np.arange(12.).reshape(4, 3).astype(">f8"))
    assert Y.dtype.str == np.dtype("f8").str and Y.tolist() == [1.0, 4.0, 7.0, 10.0]
