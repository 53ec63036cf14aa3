import sklearn as _sklearn

MODULE = "kestrom_libs.transformers.exportable"
# the default family of the categorical classes: the minor number of the installed version
_FAMILY = _sklearn.__version__.split(".")[1]
# Classes in the module's order; each class's rows stay together.
SIGNATURES = {
    "ColumnSelector": "(columns_indices_list, activate_flag=True)",
    "ColumnSelector.__init__": "(self, columns_indices_list, activate_flag=True)",
    "ColumnSelector.fit": "(self, X, y=None)",
    "ColumnSelector.transform": "(self, X)",
    "ColumnSelector.__sklearn_tags__": "(self)",
    "NumpyColumnSelector": "(columns=None)",
    "NumpyColumnSelector.__init__": "(self, columns=None)",
    "NumpyColumnSelector.fit": "(self, X, y=None)",
    "NumpyColumnSelector.transform": "(self, X)",
    "NumpyColumnSelector.__sklearn_tags__": "(self)",
    "NumpyApplyAlongAxis": "(func1d, axis=None, index_list=None, *args, **kwargs)",
    "NumpyApplyAlongAxis.__init__": "(self, func1d, axis=None, index_list=None, *args, **kwargs)",
    "NumpyApplyAlongAxis.fit": "(self, X, y=None)",
    "NumpyApplyAlongAxis.transform": "(self, X)",
    "NumpyApplyAlongAxis.__sklearn_tags__": "(self)",
    "NumpyApplyAlongAxis._get_param_names": "()",
    "NumpyReplaceMissingValues": "(missing_values, filling_values=nan)",
    "NumpyReplaceMissingValues.__init__": "(self, missing_values, filling_values=nan)",
    "NumpyReplaceMissingValues.fit": "(self, X, y=None)",
    "NumpyReplaceMissingValues.transform": "(self, X)",
    "NumpyReplaceMissingValues.__sklearn_tags__": "(self)",
    "NumpyReplaceMissingValues.__sklearn_is_fitted__": "(self)",
    "NumpyReplaceUnknownValues": "(known_values_list=None, filling_values=None, missing_values_reference_list=None, filling_values_list=None)",
    "NumpyReplaceUnknownValues.__init__": "(self, known_values_list=None, filling_values=None, missing_values_reference_list=None, filling_values_list=None)",
    "NumpyReplaceUnknownValues.fit": "(self, X, y=None)",
    "NumpyReplaceUnknownValues.transform": "(self, X)",
    "NumpyReplaceUnknownValues.__sklearn_tags__": "(self)",
    "NumpyReplaceUnknownValues.__sklearn_is_fitted__": "(self)",
    "NumpyPermuteArray": "(permutation_indices=None, axis=None)",
    "NumpyPermuteArray.__init__": "(self, permutation_indices=None, axis=None)",
    "NumpyPermuteArray.fit": "(self, X, y=None)",
    "NumpyPermuteArray.transform": "(self, X)",
    "NumpyPermuteArray.__sklearn_tags__": "(self)",
    "OptStandardScaler": "(use_scaler_flag=True, num_scaler_copy=True, num_scaler_with_mean=True, num_scaler_with_std=True)",
    "OptStandardScaler.__init__": "(self, use_scaler_flag=True, num_scaler_copy=True, num_scaler_with_mean=True, num_scaler_with_std=True)",
    "OptStandardScaler.fit": "(self, X, y=None)",
    "OptStandardScaler.transform": "(self, X)",
    "OptStandardScaler.__sklearn_tags__": "(self)",
    "OptStandardScaler.__sklearn_is_fitted__": "(self)",
    "CatImputer": "(strategy, missing_values, sklearn_version_family='{fam}', activate_flag=True)".format(fam=_FAMILY),
    "CatImputer.__init__": "(self, strategy, missing_values, sklearn_version_family='{fam}', activate_flag=True)".format(fam=_FAMILY),
    "CatImputer.fit": "(self, X, y=None)",
    "CatImputer.transform": "(self, X)",
    "CatImputer.__sklearn_tags__": "(self)",
    "CatImputer.__sklearn_is_fitted__": "(self)",
    "CatEncoder": "(encoding, categories, dtype, handle_unknown, sklearn_version_family='{fam}', activate_flag=True)".format(fam=_FAMILY),
    "CatEncoder.__init__": "(self, encoding, categories, dtype, handle_unknown, sklearn_version_family='{fam}', activate_flag=True)".format(fam=_FAMILY),
    "CatEncoder.fit": "(self, X, y=None)",
    "CatEncoder.transform": "(self, X)",
    "CatEncoder.__sklearn_tags__": "(self)",
    "CatEncoder.__sklearn_is_fitted__": "(self)",
    "NumImputer": "(strategy, missing_values, activate_flag=True)",
    "NumImputer.__init__": "(self, strategy, missing_values, activate_flag=True)",
    "NumImputer.fit": "(self, X, y=None)",
    "NumImputer.transform": "(self, X)",
    "NumImputer.__sklearn_tags__": "(self)",
    "NumImputer.__sklearn_is_fitted__": "(self)",
    "AllPassPreprocessingTransformer": "()",
    "AllPassPreprocessingTransformer.__init__": "(self)",
    "AllPassPreprocessingTransformer.fit": "(self, X, y=None)",
    "AllPassPreprocessingTransformer.transform": "(self, X)",
    "AllPassPreprocessingTransformer.__sklearn_tags__": "(self)",
    "CompressStrings": "(compress_type='string', dtypes_list=None, misslist_list=None, missing_values_reference_list=None, activate_flag=True)",
    "CompressStrings.__init__": "(self, compress_type='string', dtypes_list=None, misslist_list=None, missing_values_reference_list=None, activate_flag=True)",
    "CompressStrings.fit": "(self, X, y=None)",
    "CompressStrings.transform": "(self, X)",
    "CompressStrings.__sklearn_tags__": "(self)",
    "CompressStrings.__sklearn_is_fitted__": "(self)",
    "FloatStr2Float": "(dtypes_list, missing_values_reference_list=None, activate_flag=True)",
    "FloatStr2Float.__init__": "(self, dtypes_list, missing_values_reference_list=None, activate_flag=True)",
    "FloatStr2Float.fit": "(self, X, y=None)",
    "FloatStr2Float.transform": "(self, X)",
    "FloatStr2Float.__sklearn_tags__": "(self)",
    "FloatStr2Float.__sklearn_is_fitted__": "(self)",
    "float32_transform": "(activate_flag=True)",
    "float32_transform.__init__": "(self, activate_flag=True)",
    "float32_transform.fit": "(self, X, y=None)",
    "float32_transform.transform": "(self, X)",
    "float32_transform.__sklearn_tags__": "(self)",
    "boolean2float": "(activate_flag=True)",
    "boolean2float.__init__": "(self, activate_flag=True)",
    "boolean2float.fit": "(self, X, y=None)",
    "boolean2float.transform": "(self, X)",
    "boolean2float.__sklearn_tags__": "(self)",
}


