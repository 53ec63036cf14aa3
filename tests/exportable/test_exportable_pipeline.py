"""A whole exported preprocessing pipeline: fitted on mixed rows, checked against the same steps
written with scikit-learn and pandas, pickled, and run on new rows in a fresh process."""
import copy
import pickle
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.datasets import load_wine
from sklearn.impute import SimpleImputer
from sklearn.pipeline import FeatureUnion, Pipeline, make_pipeline
from sklearn.preprocessing import FunctionTransformer, OrdinalEncoder, StandardScaler

from kestrom_libs.transformers import exportable as E

from helpers.fresh import run_fresh

MARKERS = ["?", "", "-"]
NUMERIC, TEXT = [0, 1, 2, 3, 4], [5, 6]


def wine_rows():
    """Mixed object rows from the wine data: three numeric columns, a column of numbers written
    as text, a column without any value, two text columns; markers and NaN injected."""
    data = load_wine()
    X, y = data.data, data.target
    rng = np.random.default_rng(7)
    n = len(X)
    rows = np.empty((n, 7), dtype=object)
    rows[:, 0:3] = X[:, 0:3]
    rows[:, 3] = [str(v) for v in X[:, 4]]
    rows[:, 4] = [("?" if r < 0.5 else np.nan) for r in rng.random(n)]
    rows[:, 5] = np.where(X[:, 9] < 3.5, "low tone", np.where(X[:, 9] < 6, "mid  tone", "high tone"))
    rows[:, 6] = ["cultivar " + "ABC"[t] for t in y]
    for col, gaps in [(0, ["?", np.nan]), (1, ["-"]), (2, [np.nan]), (3, ["", "-", "?"]),
                      (5, ["?", np.nan]), (6, ["-", np.nan])]:
        hit = rng.choice(n, size=12, replace=False)
        rows[hit, col] = [gaps[i % len(gaps)] for i in range(len(hit))]
    return rows


def split():
    rows = wine_rows()
    train, new = rows[::2].copy(), rows[1::2].copy()
    new[:5, 6] = "cultivar Z"                     # labels never seen at fit
    new[5:8, 5] = "ultra tone"
    return train, new


