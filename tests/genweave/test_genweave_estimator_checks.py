"""scikit-learn's own estimator checks over the transform module's classes on TransformerMixin
that run on a plain numpy array (the appliers that need column lists or a frame cannot). A
check that fails because of what these classes are made to do is listed with its reason; every
other check must pass, and a listed check must still fail (strict)."""
import contextlib
import io
import warnings

import numpy as np
import pandas as pd
import pytest

from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor
from sklearn.utils import get_tags
from sklearn.utils.validation import check_is_fitted
from sklearn.utils.estimator_checks import parametrize_with_checks

from kestrom_libs.quarvis.transforms import featbench as fb
from kestrom_libs.quarvis.transforms import genweave as g

NO_VALIDATION = "no input validation: the array is used as it is handed in"
NO_N_FEATURES = "no input validation: n_features_in_ is never recorded"
NO_SET_PARAMS = "set_params raises NotImplementedError by design"
NEEDS_NO_FIT = "transform needs no fit: it does not look at fitted state"
IDENTITY = "the constructor sets uid, name and long_name"

REASONS = {
    "check_n_features_in": NO_N_FEATURES,
    "check_n_features_in_after_fitting": NO_N_FEATURES,
    "check_do_not_raise_errors_in_init_or_set_params": NO_SET_PARAMS,
    "check_parameters_default_constructible": NO_SET_PARAMS,
    "check_set_params": NO_SET_PARAMS,
    "check_fit2d_predict1d": "no input validation: transform takes any shape, also 1-D",
    "check_transformer_data_not_an_array": "numpy arrays only: an array-like without shape fails",
    "check_transformer_general": "no input validation: another column count at transform is not refused",
    "check_estimators_nan_inf": NO_VALIDATION,
    "check_estimator_sparse_tag": "no input validation: sparse input is not refused",
    "check_estimator_sparse_array": "no input validation: sparse input is not refused with a message",
    "check_estimator_sparse_matrix": "no input validation: sparse input is not refused with a message",
    "check_complex_data": NO_VALIDATION,
    "check_dtype_object": NO_VALIDATION,
    "check_estimators_empty_data_messages": NO_VALIDATION,
    "check_fit1d": NO_VALIDATION,
    "check_no_attributes_set_in_init": IDENTITY,
    "check_transformers_unfitted": NEEDS_NO_FIT,
    "check_dont_overwrite_parameters": "fit stores the fitted object and candidates under public names",
    "check_dict_unchanged": "transform records the new columns' names, dtypes and descriptions",
}
COMMON = ["check_n_features_in", "check_n_features_in_after_fitting", "check_set_params",
          "check_do_not_raise_errors_in_init_or_set_params", "check_parameters_default_constructible",
          "check_fit2d_predict1d", "check_transformer_data_not_an_array", "check_transformer_general",
          "check_estimators_nan_inf"]
UNVALIDATED = ["check_complex_data", "check_dtype_object", "check_estimators_empty_data_messages",
               "check_fit1d", "check_estimator_sparse_tag"]

CASES = [
    (g.FS1([0], 1, "regression"),
     ["check_no_attributes_set_in_init", "check_dtype_object", "check_estimator_sparse_tag"]),
    (g.FS2([0], 1, "regression", DecisionTreeRegressor),
     ["check_no_attributes_set_in_init", "check_estimator_sparse_tag"]),
    (g.FS3([1]), UNVALIDATED),
    (g.TNoOp(None, "noop", ["numeric"], []),
     UNVALIDATED + ["check_no_attributes_set_in_init", "check_transformers_unfitted"]),
    (g.TAM(StandardScaler, "std"),
     ["check_no_attributes_set_in_init", "check_dont_overwrite_parameters", "check_dict_unchanged",
      "check_estimator_sparse_array", "check_estimator_sparse_matrix",
      "check_estimators_empty_data_messages", "check_fit1d"]),
]
EXPECTED = {type(est).__name__: {name: REASONS[name] for name in COMMON + failing} for est, failing in CASES}
# A class whose fit learns nothing is not asked to refuse another column count at transform.
del EXPECTED["FS3"]["check_transformer_general"]


def expected_failed_checks(estimator):
    return EXPECTED[type(estimator).__name__]


# These classes are on TransformerMixin without BaseEstimator, as the module describes them;
# scikit-learn warns about that once while listing the checks.
with warnings.catch_warnings():
    warnings.filterwarnings("ignore", "Estimator .* does not inherit from", UserWarning)
    CHECKS = parametrize_with_checks([case[0] for case in CASES],
                                     expected_failed_checks=expected_failed_checks, xfail_strict=True)


@CHECKS
def test_estimator_checks(estimator, check):
    # the selectors and appliers print progress lines
    with contextlib.redirect_stdout(io.StringIO()):
        check(estimator)


# Classes whose fit learns nothing: scikit-learn must take them as fitted all along.
STATELESS = {g.FS3, g.DropTransform, g.PreprocessDF, g.Tproxy, fb.ToValues}


def test_transformer_tags():
    """The base class sits on TransformerMixin alone, whose tags need BaseEstimator's to start
    from: each class still answers scikit-learn's tags as a transformer."""
    for est, _ in CASES:
        tags = get_tags(est)
        assert tags.transformer_tags is not None and tags.requires_fit == (type(est) not in STATELESS)
        assert tags.estimator_type is None and not tags.target_tags.required


class _Fitted:
    """An already fitted step for Tproxy to stand in for."""
    long_name = name = "fitted"
    new_column_names_ = []

    def transform(self, X, n_jobs=1):
        return X


@pytest.mark.parametrize("make, data", [
    (lambda: g.FS3([1]), np.arange(12.0).reshape(4, 3)),
    (lambda: g.DropTransform("b"), pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})),
    (lambda: g.PreprocessDF(), pd.DataFrame({"a": [1.0, 2.0], "b": ["x", "y"]})),
    (lambda: fb.ToValues(), pd.DataFrame({"a": [1.0, 2.0]})),
], ids=["FS3", "DropTransform", "PreprocessDF", "ToValues"])
def test_steps_that_learn_nothing_run_in_a_pipeline(make, data):
    step = make()
    check_is_fitted(step)
    assert not get_tags(step).requires_fit
    with contextlib.redirect_stdout(io.StringIO()):
        expected = make().transform(data.copy())
        got = Pipeline([("step", step)]).fit(data.copy(), None).transform(data.copy())
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        np.testing.assert_array_equal(got, expected)


def test_a_stand_in_for_a_fitted_step_is_fitted():
    check_is_fitted(g.Tproxy(_Fitted()))
