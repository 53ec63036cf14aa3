"""Object columns from pandas' nullable dtypes ("string", Int64, Float64, boolean) hold pd.NA
where a value is missing. Every class answers for pd.NA what it answers for None in the same
place: it raises nowhere else, and no pd.NA ends up where None's answer is a number."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.transformers import exportable as E

from helpers.equal import equal_or_nan, is_nan

nan = np.nan

# text, numbers written as text, floats, integers and booleans, each with a missing value
_FRAME = pd.DataFrame({
    "text": ["a b", None, "c", "a b"],
    "numtext": ["1.5", None, "?", "2"],
    "float": [1.5, None, 2.0, 4.0],
    "int": pd.array([1, None, 3, 3], dtype="Int64"),
    "bool": pd.array([True, None, False, True], dtype="boolean"),
})
# As a user hands such frames over: every column as "string", or each as its nullable dtype.
AS_STRING = _FRAME.astype("string").to_numpy(dtype=object)
CONVERTED = _FRAME.convert_dtypes().to_numpy(dtype=object)
TEXT = AS_STRING[:, :2]                 # "text", "numtext"
NUMBERS = CONVERTED[:, 2:4]             # Float64, Int64
BOOLS = CONVERTED[:, 4:]                # boolean


def with_none(X):
    """X with None wherever it holds pd.NA: the input whose answer pd.NA must get."""
    Y = np.array(X, dtype=object, copy=True)
    for at in np.ndindex(Y.shape):
        if Y[at] is pd.NA:
            Y[at] = None
    return Y


def dense(Y):
    return Y.toarray() if hasattr(Y, "toarray") else np.asarray(Y)


def run(make, X):
    """fit then transform of a new object on a copy of X, the caller's X checked unchanged."""
    before = X.copy()
    Y = make().fit(X).transform(X)
    assert all(a is b for a, b in zip(X.ravel(), before.ravel()))
    return dense(Y)


def assert_none_answer(got, expected):
    """`got` (on pd.NA) is `expected` (on None) with pd.NA kept only where None was kept."""
    assert got.shape == expected.shape and got.dtype == expected.dtype
    for g, e in zip(got.ravel().tolist(), expected.ravel().tolist()):
        assert (g is pd.NA and e is None) or equal_or_nan(g, e), (got, expected)