def _e():
    from kestrom_libs.transformers import exportable
    return exportable


def _allpass():
    import numpy as np
    return _e().AllPassPreprocessingTransformer().fit(np.zeros((2, 2)))


def _float32():
    return _e().float32_transform(activate_flag=False)


def _column_selector():
    import numpy as np
    obj = _e().ColumnSelector([1, 0])
    obj.transform(np.zeros((2, 2)))
    return obj


def _apply():
    import numpy as np
    return _e().NumpyApplyAlongAxis(np.negative, 1, [0], 7, k=1)


def _unknown():
    import numpy as np
    return _e().NumpyReplaceUnknownValues().fit(np.array([["a", 1.0]], dtype=object))


def _num_imputer():
    import numpy as np
    return _e().NumImputer("mean", "NaN").fit(np.array([[1.0, np.nan], [2.0, np.nan]]))


def _cat_encoder():
    import numpy as np
    return _e().CatEncoder("onehot", None, np.float64, "ignore").fit(np.array(["a", "b"]))


def _compress():
    return _e().CompressStrings("hash", ["char_str"], [["?"]])


INSTANCES = {
    "ColumnSelector after transform": _column_selector,
    "NumpyApplyAlongAxis with extra arguments": _apply,
    "NumpyReplaceUnknownValues fitted": _unknown,
    "NumImputer fitted": _num_imputer,
    "OptStandardScaler off": lambda: _e().OptStandardScaler(False),
    "CatEncoder fitted": _cat_encoder,
    "CompressStrings": _compress,
    "AllPassPreprocessingTransformer fitted": _allpass,
    "float32_transform": _float32,
}
BOUND = {
    "ColumnSelector().transform": (_column_selector, "transform"),
    "NumpyApplyAlongAxis().transform": (_apply, "transform"),
    "NumImputer().transform": (_num_imputer, "transform"),
    "CatEncoder().fit": (_cat_encoder, "fit"),
    "AllPassPreprocessingTransformer().transform": (_allpass, "transform"),
    "float32_transform().fit": (_float32, "fit"),
}
