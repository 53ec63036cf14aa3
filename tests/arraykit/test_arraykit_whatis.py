"""Column type discovery: type names, found markers, statistics and debug lines."""
import datetime

import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak

from helpers.equal import assert_same_items

nan = np.nan
DEFAULT = ["?", "", "-", np.nan]


def obj(*values):
    return np.array(values, dtype=object)


# (column, reference markers, expected with the decided type, expected with the running type)
CASES = {
    "floats with a NaN marker": (np.array([1.0, 2.0, nan]), DEFAULT, ([nan], "float_int_num"), None),
    "fraction wins": (np.array([1.0, 1.5]), None, ([], "float_num"), ([], "float_num")),
    "marker sorted after digits": (obj("1", "2", "?"), None, (["?"], "int_str"), None),
    "scan ends at the marker": (obj("1", "?", "abc"), None, (["?"], "int_str"), None),
    "leading dash": (obj("-", "1", "2"), None, (["-"], "int_str"), (["-"], "int_str")),
    "two words keep text": (obj("-", "1", "2", "abc"), None, ([], "char_str"), (["-", "abc"], "char_str")),
    "one word among numbers": (obj("1", "2", "abc"), None, (["abc"], "int_str"), (["abc"], "char_str")),
    "int and float strings": (obj("2.5", "3"), None, ([], "float_str"), ([], "float_str")),
    "unicode text column": (np.array(["2.5", "3"]), DEFAULT, ([], "float_str"), None),
    "integers": (np.array([3, 1, 2]), None, ([], "int_num"), None),
    "booleans": (np.array([True, False]), None, ([], "boolean"), None),
    "int and whole float": (obj(1, 2.0), None, ([], "Unknown"), ([], "float_int_num")),
    "only markers": (obj("?", "?"), DEFAULT, (["?"], "missing"), (["?"], "missing")),
    "all NaN, no markers": (np.array([nan, nan]), None, ([], "Unknown"), None),
    "text with NaN cells": (obj("b", nan, "a", None), None, ([], "char_str"), None),
    "float32 widened": (np.array([0.5, 1.0], dtype=np.float32), None, ([], "float_num"), None),
    "column of shape (n, 1)": (obj("x", "y").reshape(-1, 1), None, ([], "char_str"), None),
    "text and numbers as text": (obj("a", "b", 1.5), None, ([], "char_str"), None),
    "fraction overrides": (obj(1, 2.5), None, ([], "float_num"), ([], "float_num")),
    "unrecognised values": (obj(datetime.date(2020, 1, 1)), None, ([], "Unknown"), None),
    "numpy ints in objects": (obj(np.int64(1), np.int64(2)), None, ([], "int_num"), None),
    # A number in scientific notation is a float text, so it neither stands out among the
    # integer texts as a marker nor, twice, turns a number column into text.
    "scientific notation among ints": (obj("42000", "38500", "1e+05", "60500"), None, ([], "float_str"),
                                       ([], "float_str")),
    "two scientific values": (obj("42000", "1e+05", "2E-3", "60500", "?"), DEFAULT, (["?"], "float_str"), None),
    "scientific notation, unicode array": (np.array(["1e5", "7"]), DEFAULT, ([], "float_str"), None),
    "inf and nan texts stay text": (obj("1", "2", "inf"), None, (["inf"], "int_str"), (["inf"], "char_str")),
    "exponent letter in plain text": (obj("1", "2", "e", "E5x"), None, ([], "char_str"), None),
}


def same_markers(got, expected):
    assert_same_items(got, expected, same_object=True)


@pytest.mark.parametrize("name", list(CASES))
def test_type_table(name):
    column, markers, decided, running = CASES[name]
    found, type_name = ak.numpy_whatis(column, markers)
    assert type_name == decided[1]
    same_markers(found, decided[0])
    if running is not None:
        found, type_name = ak.numpy_whatis(column, markers, use_dtype_str1_flag=False)
        assert type_name == running[1]
        same_markers(found, running[0])


def test_statistics_dictionary_in_order():
    markers, type_name, stats = ak.numpy_whatis(np.array([1.0, 2.0, nan]), DEFAULT, return_stats_flag=True)
    assert list(stats) == [
        "dtype_str", "missing_values", "unique_values", "unique_values_counts", "missing_mask",
        "dtypes_cnt", "dtypes_weighted_cnt_dict", "weird_new_missing_values_list",
        "unique_values_column_flag", "constant_column_flag", "datetime_column_flag",
        "monotonic_column_flag", "contiguous_column_flag"]
    assert stats["dtype_str"] == type_name == "float_int_num"
    assert stats["missing_values"] is markers
    assert markers[0] is np.nan
    assert stats["unique_values"].tolist() == [1.0, 2.0]
    assert stats["unique_values_counts"].tolist() == [1, 1]
    assert stats["missing_mask"].tolist() == [False, False, True]
    assert list(stats["dtypes_cnt"]) == ["missing", "char_str", "date_str", "int_str", "float_str",
                                         "float_num", "float_int_num", "int_num", "boolean", "Unknown"]
    assert stats["dtypes_cnt"]["missing"] == 1 and stats["dtypes_cnt"]["float_int_num"] == 2
    assert stats["unique_values_column_flag"] is True and stats["constant_column_flag"] is False
    assert stats["monotonic_column_flag"] is False and stats["contiguous_column_flag"] is False


