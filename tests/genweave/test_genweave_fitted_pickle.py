"""A fitted applier of each kind pickles, and unpickled in a fresh interpreter it transforms
to the same values and generated-column attributes."""
import pathlib
import pickle
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import load_iris
from sklearn.decomposition import PCA
from sklearn.preprocessing import KBinsDiscretizer, StandardScaler

from kestrom_libs.quarvis.transforms import elemcalc
from kestrom_libs.quarvis.transforms import genweave as g

TESTS = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS))
from standins.pairs import Ratio  # noqa: E402
from standins.tgraph import TGraph  # noqa: E402
from helpers.fresh import run_fresh  # noqa: E402

X = load_iris().data[::5]
NAMES, DTYPES = ["sl", "sw", "pl", "pw"], ["float64"] * 4

FITTED = {
    "TGen function": lambda: g.TGen(elemcalc.distance, "distance", 4, [["float"]] * 4, [[], [], [], []],
                                    tgraph=TGraph()).fit(X, None, NAMES, DTYPES),
    "TGen object": lambda: g.TGen(KBinsDiscretizer(n_bins=3, encode="ordinal"), "binning", 1, [["numeric"]],
                                  [[]]).fit(X, None, NAMES, DTYPES),
    "TB1": lambda: g.TB1(StandardScaler, "stdscaler", ["numeric"], None, tgraph=TGraph()).fit(X, None, NAMES, DTYPES),
    "TAM": lambda: g.TAM(PCA(n_components=2), "pca").fit(X, None, NAMES, DTYPES),
    "TB2": lambda: g.TB2(Ratio, "ratio", ["float"], None, ["float"], None).fit(pd.DataFrame(X, columns=NAMES), None),
}

ATTRIBUTES = ("new_column_names_", "new_column_dtypes_", "new_column_as_json_objects_")

CHILD = """
import pickle, sys
results = []
for payload in pickle.load(sys.stdin.buffer):
    applier, data = pickle.loads(payload)
    step = getattr(applier, "tansform", None) or applier.transform
    out = step(data)
    attrs = [getattr(applier, a, None) for a in %r]
    results.append((out, attrs))
pickle.dump(results, sys.stdout.buffer)
""" % (ATTRIBUTES,)


@pytest.fixture(scope="module")
def in_fresh_process():
    """Every kind fitted and pickled here, all of them unpickled and transformed in one fresh
    interpreter: kind -> (this process's output and attributes, the child that ran)."""
    payloads, expected = [], {}
    for kind, fit in FITTED.items():
        applier = fit()
        data = X[1::2] if kind != "TB2" else pd.DataFrame(X[1::2], columns=NAMES)
        payloads.append(pickle.dumps((applier, data)))
        step = getattr(applier, "tansform", None) or applier.transform
        expected[kind] = (step(data), [getattr(applier, a, None) for a in ATTRIBUTES])
    done = run_fresh(CHILD, input=pickle.dumps(payloads), text=False)
    return expected, done


@pytest.mark.parametrize("kind", FITTED)
def test_fitted_applier_transforms_alike_in_a_fresh_process(kind, in_fresh_process):
    (expected, attrs), done = in_fresh_process[0][kind], in_fresh_process[1]
    assert done.returncode == 0, done.stderr.decode()[-2000:]
    out, child_attrs = dict(zip(FITTED, pickle.loads(done.stdout)))[kind]
    if kind == "TB2":
        pd.testing.assert_frame_equal(out, expected)
    else:
        assert np.array_equal(out, expected)
    assert child_attrs == attrs
