"""Every exportable class answers scikit-learn's estimator protocol: its own signature and
docstring, get_params/clone/repr, pickling, check_is_fitted after fit, and a place in a fitted
Pipeline on today's scikit-learn with warnings treated as errors."""
import inspect
import pickle
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.pipeline import Pipeline
from sklearn.utils.validation import check_is_fitted

from kestrom_libs.transformers import exportable as ex

from helpers.equal import assert_same_output

MODULE = "kestrom_libs.transformers.exportable"
TEMPLATE_DOC = "\n    This is a template for classes\n    "
FLOATS = np.arange(12.0).reshape(4, 3)
APPLY_DOC = ("\n    Transformer that applies a function to 1-D slices along the given axis on a "
             "subset of rows or columns\n    ")
TEXTS = np.array([["a b", "x"], ["c", "y"], ["a b", "?"]], dtype=object)
GAPS = np.array([[1.0, np.nan], [2.0, 5.0], [np.nan, 7.0]])
NUMBER_TEXTS = np.array([["1.5", "2"], ["3", "-4e1"]], dtype=object)

# (class name, constructor args, constructor kwargs, class docstring, repr, input of fit/transform)
# One row per class, in the module's order.
CASES = [
    ("ColumnSelector", ([2, 0],), {}, "\n    Selects a subset of columns for a given numpy array or "
     "subset of elements of a list\n    ", "ColumnSelector(columns_indices_list=[2, 0])", FLOATS),
    ("ColumnSelector", (), {"columns_indices_list": [1], "activate_flag": False},
     "\n    Selects a subset of columns for a given numpy array or subset of elements of a list\n    ",
     "ColumnSelector(activate_flag=False, columns_indices_list=[1])", FLOATS),
    ("NumpyColumnSelector", ([1],), {}, "\n    Selects a subset of columns of a numpy array\n    ",
     "NumpyColumnSelector(columns=[1])", FLOATS),
    ("NumpyColumnSelector", (), {}, "\n    Selects a subset of columns of a numpy array\n    ",
     "NumpyColumnSelector(columns=[])", FLOATS),
    ("NumpyApplyAlongAxis", (np.negative, 1, [0, 2]), {}, APPLY_DOC,
     "NumpyApplyAlongAxis(axis=1, func1d=<ufunc 'negative'>, index_list=[0, 2])", FLOATS),
    ("NumpyApplyAlongAxis", (np.negative, None, [2], "extra"), {"key": 1}, APPLY_DOC,
     "NumpyApplyAlongAxis(axis=0, func1d=<ufunc 'negative'>, index_list=[2])", FLOATS),
    ("NumpyReplaceMissingValues", (["?"],), {},
     "\n    Given a numpy array and a reference list of missing values for it,\n    replaces missing "
     "values with a special value (typically a special missing value such as np.nan).\n    ",
     "NumpyReplaceMissingValues(missing_values=['?'])", FLOATS),
    ("NumpyReplaceUnknownValues", (), {"known_values_list": [0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0]},
     "\n    Given a numpy array and a reference list of known values for each column,\n    replaces values "
     "that are not part of a reference list with a special value\n    (typically np.nan). This is "
     "typically used to remove labels for columns in a test dataset\n    that have not been seen in "
     "the corresponding columns of the training dataset.\n    ",
     "NumpyReplaceUnknownValues(filling_values=nan, filling_values_list=[],\n"
     "                          known_values_list=[0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0,\n"
     "                                             7.0, 8.0, 9.0, 10.0, 11.0],\n"
     "                          missing_values_reference_list=['?', '', '-', nan])", FLOATS),
    ("NumpyPermuteArray", ([2, 0, 1],), {"axis": 1}, "\n    Rearranges columns or rows of a numpy "
     "array based on a list of indices\n    ", "NumpyPermuteArray(axis=1, permutation_indices=[2, 0, 1])",
     np.arange(9.0).reshape(3, 3)),
    ("NumpyPermuteArray", (), {}, "\n    Rearranges columns or rows of a numpy array based on a "
     "list of indices\n    ", "NumpyPermuteArray(axis=0, permutation_indices=[])", FLOATS),
    ("OptStandardScaler", (), {}, "\n    This transformer implements an optional StandardScaler.\n    It acts "
     "as a StandardScaler() if use_scaler_flag is True.\n    Otherwise it returns the input numpy array "
     "unchanged\n    ", "OptStandardScaler()", FLOATS),
    ("OptStandardScaler", (False,), {}, "\n    This transformer implements an optional StandardScaler.\n    "
     "It acts as a StandardScaler() if use_scaler_flag is True.\n    Otherwise it returns the input "
     "numpy array unchanged\n    ", "OptStandardScaler(use_scaler_flag=False)", FLOATS),
    ("CatImputer", ("most_frequent", "?"), {}, "\n    This is a wrapper for categorical imputer\n    ",
     "CatImputer(missing_values='?', strategy='most_frequent')", TEXTS),
    ("CatEncoder", ("ordinal", None, np.float64, "error"), {}, TEMPLATE_DOC,
     "CatEncoder(categories=None, dtype=<class 'numpy.float64'>, encoding='ordinal',\n"
     "           handle_unknown='error')", TEXTS),
    ("NumImputer", ("mean", np.nan), {}, "\n    This is a wrapper for numerical imputer\n    ",
     "NumImputer(missing_values=nan, strategy='mean')", GAPS),
    ("AllPassPreprocessingTransformer", (), {}, None,
     "AllPassPreprocessingTransformer()", FLOATS),
    ("CompressStrings", ("string", ["char_str", "char_str"], [[], ["?"]]), {},
     "\n    Removes spaces and special characters from string columns of a numpy array\n    ",
     "CompressStrings(dtypes_list=['char_str', 'char_str'],\n"
     "                missing_values_reference_list=['?', '', '-', nan],\n"
     "                misslist_list=[[], ['?']])", TEXTS),
    ("FloatStr2Float", (["float_str", "float_num"],), {}, None,
     "FloatStr2Float(dtypes_list=['float_str', 'float_num'],\n"
     "               missing_values_reference_list=['?', '', '-', nan])", NUMBER_TEXTS),
    ("float32_transform", (False,), {}, "\n    Transforms a float64 numpy array to float32\n    ",
     "float32_transform(activate_flag=False)", FLOATS),
    ("float32_transform", (), {}, "\n    Transforms a float64 numpy array to float32\n    ",
     "float32_transform()", FLOATS),
    ("boolean2float", (), {"activate_flag": True}, TEMPLATE_DOC,
     "boolean2float()", np.array([[True, False], [False, True]])),
]


