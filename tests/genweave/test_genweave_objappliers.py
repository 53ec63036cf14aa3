"""TB1 (one fitted transformer object per admissible column) and TAM (one object over all
columns), on scikit-learn transformers and the iris data."""
import pathlib
import re
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_iris
from sklearn.decomposition import PCA
from sklearn.preprocessing import FunctionTransformer, MinMaxScaler, OneHotEncoder, StandardScaler

from kestrom_libs.quarvis.transforms import genweave as g
from kestrom_libs.utils import colprobe as FC
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from standins.tgraph import TGraph  # noqa: E402

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
NAMES = ["sl", "sw", "pl", "pw", "species"]


@pytest.fixture
def iris():
    """The four measurements (float64) and the species code 1..3 (int64) as a fifth column,
    in one object array as an engine holds mixed frames."""
    data = load_iris()
    X = np.empty((150, 5), dtype=object)
    X[:, :4] = data.data
    X[:, 4] = data.target + 1
    return X, list(NAMES), ["float64"] * 4 + ["int64"]


def floats(X):
    return X[:, :4].astype(np.float64)


# ------------------------------------------------------------------ TB1 on real data

@pytest.mark.parametrize("cls,name", [(StandardScaler, "stdscaler"), (MinMaxScaler, "minmaxscaler")])
def test_tb1_scalers(iris, cls, name):
    X, names, dtypes = iris
    t = g.TB1(cls, name, ["numeric"], [FC.is_not_categorical], tgraph=TGraph())
    assert t.fit(X, None, names, dtypes) is t
    assert t.colids_ == [0, 1, 2, 3] and len(t.tobjects_) == 4
    out = t.transform(X)
    assert out.shape == (150, 9)
    new = out[:, 5:].astype(np.float64)
    assert np.allclose(new, cls().fit_transform(floats(X)))
    assert t.new_column_names_ == [f"{name}({n})" for n in NAMES[:4]]
    assert t.new_column_dtypes_ == [np.dtype(np.float64)] * 4
    assert t.new_column_as_json_objects_[2] == {"expression": {"op": name, "params": [{"name": "$pl"}]}}
    assert t.datatypes == g.TypeShelf.NumericDataTypes()


def test_tb1_onehot_sparse_output(iris):
    X, names, dtypes = iris
    t = g.TB1(OneHotEncoder, "onehot", ["int"], [FC.is_categorical, FC.is_positive], tgraph=TGraph())
    new = t.fit(X, None, names, dtypes).transform(X, return_new_cols_only=True)
    assert t.colids_ == [4]
    assert new.dtype == np.float64 and new.shape == (150, 3)
    assert np.array_equal(new.argmax(axis=1) + 1, X[:, 4].astype(int))
    assert t.new_column_names_ == ["onehot_0(species)", "onehot_1(species)", "onehot_2(species)"]
    species = t.col_as_json_objects_[4]
    for k, desc in enumerate(t.new_column_as_json_objects_):
        assert desc == {"expression": {"op": f"onehot_{k}", "params": [{"name": "$species"}]}}
        assert desc["expression"]["params"][0] is species


def test_tb1_name_and_identity():
    t = g.TB1(StandardScaler, None, ["numeric"], None)
    assert t.name == "StandardScaler" and re.fullmatch("TB1-None_" + UUID, t.uid)
    assert t.long_name == t.uid and t.feat_constraints == []
    assert sorted(t.get_params()) == ["apply_all", "col_as_json_objects", "col_dtypes", "col_names",
                                      "datatypes", "feat_constraints", "name", "tans_class", "tgraph"]


@pytest.mark.parametrize("factory", [
    StandardScaler, StandardScaler(with_mean=False), lambda: StandardScaler(with_mean=False)])
