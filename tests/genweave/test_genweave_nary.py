"""TGen: a function of n columns (mode "A") or a transformer object per ordered tuple of
n distinct columns (mode "B"), with the candidate listing, output normalisation and naming."""
import pathlib
import re
import sys

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp
from sklearn.datasets import load_iris
from sklearn.preprocessing import KBinsDiscretizer, StandardScaler

from kestrom_libs.quarvis.transforms import elemcalc
from kestrom_libs.quarvis.transforms import genweave as g
from kestrom_libs.utils import colprobe as FC
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from standins.tgraph import TGraph  # noqa: E402

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


@pytest.fixture
def iris():
    X = load_iris().data
    return X, ["sl", "sw", "pl", "pw"], [X.dtype] * 4


def mixed():
    """Column 0 int64, columns 1 and 2 float64: position 0 of ["numeric"] admits all three,
    position 1 of ["float"] admits 1 and 2."""
    X = np.array([[1, 0.5, 2.5], [2, 1.5, 3.5], [3, 2.5, 4.5]])
    return X, ["a", "b", "c"], ["int64", "float64", "float64"]


def first(*cols):
    return cols[0]


# ------------------------------------------------------------------ construction

class Scaler:
    def fit(self, X):
        return self

    def transform(self, X):
        return X


class NotFittable:
    fit = None

    def transform(self, X):
        return X


@pytest.mark.parametrize("fun,mode,name", [
    (Scaler, "B", "Scaler"),
    (Scaler(), "B", "Scaler"),
    (StandardScaler(), "B", "StandardScaler"),
    (first, "A", "first"),
    (np.add, "A", "add"),
    (NotFittable(), "A", "NotFittable"),
])
def test_mode_and_derived_name(fun, mode, name):
    t = g.TGen(fun, None, 1, [["numeric"]], [[]])
    assert t.transform_type == mode
    assert t.name == name
    assert re.fullmatch("Tgen-None_" + UUID, t.uid) and t.long_name == t.uid


def test_constructor_stores_its_parameters():
    lists, fcs, graph = [["int"], ["float"]], [[], []], TGraph()
    t = g.TGen(first, "f", 2, lists, fcs, tgraph=graph, apply_all=False, col_names=["a", "b"])
    assert t.get_params() == {"fun": first, "name": "f", "arg_count": 2, "datatypes_list": lists,
                              "feat_constraints_list": fcs, "tgraph": graph, "apply_all": False,
                              "col_names": ["a", "b"], "col_dtypes": None, "col_as_json_objects": None}
    assert re.fullmatch("Tgen-f_" + UUID, t.uid)


@pytest.mark.parametrize("args,error,text", [
    ((0, [], []), ValueError, "Need at least 1 argument. Provided 0"),
    ((-1, [[]], [[]]), ValueError, "Need at least 1 argument. Provided -1"),
    ((2, [["int"]], [[], []]), ValueError, "Argument count does not match datatype_list (1) or fc_list (2)"),
    ((1, [["int"]], [[], []]), ValueError, "Argument count does not match datatype_list (1) or fc_list (2)"),
    ((1, None, [[]]), TypeError, None),
])
def test_constructor_errors(args, error, text):
    with pytest.raises(error) as info:
        g.TGen(first, "f", *args)
    if text is not None:
        assert str(info.value) == text


# ------------------------------------------------------------------ candidates

def test_listing_is_lexicographic_and_never_repeats_a_column():
    X, names, dtypes = mixed()
    t = g.TGen(first, "f", 2, [["numeric"], ["float"]], [[], []])
    assert t.get_candidates(X, names, dtypes) == [(0, 1), (0, 2), (1, 2), (2, 1)]
    assert t.get_candidates_sub(X, 0, [], names, dtypes) == [(0, 1), (0, 2), (1, 2), (2, 1)]
    desc = t.get_candidates_space_descriptor(X, names, dtypes)
    assert desc.matching_colids_by_arg == {0: [0, 1, 2], 1: [1, 2]} and desc.get_size() == 4
    done = [(0,)]
    assert t.get_candidates_sub(X, 2, done, names, dtypes) is done
    t.fit(X, None, names, dtypes)
    assert t.candidates_ == [(0, 1), (0, 2), (1, 2), (2, 1)]
    assert t.col_names == t.col_names_ == names and t.col_dtypes == dtypes


