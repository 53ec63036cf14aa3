"""Categorical imputation (CatImputer) and encoding (CatEncoder)."""
import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.base import clone
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder

from kestrom_libs.transformers import exportable as E

nan = np.nan
COLS = np.array([["a", "x"], ["b", "y"], ["a", "y"]], dtype=object)


# ------------------------------------------------------------------ CatImputer

def test_imputer_flat_and_two_dimensional():
    flat = np.array(["a", nan, "a", "b"], dtype=object)
    imp = E.CatImputer("most_frequent", nan).fit(flat)
    Y = imp.transform(flat)
    assert Y.ndim == 1 and Y.tolist() == ["a", "a", "a", "b"]
    two = np.array([["a", nan], [nan, "y"], ["a", "y"]], dtype=object)
    Y2 = E.CatImputer("most_frequent", nan).fit(two).transform(two)
    assert np.array_equal(Y2, SimpleImputer(strategy="most_frequent").fit_transform(two))


def test_imputer_flat_input_with_no_observed_value_stays_two_dimensional():
    imp = E.CatImputer("most_frequent", nan).fit(np.array([nan, nan], dtype=object))
    with pytest.warns(UserWarning):
        Y = imp.transform(np.array([nan, nan, nan], dtype=object))
    assert Y.shape == (3, 0)


def test_inactive_imputer_and_fitted_state():
    X = np.array(["a", nan], dtype=object)
    imp = E.CatImputer("most_frequent", nan, activate_flag=False)
    assert imp.__sklearn_is_fitted__() and imp.fit(X).transform(X) is X
    assert not hasattr(imp.imputer, "statistics_")
    active = E.CatImputer("most_frequent", nan)
    assert not active.__sklearn_is_fitted__()
    assert active.fit(X).__sklearn_is_fitted__()


def test_imputer_follows_set_params():
    X = np.array(["a", "?", "a"], dtype=object)
    imp = clone(E.CatImputer("most_frequent", nan)).set_params(strategy="constant", missing_values="?")
    imp.imputer.set_params(fill_value="gap")                 # other imputer settings are kept
    assert imp.fit(X).transform(X).tolist() == ["a", "gap", "a"]


def test_default_family_is_frozen_at_import():
    saved = E.global_sklearn_version_family
    try:
        E.global_sklearn_version_family = "something else"
        assert E.CatImputer("most_frequent", nan).sklearn_version_family == saved
        assert E.CatEncoder("ordinal", None, float, "error").sklearn_version_family == saved
    finally:
        E.global_sklearn_version_family = saved


# ------------------------------------------------------------------ CatEncoder

@pytest.mark.parametrize("encoding,family,cls,sparse", [
    ("ordinal", None, OrdinalEncoder, None),
    ("onehot", None, OneHotEncoder, True),
    ("onehot-dense", None, OneHotEncoder, False),
    ("something", None, OrdinalEncoder, None),
    (None, None, OrdinalEncoder, None),
    ("onehot-dense", "020dev", OneHotEncoder, False),
    ("ordinal", "019", OrdinalEncoder, None),
])
def test_encoder_choice(encoding, family, cls, sparse):
    kw = {} if family is None else {"sklearn_version_family": family}
    enc = E.CatEncoder(encoding, None, np.float64, "ignore", **kw).encoder
    assert type(enc) is cls and enc.categories == "auto" and enc.dtype is np.float64
    if sparse is not None:
        assert enc.sparse_output is sparse and enc.handle_unknown == "ignore"


@pytest.mark.parametrize("encoding,reference", [
    ("ordinal", OrdinalEncoder()),
    ("onehot-dense", OneHotEncoder(sparse_output=False, handle_unknown="ignore")),
])
def test_encoder_matches_scikit_learn(encoding, reference):
    enc = E.CatEncoder(encoding, None, np.float64, "ignore").fit(COLS)
    assert enc.categories_found is enc.encoder.categories_
    new = COLS[::-1]
    assert np.array_equal(enc.transform(new), reference.fit(COLS).transform(new))


@pytest.mark.parametrize("encoding,shape,sparse", [("ordinal", (3, 1), False), ("onehot-dense", (3, 2), False),
                                                   ("onehot", (3, 2), True)])
def test_encoder_flat_input_shapes(encoding, shape, sparse):
    x = COLS[:, 0]
    Y = E.CatEncoder(encoding, None, np.float64, "error").fit(x).transform(x)
    assert Y.shape == shape and sp.issparse(Y) is sparse


def test_given_categories_reach_the_encoder():
    enc = E.CatEncoder("ordinal", [["b", "a"]], np.float64, "error").fit(COLS[:, 0])
    assert enc.transform(np.array(["a", "b"], dtype=object)).ravel().tolist() == [1.0, 0.0]


@pytest.mark.parametrize("X,shape", [(COLS[:, 0], (3, 1)), (COLS, (3, 2))], ids=["flat", "2d"])
def test_inactive_encoder_reshapes_to_two_dimensions(X, shape):
    enc = E.CatEncoder("ordinal", None, np.float64, "error", activate_flag=False)
    assert enc.fit(X) is enc and not hasattr(enc, "categories_found")
    assert enc.__sklearn_is_fitted__() and not hasattr(enc.encoder, "categories_")
    Y = enc.transform(X)
    assert Y.shape == shape and np.array_equal(Y.ravel(), X.ravel())
    with pytest.raises(ValueError):
        enc.transform(np.empty((0,), dtype=object))


def test_encoder_follows_set_params():
    enc = E.CatEncoder("ordinal", None, np.float64, "error")
    first = enc.encoder
    enc.set_params(encoding="onehot-dense")
    assert enc.encoder is first                              # nothing changes before fit
    enc.fit(COLS)
    assert type(enc.encoder) is OneHotEncoder and enc.transform(COLS).shape == (3, 4)
    onehot = enc.encoder
    enc.set_params(handle_unknown="ignore", sklearn_version_family="019").fit(COLS)
    assert enc.encoder is onehot and onehot.handle_unknown == "ignore"
    assert enc.transform(np.array([["zz", "x"]], dtype=object)).tolist() == [[0, 0, 1, 0]]
    tuned = clone(enc).set_params(encoding="onehot").fit(COLS)
    assert sp.issparse(tuned.transform(COLS))


def test_encoder_errors_pass_through():
    enc = E.CatEncoder("ordinal", None, np.float64, "error")
    assert not enc.__sklearn_is_fitted__()
    with pytest.raises(Exception, match="not fitted"):
        enc.transform(COLS)
    enc.fit(COLS)
    with pytest.raises(ValueError):
        enc.transform(COLS[:, 0])                            # fitted on two columns
    with pytest.raises(ValueError):
        enc.transform(np.array([["zz", "x"]], dtype=object))  # unknown category
