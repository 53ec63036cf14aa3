"""Every class of every module that derives from scikit-learn's TransformerMixin keeps its own
`transform` (no set_output wrapper, which takes X by position only and rebuilds tuples), and
answers scikit-learn's tags as a transformer."""
import importlib
import inspect

import pytest
from sklearn.base import TransformerMixin
from sklearn.utils import get_tags

from _cases import MODULES


def _transformer_classes():
    rows = []
    for module_name in MODULES:
        mod = importlib.import_module(module_name)
        for name, value in sorted(vars(mod).items()):
            if (isinstance(value, type) and value.__module__ == module_name
                    and issubclass(value, TransformerMixin)):
                rows.append((module_name, name))
    return rows


ROWS = _transformer_classes()


def test_the_walk_finds_the_transformers():
    names = {name for _, name in ROWS}
    assert {"TA1", "TA2", "TGen", "TB1", "TAM", "TB2", "ToValues", "QuarvisTransformer",
            "FS1", "FS2", "FS3", "TNoOp", "Tproxy", "PreprocessDF", "DropTransform",
            "NumpyReplaceUnknownValues", "boolean2float"} <= names
    assert len([m for m, _ in ROWS if m.endswith(".exportable")]) == 15


@pytest.mark.parametrize("module_name,name", ROWS, ids=[n for _, n in ROWS])
def test_transform_is_the_class_own_function(module_name, name):
    cls = getattr(importlib.import_module(module_name), name)
    assert cls._sklearn_auto_wrap_output_keys == set()
    if "transform" in vars(cls):
        fn = vars(cls)["transform"]
        assert fn is cls.transform and not hasattr(fn, "__wrapped__")
        assert fn.__qualname__ == f"{name}.transform" and fn.__module__ == module_name
        # scikit-learn's wrapper would show (self, X, *args, **kwargs)
        kinds = {p.kind for p in inspect.signature(fn).parameters.values()}
        assert inspect.Parameter.VAR_KEYWORD not in kinds
    # the tags lookup reaches a transformer's tags (instances need arguments: read them off
    # the class's own method with a bare instance)
    assert get_tags(cls.__new__(cls)).transformer_tags is not None


def test_a_python_subclass_is_an_ordinary_transformer():
    """The keyword is set per class by the kit: a subclass written in Python gets scikit-learn's
    default behaviour (its own transform wrapped for set_output)."""
    from kestrom_libs.transformers.exportable import AllPassPreprocessingTransformer

    class Sub(AllPassPreprocessingTransformer):
        def transform(self, X):
            return X

    assert Sub._sklearn_auto_wrap_output_keys == {"transform"}
    assert hasattr(Sub.transform, "__wrapped__")
    assert get_tags(Sub()).transformer_tags is not None