def test_position_without_columns_gives_no_candidate_and_an_empty_block():
    X, names, dtypes = mixed()
    X = X.astype(np.int64)
    t = g.TGen(first, "f", 2, [["numeric"], ["int8"]], [[], []]).fit(X, None, names, dtypes)
    assert t.candidates_ == []
    new = t.transform(X, return_new_cols_only=True)
    assert new.shape == (3, 0) and new.dtype == np.float32
    both = t.transform(X)
    assert both.dtype == np.float64 and np.array_equal(both, X)
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def test_object_mode_without_candidate():
    X, names, dtypes = mixed()
    t = g.TGen(Scaler, "s", 1, [["int8"]], [[]]).fit(X, None, names, dtypes)
    assert t.candidates_ == [] and t.tobjects_ == []
    assert t.transform(X).shape == (3, 3)


def test_limit_draws_tuples_in_ascending_descriptor_order():
    X, names, dtypes = mixed()
    t = g.TGen(first, "f", 2, [["numeric"], ["float"]], [[], []], tgraph=TGraph(max_feature_generate_one_node=2))
    desc = t.get_candidates_space_descriptor(X, names, dtypes)
    order = [desc.get_candidate(i) for i in range(desc.get_size())]
    for _ in range(20):
        t.fit(X, None, names, dtypes)
        assert len(t.candidates_) == 2
        assert sorted(t.candidates_, key=order.index) == t.candidates_


@pytest.mark.parametrize("limit,expected", [(1, 1), (3, 3), (5, 3), (np.int64(1), 3), (2.0, 3), (True, 3)])
def test_one_position_gives_one_tuples(limit, expected):
    X, names, dtypes = mixed()
    t = g.TGen(first, "f", 1, [["numeric"]], [[]], tgraph=TGraph(max_feature_generate_one_node=limit))
    t.fit(X, None, names, dtypes)
    assert len(t.candidates_) == expected
    assert all(type(c) is tuple and len(c) == 1 for c in t.candidates_)
    assert t.candidates_ == sorted(t.candidates_)


def test_constraint_shared_by_positions_runs_once_per_column():
    X, names, dtypes = mixed()
    calls = []

    def wide(col):
        calls.append(col.copy())
        return True

    graph = TGraph()
    g.TGen(first, "f", 2, [["numeric"], ["numeric"]], [[wide], [wide]], tgraph=graph).fit(X, None, names, dtypes)
    assert len(calls) == 3
    assert all(isinstance(col, np.ndarray) and col.ndim == 1 for col in calls)


@pytest.mark.parametrize("result,admitted", [
    (False, False), (np.False_, False), (None, True), (0, True), (np.True_, True), ("", True),
])
def test_constraint_results(result, admitted):
    X, names, dtypes = mixed()
    later = []
    t = g.TGen(first, "f", 1, [["numeric"]], [[lambda col: result, lambda col: later.append(1)]])
    t.fit(X, None, names, dtypes)
    assert (t.candidates_ == [(0,), (1,), (2,)]) is admitted
    assert bool(later) is admitted


def test_cached_result_decides_without_running_the_constraint():
    X, names, dtypes = mixed()

    def never(col):
        raise AssertionError("not cached")

    never.__name__ = "never"
    graph = TGraph()
    for name in names:
        graph.add_to_fc_cache("never", name, True if name == "b" else np.False_)
    t = g.TGen(first, "f", 1, [["numeric"]], [[never]], tgraph=graph).fit(X, None, names, dtypes)
    assert t.candidates_ == [(1,)]


# ------------------------------------------------------------------ outputs

def one_d(a, b):
    return a + b


def two_d_one(a, b):
    return (a + b)[:, None]


def two_d_three(a, b):
    return np.column_stack([a, b, a * b])


def series_triple(a, b):
    return pd.Series(a), pd.Series(b), pd.Series(a * b)


def mixed_tuple(a, b):
    return a, np.column_stack([b, b])


def series(a, b):
    return pd.Series(a - b)


def frame(a, b):
    return pd.DataFrame({"x": a, "y": b})


def sparse(a, b):
    return sp.csr_matrix(np.column_stack([a, b]))


def coo(a, b):
    return sp.coo_matrix(np.column_stack([a, b]))


def nothing(a, b):
    return np.zeros((len(a), 0))