CASES = [
    ("ColumnSelector", lambda: E.ColumnSelector([1, 0]), CONVERTED),
    ("NumpyColumnSelector", lambda: E.NumpyColumnSelector([0]), CONVERTED),
    ("NumpyApplyAlongAxis", lambda: E.NumpyApplyAlongAxis(lambda r: r[::-1], 1), CONVERTED),
    ("NumpyReplaceMissingValues", lambda: E.NumpyReplaceMissingValues(["?", nan]), AS_STRING),
    ("NumpyReplaceMissingValues-per-column", lambda: E.NumpyReplaceMissingValues([[None], [1.5]], -1), NUMBERS),
    ("NumpyReplaceUnknownValues", lambda: E.NumpyReplaceUnknownValues(), CONVERTED),
    ("NumpyPermuteArray", lambda: E.NumpyPermuteArray([4, 3, 2, 1, 0], 0), CONVERTED),
    ("OptStandardScaler", lambda: E.OptStandardScaler(), NUMBERS),
    ("OptStandardScaler-flat", lambda: E.OptStandardScaler(), NUMBERS[:, 0].copy()),
    ("OptStandardScaler-off", lambda: E.OptStandardScaler(False), NUMBERS),
    ("CatImputer-nan", lambda: E.CatImputer("most_frequent", nan), TEXT),
    ("CatImputer-none", lambda: E.CatImputer("most_frequent", None), TEXT),
    ("CatImputer-none-flat", lambda: E.CatImputer("constant", None), TEXT[:, 0].copy()),
    ("CatImputer-na", lambda: E.CatImputer("most_frequent", pd.NA), CONVERTED[:, :2]),
    ("CatEncoder-ordinal", lambda: E.CatEncoder("ordinal", "auto", np.float64, "error"), TEXT),
    ("CatEncoder-onehot", lambda: E.CatEncoder("onehot", "auto", np.float64, "ignore"), CONVERTED),
    ("CatEncoder-flat", lambda: E.CatEncoder("onehot-dense", "auto", np.float64, "ignore"), BOOLS[:, 0].copy()),
    ("NumImputer", lambda: E.NumImputer("mean", nan), NUMBERS),
    ("NumImputer-flat", lambda: E.NumImputer("median", nan), NUMBERS[:, 1].copy()),
    ("NumImputer-na", lambda: E.NumImputer("mean", pd.NA), NUMBERS),
    ("AllPassPreprocessingTransformer", lambda: E.AllPassPreprocessingTransformer(), CONVERTED),
    ("CompressStrings-string", lambda: E.CompressStrings("string", ["char_str", "char_str"], [["?"], ["?"]]), TEXT),
    ("CompressStrings-hash", lambda: E.CompressStrings("hash", ["char_str", "char_str"], [["?"], ["?"]]), TEXT),
    ("FloatStr2Float", lambda: E.FloatStr2Float(["char_str", "float_str"]), TEXT),
    ("FloatStr2Float-flat", lambda: E.FloatStr2Float(["float_str"]), TEXT[:, 1].copy()),
    ("FloatStr2Float-na-marker", lambda: E.FloatStr2Float(["float_str", "float_str"], ["?", pd.NA]), AS_STRING[:, 1:3]),
    ("FloatStr2Float-float_num", lambda: E.FloatStr2Float(["float_num", "float_num"]), NUMBERS),
    ("float32_transform", lambda: E.float32_transform(), NUMBERS),
    ("boolean2float", lambda: E.boolean2float(), BOOLS),
]


@pytest.mark.parametrize("make, X", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_pd_na_gets_the_answer_of_none(make, X):
    assert any(v is pd.NA for v in X.ravel())
    assert_none_answer(run(make, X), run(make, with_none(X)))


def test_every_class_is_in_the_table():
    classes = {name for name, cls in vars(E).items()
               if isinstance(cls, type) and cls.__module__ == E.__name__}
    assert len(classes) == 15
    assert classes == {name.split("-")[0] for name, _, _ in CASES}


def test_float_strings_with_pd_na_become_nan():
    c = np.array([["1.5"], [pd.NA], ["?"]], dtype=object)
    Y = E.FloatStr2Float(["float_str"]).fit(c).transform(c)
    assert Y.dtype == object and Y.shape == (3, 1)
    assert Y[0, 0] == 1.5 and is_nan(Y[1, 0]) and is_nan(Y[2, 0])
    flat = E.FloatStr2Float(["float_str"]).transform(c[:, 0].copy())
    assert flat.dtype == np.float64 and flat[0] == 1.5 and np.isnan(flat[1:]).all()


@pytest.mark.parametrize("make", [lambda: E.NumImputer("mean", nan), lambda: E.OptStandardScaler()],
                         ids=["NumImputer", "OptStandardScaler"])
def test_numeric_results_hold_nan_or_numbers_only(make):
    Y = make().fit(NUMBERS).transform(NUMBERS)
    assert Y.dtype == np.float64 and Y.shape == NUMBERS.shape


class LyingArray(np.ndarray):
    """Reports a float dtype and a wrong shape through its Python attributes."""
    dtype = np.dtype(np.float64)
    shape = (1, 1)


def test_object_subclass_with_pd_na_is_read_by_its_own_record():
    X = np.array(NUMBERS, dtype=object).view(LyingArray)
    Y = E.NumImputer("mean", nan).fit(NUMBERS).transform(X)
    np.testing.assert_array_equal(Y, E.NumImputer("mean", nan).fit(NUMBERS).transform(with_none(NUMBERS)))
    assert np.asarray(X).view(np.ndarray)[1, 0] is pd.NA       # the caller's array keeps its pd.NA
