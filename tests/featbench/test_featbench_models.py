"""ClusterDBSCAN and IsolationForestAnomaly: one integer column per row, repeatable runs,
the labels carried by nearest fit rows, and the frame adapters ImputerWrapper and ToValues."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from kestrom_libs.quarvis.transforms import featbench as fb


@pytest.fixture
def blobs():
    rng = np.random.default_rng(0)
    return np.r_[rng.normal(0, 0.3, size=(60, 2)), rng.normal(6, 0.3, size=(60, 2)), [[3.0, 3.0]]]


def test_dbscan_labels_two_blobs_and_far_rows(blobs):
    obj = fb.ClusterDBSCAN()
    assert obj.fit(blobs) is obj
    out = obj.transform(blobs)
    assert out.shape == (len(blobs), 1) and out.dtype.kind == "i"
    assert len(set(out[:60, 0])) == 1 and len(set(out[60:120, 0])) == 1 and out[0, 0] != out[60, 0]
    far = obj.transform(np.array([[100.0, 100.0]]))
    assert far.shape == (1, 1) and far[0, 0] == out[60, 0]   # never unlabelled
    assert obj.knn.n_neighbors == 7
    again = fb.ClusterDBSCAN().fit(blobs, y=np.arange(len(blobs)))
    np.testing.assert_array_equal(again.transform(blobs), out)


def test_dbscan_with_too_few_rows_for_a_core_point():
    X = np.arange(16.0).reshape(8, 2)
    assert (fb.ClusterDBSCAN().fit(X).transform(X) == -1).all()


def test_isolation_forest_flags_repeat_with_seed_zero(blobs):
    obj = fb.IsolationForestAnomaly()
    assert obj.fit(blobs) is None
    out = obj.transform(blobs)
    assert out.shape == (len(blobs), 1) and set(np.unique(out)) <= {-1, 1}
    assert obj.isoforest.random_state == 0
    # scikit-learn's default contamination of today, not a value of our own
    assert obj.isoforest.contamination == clone(obj.isoforest).contamination == "auto"
    other = fb.IsolationForestAnomaly()
    other.fit(blobs)
    np.testing.assert_array_equal(other.transform(blobs), out)
    assert other.transform(blobs[:1]).shape == (1, 1)


@pytest.mark.parametrize("cls, attr", [(fb.ClusterDBSCAN, "scaler"), (fb.IsolationForestAnomaly, "isoforest")])
def test_transform_before_fit_and_pickled_fit(cls, attr, blobs):
    with pytest.raises(AttributeError, match=attr):
        cls().transform(blobs)
    obj = cls()
    obj.fit(blobs)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(obj)).transform(blobs), obj.transform(blobs))


# ------------------------------------------------------------------ frame adapters

def test_identifiers():
    a, b = fb.ImputerWrapper(), fb.ImputerWrapper()
    assert a.uid != b.uid and a.uid.startswith("TA2-Imputer_") and len(a.uid) == len("TA2-Imputer_") + 36
    assert a.long_name == a.uid and a.name == "Imputer"
    t, u = fb.ToValues(), fb.ToValues()
    assert t.uid != u.uid and t.uid.startswith("TV-_") and len(t.uid) == 40
    assert t.name == t.long_name == t.uid


def test_imputer_wrapper_keeps_labels_and_fit_dtypes():
    X = pd.DataFrame({"a": [1.0, np.nan, 3.0], "b": [1, 2, 3], "c": [True, False, True]}, index=[5, 6, 7])
    w = fb.ImputerWrapper()
    assert w.fit(X, None) is None
    out = w.transform(X)
    assert out.index.tolist() == [0, 1, 2] and out.columns.tolist() == ["a", "b", "c"]
    assert out["a"].tolist() == [1.0, 2.0, 3.0]
    assert out.dtypes.tolist() == X.dtypes.tolist()
    # other dtypes at transform go back to those of fit, by label
    out = w.transform(X.astype({"b": "float64"}))
    assert out["b"].dtype == np.int64
    w2 = pickle.loads(pickle.dumps(w))
    pd.testing.assert_frame_equal(w2.transform(X), w.transform(X))
    with pytest.raises(TypeError):
        w.fit(X)


def test_to_values():
    X = pd.DataFrame({"a": [1, 2], "b": [3.0, 4.0]})
    t = fb.ToValues()
    assert t.fit(X, None) is t
    np.testing.assert_array_equal(t.transform(X=X), X.values)   # transform is the class's own
    assert t.get_params() == {}
    assert repr(t) == "kestrom_libs.quarvis.transforms.featbench.ToValues()"
    with pytest.raises(NotImplementedError, match="set_params not implemented yet"):
        t.set_params(a=1)
    with pytest.raises(AttributeError):
        t.transform(X.values)
    with pytest.raises(TypeError):
        t.fit(X)