@pytest.mark.parametrize("fun,width", [
    (one_d, 1), (two_d_one, 1), (two_d_three, 3), (series_triple, 2), (mixed_tuple, 3),
    (series, 1), (frame, 2), (sparse, 2), (coo, 2), (nothing, 0),
])
def test_result_kinds_and_their_names(fun, width):
    X = np.array([[1.0, 2.0], [3.0, 5.0], [4.0, 9.0]])
    # the caller's dtype list admits column a at position 0 and b at position 1 only
    t = g.TGen(fun, "f", 2, [["float64"], ["float32"]], [[], []])
    t.fit(X, None, ["a", "b"], ["float64", "float32"])
    assert t.candidates_ == [(0, 1)]
    new = t.transform(X, return_new_cols_only=True)
    assert new.shape == (3, width)
    a, b = {"name": "$a"}, {"name": "$b"}
    if width == 1:
        assert t.new_column_names_ == ["f(a___b___)"]
        assert t.new_column_as_json_objects_ == [{"expression": {"op": "f", "params": [a, b]}}]
    else:
        assert t.new_column_names_ == [f"f_{x}(a___b___)" for x in range(width)]
        assert t.new_column_as_json_objects_ == [
            {"expression": {"op": "f", "params": [{"output_index": x}, a, b]}} for x in range(width)]
    assert all(isinstance(d, np.dtype) for d in t.new_column_dtypes_)


def test_descriptions_hold_the_input_descriptions_themselves():
    X = np.ones((2, 2))
    jsons = [{"name": "$a"}, {"name": "$b"}]
    t = g.TGen(two_d_three, "f", 2, [["float"], ["float"]], [[], []])
    t.fit(X, None, ["a", "b"], ["float64"] * 2, jsons)
    t.transform(X)
    params = t.new_column_as_json_objects_[0]["expression"]["params"]
    assert params[1] is jsons[0] and params[2] is jsons[1]
    assert list(t.new_column_as_json_objects_[0]["expression"]) == ["op", "params"]


def test_dtypes_are_the_candidates_own():
    X = np.array([[1.0, 2.0], [3.0, 4.0]])
    t = g.TGen(lambda a, b: (a > b).astype(np.int8), "gt", 2, [["float"], ["float"]], [[], []])
    t.fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X, return_new_cols_only=True)
    assert t.new_column_dtypes_ == [np.dtype(np.int8)] * 2 and out.dtype == np.int8


def test_nan_and_infinities_become_zero_without_touching_x():
    X = np.array([[np.nan, 1.0], [np.inf, 2.0], [-np.inf, 3.0]])
    before = X.copy()
    t = g.TGen(first, "f", 1, [["float"]], [[]]).fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X, return_new_cols_only=True)
    assert np.array_equal(out, [[0.0, 1.0], [0.0, 2.0], [0.0, 3.0]])
    assert np.array_equal(X, before, equal_nan=True)


def test_read_only_result_is_copied_before_cleaning():
    def frozen(a):
        out = np.where(a > 1, np.nan, a)
        out.flags.writeable = False
        return out

    X = np.array([[1.0], [2.0]])
    t = g.TGen(frozen, "f", 1, [["float"]], [[]]).fit(X, None, ["a"], ["float64"])
    assert np.array_equal(t.transform(X, return_new_cols_only=True), [[1.0], [0.0]])


def test_names_are_made_unique():
    X = np.ones((2, 3))
    t = g.TGen(first, "f", 1, [["float"]], [[]]).fit(X, None, ["a", "f(a___)", "a"], ["float64"] * 3)
    t.transform(X)
    assert re.fullmatch(r"f\(a___\)(-\d)+", t.new_column_names_[0])
    assert t.new_column_names_[1] == "f(f(a___)___)"
    assert re.fullmatch(r"f\(a___\)(-\d)+", t.new_column_names_[2])
    assert len(set(t.new_column_names_)) == 3


@pytest.mark.parametrize("flag,width", [(True, 2), (1, 4), (np.True_, 4), (False, 4)])
def test_return_new_cols_only_is_an_identity_test(flag, width):
    X = np.ones((2, 2))
    t = g.TGen(one_d, "f", 2, [["float"], ["float"]], [[], []]).fit(X, None, ["a", "b"], ["float64"] * 2)
    assert t.transform(X, return_new_cols_only=flag).shape == (2, width)


def test_failure_keeps_the_previous_generated_columns():
    X = np.ones((2, 2))
    t = g.TGen(one_d, "f", 2, [["float"], ["float"]], [[], []]).fit(X, None, ["a", "b"], ["float64"] * 2)
    t.transform(X)
    names = t.new_column_names_
    t.fun = lambda a, b: object()
    with pytest.raises(AttributeError):
        t.transform(X)
    assert t.new_column_names_ is names


def test_frame_of_series_names_them_in_place():
    s, u = pd.Series([1, 2], name="x"), pd.Series([3, 4])
    df = g.TGen.get_df_from_tuple_of_series((s, u))
    assert s.name == "0" and u.name == "1"
    assert list(df.columns) == ["0", "1"] and df.to_numpy().tolist() == [[1, 3], [2, 4]]


