"""An exported preprocessing pipeline (markers, float strings, compression, unknown labels,
imputation, ordinal encoding, scaling, float32) against the scikit-learn equivalent on the same
mixed object rows: a ColumnTransformer with SimpleImputer, OrdinalEncoder, StandardScaler and
FunctionTransformers doing the marker, float-string and text steps with pandas.

Prints: operation, ours (s), reference (s), ratio = reference / ours (above 1: ours is faster),
then where our time goes, step by step. Rows: first argument (default 1,000,000)."""
import sys
import warnings

import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.pipeline import FeatureUnion, Pipeline, make_pipeline
from sklearn.preprocessing import FunctionTransformer, OrdinalEncoder, StandardScaler

from kestrom_libs.transformers import exportable as ex
from ratio_table import best_time, header, row, time_row

MARKERS = ["?", "", "-"]
NUMERIC, FLOAT_TEXT, LABELS = list(range(8)), list(range(8, 12)), list(range(12, 20))


def mixed_rows(n, seed=0):
    """20 object columns: 8 numbers, 4 numbers written as text, 8 text labels (some with
    blanks); about 2% markers and 2% NaN in each."""
    rng = np.random.default_rng(seed)
    X = np.empty((n, 20), dtype=object)
    for j in NUMERIC:
        X[:, j] = rng.normal(10 * j, 3, n).tolist()
    for j in FLOAT_TEXT:
        X[:, j] = np.round(rng.normal(50, 10, n), 2).astype(str).astype(object)
    vocab = np.array([f"label {k}" if k % 2 else f"label{k}" for k in range(25)], dtype=object)
    for j in LABELS:
        X[:, j] = vocab[rng.integers(0, 25, n)]
    for j in range(20):
        hit = rng.random(n)
        X[hit < 0.02, j] = MARKERS[j % 3] if j in FLOAT_TEXT or j in NUMERIC else "?"
        X[(hit >= 0.02) & (hit < 0.04), j] = np.nan
    return X


def ours():
    num = Pipeline([
        ("select", ex.ColumnSelector(NUMERIC + FLOAT_TEXT)),
        ("markers", ex.NumpyReplaceMissingValues(MARKERS)),
        ("floats", ex.FloatStr2Float(["float_num"] * 8 + ["float_str"] * 4)),
        ("impute", ex.NumImputer("mean", "NaN")),
        ("scale", ex.OptStandardScaler()),
        ("float32", ex.float32_transform()),
    ])
    cat = Pipeline([
        ("select", ex.ColumnSelector(LABELS)),
        ("markers", ex.NumpyReplaceMissingValues(MARKERS)),
        ("compress", ex.CompressStrings("string", ["char_str"] * 8, [MARKERS] * 8)),
        ("unknown", ex.NumpyReplaceUnknownValues()),
        ("impute", ex.CatImputer("most_frequent", np.nan)),
        ("encode", ex.CatEncoder("ordinal", None, np.float64, "error")),
        ("float32", ex.float32_transform()),
    ])
    return FeatureUnion([("num", num), ("cat", cat)])


def _numbers(X):
    frame = pd.DataFrame(X)
    return frame.mask(frame.isin(MARKERS)).apply(pd.to_numeric).to_numpy(dtype=float)


def _squeezed_text(X):
    frame = pd.DataFrame(X)
    frame = frame.mask(frame.isin(MARKERS))
    return frame.apply(lambda s: s.str.replace(r"\s+", "", regex=True)).to_numpy(dtype=object)


def _float32(X):
    return np.asarray(X, dtype=np.float32)


def reference():
    num = make_pipeline(FunctionTransformer(_numbers), SimpleImputer(strategy="mean"),
                        StandardScaler(), FunctionTransformer(_float32))
    cat = make_pipeline(FunctionTransformer(_squeezed_text),
                        OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=np.nan),
                        SimpleImputer(strategy="most_frequent"), FunctionTransformer(_float32))
    return ColumnTransformer([("num", num, NUMERIC + FLOAT_TEXT), ("cat", cat, LABELS)])


def fit_transform_time(pipe, X):
    return best_time(lambda Z: pipe.fit(Z).transform(Z), X, repeat=1)


def step_times(X):
    """Our pipeline run step by step (fit, then transform, of each step on the previous output)."""
    times = []
    for branch_name, branch in ours().transformer_list:
        Z = X
        for name, step in branch.steps:
            t, Z = fit_transform_time(step, Z)
            times.append((f"{branch_name}.{name} ({type(step).__name__})", t))
    return times


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    X = mixed_rows(n)
    warnings.simplefilter("ignore")
    t_ours, got = fit_transform_time(ours(), X)
    t_ref, want = fit_transform_time(reference(), X)
    np.testing.assert_allclose(got, want, rtol=1e-5, atol=1e-5)
    header("exported pipeline against the scikit-learn equivalent")
    row(f"pipeline fit + transform, {n:,} x 20 mixed", t_ours, t_ref)
    print()
    header("where our time goes (fit + transform of each step)", reference=False)
    for name, t in step_times(X):
        time_row(name, t)


if __name__ == "__main__":
    main()
