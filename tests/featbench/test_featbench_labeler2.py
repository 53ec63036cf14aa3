"""StringLabeler2: one encoder per non-numeric column (label or category_encoders), fixed or
chosen from the exploration tool's result; numeric columns first, encoded blocks after."""
import importlib
import pathlib
import pickle

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms.featbench import StringLabeler2

STANDINS = pathlib.Path(__file__).resolve().parent.parent / "standins"

ENCODED = {   # the output columns that the installed category_encoders gives for a 3-level column
    "label": ["size_0"], "target": ["size"], "binary": ["size_0", "size_1"], "onehot": ["size_1", "size_2", "size_3"],
    "backward-diff": ["size_0", "size_1"], "sum": ["size_0", "size_1"], "polynomial": ["size_0", "size_1"],
}


@pytest.fixture
def frame():
    return pd.DataFrame({"size": ["s", "m", None, "l", "m", "s", "m"], "x": np.arange(7.0),
                         "colour": ["red", "blue", "red", "red", None, "blue", "red"], "n": np.arange(7)})


@pytest.fixture
def target():
    return pd.Series([1, 0, 1, 0, 1, 1, 0])


@pytest.fixture
def explore(monkeypatch):
    """The stand-in exploration package, importable only while the test runs (the folder also
    holds stand-ins that other modules' tests expect to be absent)."""
    monkeypatch.syspath_prepend(str(STANDINS))
    eda = importlib.import_module("quarvis.eda")
    eda.CALLS.clear()
    yield eda
    eda.RESULT = pd.DataFrame({"Column_id": [], "Best": []})


def test_label_fills_codes_and_orders_columns(frame, target):
    s = StringLabeler2("label", None, None)
    assert s.fit(frame, target) is s
    assert (s.obj_colids_, s.num_colids_, sorted(s.encoders_objects_)) == ([0, 2], [1, 3], [0, 2])
    out = s.transform(frame)
    assert out.columns.tolist() == ["x", "n", "size_0", "colour_0"]
    assert out["size_0"].tolist() == [2, 1, 1, 0, 1, 2, 1]     # None filled with "m"
    assert out["colour_0"].tolist() == [1, 0, 1, 1, 1, 0, 1]
    assert frame["size"].isna().sum() == 1                      # the caller's frame is untouched


def test_label_keeps_the_input_rows_and_reads_non_text_values():
    X = pd.DataFrame({"flag": [True, False, None, True], "day": np.array([pd.Timestamp("2020-01-01"), 3, 3, 3],
                                                                        dtype=object), "v": [1.0, 2.0, 3.0, 4.0]},
                     index=[10, 11, 12, 13])
    s = StringLabeler2("label", None, None).fit(X, None)
    out = s.transform(X)
    assert out.index.tolist() == [10, 11, 12, 13]
    assert out.columns.tolist() == ["v", "flag_0", "day_0"]
    assert out["flag_0"].tolist() == [1, 0, 1, 1] and not out.isna().any().any()


def test_label_learns_x_bigger_values():
    X = pd.DataFrame({"c": ["a", "b", "a"]})
    s = StringLabeler2("label", None, None).fit(X, None, X_bigger=pd.DataFrame({"c": ["a", "b", "z"]}))
    assert s.transform(pd.DataFrame({"c": ["z", "a"]}))["c_0"].tolist() == [2, 0]


@pytest.mark.parametrize("method", list(ENCODED))
def test_encoder_output_names_and_pickled_fit(method, frame, target):
    s = StringLabeler2(method, None, None).fit(frame, target)
    out = s.transform(frame)
    assert out.columns.tolist()[:2 + len(ENCODED[method])] == ["x", "n", *ENCODED[method]]
    assert all(c.startswith("colour") for c in out.columns[2 + len(ENCODED[method]):])
    assert out.index.equals(frame.index) and len(out) == len(frame)
    again = pickle.loads(pickle.dumps(s))
    pd.testing.assert_frame_equal(again.transform(frame), out)


def test_object_array_columns_are_renamed_by_text():
    X = np.array([["a", "b", "c", "d"], ["e", "f", "g", "h"]], dtype=object)
    out = StringLabeler2("label", None, None).fit(X, None).transform(X)
    assert out.columns.tolist() == [0, "1_0", "2_0", "3_0"]


def test_missing_values_are_filled_from_the_data_being_transformed():
    s = StringLabeler2("label", None, None).fit(pd.DataFrame({"c": ["a", "a", "b"]}), None)
    assert s.transform(pd.DataFrame({"c": ["b", "b", None]}))["c_0"].tolist() == [1, 1, 1]


def test_label_on_lone_surrogate_text_as_on_ordinary_text():
    texts = [f"k\ud800{i % 7}" for i in range(40)] + [None, "k\ud8003"]
    lone = pd.DataFrame({"c": pd.Series(texts, dtype=object)})
    plain = pd.DataFrame({"c": pd.Series([t and t.replace("\ud800", "_") for t in texts], dtype=object)})
    got = StringLabeler2("label", None, None).fit(lone, None).transform(lone)
    want = StringLabeler2("label", None, None).fit(plain, None).transform(plain)
    pd.testing.assert_frame_equal(got, want)