def test_weighted_counts_and_discovered_marker():
    column = obj("1", "1", "2", "?", "?", "?")
    found, type_name, stats = ak.numpy_whatis(column, None, return_stats_flag=True)
    assert (found, type_name) == (["?"], "int_str")
    assert stats["weird_new_missing_values_list"] == ["?"]
    assert stats["dtypes_cnt"]["int_str"] == 2
    assert stats["dtypes_weighted_cnt_dict"]["int_str"] == 3
    # the discovered marker is not counted but stays among the distinct values
    assert stats["unique_values"].tolist() == ["1", "2", "?"]
    assert stats["missing_mask"].tolist() == [False] * 6
    assert stats["dtypes_cnt"]["missing"] == 0


def test_only_markers_is_constant():
    _, _, stats = ak.numpy_whatis(obj("?", "?"), DEFAULT, return_stats_flag=True)
    assert stats["constant_column_flag"] is True
    assert stats["dtypes_cnt"]["missing"] == 2


def test_stop_at_one_marker():
    column = obj("a", "?", "-", "b")
    assert ak.numpy_whatis(column, DEFAULT)[0] == ["?", "-"]
    found, _, stats = ak.numpy_whatis(column, DEFAULT, stop_at_one_missing_value_flag=True,
                                      return_stats_flag=True)
    assert found == ["?"]
    assert stats["missing_mask"].tolist() == [False, True, False, False]


def test_callers_marker_list_and_array_untouched():
    markers = ["?"]
    column = obj("a b", "?", "c")
    before = column.copy()
    ak.numpy_whatis(column, markers, return_stats_flag=True)
    assert markers == ["?"]
    assert column.tolist() == before.tolist()


def test_datetime_flag_on_text_columns_only():
    dates = obj(*[f"2020-01-{d:02d}" for d in range(1, 29)])
    assert ak.numpy_whatis(dates, None, return_stats_flag=True)[2]["datetime_column_flag"] is True
    # a numpy text array never passes the object-dtype date predicate
    assert ak.numpy_whatis(dates.astype(str), None, return_stats_flag=True)[2]["datetime_column_flag"] is False
    assert ak.numpy_whatis(np.array([1, 2]), None, return_stats_flag=True)[2]["datetime_column_flag"] is False


def test_datetime_probe_sees_at_most_50_values(monkeypatch):
    seen = []

    def probe(values):
        seen.append(len(values))
        return True

    monkeypatch.setattr(ak.FCplus, "is_column_string_in_datetime_format", staticmethod(probe))
    column = obj(*[f"v{i:03d}" for i in range(60)])
    assert ak.numpy_whatis(column, None, return_stats_flag=True)[2]["datetime_column_flag"] is True
    assert seen == [50]
    # numbers: the answer cannot change the flag, so the probe is not asked
    ak.numpy_whatis(np.array([1, 2]), None, return_stats_flag=True)
    assert seen == [50]


def test_mixed_text_and_numbers_go_through_text_form(caplog):
    found, type_name, stats = ak.numpy_whatis(obj("b", 1.0, "a", 1.0), ["?"], return_stats_flag=True)
    assert type_name == "char_str"
    assert stats["unique_values"].tolist() == ["1.0", "a", "b"]
    assert any("Converting to string column" in r.getMessage() for r in caplog.records)


@pytest.mark.parametrize("missing,text,kind_name", [(np.nan, "nan", "float"), (None, "None", "NoneType")])
def test_nan_or_none_in_text_read_as_text_when_markers_lack_nan(caplog, missing, text, kind_name):
    # docs/behaviour.md: logged as the other fallbacks are; NaN and None are then labels in a
    # "char_str" column and markers found in a column of numbers written as text
    found, type_name, stats = ak.numpy_whatis(obj("a", missing, "b"), ["?"], return_stats_flag=True)
    assert (found, type_name) == ([], "char_str") and stats["unique_values"].tolist() == sorted(["a", "b", text])
    assert f"'{kind_name}' and 'str', Converting to string column" in caplog.records[-1].getMessage()
    assert ak.numpy_whatis(obj("1.5", missing), ["?"]) == ([text], "float_str")
    caplog.clear()
    # markers that hold NaN take both as a marker; no markers leave them out; neither logs
    assert ak.numpy_whatis(obj("a", missing, "b"), ["?", np.nan])[1] == "char_str"
    assert ak.numpy_whatis(obj("a", missing, "b"), [], return_stats_flag=True)[2]["unique_values"].tolist() == ["a", "b"]
    assert not caplog.records


