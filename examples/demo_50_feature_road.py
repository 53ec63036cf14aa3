"""Feature generation end to end on the diabetes data: names -> appliers -> new columns -> selection -> score"""
import importlib
import pathlib
import random
import sys
import time
import warnings

import numpy as np
from sklearn.datasets import load_diabetes
from sklearn.linear_model import Ridge
from sklearn.model_selection import KFold, cross_val_score

from kestrom_libs.quarvis.transforms.genweave import FS1, TransformBase

# The engine hands the appliers its transformation graph; this one keeps just what they read
# (the pool switch, the per-node candidate limit, the constraint cache). It is shared with the
# tests and benchmarks.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

# importing gaugeset registers the "normalized_gini_coefficient" scoring name
importlib.import_module("kestrom_libs.sklearn.gaugeset")


def _data():
    data = load_diabetes()
    X = data.data
    # Two integer columns, as an engine's frame would hold them: sex and an age band.
    sex = np.unique(X[:, 1], return_inverse=True)[1] + 1
    age_band = np.digitize(X[:, 0], np.quantile(X[:, 0], [0.2, 0.4, 0.6, 0.8])) + 1
    X = np.column_stack([X, sex, age_band])
    names = list(data.feature_names) + ["sex_code", "age_band"]
    dtypes = ["float64"] * 10 + ["int64", "int64"]
    return X, data.target, names, dtypes


def _gini(X, y):
    folds = KFold(5, shuffle=True, random_state=0)
    return cross_val_score(Ridge(alpha=0.1), X, y, cv=folds, scoring="normalized_gini_coefficient").mean()


def run():
    np.random.seed(0)
    random.seed(0)  # candidate limits draw through `random`
    X, y, names, dtypes = _data()
    tgraph = TGraph(max_feature_generate_one_node=8)
    generated, generated_names = [], []
    print(f"{'transform':22s}{'applier':>8s}{'new columns':>13s}{'ms':>9s}   first new column")
    for name in TransformBase.GetAllTransformNames():
        applier = TransformBase.GetTransformObj(name, tgraph)
        start = time.perf_counter()
        applier.fit(X, y, names, dtypes)
        new = applier.transform(X, return_new_cols_only=True)
        ms = 1000 * (time.perf_counter() - start)
        first = applier.new_column_names_[0] if applier.new_column_names_ else "-"
        print(f"{name:22s}{type(applier).__name__:>8s}{new.shape[1]:13d}{ms:9.1f}   {first}")
        if new.shape[1]:
            generated.append(np.asarray(new, dtype=float))
            generated_names += applier.new_column_names_
    print(f"constraint results cached by the graph: {len(tgraph.cache)}")
    new = np.column_stack(generated)
    everything = np.column_stack([X, new])
    with warnings.catch_warnings():
        # constant generated columns have no F score; they are simply not chosen
        warnings.simplefilter("ignore", RuntimeWarning)
        selector = FS1(list(range(X.shape[1])), 20, "regression").fit(everything, y)
    chosen = selector.transform(everything)
    extra = [generated_names[i - X.shape[1]] for i in selector.cols_to_keep_final_ if i >= X.shape[1]]
    print(f"{new.shape[1]} new columns; FS1 keeps the {X.shape[1]} inputs and {len(extra)} new ones:")
    print("   ", ", ".join(extra))
    print(f"ridge, 5-fold normalised Gini: inputs only {_gini(X, y):.4f}, "
          f"with the chosen new columns {_gini(chosen, y):.4f}")


if __name__ == "__main__":
    run()