@pytest.fixture(params=CASES, ids=[f"{c[0]}{c[1]}{c[2]}" for c in CASES])
def case(request):
    name, args, kwargs, doc, text, X = request.param
    return getattr(ex, name), args, kwargs, doc, text, X


def test_class_frame(case):
    cls, args, kwargs, doc, _, _ = case
    assert cls.__bases__ == (BaseEstimator, TransformerMixin)
    assert cls.__module__ == MODULE and cls.__qualname__ == cls.__name__
    assert cls.__doc__ == doc
    # transform is the class's own function: no set_output wrapper
    assert "transform" in vars(cls) and not hasattr(cls.transform, "__wrapped__")
    assert list(inspect.signature(cls.fit).parameters) == ["self", "X", "y"]
    assert list(inspect.signature(cls.transform).parameters) == ["self", "X"]


def test_params_clone_repr_pickle(case):
    cls, args, kwargs, _, text, X = case
    obj = cls(*args, **kwargs)
    params = obj.get_params()
    named = [p.name for p in inspect.signature(cls).parameters.values()
             if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
    assert list(params) == sorted(named)
    for key, value in params.items():
        assert value is getattr(obj, key)
    twin = clone(obj)
    assert type(twin) is cls and twin is not obj
    assert twin.get_params().keys() == params.keys()
    assert repr(obj) == text
    expected = obj.fit(X).transform(X)
    again = pickle.loads(pickle.dumps(obj))
    assert sorted(vars(again)) == sorted(vars(obj))
    assert_same_output(again.transform(X), expected)


def test_fitted_and_in_a_pipeline(case):
    cls, args, kwargs, _, _, X = case
    obj = cls(*args, **kwargs)
    expected = cls(*args, **kwargs).fit(X).transform(X)
    assert obj.fit(X) is obj
    check_is_fitted(obj)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        pipe = Pipeline([("step", obj), ("tail", ex.AllPassPreprocessingTransformer())]).fit(X)
        assert_same_output(pipe.transform(X), expected)
        assert_same_output(pickle.loads(pickle.dumps(pipe)).transform(X), expected)
        assert_same_output(clone(pipe).fit(X).transform(X), expected)
        assert repr(clone(pipe)) == repr(pipe)


# Constructors with a docstring of their own; every other constructor, fit and transform has none.
INIT_DOCS = {
    "ColumnSelector": "\n\n        :param columns_indices_list: list of indices to select numpy columns "
                      "or list elements\n        :param activate_flag: determines whether "
                      "transformer is active or not\n        ",
    "NumpyPermuteArray": "\n        :param permutation_indices: list of indexes based on which columns "
                         "will be rearranged\n        :param axis: 0 permute along columns, 1, "
                         "permute along rows\n        ",
    "NumpyReplaceMissingValues": "\n\n        :param missing_values: list of values considered as "
                                 "\"missing\" for the array\n        :param filling_values: value "
                                 "to replace the missing values\n        ",
    "NumpyReplaceUnknownValues": "\n\n        :param known_values_list: reference list of lists of known "
                                 "values for each column\n        :param filling_values: special value "
                                 "assigned to unknown values\n        ",
    "OptStandardScaler": "\n\n        :param use_scaler_flag: Act as StandardScaler() if true, do nothing "
                         "if false. Deault is True\n        :param num_scaler_copy:\n        "
                         ":param num_scaler_with_mean:\n        :param num_scaler_with_std:\n        ",
}


@pytest.mark.parametrize("name", sorted({c[0] for c in CASES}))
def test_method_docstrings(name):
    cls = getattr(ex, name)
    assert cls.__init__.__doc__ == INIT_DOCS.get(name)
    assert cls.fit.__doc__ is None and cls.transform.__doc__ is None
