"""scikit-learn's own estimator checks over every exportable class, with representative
parameters. A check that fails because of what these classes are made to do (no input
validation, one-dimensional input accepted, object output, None replaced in constructors,
the wrapped estimator built in __init__, lists filled in place, fixed base order) is listed
with its reason; every other check must pass, and a listed check must still fail (strict), so
the list cannot go stale."""
import contextlib
import io

import numpy as np
from sklearn.base import TransformerMixin
from sklearn.pipeline import Pipeline
from sklearn.utils import get_tags
from sklearn.utils.estimator_checks import parametrize_with_checks

from kestrom_libs.transformers import exportable as ex

NO_VALIDATION = "no input validation: the array is used as it is handed in"
NO_N_FEATURES = "no input validation: n_features_in_ is never recorded"
OBJECT_OUTPUT = "the result is an object array by design; the check's comparisons need numbers"
WRAPPED_IN_INIT = "the wrapped scikit-learn estimator is built by the constructor"
NONE_REPLACED = "the constructor replaces a None argument by a new list or a default value"
SPARSE_ACCEPTED = ("input is validated by scikit-learn's imputer, which takes sparse input by design; the tags "
                   "do not declare it (input_tags.sparse is False), so the check expects a refusal")

# Reasons shared by every class that fails the check.
REASONS = {
    "check_mixin_order": "the bases are BaseEstimator then TransformerMixin, in this order, by design",
    "check_n_features_in": NO_N_FEATURES,
    "check_n_features_in_after_fitting": NO_N_FEATURES,
    "check_fit1d": "one-dimensional input is accepted as one column",
    "check_fit2d_predict1d": "no input validation: transform takes any shape, also 1-D",
    "check_transformer_data_not_an_array": "numpy arrays only: an array-like without ndim/shape/dtype fails",
    "check_complex_data": NO_VALIDATION,
    "check_estimators_empty_data_messages": NO_VALIDATION,
    "check_dtype_object": NO_VALIDATION,
    "check_estimator_sparse_tag": "no input validation: sparse input is not refused",
    "check_estimator_sparse_array": "no input validation: sparse input is not refused with a message",
    "check_estimator_sparse_matrix": "no input validation: sparse input is not refused with a message",
    "check_no_attributes_set_in_init": WRAPPED_IN_INIT,
    "check_parameters_default_constructible": NONE_REPLACED,
    "check_do_not_raise_errors_in_init_or_set_params": "the constructor tests its arguments' truth",
    "check_estimators_pickle": OBJECT_OUTPUT,
    "check_pipeline_consistency": OBJECT_OUTPUT,
    "check_transformer_general": OBJECT_OUTPUT,
    "check_methods_sample_order_invariance": OBJECT_OUTPUT,
    "check_methods_subset_invariance": OBJECT_OUTPUT,
    "check_fit_idempotent": OBJECT_OUTPUT,
}
COMMON = ["check_mixin_order", "check_n_features_in", "check_n_features_in_after_fitting",
          "check_fit1d", "check_fit2d_predict1d", "check_transformer_data_not_an_array"]
UNVALIDATED = ["check_complex_data", "check_estimators_empty_data_messages", "check_estimator_sparse_tag"]
OBJECT_RESULT = ["check_estimators_pickle", "check_pipeline_consistency", "check_transformer_general",
                 "check_methods_sample_order_invariance", "check_methods_subset_invariance",
                 "check_fit_idempotent"]