# ------------------------------------------------------------------ real data

def test_distance_over_four_columns(iris):
    X, names, dtypes = iris
    t = g.TGen(elemcalc.distance, None, 4, [["float"]] * 4, [[], [], [], []]).fit(X, None, names, dtypes)
    assert t.name == "distance" and len(t.candidates_) == 24 and t.candidates_[0] == (0, 1, 2, 3)
    out = t.transform(X)
    assert out.shape == (150, 28) and np.array_equal(out[:, :4], X)
    expected = np.sqrt((X[:, 0] - X[:, 2]) ** 2 + (X[:, 1] - X[:, 3]) ** 2)
    assert np.allclose(out[:, 4], expected)
    assert t.new_column_names_[0] == "distance(sl___sw___pl___pw___)"
    assert t.new_column_dtypes_ == [np.dtype(np.float64)] * 24
    assert t.new_column_as_json_objects_[1] == {"expression": {"op": "distance", "params": [
        {"name": "$sl"}, {"name": "$sw"}, {"name": "$pw"}, {"name": "$pl"}]}}


def test_object_mode_clones_per_candidate_and_feeds_new_rows(iris):
    X, names, dtypes = iris
    given = KBinsDiscretizer(n_bins=10, encode="ordinal", strategy="uniform")
    t = g.TGen(given, "binning", 1, [["numeric"]], [[]]).fit(X, None, names, dtypes)
    assert not hasattr(given, "bin_edges_")
    assert len(t.tobjects_) == 4 and len({id(o) for o in t.tobjects_}) == 4
    out = t.transform(X[:10], return_new_cols_only=True)
    reference = KBinsDiscretizer(n_bins=10, encode="ordinal", strategy="uniform").fit(X[:, [2]])
    assert np.array_equal(out[:, 2:3], reference.transform(X[:10, [2]]))
    assert t.new_column_names_ == ["binning(sl___)", "binning(sw___)", "binning(pl___)", "binning(pw___)"]


def test_transform_before_fit():
    with pytest.raises(AttributeError):
        g.TGen(first, "f", 1, [["float"]], [[]]).transform(np.ones((2, 2)))


# ------------------------------------------------------------------ named columns

def test_name_constraints_act_through_the_cache(iris):
    """Unnamed numpy columns make the name-based constraints answer False; a graph whose cache
    knows the columns lets the n-ary applier find its candidates."""
    X, _, dtypes = iris
    names = ["start_lat", "start_long", "end_lat", "end_long"]
    latlong = [[FC.is_latitude], [FC.is_longitude], [FC.is_latitude], [FC.is_longitude]]
    t = g.TGen(elemcalc.distance, "distance", 4, [["float"]] * 4, latlong, tgraph=TGraph())
    assert t.fit(X, None, names, dtypes).candidates_ == []
    known = {(fc, n): (fc == "is_latitude") == n.endswith("_lat") for fc in ["is_latitude", "is_longitude"]
             for n in names}
    graph = TGraph(cache=known)
    t = g.TGen(elemcalc.distance, "distance", 4, [["float"]] * 4, latlong, tgraph=graph)
    t.fit(X, None, names, dtypes)
    assert t.candidates_ == [(0, 1, 2, 3), (0, 3, 2, 1), (2, 1, 0, 3), (2, 3, 0, 1)]
    out = t.transform(X, return_new_cols_only=True)
    assert np.allclose(out[:, 0], np.hypot(X[:, 0] - X[:, 2], X[:, 1] - X[:, 3]))
    assert t.new_column_names_[0] == "distance(start_lat___start_long___end_lat___end_long___)"


def test_hash_pair_on_plain_columns():
    X = np.array([[1, 10], [2, 20], [1, 10]], dtype=np.int64)
    t = g.TGen(elemcalc.hash_pair, "pair", 2, [["int"], ["int"]], [[], []]).fit(X, None, ["a", "b"], ["int64"] * 2)
    out = t.transform(X, return_new_cols_only=True)
    expected = elemcalc.hash_pair(pd.Series(X[:, 0], name="a"), pd.Series(X[:, 1], name="b"))
    assert np.array_equal(out[:, 0], expected.to_numpy())
    assert out[0, 0] == out[2, 0] != out[1, 0]
    assert t.new_column_names_ == ["pair(a___b___)", "pair(b___a___)"]


