"""TB2: transformer objects over ordered pairs of distinct frame columns, looked up by label;
its transforming method is `tansform`."""
import pathlib
import re
import sys

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp
from sklearn.datasets import load_iris

from kestrom_libs.quarvis.transforms import genweave as g
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from standins.tgraph import TGraph  # noqa: E402

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


class Ratio:
    """Fits on a two-column frame; transforms two one-column frames into their ratio."""

    def fit(self, pair):
        assert isinstance(pair, pd.DataFrame) and pair.shape[1] == 2
        self.labels = list(pair.columns)

    def transform(self, a, b):
        return np.asarray(a, dtype=float).ravel() / np.asarray(b, dtype=float).ravel()


class Wide:
    kind = "three"

    def fit(self, pair):
        pass

    def transform(self, a, b):
        x = a.iloc[:, 0].to_numpy()
        if Wide.kind == "series":
            return pd.Series(x, index=np.arange(len(x)) + 100)
        if Wide.kind == "csr":
            return sp.csr_matrix(np.column_stack([x, x]))
        return np.column_stack([x, x, x])


def test_named_frame_pairs_by_label():
    data = load_iris(as_frame=True).frame.iloc[:, :3]
    t = g.TB2(Ratio, "ratio", ["numeric"], None, ["numeric"], None)
    assert t.fit(data, None) is t
    labels = list(data.columns)
    assert t.col_id_pairs_ == [(a, b) for a in labels for b in labels if a != b]
    assert [o.labels for o in t.tobjects_] == [list(p) for p in t.col_id_pairs_]
    out = t.tansform(data)
    assert list(out.columns[:3]) == labels and out.shape == (150, 9)
    name = f"ratio({labels[0]}__{labels[1]})"
    assert np.allclose(out[name], data.iloc[:, 0] / data.iloc[:, 1])
    ex = t.exec_tr(0, data)
    assert np.allclose(ex, data.iloc[:, 0] / data.iloc[:, 1])


@pytest.mark.parametrize("kind,names", [
    ("three", ["f_0(0__1)", "f_1(0__1)", "f_2(0__1)"]),
    ("series", ["f(0__1)"]),
    ("csr", ["f_0(0__1)", "f_1(0__1)"]),
])
def test_output_names(kind, names):
    Wide.kind = kind
    X = pd.DataFrame({0: [1.0, 3.0], 1: np.array([2.0, 4.0], dtype=np.float32)})
    t = g.TB2(Wide, "f", ["float64"], None, ["float32"], None).fit(X, None)
    assert t.col_id_pairs_ == [(0, 1)]
    out = t.tansform(X)
    assert list(out.columns) == [0, 1] + names
    assert np.array_equal(out[names[0]].to_numpy(), X[0].to_numpy())


def test_one_column_gives_no_pair_and_cleans_the_copy():
    X = np.array([[np.nan], [np.inf], [-np.inf], [1.0]])
    t = g.TB2(Ratio, "r", ["float"], [], ["float"], []).fit(X, None)
    assert t.col_id_pairs_ == [] and t.tobjects_ == []
    out = t.tansform(X, n_jobs=3, return_new_cols_only=True)
    assert out[0].tolist() == [0.0, 0.0, 0.0, 1.0]
    assert np.isnan(X[0, 0])


def test_constraints_see_series_and_cache_by_label():
    seen = []

    def positive(col):
        seen.append((type(col), col.name))
        return col.min() > 0

    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [-1.0, 2.0], "c": [3.0, 4.0]})
    graph = TGraph()
    t = g.TB2(Ratio, "r", ["float"], [positive], ["float"], [positive], tgraph=graph).fit(frame, None)
    assert t.col_id_pairs_ == [("a", "c"), ("c", "a")]
    assert seen == [(pd.Series, "a"), (pd.Series, "b"), (pd.Series, "c")]
    assert graph.does_col_satisfy_fc("positive", "b") == np.False_


def test_limit_keeps_plain_ints_only():
    X = np.arange(12.0).reshape(4, 3) + 1
    for limit, count in [(2, 2), (np.int64(2), 6), (2.0, 6), (None, 6)]:
        t = g.TB2(Ratio, "r", ["float"], None, ["float"], None, tgraph=TGraph(max_feature_generate_one_node=limit))
        t.fit(X, None)
        assert len(t.col_id_pairs_) == count and len(t.tobjects_) == count


def test_identity_and_no_transform():
    t = g.TB2(Ratio, None, ["float"], None, ["float"], None)
    assert t.name == "Ratio" and re.fullmatch("TB2-None_" + UUID, t.uid) and t.long_name == t.uid
    assert t.feat_constraints1 == [] and t.feat_constraints1 is not t.feat_constraints2
    assert "transform" not in type(t).__dict__
    with pytest.raises(AttributeError):
        t.transform
    with pytest.raises(AttributeError):
        t.fit_transform(np.ones((2, 2)), np.ones(2))
    t.fit(np.ones((2, 2)), None)
    assert t.get_params()["datatypes1"] == ["float16", "float32", "float64"]


def test_null_values_line(capsys):
    # a categorical column keeps its missing entry (0 is not one of its categories), on every
    # pandas line; the other columns are cleaned
    frame = pd.DataFrame({"a": [np.inf, 2.0], "b": [3.0, 4.0], "c": pd.Categorical(["x", None])})
    t = g.TB2(Ratio, "r", ["float"], None, ["float"], None).fit(frame, None)
    out = t.tansform(frame)
    assert list(out.columns) == ["a", "b", "c", "r(a__b)", "r(b__a)"]
    assert out["a"].tolist() == [0.0, 2.0] and out["r(a__b)"].tolist() == [0.0, 0.5]
    assert out["c"].dtype == "category" and out["c"].isnull().tolist() == [False, True]
    assert capsys.readouterr().out == "Null values in newly transformed df through r : True \n"
