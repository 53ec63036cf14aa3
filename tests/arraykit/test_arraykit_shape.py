"""Array shape, selection, permutation and float32 narrowing."""
import logging

import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak


def test_remove_second_dim():
    col = np.arange(4).reshape(4, 1)
    out = ak.numpy_remove_second_dim(col)
    assert out.shape == (4,) and np.shares_memory(out, col)
    assert ak.numpy_remove_second_dim(np.arange(3, dtype=float).reshape(1, 3, 1).reshape(3, 1, 1)).shape == (3,)
    for same in (np.zeros((3, 2)), np.zeros(3)):
        assert ak.numpy_remove_second_dim(same) is same
    with pytest.raises(TypeError):
        ak.numpy_remove_second_dim(X=col)


def test_flatten_column():
    col = np.arange(4).reshape(4, 1)
    for flag in (True, False):
        out = ak.numpy_flatten_column(col, flag)
        assert out.shape == (4,) and not np.shares_memory(out, col)
    wide = np.zeros((4, 3))
    assert ak.numpy_flatten_column(wide) is wide
    assert ak.numpy_flatten_column(np.array([[7]])).tolist() == [7]
    flat = np.arange(3)
    assert ak.numpy_flatten_column(flat) is flat
    nested = np.empty(2, dtype=object)
    nested[0], nested[1] = np.array([1]), np.array([2])
    assert ak.numpy_flatten_column(nested).tolist() == [1, 2]


def test_flatten_column_without_rows():
    out = ak.numpy_flatten_column(np.empty((0, 1), dtype=object))
    assert out.shape == (0,) and out.dtype == object
    for same in (np.empty((0, 3)), np.empty(0), []):
        assert ak.numpy_flatten_column(same) is same


def test_select_columns(caplog):
    X = np.arange(12).reshape(4, 3)
    with caplog.at_level(logging.WARNING):
        Y, flag = ak.numpy_select_columns(X, columns_indices_list=[0, 2])
        assert flag is True and Y.tolist() == X[:, [0, 2]].tolist()
        assert ak.numpy_select_columns(X, [2, 2])[0].tolist() == X[:, [2, 2]].tolist()
        for no in ([], None, (0, 2), range(2), np.array([0, 2])):
            Y, flag = ak.numpy_select_columns(X, no)
            assert Y is X and flag is False
    assert caplog.records == []
    with caplog.at_level(logging.WARNING):
        Y, flag = ak.numpy_select_columns(X, [0, 1, 7, 99])
    assert Y is X and flag is False
    assert [r.getMessage() for r in caplog.records] == [
        "numpy_select_columns(): train_sample_columns_index_list 2th index is 7: this is out of "
        "dataset column range [0,3-1]",
        "No column selection will occur."]
    assert all(r.levelno == logging.WARNING and r.name == "root" for r in caplog.records)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        assert ak.numpy_select_columns(X, [-1])[1] is False
        assert "0th index is -1" in caplog.records[0].getMessage()
        caplog.clear()
        flat = np.arange(3)
        assert ak.numpy_select_columns(flat, [0]) == (flat, False)
        assert [r.getMessage() for r in caplog.records] == [
            "numpy_select_columns(): Input array has only one column. No column selection will occur."]
    with pytest.raises(TypeError):
        ak.numpy_select_columns(X, ["a"])


def test_select_columns_of_a_list(caplog):
    Y, flag = ak.numpy_select_columns([10, 20, 30], [2, 0])
    assert flag is True and Y == [30, 10] and isinstance(Y, list) and isinstance(Y[0], np.integer)
    with caplog.at_level(logging.WARNING):
        lst = [5]
        assert ak.numpy_select_columns(lst, [0]) == (lst, False)
    assert len(caplog.records) == 1


def test_permute_array():
    X = np.array([["a", "b", "c"], ["d", "e", "f"], ["g", "h", "i"]])
    assert ak.numpy_permute_array(X, [2, 0, 1], 0)[0].tolist() == ["b", "c", "a"]
    assert ak.numpy_permute_array(X, [2, 0, 1])[0].tolist() == ["b", "c", "a"]
    assert ak.numpy_permute_array(X, [2, 0, 1], axis=1)[:, 0].tolist() == ["d", "g", "a"]
    assert ak.numpy_permute_array(X, [1, 0])[0].tolist() == ["b", "a"]
    for out in (ak.numpy_permute_array(X, [2, 0, 1], 2), ak.numpy_permute_array(X), ak.numpy_permute_array(X, [])):
        assert out is not X and np.array_equal(out, X) and not np.shares_memory(out, X)
    with pytest.raises(IndexError):
        ak.numpy_permute_array(np.arange(3), [1, 0])
    with pytest.raises(ValueError):
        ak.numpy_permute_array(X, np.array([1, 0]))


def test_convert_float32():
    f64 = np.array([1.5, 2.0])
    out = ak.convert_float32(f64)
    assert out.dtype == np.float32 and out is not f64
    f32 = f64.astype("float32")
    assert ak.convert_float32(f32) is f32
    ints = np.array([1, 2])
    assert ak.convert_float32(ints) is ints
    assert ak.convert_float32(ints, force_flag=True).dtype == np.float32
    with pytest.raises(ValueError):
        ak.convert_float32(np.array(["a"]), True)