# (estimator, the checks it fails beyond COMMON, reasons that differ from REASONS)
CASES = [
    (ex.ColumnSelector([0, 1]), UNVALIDATED + ["check_dict_unchanged", "check_no_attributes_set_in_init"],
     {"check_dict_unchanged": "transform records columns_selected_flag",
      "check_no_attributes_set_in_init": "the constructor sets columns_selected_flag"}),
    (ex.NumpyColumnSelector([0]), UNVALIDATED + ["check_parameters_default_constructible"], {}),
    (ex.NumpyApplyAlongAxis(np.negative, 0, [0]),
     UNVALIDATED + ["check_no_attributes_set_in_init", "check_parameters_default_constructible",
                    "check_do_not_raise_errors_in_init_or_set_params"],
     {"check_no_attributes_set_in_init": "the further constructor arguments are kept in args and kwargs",
      "check_do_not_raise_errors_in_init_or_set_params": "args and kwargs are attributes, not parameters"}),
    (ex.NumpyReplaceMissingValues(["?", np.nan]), UNVALIDATED + OBJECT_RESULT, {}),
    (ex.NumpyReplaceUnknownValues(),
     UNVALIDATED + OBJECT_RESULT + ["check_estimator_sparse_array", "check_estimator_sparse_matrix",
                                    "check_estimators_overwrite_params", "check_parameters_default_constructible",
                                    "check_transformers_unfitted"],
     {"check_estimators_overwrite_params": "fit fills known_values_list in place",
      "check_estimator_sparse_tag": "fit refuses sparse input, but with the TypeError 'unhashable type', "
                                    "which does not say that sparse input is unsupported",
      "check_transformers_unfitted": "an unfitted object returns its input unchanged"}),
    (ex.NumpyPermuteArray([1, 0]), UNVALIDATED + ["check_parameters_default_constructible"], {}),
    (ex.OptStandardScaler(), ["check_no_attributes_set_in_init", "check_do_not_raise_errors_in_init_or_set_params"], {}),
    (ex.CatImputer("most_frequent", np.nan), ["check_no_attributes_set_in_init", "check_estimator_sparse_tag"],
     {"check_estimator_sparse_tag": SPARSE_ACCEPTED}),
    (ex.CatEncoder("ordinal", "auto", np.float64, "error"),
     ["check_no_attributes_set_in_init", "check_do_not_raise_errors_in_init_or_set_params",
      "check_dont_overwrite_parameters", "check_fit_idempotent"],
     {"check_dont_overwrite_parameters": "fit builds a new encoder under the public name encoder",
      "check_fit_idempotent": "handle_unknown='error' as configured: categories unseen at fit raise"}),
    (ex.NumImputer("mean", np.nan), ["check_no_attributes_set_in_init", "check_estimator_sparse_tag"],
     {"check_estimator_sparse_tag": SPARSE_ACCEPTED}),
    (ex.AllPassPreprocessingTransformer(), UNVALIDATED, {}),
    (ex.CompressStrings("string", ["char_str"] * 3, [[]] * 3),
     UNVALIDATED + ["check_dtype_object", "check_estimators_dtypes", "check_parameters_default_constructible",
                    "check_transformers_unfitted_stateless"],
     {"check_estimators_dtypes": "dtypes_list and misslist_list need an entry for every column",
      "check_dtype_object": "dtypes_list and misslist_list need an entry for every column",
      "check_transformers_unfitted_stateless": "dtypes_list and misslist_list need an entry for every column"}),
    (ex.FloatStr2Float(["float_str"] * 3),
     UNVALIDATED + OBJECT_RESULT + ["check_parameters_default_constructible"],
     {"check_fit_idempotent": "dtypes_list longer than the array's columns fails with IndexError"}),
    (ex.float32_transform(), UNVALIDATED + ["check_dtype_object"], {}),
    (ex.boolean2float(), UNVALIDATED + ["check_dtype_object"], {}),
]
EXPECTED = {type(est).__name__: {name: extra[name] if name in extra else REASONS[name] for name in COMMON + failing}
            for est, failing, extra in CASES}


def expected_failed_checks(estimator):
    return EXPECTED[type(estimator).__name__]


def test_every_class_has_a_case():
    classes = {n for n, v in vars(ex).items() if isinstance(v, type) and v.__module__ == ex.__name__}
    assert classes == set(EXPECTED)


@parametrize_with_checks([case[0] for case in CASES], expected_failed_checks=expected_failed_checks,
                         xfail_strict=True)
def test_estimator_checks(estimator, check):
    # debug lines are off; the column selector still prints its one-column notice
    with contextlib.redirect_stdout(io.StringIO()):
        check(estimator)


def test_tags_describe_a_transformer():
    """BaseEstimator placed first hides the mixin's tags; each class puts them back, also as the
    last step of a Pipeline."""
    for est, _, _ in CASES:
        tags = get_tags(est)
        assert tags.transformer_tags is not None, type(est).__name__
        assert tags.input_tags.allow_nan and tags.input_tags.two_d_array
        assert get_tags(Pipeline([("step", est)])).transformer_tags is not None
    assert get_tags(ex.CompressStrings()).input_tags.string
    assert not get_tags(ex.OptStandardScaler()).input_tags.string
    assert not get_tags(ex.float32_transform()).requires_fit
    assert get_tags(ex.NumpyReplaceUnknownValues()).requires_fit
    assert get_tags(ex.float32_transform()).transformer_tags.preserves_dtype == ["float32"]
    assert get_tags(ex.FloatStr2Float([])).transformer_tags.preserves_dtype == []


def test_tags_follow_a_subclass():
    """A subclass made in Python keeps its parent's tags and can extend them through super()."""
    class Strict(ex.NumpyReplaceMissingValues):
        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.input_tags.allow_nan = False
            return tags

    tags = get_tags(Strict(["?"]))
    assert tags.transformer_tags is not None and not tags.input_tags.allow_nan
    assert isinstance(Strict(["?"]), TransformerMixin)