def test_tb1_makes_a_new_object_per_column(factory):
    X = np.array([[1.0, 2.0], [3.0, 6.0]])
    t = g.TB1(factory, "s", ["float"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    assert len({id(o) for o in t.tobjects_}) == 2 and factory not in t.tobjects_
    assert all(o.n_features_in_ == 1 for o in t.tobjects_)
    assert not hasattr(factory, "n_features_in_")


# ------------------------------------------------------------------ TB1 candidates

class Recorder:
    """Stands for a transformer class: records what its objects are given."""
    seen = []

    def fit(self, X):
        Recorder.seen.append(X.copy())

    def transform(self, X):
        return X * 2.0


def test_tb1_dtype_text_decides_first():
    Recorder.seen = []
    X = np.array([[1, 2.0, "x"], [2, 3.0, "y"], [3, 4.0, "z"]], dtype=object)
    t = g.TB1(Recorder, "r", ["int"], None).fit(X, None, ["a", "b", "c"], [np.dtype("int64"), "float64", "object"])
    assert t.colids_ == [0]
    assert len(Recorder.seen) == 1 and Recorder.seen[0].shape == (3, 1)
    assert Recorder.seen[0][:, 0].tolist() == [1, 2, 3]


@pytest.mark.parametrize("result,admitted", [
    (False, False), (np.False_, False), (None, True), (0, True), (np.True_, True)])
def test_tb1_constraint_results(result, admitted):
    X = np.ones((3, 2))
    later = []
    t = g.TB1(Recorder, "r", ["float"], [lambda col: result, lambda col: later.append(col)])
    t.fit(X, None, ["a", "b"], ["float64"] * 2)
    assert (t.colids_ == [0, 1]) is admitted
    assert bool(later) is admitted


def test_tb1_cache_answers_without_running_constraints():
    X = np.ones((3, 2))

    def unseen(col):
        raise AssertionError("constraint ran")

    graph = TGraph()
    graph.add_to_fc_cache("unseen", "a", np.False_)
    graph.add_to_fc_cache("unseen", "b", True)
    t = g.TB1(Recorder, "r", ["float"], [unseen], tgraph=graph).fit(X, None, ["a", "b"], ["float64"] * 2)
    assert t.colids_ == [1]


def test_tb1_without_tgraph_runs_each_constraint_three_times():
    X = np.ones((3, 2))
    calls = []
    t = g.TB1(Recorder, "r", ["float"], [lambda col: calls.append(1) or True])
    t.fit(X, None, ["a", "b"], ["float64", "int64"])
    assert len(calls) == 3


@pytest.mark.parametrize("limit,count", [(2, 2), (5, 5), (None, 5), (2.0, 5), (0, 0)])
def test_tb1_limit(limit, count):
    X = np.arange(15.0).reshape(3, 5)
    t = g.TB1(Recorder, "r", ["float"], None, tgraph=TGraph(max_feature_generate_one_node=limit))
    t.fit(X, None, list("abcde"), ["float64"] * 5)
    assert len(t.colids_) == count and t.colids_ == sorted(set(t.colids_))
    assert len(t.tobjects_) == count


# ------------------------------------------------------------------ TB1 single-column mode

def test_tb1_single_column_mode(capsys):
    X = np.array([["x"], ["y"]], dtype=object)
    t = g.TB1(OneHotEncoder, "oh", ["float"], None, apply_all=False)
    t.fit(X, None, ["a"], ["object"])
    assert t.colids_ == [0]
    assert t.transform(X, return_new_cols_only=True).shape == (2, 2)
    wide = np.ones((2, 2))
    assert t.fit(wide, None, ["a", "b"], ["float64"] * 2) is None
    assert t.transform(wide) is None
    assert t.colids_ == [0]
    assert capsys.readouterr().out == (
        "More columns than 1 provided for apply_all in transform oh\n"
        " More than admissible number of columns provided for transform with apply_all=False for transform oh\n")


def test_tb1_apply_all_one_uses_single_column_fit_but_any_width_transform():
    t = g.TB1(Recorder, "r", ["int8"], None, apply_all=1).fit(np.ones((2, 1)), None, ["a"], ["float64"])
    assert t.colids_ == [0]
    assert t.transform(np.ones((2, 3))).shape == (2, 4)


# ------------------------------------------------------------------ TB1 outputs

class Output:
    kind = None

    def fit(self, X):
        pass

    def transform(self, X):
        col = X[:, 0]
        return {
            "1d": lambda: col * 1.0,
            "series": lambda: pd.Series(col),
            "tuple3": lambda: (pd.Series(col), pd.Series(col + 1), pd.Series(col + 2)),
            "frame": lambda: pd.DataFrame({"p": col, "q": col}),
            "empty": lambda: np.zeros((len(col), 0)),
        }[Output.kind]()


@pytest.mark.parametrize("kind,width", [("1d", 1), ("series", 1), ("tuple3", 2), ("frame", 2), ("empty", 0)])
def test_tb1_output_kinds(kind, width):
    Output.kind = kind
    X = np.array([[1.0, np.nan], [2.0, np.inf]])
    t = g.TB1(Output, "o", ["float"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    new = t.transform(X, return_new_cols_only=True)
    assert new.shape == (2, 2 * width)
    assert np.isfinite(new).all()
    assert len(t.new_column_names_) == 2 * width
    if width == 1:
        assert t.new_column_names_ == ["o(a)", "o(b)"]


def test_tb1_cleans_the_objects_array_but_never_x():
    X = np.array([[1.0, np.nan], [np.inf, 2.0]])
    before = X.copy()
    t = g.TB1(FunctionTransformer, "same", ["float"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X)
    assert np.array_equal(X, before, equal_nan=True)
    assert np.array_equal(out[:, 2:], [[1.0, 0.0], [0.0, 2.0]])


class WritesInPlace:
    """Writes into the array it is given, in fit and in transform."""

    def fit(self, X):
        X += 100.0
        return self

    def transform(self, X):
        X *= -1.0
        return X


@pytest.mark.parametrize("factory", [lambda: StandardScaler(copy=False), WritesInPlace],
                         ids=["StandardScaler(copy=False)", "writes-in-place"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_tb1_objects_never_write_into_x(factory, order):
    X = np.asarray([[1.0, 5.0], [2.0, 7.0], [4.0, 8.0]], order=order)
    before = X.copy()
    t = g.TB1(factory(), "obj", ["numeric"], []).fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X)
    assert np.array_equal(X, before)
    assert np.array_equal(out[:, :2], before)
    if isinstance(t.tobjects_[0], WritesInPlace):
        assert np.array_equal(out[:, 2:], -before)


def test_tb1_no_column_gives_an_empty_block():
    X = np.ones((3, 2), dtype=np.int64)
    t = g.TB1(Recorder, "r", ["float"], None).fit(X, None, ["a", "b"], ["int64"] * 2)
    assert t.colids_ == [] and t.tobjects_ == []
    new = t.transform(X, return_new_cols_only=True)
    assert new.shape == (3, 0) and new.dtype == np.float32
    assert t.transform(X).dtype == np.float64
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def test_tb1_pool_mode_equals_sequential(iris):
    X, names, dtypes = iris
    t = g.TB1(StandardScaler, "stdscaler", ["numeric"], None, tgraph=TGraph()).fit(X, None, names, dtypes)
    sequential = t.transform(X)
    seq_attrs = (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_)
    t.tgraph.multiprocessing = True
    pooled = t.transform(X, n_jobs=2)
    assert np.array_equal(pooled, sequential)
    assert (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_) == seq_attrs


def test_tb1_transform_before_fit():
    with pytest.raises(AttributeError):
        g.TB1(Recorder, "r", ["float"], None).transform(np.ones((2, 2)))


# ------------------------------------------------------------------ TAM

def test_tam_pca(iris):
    X, names, dtypes = iris
    X = floats(X)
    given = PCA(n_components=2)
    t = g.TAM(given, "pca", tgraph=TGraph())
    assert t.fit(X, None, names[:4], dtypes[:4]) is t
    assert t.cands == [(0, 1, 2, 3)] and not hasattr(given, "components_")
    out = t.transform(X)
    assert out.shape == (150, 6) and np.array_equal(out[:, :4], X)
    assert np.allclose(out[:, 4:], PCA(n_components=2).fit_transform(X))
    assert t.new_column_names_ == ["pca_0", "pca_1"]
    assert t.new_column_dtypes_ == [np.dtype(np.float64)] * 2
    assert t.new_column_as_json_objects_ == [{"name": "$pca_0"}, {"name": "$pca_1"}]
    first = t.trans_class_obj_
    t.fit(X, None)
    assert t.trans_class_obj_ is not first and t.trans_class_obj_ is not given


@pytest.mark.parametrize("given,name", [(PCA(), "PCA"), (PCA, "PCA"), (StandardScaler, "StandardScaler")])
def test_tam_derived_name(given, name):
    t = g.TAM(given, None)
    assert t.name == name and re.fullmatch("TAM-None_" + UUID, t.uid) and t.long_name == t.uid


def test_tam_descriptor_holds_all_positions():
    t = g.TAM(PCA, "pca")
    desc = t.get_candidates_space_descriptor(np.ones((2, 3)), None, None)
    assert desc.get_size() == 1 and desc.get_candidate(0) == (0, 1, 2)
    assert t.get_candidates(np.ones((2, 3)), None, None) == [(0, 1, 2)]


class Noisy:
    """Returns a fixed array with NaN and -inf; `shared` returns (a view of) its input."""
    shared = False

    def fit(self, X):
        pass

    def transform(self, X):
        if Noisy.shared:
            return X
        self.out = np.array([[np.nan, 1.0], [-np.inf, 2.0]])
        return self.out


def test_tam_cleans_its_objects_array_and_returns_it():
    X = np.ones((2, 2))
    t = g.TAM(Noisy, "n").fit(X, None, ["a", "b"], ["float64"] * 2)
    new = t.transform(X, return_new_cols_only=True)
    assert new is t.trans_class_obj_.out
    assert np.array_equal(new, [[0.0, 1.0], [0.0, 2.0]])
    assert t.transform(X, return_new_cols_only=1).shape == (2, 4)


def test_tam_never_rewrites_x(monkeypatch):
    monkeypatch.setattr(Noisy, "shared", True)
    X = np.array([[np.nan, 1.0], [np.inf, 2.0]])
    X.flags.writeable = False
    t = g.TAM(Noisy, "n").fit(X, None, ["a", "b"], ["float64"] * 2)
    new = t.transform(X, return_new_cols_only=True)
    assert np.array_equal(new, [[0.0, 1.0], [0.0, 2.0]])
    assert np.isnan(X[0, 0]) and np.isinf(X[1, 0])


def test_tam_names_are_unique_and_column_names_optional():
    X = np.arange(8.0).reshape(4, 2)
    t = g.TAM(PCA(n_components=2), "pca").fit(X, None, ["pca_0", "b"], ["float64"] * 2)
    t.transform(X)
    assert re.fullmatch(r"pca_0-\d", t.new_column_names_[0]) and t.new_column_names_[1] == "pca_1"
    bare = g.TAM(PCA(n_components=2), "pca").fit(X, None)
    assert bare.col_as_json_objects_ is None
    assert bare.transform(X).shape == (4, 4) and bare.new_column_names_ == ["pca_0", "pca_1"]


def test_tam_without_columns():
    t = g.TAM(PCA, "pca").fit(np.ones((3, 0)), None, [], [])
    assert t.cands == [()]
    new = t.transform(np.ones((3, 0)), return_new_cols_only=True)
    assert new.shape == (3, 0) and t.new_column_names_ == []


def test_tam_errors():
    with pytest.raises(TypeError):
        g.TAM(PCA)
    with pytest.raises(AttributeError):
        g.TAM(PCA, "pca").transform(np.ones((2, 2)))
    t = g.TAM(PCA(n_components=1), "pca").fit(np.arange(6.0).reshape(3, 2), None, ["a", "b"], None)
    with pytest.raises(IndexError):
        t.transform(np.ones((3, 1)))