def _layouts():
    base = np.arange(24, dtype=np.int32).reshape(6, 4)
    yield "C", base
    yield "F", np.asfortranarray(base)
    yield "strided", base[::2, ::-1]
    yield "object", base.astype(object)
    yield "text", base.astype(str)
    yield "3-D", np.arange(30.0).reshape(5, 3, 2)


@pytest.mark.parametrize("name, X", list(_layouts()))
def test_flatten_and_permute_match_numpys_own_steps(name, X):
    # The described steps, written out with numpy: joined rows for a one-column array,
    # indexing then a copy for a permutation. The result is a fresh C-ordered array of the
    # same values and dtype whatever the input's layout.
    column = X[:, [1]]
    want = np.concatenate(list(column)).ravel()
    for flag in (True, False):
        got = ak.numpy_flatten_column(column, flag)
        assert got.dtype == want.dtype and got.tolist() == want.tolist()
        assert got.flags.c_contiguous and got.flags.owndata and not np.shares_memory(got, column)
    order = [2, 0, 1] + list(range(3, X.shape[1]))
    for axis in (0, 1):
        index = (slice(None), np.argsort(order)) if axis == 0 else (np.argsort(order[:3]), slice(None))
        indices = order if axis == 0 else order[:3]
        want = X[index].copy()
        got = ak.numpy_permute_array(X, indices, axis)
        assert got.dtype == want.dtype and got.shape == want.shape and got.tolist() == want.tolist()
        assert got.flags.c_contiguous and got.flags.owndata and got.base is None
        assert not np.shares_memory(got, X)
    with pytest.raises(IndexError, match="out of bounds"):
        ak.numpy_permute_array(X, list(range(X.shape[1] + 1)))


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_flatten_and_permute_of_a_subclass_go_through_its_own_indexing():
    # np.matrix keeps two dimensions under indexing: its rows are (1, k) matrices, so a
    # matrix of any width counts as rows of one element and is joined.
    m = np.matrix([[1, 2], [3, 4]])
    out = ak.numpy_flatten_column(m)
    assert out.tolist() == [[1, 2, 3, 4]]
    assert type(ak.numpy_permute_array(m, [1, 0])) is np.matrix


# Columns whose dtype is not in the machine's byte order: joining the rows gives numpy's result
# dtype, which is in native order, so the flattened column is native whatever the input's order.
FOREIGN_ORDER_VALUES = {
    "f8": [1.5, 2.0, np.nan, 1.5],
    "f4": [1.5, 2.0, np.nan, 1.5],
    "i8": [3, -1, 3, 2 ** 40],
    "i4": [3, -1, 3, 7],
    "u2": [3, 1, 3, 65535],
    "c16": [1 + 2j, 0j, 1 + 2j, 3.5],
    "M8[ns]": ["2020-01-01", "NaT", "2020-01-01", "1999-12-31T23:59:59"],
    "U3": ["a", "1", "2.5", "a"],
}


def _foreign_columns():
    for code, values in FOREIGN_ORDER_VALUES.items():
        dtype = np.dtype(code).newbyteorder("S")
        column = np.array(values, dtype=np.dtype(code)).astype(dtype).reshape(-1, 1)
        assert not column.dtype.isnative
        yield f"{code}-C", column
        # the second of three columns of a Fortran-ordered array: a strided view
        wide = np.asfortranarray(np.concatenate([column[::-1], column, column], axis=1))
        yield f"{code}-F", wide[:, 1:2]
        # rows of one element that each hold two values: a Fortran-ordered 3-D block
        yield f"{code}-F3", np.asfortranarray(np.stack([column, column[::-1]], axis=2))


@pytest.mark.parametrize("name, column", list(_foreign_columns()))
def test_flatten_gives_native_byte_order_as_joining_the_rows_does(name, column):
    want = np.concatenate(column).ravel()
    assert want.dtype.isnative
    for flag in (True, False):
        got = ak.numpy_flatten_column(column, flag)
        assert got.dtype.str == want.dtype.str and got.shape == want.shape
        np.testing.assert_array_equal(got, want)
        assert got.flags.c_contiguous and got.flags.owndata and not np.shares_memory(got, column)
    # the type discovery reads the flattened column, so it answers as for the joined rows
    got = ak.numpy_whatis(column, ["?"], return_stats_flag=True)
    expected = ak.numpy_whatis(want, ["?"], return_stats_flag=True)
    assert got[:2] == expected[:2] == ak.numpy_whatis(column, ["?"])
    for key in ("unique_values", "unique_values_counts", "missing_mask"):
        assert got[2][key].dtype.str == expected[2][key].dtype.str, key
        np.testing.assert_array_equal(got[2][key], expected[2][key])


def test_flatten_without_rows_is_native_too():
    out = ak.numpy_flatten_column(np.empty((0, 1), dtype=">f8"))
    assert out.shape == (0,) and out.dtype.str == np.dtype("f8").str


def test_big_endian_float32_column_is_read_as_floats():
    assert ak.numpy_whatis(np.array([[1.5], [2.5]], dtype=">f4")) == ([], "float_num")
