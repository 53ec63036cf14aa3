"""Numeric imputation (NumImputer) and optional standard scaling (OptStandardScaler)."""
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import StandardScaler

from kestrom_libs.transformers import exportable as E

nan = np.nan


@pytest.fixture(autouse=True)
def quiet_empty_feature_warnings():
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Skipping features without any observed values")
        yield


def data(width, empty):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(8, width))
    X[::3, :] = nan                                         # scattered missing values
    X[:, list(empty)] = nan
    return X


# ------------------------------------------------------------------ NumImputer

@pytest.mark.parametrize("width,empty", [(4, []), (4, [1]), (4, [1, 2]), (4, [3]), (6, [1, 2, 4]), (2, [0, 1])],
                         ids=["none", "one", "adjacent", "last", "three", "all"])
def test_all_missing_columns_at_fit_come_back_as_zeros_in_place(width, empty):
    X = data(width, empty)
    before = X.copy()
    Y = E.NumImputer("mean", nan).fit(X).transform(X)
    kept = [j for j in range(width) if j not in empty]
    assert Y.shape == X.shape and Y.dtype == np.float64
    assert np.array_equal(Y[:, empty], np.zeros((8, len(empty))))
    if kept:
        assert np.allclose(Y[:, kept], SimpleImputer(strategy="mean").fit_transform(X[:, kept]))
    assert np.array_equal(X, before, equal_nan=True)


def test_zero_columns_follow_the_fit_not_the_transformed_rows():
    fitted = E.NumImputer("median", nan).fit(data(3, [1]))
    # column 1 observed now, column 2 entirely missing now: the layout of the fit holds
    new = np.array([[1.0, 5.0, nan], [3.0, 7.0, nan]])
    Y = fitted.transform(new)
    assert Y.shape == (2, 3)
    assert np.array_equal(Y[:, 1], [0.0, 0.0])
    assert np.allclose(Y[:, 2], fitted.imputer.statistics_[2])


@pytest.mark.parametrize("train,expected", [
    ([1.0, nan, 3.0], [2.0, 1.0, 2.0]),
    ([nan, nan, nan], [0.0, 0.0, 0.0]),                     # all missing at fit: zeros, still flat
], ids=["observed", "all-missing"])
def test_flat_input_gives_one_value_per_element(train, expected):
    Y = E.NumImputer("mean", nan).fit(np.array(train)).transform(np.array([nan, 1.0, nan]))
    assert Y.ndim == 1 and np.allclose(Y, expected)


@pytest.mark.parametrize("marker", ["NaN", "nan", nan])
def test_old_nan_spelling_means_nan(marker):
    imp = E.NumImputer("mean", marker)
    assert imp.missing_values is marker                     # the parameter is kept as given
    Y = imp.fit(np.array([[1], [3], [nan]])).transform(np.array([[nan]]))
    assert Y.tolist() == [[2.0]]


def test_integer_input_and_other_markers():
    X = np.array([[1, -1], [3, 4], [-1, 6]])
    Y = E.NumImputer("mean", -1).fit(X).transform(X)
    assert Y.dtype == np.float64 and Y.tolist() == [[1.0, 5.0], [3.0, 4.0], [2.0, 6.0]]


def test_inactive_imputer_passes_its_input_and_counts_as_fitted():
    X = np.array([[nan, 1.0]])
    imp = E.NumImputer("mean", nan, activate_flag=False)
    assert imp.__sklearn_is_fitted__()
    assert imp.fit(X).transform(X) is X
    assert not hasattr(imp.imputer, "statistics_")


def test_imputer_follows_set_params_and_clone():
    X = np.array([[1.0], [2.0], [9.0], [nan]])
    imp = E.NumImputer("mean", nan)
    assert not imp.__sklearn_is_fitted__()
    imp.set_params(strategy="median").fit(X)
    assert imp.__sklearn_is_fitted__() and imp.transform(X)[3, 0] == 2.0
    c = clone(imp).set_params(strategy="constant", missing_values="NaN").fit(X)
    assert c.transform(X)[3, 0] == 0.0
    c.set_params(missing_values=9.0).fit(X[:3])
    assert c.transform(np.array([[9.0]]))[0, 0] == 0.0


def test_imputer_errors_pass_through():
    with pytest.raises(Exception, match="not fitted"):
        E.NumImputer("mean", nan).transform(np.array([[1.0]]))
    with pytest.raises(ValueError):
        E.NumImputer("no-such-strategy", nan).fit(np.array([[1.0]]))
    with pytest.raises(ValueError):
        E.NumImputer("mean", nan).fit(np.array([[1.0, 2.0]])).transform(np.array([[1.0]]))


# ------------------------------------------------------------------ OptStandardScaler

def test_scaler_on_flat_input_works_on_one_column():
    x = np.array([1.0, 2.0, 6.0])
    Y = E.OptStandardScaler().fit(x).transform(x)
    assert Y.shape == (3, 1)
    assert np.allclose(Y, StandardScaler().fit_transform(x.reshape(-1, 1)))


@pytest.mark.parametrize("shape,expected", [((4, 3), (4, 3)), ((4,), (4, 1)), ((4, 2, 5), (4, 10))])
def test_inactive_scaler_reshapes_to_rows_by_rest(shape, expected):
    X = np.arange(float(np.prod(shape))).reshape(shape)
    s = E.OptStandardScaler(False)
    Y = s.fit(X).transform(X)
    assert Y is not X and Y.shape == expected and np.shares_memory(X, Y)
    assert np.array_equal(Y.ravel(), X.ravel())


def test_scaler_parameters_are_kept_whatever_the_flag():
    s = E.OptStandardScaler(False, False, False, True)
    assert s.get_params() == {"use_scaler_flag": False, "num_scaler_copy": False,
                              "num_scaler_with_mean": False, "num_scaler_with_std": True}
    assert not hasattr(s, "scaler") and s.__sklearn_is_fitted__()
    assert clone(s).get_params() == s.get_params()


def test_scaler_follows_set_params():
    X = np.array([[1.0], [3.0]])
    s = E.OptStandardScaler(False).set_params(use_scaler_flag=True, num_scaler_with_mean=False)
    assert not s.__sklearn_is_fitted__()
    with pytest.raises(AttributeError):
        s.transform(X)                                      # no scaler before fit
    s.fit(X)                                                # switched on later: built at fit
    assert s.__sklearn_is_fitted__() and s.scaler.with_mean is False
    assert np.allclose(s.transform(X), X / 1.0)
    s.set_params(num_scaler_with_mean=True).fit(X)
    assert np.allclose(s.transform(X), [[-1.0], [1.0]])


@pytest.mark.parametrize("flag", [True, False])
def test_scaler_refuses_rows_free_input(flag):
    s = E.OptStandardScaler(flag).fit(np.ones((2, 2)))
    with pytest.raises(ValueError):
        s.transform(np.ones((0, 2)))
