import random
import warnings

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import typeshelf
from kestrom_libs.utils.typeshelf import TypeShelf

INTS = ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16",
        "int32", "int64", "short", "long", "longlong"]
FLOATS = ["float16", "float32", "float64"]


def test_type_lists_are_fresh_and_ordered():
    assert TypeShelf.NumericDataTypes() == INTS + FLOATS
    assert TypeShelf.IntDataTypes() == INTS
    assert TypeShelf.FloatDataTypes() == FLOATS
    grabbed = TypeShelf.NumericDataTypes()
    grabbed.append("bool")
    assert len(TypeShelf.NumericDataTypes()) == 17


class _EqualsFloat:
    def __eq__(self, other):
        return other == "float"


@pytest.mark.parametrize("cat,expected", [
    ("numeric", INTS + FLOATS),
    ("float", FLOATS),
    ("int", INTS),
    ("integer", INTS),
    ("bool", ["bool"]),
    ("Numeric", ["Numeric"]),
    (None, [None]),
])
def test_get_basic_types(cat, expected):
    assert TypeShelf.get_basic_types(cat) == expected


def test_get_basic_types_uses_interpreter_equality_and_keeps_the_object():
    assert TypeShelf.get_basic_types(_EqualsFloat()) == FLOATS
    marker = object()
    assert TypeShelf.get_basic_types(marker)[0] is marker


def test_get_basic_types_looks_the_class_up_at_call_time(monkeypatch):
    class Fake:
        @staticmethod
        def IntDataTypes():
            return ["mine"]
    monkeypatch.setattr(typeshelf, "TypeShelf", Fake)
    assert TypeShelf.get_basic_types("int") == ["mine"]


def test_replace_nan_and_inf_branches():
    s = pd.Series([1.0, np.nan, np.inf])
    out = TypeShelf.replace_nan_and_inf(s)
    assert out.tolist() == [1.0, 0.0, 0.0] and out is not s
    assert np.isnan(s[1])  # caller's series untouched
    out = TypeShelf.replace_nan_and_inf(pd.Series([-np.inf, 2.0]))
    assert out.tolist() == [0.0, 2.0]
    clean = pd.Series([1.0, 2.0])
    assert TypeShelf.replace_nan_and_inf(clean) is clean
    arr = np.array([1.0, 2.0])
    assert TypeShelf.replace_nan_and_inf(arr) is arr


@pytest.mark.parametrize("series", [
    pd.Series(pd.to_datetime(["2020-01-01", None])),
    pd.Series(pd.to_timedelta(["1s", None])),
], ids=["datetime", "timedelta"])
def test_replace_nan_and_inf_turns_nat_into_zero_without_a_warning(series):
    # docs/behaviour.md: an object Series with the integer 0 for NaT, and no warning on either
    # pandas line (pandas 2.3 warns only when such a value is set in place)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = TypeShelf.replace_nan_and_inf(series)
    assert out.dtype == object and out.tolist() == [series[0], 0] and type(out[1]) is int


@pytest.mark.parametrize("bad,error", [
    (np.array([1.0, np.nan]), AttributeError),          # arrays have no replace
    (pd.Series(["a", "b"]), TypeError),                  # isnan of text
    (pd.DataFrame({"a": [1.0], "b": [np.nan]}), ValueError),  # ambiguous truth value
])
def test_replace_nan_and_inf_errors(bad, error):
    with pytest.raises(error):
        TypeShelf.replace_nan_and_inf(bad)


def test_all_feats_numeric():
    df = pd.DataFrame({"a": np.array([1, 2], dtype=np.int64), "b": np.array([1, 2], dtype=np.float32)})
    assert TypeShelf.all_feats_numeric(df) is True
    assert TypeShelf.all_feats_numeric(df.assign(c=[True, False])) is False
    assert TypeShelf.all_feats_numeric(df.assign(c=["x", "y"])) is False
    assert TypeShelf.all_feats_numeric(pd.DataFrame()) is True


def test_all_feats_numeric_duplicate_label_prints_and_reraises(capsys):
    df = pd.DataFrame([[1, 2]], columns=["a", "a"])
    with pytest.raises(AttributeError):
        TypeShelf.all_feats_numeric(df)
    out = capsys.readouterr().out
    assert "Index(['a', 'a']" in out
    assert "a  a" in out


def test_all_feats_numeric_lets_non_exceptions_through():
    class Frame:
        columns = ["x"]

        def __getitem__(self, key):
            raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        TypeShelf.all_feats_numeric(Frame())


def test_unique_column_name():
    name = "x"
    assert TypeShelf.get_unique_column_name(name, []) is name
    out = TypeShelf.get_unique_column_name("x", ["x"])
    assert out[:2] == "x-" and out[2:].isdigit() and len(out) == 3
    taken = ["x"] + [f"x-{d}" for d in range(10)]
    out = TypeShelf.get_unique_column_name("x", taken)
    assert len(out) == 5 and out.count("-") == 2
    assert TypeShelf.get_unique_column_name(proposed_name="a", existing_name_list={"a": 1}) != "a"


def test_unique_column_name_draws_from_global_random():
    random.seed(5)
    first = TypeShelf.get_unique_column_name("x", ("x",))
    random.seed(5)
    assert TypeShelf.get_unique_column_name("x", ("x",)) == first == f"x-{random.Random(5).randint(0, 9)}"


def test_unique_column_name_non_text_collision_raises():
    assert TypeShelf.get_unique_column_name(3, [1]) == 3
    with pytest.raises(TypeError):
        TypeShelf.get_unique_column_name(3, [3])


def test_module_namespace_and_class_shape():
    assert [k for k in vars(typeshelf) if not k.startswith("__")] == ["np", "random", "TypeShelf"]
    assert typeshelf.np is np and typeshelf.random is random
    methods = ["NumericDataTypes", "IntDataTypes", "FloatDataTypes", "get_basic_types",
               "replace_nan_and_inf", "all_feats_numeric", "get_unique_column_name"]
    assert [k for k in vars(TypeShelf) if not k.startswith("__")] == methods
    assert all(isinstance(vars(TypeShelf)[k], staticmethod) for k in methods)
    assert TypeShelf.__bases__ == (object,) and TypeShelf.__doc__ is None
    assert "__init__" not in vars(TypeShelf)


def test_unique_column_name_failing_name_draws_no_digit():
    # the hyphen is added before the digit is drawn, so a name that cannot take it leaves
    # the shared generator where it was
    random.seed(9)
    with pytest.raises(TypeError):
        TypeShelf.get_unique_column_name(3, [3])
    assert random.random() == random.Random(9).random()


def test_all_feats_numeric_uses_the_interpreters_in(monkeypatch):
    class Shelf:
        @staticmethod
        def NumericDataTypes():
            return (name for name in ["int64"])      # no __contains__: `in` iterates

    monkeypatch.setattr(typeshelf, "TypeShelf", Shelf)
    df = pd.DataFrame({"a": np.array([1, 2], dtype=np.int64)})
    assert TypeShelf.all_feats_numeric(df) is True
    assert TypeShelf.all_feats_numeric(df.assign(b=[0.5, 1.5])) is False
