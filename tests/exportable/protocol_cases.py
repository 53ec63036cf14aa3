MODULE = "kestrom_libs.transformers.exportable"
# Classes in the module's order; each class's rows stay together.
SIGNATURES = {
    "AllPassPreprocessingTransformer": "()",
    "AllPassPreprocessingTransformer.__init__": "(self)",
    "AllPassPreprocessingTransformer.fit": "(self, X, y=None)",
    "AllPassPreprocessingTransformer.transform": "(self, X)",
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


INSTANCES = {
    "AllPassPreprocessingTransformer fitted": _allpass,
    "float32_transform": _float32,
}
BOUND = {
    "AllPassPreprocessingTransformer().transform": (_allpass, "transform"),
    "float32_transform().fit": (_float32, "fit"),
}