def test_a_function_error_propagates():
    calls = []

    def broken(col):
        calls.append(type(col))
        return col.no_such_attribute

    X = np.ones((2, 1))
    t = g.TGen(broken, "b", 1, [["float"]], [[]]).fit(X, None, ["a"], ["float64"])
    with pytest.raises(AttributeError):
        t.transform(X)
    assert calls == [np.ndarray]


class _Raising:
    """An object whose attribute `attr` raises `error` when read."""

    def __init__(self, attr, error):
        self._attr, self._error = attr, error

    def __getattr__(self, name):
        if name == self._attr:
            raise self._error
        raise AttributeError(name)

    def __call__(self, *cols):
        return cols[0]


@pytest.mark.parametrize("attr", ["fit", "transform", "__name__"])
@pytest.mark.parametrize("error", [RuntimeError("broken"), KeyboardInterrupt()])
def test_only_a_missing_attribute_means_absent(attr, error):
    # reading fit/transform (mode) or __name__ (default name) propagates any error other
    # than AttributeError
    fun = _Raising(attr, error)
    if attr == "transform":  # read only when fit is there
        fun.fit = lambda X: None
    with pytest.raises(type(error)):
        g.TGen(fun, None, 1, [["numeric"]], [[]])


def test_missing_attributes_give_mode_a_and_the_class_name():
    t = g.TGen(_Raising("other", RuntimeError()), None, 1, [["numeric"]], [[]])
    assert t.transform_type == "A" and t.name == "_Raising"


# ------------------------------------------------------------------ the columns an object is given

class Keeper:
    """Keeps every array its objects are given, as given."""
    given = []

    def fit(self, X):
        Keeper.given.append(X)
        return self

    def transform(self, X):
        Keeper.given.append(X)
        return np.zeros((X.shape[0], 1))


class Sub(np.ndarray):
    pass


def _misaligned(rows, cols):
    raw = np.zeros(rows * cols * 8 + 1, dtype=np.uint8)
    X = raw[1:].view(np.float64).reshape(rows, cols)
    X[:] = np.arange(rows * cols).reshape(rows, cols) / 4
    return X


def _structured(values, second):
    X = np.empty(values.shape, dtype=[("a", "f8"), ("b", second)])
    X["a"], X["b"] = values, values.astype(second)
    return X


def _layouts():
    base = np.arange(60, dtype=np.float64).reshape(12, 5) / 3
    readonly = base.copy()
    readonly.flags.writeable = False
    return {
        "row-major": base,
        "column-major": np.asfortranarray(base),
        "strided": np.arange(240, dtype=np.float64).reshape(24, 10)[::2, ::2],
        "read-only": readonly,
        "big-endian": base.astype(">f8"),
        "misaligned": _misaligned(12, 5),
        "int32": base.astype(np.int32),
        "datetime": (base * 1000).astype("M8[s]"),
        "text": base.astype("U6"),
        "object": base.astype(object),
        "one-row": base[:1],
        "subclass": base.view(Sub),
        "backwards": base[::-1, ::-1],
        "broadcast": np.broadcast_to(base[0], base.shape),
        "structured, a field byte-swapped": _structured(base, ">i4"),
        "structured with an object field": _structured(base, object),
    }


LAYOUTS = _layouts()


@pytest.mark.parametrize("layout", LAYOUTS)
def test_objects_are_given_the_columns_as_numpy_indexing_gives_them(layout):
    """TGen's and TAM's objects get X[:, list(candidate)]: values, dtype, layout, base."""
    X = LAYOUTS[layout]
    names, dtypes = [f"c{i}" for i in range(5)], [str(X.dtype)] * 5
    for applier in (g.TGen(Keeper, "k", 2, [[str(X.dtype)]] * 2, [[]] * 2), g.TAM(Keeper, "k")):
        Keeper.given = []
        applier.fit(X, None, names, dtypes)
        applier.transform(X, return_new_cols_only=True)
        cands = applier.candidates_ if hasattr(applier, "candidates_") else applier.cands
        expected = [X[:, list(c)] for c in cands] * 2
        assert len(Keeper.given) == len(expected)
        for got, want in zip(Keeper.given, expected):
            assert type(got) is type(want) and got.dtype == want.dtype
            assert got.shape == want.shape and got.strides == want.strides
            assert got.flags.writeable == want.flags.writeable and got.flags.owndata == want.flags.owndata
            assert (got.base is None) == (want.base is None)
            if want.base is not None:
                assert got.base.shape == want.base.shape and got.base.strides == want.base.strides
            np.testing.assert_array_equal(got, want)
            assert not np.shares_memory(got, X)
