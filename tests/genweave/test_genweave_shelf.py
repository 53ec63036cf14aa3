"""genweave's TypeShelf: shared name services, in-place NaN clean-up of arrays, column
descriptions, and resolve_basic_datatypes."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import genweave as g
from kestrom_libs.utils import typeshelf

TS = g.TypeShelf
INTS = ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
        "int64", "short", "long", "longlong"]
FLOATS = ["float16", "float32", "float64"]


def test_shared_methods_match_typeshelf():
    assert TS.NumericDataTypes() == typeshelf.TypeShelf.NumericDataTypes() == INTS + FLOATS
    assert TS.IntDataTypes() == INTS and TS.FloatDataTypes() == FLOATS
    TS.NumericDataTypes().append("x")
    assert len(TS.NumericDataTypes()) == 17
    assert TS.get_basic_types("integer") == INTS and TS.get_basic_types(None) == [None]
    assert TS.get_unique_column_name("x", []) == "x"
    name = TS.get_unique_column_name("x", ["x"] + [f"x-{d}" for d in range(10)])
    assert name.startswith("x-") and len(name) == 5


def test_get_basic_types_uses_genweaves_class(monkeypatch):
    class Shelf:
        @staticmethod
        def FloatDataTypes():
            return ["mine"]
    monkeypatch.setattr(g, "TypeShelf", Shelf)
    assert TS.get_basic_types("float") == ["mine"]


@pytest.mark.parametrize("values,expected", [
    ([1.0, np.nan, np.inf, -np.inf], [1.0, 0.0, 0.0, 0.0]),
    ([1.0, -np.inf], [1.0, 0.0]),           # infinity alone still cleaned
    ([1.0, 2.0], [1.0, 2.0]),
])
def test_replace_nan_and_inf_in_place(values, expected):
    col = np.array(values)
    out = TS.replace_nan_and_inf(col)
    assert out is col
    assert col.tolist() == expected


def test_replace_nan_and_inf_reaches_through_views_and_skips_ints():
    base = np.array([[np.nan, 1.0], [2.0, np.inf]])
    TS.replace_nan_and_inf(base[:, 0])
    assert base.tolist() == [[0.0, 1.0], [2.0, np.inf]]
    ints = np.array([1, 2, 3])
    assert TS.replace_nan_and_inf(ints) is ints and ints.tolist() == [1, 2, 3]


def test_replace_nan_and_inf_errors():
    with pytest.raises(TypeError):
        TS.replace_nan_and_inf(np.array(["a"], dtype=object))


def test_replace_nan_and_inf_cleans_a_copy_of_a_read_only_array():
    ro = np.array([np.nan, 1.0, -np.inf])
    ro.flags.writeable = False
    out = TS.replace_nan_and_inf(ro)
    assert out.tolist() == [0.0, 1.0, 0.0] and out.flags.writeable
    assert np.isnan(ro[0]) and ro[2] == -np.inf       # the caller's array is untouched
    clean = np.array([1.0, 2.0])
    clean.flags.writeable = False
    assert TS.replace_nan_and_inf(clean) is clean     # nothing to clean: no copy


def test_replace_nan_and_inf_on_a_frame_column():
    # pandas 3 hands out read-only views of a frame's data; the result is what callers use
    df = pd.DataFrame({"a": [np.nan, np.inf, 2.0]})
    assert TS.replace_nan_and_inf(df["a"].to_numpy()).tolist() == [0.0, 0.0, 2.0]
    assert TS.replace_nan_and_inf(df["a"]).tolist() == [0.0, 0.0, 2.0]


@pytest.mark.parametrize("arr,expected", [
    (np.zeros((3, 2), dtype="int64"), True),
    (np.zeros((3, 2), dtype="float32"), True),
    (np.zeros((3, 2), dtype=bool), False),
    (np.zeros((3, 2), dtype=object), False),
    (np.zeros((5, 0)), True),
])
def test_all_feats_numeric(arr, expected):
    assert TS.all_feats_numeric(arr) is expected


def test_all_feats_numeric_failures(monkeypatch, capsys):
    with pytest.raises(IndexError):
        TS.all_feats_numeric(np.zeros(3))
    # a DataFrame fails the positional column cut, and so does printing it: nothing printed
    with pytest.raises(Exception):
        TS.all_feats_numeric(pd.DataFrame({"a": [1]}))
    assert capsys.readouterr().out == ""

    class Broken:
        @staticmethod
        def NumericDataTypes():
            raise RuntimeError("boom")
    monkeypatch.setattr(g, "TypeShelf", Broken)
    with pytest.raises(RuntimeError, match="boom"):
        TS.all_feats_numeric(np.array([[1, 2], [3, 4]]))
    assert capsys.readouterr().out == "[1 3]\n"


def test_json_descriptions():
    a, b = TS.get_json_for_name("age"), TS.get_json_for_name("age")
    assert a == {"name": "$age"} and a is not b
    assert TS.get_json_for_name(3) == {"name": "$3"}
    assert TS.get_json_for_name(None) == {"name": "$None"}
    held = {"name": "$b", "extra": 1}
    out = TS.build_json_objects(["a", "b"], {"b": held})
    assert out == [{"name": "$a"}, held] and out[1] is held
    assert TS.build_json_objects([], {}) == []
    with pytest.raises(AttributeError):
        TS.build_json_objects(["a"], ["not a mapping"])
    with pytest.raises(TypeError):
        TS.build_json_objects([["unhashable"]], {})


@pytest.mark.parametrize("datatypes,expected", [
    (["numeric"], INTS + FLOATS),
    (["int", "float"], INTS + FLOATS),
    (["numeric", "float"], INTS + FLOATS + FLOATS),
    ([], []),
    (["float64"], ["float64"]),
    (["bool"], ["bool"]),
    ("ab", ["a", "b"]),
])
def test_resolve_basic_datatypes(datatypes, expected):
    assert g.resolve_basic_datatypes(datatypes) == expected


def test_resolve_basic_datatypes_needs_an_iterable():
    with pytest.raises(TypeError):
        g.resolve_basic_datatypes(None)
