"""The whole road of a feature request: a transform name from the registry, then fit and
transform of the applier it gives, on a small mixed data set built from the wine data."""
import json
import pathlib
import sys

import numpy as np
import pytest
from sklearn.datasets import load_wine

from kestrom_libs.quarvis.transforms import genweave as g

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from standins.tgraph import TGraph  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning", "ignore::UserWarning",
                                        "ignore::FutureWarning")


@pytest.fixture(scope="module")
def wine():
    """Thirteen float measurements, a class label 1..3 and a two-valued int, as one float array
    whose column dtypes the caller declares (as an engine holding a mixed frame would)."""
    data = load_wine()
    X = np.column_stack([data.data, data.target + 1, (data.data[:, 0] > 13).astype(int) + 1])
    names = [n.replace("/", "_") for n in data.feature_names] + ["cultivar", "strong"]
    dtypes = ["float64"] * 13 + ["int64", "int64"]
    return X, names, dtypes


NAMES = g.TransformBase.GetAllTransformNames() + ["exp", "onehot", "ica", "pair"]


def _check_generated(applier, X, out, new_only):
    names = applier.new_column_names_
    assert len(names) == len(set(names)) == len(applier.new_column_dtypes_) \
        == len(applier.new_column_as_json_objects_)
    assert out.shape == (X.shape[0], len(names) + (0 if new_only else X.shape[1]))
    assert np.isfinite(np.asarray(out, dtype=float)).all()
    for new_name, desc in zip(names, applier.new_column_as_json_objects_):
        desc = json.loads(json.dumps(desc))
        if isinstance(applier, g.TAM):
            # one object over all columns: its outputs are described as named columns
            assert desc == {"name": "$" + new_name}
            continue
        # "op" is the transform name, with "_<k>" for output k of a several-column result
        op = desc["expression"]["op"]
        assert op == applier.name or op.startswith(applier.name + "_")
        assert all(p["name"].startswith("$") for p in desc["expression"]["params"])


@pytest.mark.parametrize("name", NAMES)
def test_every_name_fits_and_transforms(wine, name):
    X, names, dtypes = wine
    before = X.copy()
    applier = g.TransformBase.GetTransformObj(name, None, True)
    assert applier.name == name
    applier.fit(X, None, names, dtypes)
    out = applier.transform(X, return_new_cols_only=True)
    assert len(applier.new_column_names_) > 0, name
    _check_generated(applier, X, out, True)
    np.testing.assert_array_equal(X, before)


def _geo_frame(n=40):
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.uniform(-60, 60, n), rng.uniform(-170, 170, n), rng.uniform(-60, 60, n),
                         rng.uniform(-170, 170, n), rng.uniform(1, 100, n),
                         np.arange(n) * 1000, np.arange(n) * 1000 + 600 + rng.integers(1, 50, n)])
    names = ["lat_a", "long_a", "lat_b", "long_b", "distance_km", "start_time", "end_time"]
    return X, names, ["float64"] * 5 + ["int64", "int64"]


@pytest.mark.parametrize("name, arity", [("speed", 3), ("distance", 4), ("m_distance", 4)])
def test_geo_names_through_a_cache_that_answers_name_predicates(name, arity):
    X, names, dtypes = _geo_frame()
    answers = {"is_latitude": {"lat_a", "lat_b"}, "is_longitude": {"long_a", "long_b"},
               "is_distance": {"distance_km"}, "is_epoch": {"start_time", "end_time"}}
    cache = {(fc, col): col in cols for fc, cols in answers.items() for col in names}
    tgraph = TGraph(cache=cache)
    applier = g.TransformBase.GetTransformObj(name, tgraph)
    applier.fit(X, None, names, dtypes)
    out = applier.transform(X, return_new_cols_only=True)
    assert len(applier.new_column_names_) > 0
    _check_generated(applier, X, out, True)
    for desc in applier.new_column_as_json_objects_:
        params = [p["name"] for p in desc["expression"]["params"]]
        assert len(params) == arity
        if name != "speed":
            assert [p[1:4] for p in params] == ["lat", "lon", "lat", "lon"]