def exported():
    num = Pipeline([
        ("select", E.ColumnSelector(NUMERIC)),
        ("markers", E.NumpyReplaceMissingValues(MARKERS)),
        ("floats", E.FloatStr2Float(["float_num"] * 3 + ["float_str", "float_num"])),
        ("impute", E.NumImputer("mean", "NaN")),
        ("scale", E.OptStandardScaler()),
        ("float32", E.float32_transform()),
    ])
    cat = Pipeline([
        ("select", E.ColumnSelector(TEXT)),
        ("markers", E.NumpyReplaceMissingValues(MARKERS)),
        ("compress", E.CompressStrings("string", ["char_str"] * 2, [MARKERS, MARKERS])),
        ("unknown", E.NumpyReplaceUnknownValues()),
        ("impute", E.CatImputer("most_frequent", np.nan)),
        ("encode", E.CatEncoder("ordinal", None, np.float64, "error")),
        ("float32", E.float32_transform()),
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


def direct():
    """The same steps written with scikit-learn: a column without values is kept as zeros, an
    unseen label is imputed like a missing one."""
    num = make_pipeline(FunctionTransformer(_numbers), SimpleImputer(strategy="mean", keep_empty_features=True),
                        StandardScaler(), FunctionTransformer(_float32))
    cat = make_pipeline(FunctionTransformer(_squeezed_text),
                        OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=np.nan),
                        SimpleImputer(strategy="most_frequent"), FunctionTransformer(_float32))
    return ColumnTransformer([("num", num, NUMERIC), ("cat", cat, TEXT)])


@pytest.fixture(scope="module")
def fitted():
    train, new = split()
    kept = copy.deepcopy((train, new))
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Skipping features without any observed values")
        pipe = exported().fit(train)
        out = pipe.transform(new)
    return pipe, train, new, kept, out


def test_matches_the_same_steps_written_with_scikit_learn(fitted):
    pipe, train, new, _, out = fitted
    expected = direct().fit(train).transform(new)
    assert out.dtype == np.float32 and out.shape == (len(new), 7)
    np.testing.assert_allclose(out, expected, rtol=1e-6, atol=1e-6)
    assert not np.isnan(out).any()
    assert np.array_equal(out[:, 4], np.zeros(len(new)))      # the column without values
    # the unseen labels were imputed: they carry the training set's most frequent code
    assert len(set(out[:5, 6])) == 1


def test_callers_arrays_are_unchanged(fitted):
    _, train, new, (train_before, new_before), _ = fitted
    assert pd.DataFrame(train).equals(pd.DataFrame(train_before))
    assert pd.DataFrame(new).equals(pd.DataFrame(new_before))


def test_pickled_pipeline_gives_the_same_rows_in_a_fresh_process(fitted, tmp_path):
    pipe, _, new, _, out = fitted
    (tmp_path / "pipe.pkl").write_bytes(pickle.dumps(pipe))
    np.save(tmp_path / "new.npy", new, allow_pickle=True)
    script = textwrap.dedent(f"""
        import pickle, warnings
        import numpy as np
        warnings.simplefilter("ignore")
        with open({str(tmp_path / "pipe.pkl")!r}, "rb") as f:
            pipe = pickle.load(f)
        rows = np.load({str(tmp_path / "new.npy")!r}, allow_pickle=True)
        np.save({str(tmp_path / "out.npy")!r}, pipe.transform(rows))
    """)
    # a bare environment: only the package's location (and a sanitizer's runtime) carry over
    done = run_fresh(script, env={"PATH": "/usr/bin:/bin"}, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    again = np.load(tmp_path / "out.npy")
    assert again.dtype == out.dtype and np.array_equal(again, out)


# ---------------------------------------------------------------- scikit-learn's global output

NUMBERS = np.array([[1.0, np.nan, 4.0], [2.0, 3.0, np.nan], [np.nan, 5.0, 6.0], [4.0, 1.0, 2.0]])
LABELS = np.array([["a", "x"], ["b", np.nan], ["a", "y"], [np.nan, "x"]], dtype=object)
WRAPPERS = {
    "scaler": (lambda: E.OptStandardScaler(True), np.nan_to_num(NUMBERS)),
    "scaler-flat": (lambda: E.OptStandardScaler(True), np.array([1.0, 2.0, 4.0])),
    "num-imputer": (lambda: E.NumImputer("mean", np.nan), NUMBERS),
    "num-imputer-flat": (lambda: E.NumImputer("mean", np.nan), NUMBERS[:, 1]),
    "cat-imputer": (lambda: E.CatImputer("most_frequent", np.nan), LABELS),
    "cat-imputer-flat": (lambda: E.CatImputer("most_frequent", np.nan), LABELS[:, 0]),
    "onehot": (lambda: E.CatEncoder("onehot", None, np.float64, "ignore"), LABELS.astype(str)),
    "onehot-dense": (lambda: E.CatEncoder("onehot-dense", None, np.float64, "ignore"), LABELS.astype(str)),
    "ordinal-flat": (lambda: E.CatEncoder("ordinal", None, np.float64, "error"), LABELS[:, 1].astype(str)),
}


def _dense(Y):
    return Y.toarray() if hasattr(Y, "toarray") else Y


@pytest.mark.parametrize("name", WRAPPERS)
def test_wrappers_ignore_a_global_pandas_output(name):
    """The scikit-learn estimators these classes make give plain output whatever the global
    transform_output says, so each class returns what it returns without that setting: fitted
    inside or outside the setting, cloned inside it, and as a Pipeline step."""
    import sklearn
    from sklearn.base import clone

    make, X = WRAPPERS[name]
    expected = make().fit(X).transform(X)
    outside = make().fit(X)
    with sklearn.config_context(transform_output="pandas"):
        results = [make().fit(X).transform(X), outside.transform(X), clone(outside).fit(X).transform(X),
                   make().fit_transform(X), Pipeline([("step", make())]).fit(X).transform(X)]
    results.append(make().fit(X).transform(X))      # and the setting leaves nothing behind
    for got in results:
        assert type(got) is type(expected)
        assert got.shape == expected.shape and got.dtype == expected.dtype
        np.testing.assert_array_equal(_dense(got), _dense(expected))


def test_encoder_rebuilt_by_fit_ignores_a_global_pandas_output():
    """An encoding changed after construction makes fit build the encoder it now names."""
    import sklearn

    X = LABELS.astype(str)
    with sklearn.config_context(transform_output="pandas"):
        enc = E.CatEncoder("ordinal", None, np.float64, "ignore")
        enc.set_params(encoding="onehot")
        got = enc.fit(X).transform(X)
        scaler = E.OptStandardScaler(False).set_params(use_scaler_flag=True)
        scaled = scaler.fit(NUMBERS[:, :1]).transform(NUMBERS[:, :1])
    assert type(got).__module__.startswith("scipy.sparse") and got.shape == (4, 6)
    assert type(scaled) is np.ndarray and scaled.shape == (4, 1)


def test_exported_pipeline_under_a_global_pandas_output(fitted):
    import sklearn

    _, train, new, _, out = fitted
    # each branch is a Pipeline of exportable steps (scikit-learn's own FeatureUnion around them
    # does follow the setting)
    with sklearn.config_context(transform_output="pandas"), warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Skipping features without any observed values")
        got = [branch.fit(train).transform(new) for _, branch in exported().transformer_list]
    assert all(type(part) is np.ndarray for part in got)
    np.testing.assert_array_equal(np.hstack(got), out)
