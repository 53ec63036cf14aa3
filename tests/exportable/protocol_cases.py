MODULE = "kestrom_libs.transformers.exportable"
# Classes in the module's order; each class's rows stay together.
SIGNATURES = {
    "ColumnSelector": "(columns_indices_list, activate_flag=True)",
    "ColumnSelector.__init__": "(self, columns_indices_list, activate_flag=True)",
    "ColumnSelector.fit": "(self, X, y=None)",
    "ColumnSelector.transform": "(self, X)",
    "NumpyColumnSelector": "(columns=None)",
    "NumpyColumnSelector.__init__": "(self, columns=None)",
    "NumpyColumnSelector.fit": "(self, X, y=None)",
    "NumpyColumnSelector.transform": "(self, X)",
    "NumpyApplyAlongAxis": "(func1d, axis=None, index_list=None, *args, **kwargs)",
    "NumpyApplyAlongAxis.__init__": "(self, func1d, axis=None, index_list=None, *args, **kwargs)",
    "NumpyApplyAlongAxis.fit": "(self, X, y=None)",
    "NumpyApplyAlongAxis.transform": "(self, X)",
    "NumpyApplyAlongAxis._get_param_names": "()",
    # (value transformers' rows: NumpyReplaceMissingValues, NumpyReplaceUnknownValues)
    "NumpyPermuteArray": "(permutation_indices=None, axis=None)",
    "NumpyPermuteArray.__init__": "(self, permutation_indices=None, axis=None)",
    "NumpyPermuteArray.fit": "(self, X, y=None)",
    "NumpyPermuteArray.transform": "(self, X)",
    # (value transformers' rows: OptStandardScaler, CatImputer, CatEncoder, NumImputer)
    "AllPassPreprocessingTransformer": "()",
    "AllPassPreprocessingTransformer.__init__": "(self)",
    "AllPassPreprocessingTransformer.fit": "(self, X, y=None)",
    "AllPassPreprocessingTransformer.transform": "(self, X)",
    # (value transformers' rows: CompressStrings, FloatStr2Float)
    "float32_transform": "(activate_flag=True)",
    "float32_transform.__init__": "(self, activate_flag=True)",
    "float32_transform.fit": "(self, X, y=None)",
    "float32_transform.transform": "(self, X)",
    "boolean2float": "(activate_flag=True)",
    "boolean2float.__init__": "(self, activate_flag=True)",
    "boolean2float.fit": "(self, X, y=None)",
    "boolean2float.transform": "(self, X)",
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


INSTANCES = {
    "ColumnSelector after transform": _column_selector,
    "NumpyApplyAlongAxis with extra arguments": _apply,
    "AllPassPreprocessingTransformer fitted": _allpass,
    "float32_transform": _float32,
}
BOUND = {
    "ColumnSelector().transform": (_column_selector, "transform"),
    "NumpyApplyAlongAxis().transform": (_apply, "transform"),
    "AllPassPreprocessingTransformer().transform": (_allpass, "transform"),
    "float32_transform().fit": (_float32, "fit"),
}