def test_fill_value_tie_on_lone_surrogate_text_as_on_ordinary_text():
    # value_counts lists "b..." first among the equally frequent values: the missing row gets it
    target = pd.Series([0, 1, 0, 1, 0])
    texts = ["b\ud800", "a\ud800", "a\ud800", "b\ud800", None]
    lone = pd.DataFrame({"n": np.arange(5.0), "t": pd.Series(texts, dtype=object)})
    plain = pd.DataFrame({"n": np.arange(5.0), "t": pd.Series([t and t.replace("\ud800", "_") for t in texts], dtype=object)})
    want = StringLabeler2("label", None, None).fit(plain, target).transform(plain)
    got = StringLabeler2("label", None, None).fit(lone, target).transform(lone)
    pd.testing.assert_frame_equal(got, want)
    assert got.to_numpy()[-1].tolist() == [4.0, 1.0]


@pytest.mark.parametrize("method", ["target", "binary", "onehot", "backward-diff", "sum", "polynomial"])
def test_encoders_on_lone_surrogate_text_as_on_ordinary_text(method):
    # stand-ins reach the encoders at fit and at transform, and never collide: "x\ud7ff\x02"
    # and "x\ud800" stay two values, as "x\ud7ff\x02" and "x_" are
    texts = ["x\ud800", "x\ud7ff\x02", "y\udfff", "x\ud800", None, "x\ud7ff\x02", "x\ud800", "y\udfff"]
    target = pd.Series([1, 0, 1, 1, 0, 0, 1, 0])
    ordinary = {"x\ud800": "x_", "y\udfff": "y_"}
    lone = pd.DataFrame({"c": pd.Series(texts, dtype=object), "n": np.arange(8.0)})
    plain = pd.DataFrame({"c": pd.Series([ordinary.get(t, t) for t in texts], dtype=object), "n": np.arange(8.0)})
    fitted = StringLabeler2(method, None, None).fit(lone, target)
    want_fitted = StringLabeler2(method, None, None).fit(plain, target)
    pd.testing.assert_frame_equal(fitted.transform(lone), want_fitted.transform(plain))
    reordered = lone.iloc[::-1].reset_index(drop=True)
    pd.testing.assert_frame_equal(fitted.transform(reordered), want_fitted.transform(plain.iloc[::-1].reset_index(drop=True)))
    assert lone["c"].tolist() == texts   # the caller's frame is left alone


def test_best_asks_the_exploration_tool_and_lower_cases(frame, target, explore):
    explore.RESULT = pd.DataFrame({"Column_id": [2, 0], "Best": ["OneHot", "Label"]})
    s = StringLabeler2("best", "est", "sc", verbose=1)
    s.fit(frame, target)
    call, = explore.CALLS
    assert call["X"] is frame and call["y"] is target and (call["estimator"], call["scorer"]) == ("est", "sc")
    assert call["verbose"] == 1 and call["X_bigger"] is None
    assert type(s.encoders_objects_[0]).__name__ == "LabelEncoder"
    assert type(s.encoders_objects_[2]).__name__ == "OneHotEncoder"


def test_majority_lower_cases_too(frame, target, explore):
    explore.RESULT = pd.DataFrame({"Column_id": [0, 2, 5], "Best": ["BINARY", "BINARY", "sum"]})
    s = StringLabeler2("majority", None, None).fit(frame, target)
    assert {type(e).__name__ for e in s.encoders_objects_.values()} == {"BinaryEncoder"}


@pytest.mark.parametrize("method, best", [("best", "no-such-encoder"), ("majority", "no-such-encoder"),
                                          ("best", 3), ("guess", "label")])
def test_no_usable_encoder_name_raises_value_error(method, best, frame, target, explore):
    explore.RESULT = pd.DataFrame({"Column_id": [0, 2], "Best": [best, best]})
    s = StringLabeler2(method, None, None)
    with pytest.raises(ValueError, match="'size'") as info:
        s.fit(frame, target)
    assert repr(method if method == "guess" else best) in str(info.value)


def test_unrecognised_method_prints_and_fits_numeric_frames(capsys, explore):
    s = StringLabeler2("guess", None, None)
    assert capsys.readouterr().out == "Not a recognizable method. Returning\n"
    X = pd.DataFrame({"a": [1.0, 2.0], "b": [3, 4]})
    s.fit(X, None)
    assert len(explore.CALLS) == 1 and s.encoders_objects_ == {}
    pd.testing.assert_frame_equal(s.transform(X), X)


def test_missing_exploration_row_and_all_missing_column(frame, target, explore):
    explore.RESULT = pd.DataFrame({"Column_id": [2], "Best": ["label"]})
    with pytest.raises(IndexError):
        StringLabeler2("best", None, None).fit(frame, target)
    with pytest.raises(IndexError):
        StringLabeler2("label", None, None).fit(pd.DataFrame({"c": [None, None]}), None)


def test_verbose_true_prints_the_column_lists(frame, target, capsys):
    s = StringLabeler2("label", None, None, verbose=True).fit(frame, target)
    s.transform(frame)
    assert capsys.readouterr().out == (
        "Original columns provided to transform(): ['size', 'x', 'colour', 'n']\n"
        "Returned columns from the transform(): ['x', 'n', 'size_0', 'colour_0']\n")
    with pytest.raises(AttributeError):
        StringLabeler2("label", None, None).transform(frame)