def test_rebound_services_are_used(monkeypatch):
    calls = []
    original = ak.get_unique_values

    def spy(*args, **kwargs):
        calls.append(args)
        return original(*args, **kwargs)

    monkeypatch.setattr(ak, "get_unique_values", spy)
    monkeypatch.setattr(ak, "isint", lambda value: False)
    found, type_name = ak.numpy_whatis(obj("1", "2"), None)
    assert len(calls) == 1
    assert type_name == "char_str"


def test_debug_lines(capsys):
    ak.numpy_whatis(obj("x", "y", "x"), None, debug=True)
    out = capsys.readouterr().out
    assert out.startswith("numpy_whatis(): Starting. Column: ['x' 'y' 'x']\n\n\n")
    for text in ["numpy_whatis():Start finding dtype on2 rows",
                 "numpy_whatis():Ending finding dtype on2 rows\nelapsed_time: numpy_isin_elapsed_end(s): ",
                 "numpy_whatis():Starting checking datetime property  on2 rows",
                 "numpy_whatis():Ending checking datetime property  on2 rows\nelapsed_time(s): ",
                 "numpy_whatis():Starting checking monotonic property  on 3 rows",
                 "numpy_whatis():Ending checking monotonic property on 3 rows\nelapsed_time(s): ",
                 "numpy_whatis():Starting checking contiguous property  on 3 rows",
                 "numpy_whatis():Ending checking contiguous property on 3 rows\nelapsed_time(s): ",
                 "numpy_whatis():Ending_\nelapsed_time(s): "]:
        assert text in out
    ak.numpy_whatis(obj("x"), None)
    assert capsys.readouterr().out == ""


def test_bad_inputs_raise():
    with pytest.raises(AttributeError):
        ak.numpy_whatis(obj("a"), ("?",))   # a marker list must offer copy()
    with pytest.raises(AttributeError):
        ak.numpy_whatis(["a", "b"])


@pytest.mark.parametrize("column", [
    np.array([1.0, 2.0, nan]), np.array([1.0, 2.5, nan]), np.array([nan, nan]), np.array([], dtype=float),
    np.array([np.inf, 1.0]), np.array([3, 1], dtype=np.uint8), np.array([True]), np.array([-0.0, 0.0]),
])
@pytest.mark.parametrize("markers", [None, ["?"], DEFAULT])
def test_numeric_answer_without_statistics_matches_the_full_scan(column, markers):
    short = ak.numpy_whatis(column, markers)
    full = ak.numpy_whatis(column, markers, return_stats_flag=True)
    assert short[1] == full[1]
    same_markers(short[0], full[0])


def test_distinct_texts_match_numpy_unique():
    rng = np.random.default_rng(5)
    pieces = ["a", "b", "ab", "abcdefgh", "abcdefghi", "abcdefghj", "é", "ü", "€", "\U0001f600", "",
              "a\x00", "Z", "  ", "1.5", "-"]
    words = ["".join(rng.choice(pieces, size=rng.integers(1, 4))) for _ in range(400)]
    column = np.array(words * 3 + [nan, None] * 20, dtype=object)
    rng.shuffle(column)
    _, _, stats = ak.numpy_whatis(column, None, return_stats_flag=True)
    texts = np.array([w for w in column if isinstance(w, str)], dtype=object)
    expected, counts = np.unique(texts, return_counts=True)
    assert stats["unique_values"].dtype == object
    assert stats["unique_values"].tolist() == expected.tolist()
    assert stats["unique_values_counts"].tolist() == counts.tolist()


@pytest.mark.parametrize("values,expected", [([1.0, 2.0, 3.0], "float_int_num"), ([1.5, 2.0], "float_num")])
@pytest.mark.parametrize("stats", [False, True])
def test_byte_swapped_floats(values, expected, stats):
    column = np.array(values, dtype=">f8")
    assert ak.numpy_whatis(column, None, return_stats_flag=stats)[1] == expected
    assert ak.numpy_whatis(column, DEFAULT, return_stats_flag=stats)[1] == expected


def test_markers_given_as_an_array():
    column = obj("a", "?", "b")
    assert ak.numpy_whatis(column, np.array(["?", "-"], dtype=object)) == (["?"], "char_str")
    assert ak.numpy_whatis(column, np.array([], dtype=object)) == ([], "char_str")


def test_replaced_unique_values_without_counts(monkeypatch):
    monkeypatch.setattr(ak, "get_unique_values", lambda *args, **kwargs: (np.array([1.0]), None))
    with pytest.raises(TypeError):
        ak.numpy_whatis(np.array([1.0]), None, return_stats_flag=True)
