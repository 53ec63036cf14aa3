"""StringLabeler: label codes for categorical string columns, nanosecond epochs for date/time
text, other string columns left out, the rest cast to their declared dtypes; names and dtypes
recorded for every result column."""
import pickle

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms.featbench import StringLabeler

OBJ = np.dtype(object)
NAMES = ["answer", "when", "id", "x"]
DTYPES = [OBJ, OBJ, "object", "float64"]


@pytest.fixture
def mixed():
    rows = [["no", "2020-01-02", None, 1.5], ["yes", "2021-03-04 05:06:07", None, 2.5], ["no", None, None, 3.5]] * 5
    X = np.array(rows, dtype=object)
    X[:, 2] = [f"id{i}" for i in range(len(X))]    # all distinct: neither categorical nor a date
    return X


def test_fit_sorts_string_columns_and_transform_replaces_them(mixed):
    s = StringLabeler(col_names=NAMES, col_dtypes=DTYPES)
    assert s.fit(mixed, None) is s
    assert (s.string_feats_, s.string_categorical_feats_, s.string_datetime_feats_) == ([0, 1, 2], [0], [1])
    assert s.label_maps_ == {0: {"no": 0, "yes": 1}} and s.col_count_ == 4
    out = s.transform(mixed)
    assert s.new_column_names_ == ["answer__catlist", "when__dt", "x"]
    assert s.new_column_dtypes_ == [np.dtype(np.int16), np.dtype(np.int64), "float64"]
    assert out.dtype == np.float64 and out.shape == (15, 3)
    assert out[:3, 0].tolist() == [0, 1, 0]
    assert out[:3, 2].tolist() == [1.5, 2.5, 3.5]
    epochs = s.get_epochs_from_datetime(mixed[:3, 1])
    assert epochs.dtype == np.int64
    assert epochs.tolist() == [1577923200 * 10**9, 1614834367 * 10**9, np.iinfo(np.int64).min]


def test_epochs_are_nanoseconds_whatever_unit_pandas_parses_to():
    s = StringLabeler()
    seconds = np.array(["1970-01-01 00:00:01", "1969-12-31 23:59:59"], dtype=object)
    assert s.get_epochs_from_datetime(seconds).tolist() == [10**9, -10**9]
    dates = np.array(["2000-01-01"], dtype="datetime64[s]")
    assert s.get_epochs_from_datetime(dates).tolist() == [946684800 * 10**9]


@pytest.mark.parametrize("odd", ["2020-01-03" + " " * 300, "2020-01-03\ud800"], ids=["long", "lone surrogate"])
def test_epochs_refuse_text_that_cannot_be_a_date(odd):
    with pytest.raises(ValueError, match="not a date"):
        StringLabeler().get_epochs_from_datetime(np.array(["2020-01-01", odd], dtype=object))


def _numbers(cells):
    X = np.empty((len(cells), 2), dtype=object)
    X[:, 0] = np.arange(float(len(cells)))
    X[:, 1] = cells
    return X


# An object column of numbers is no date text (pandas would read each number as nanoseconds):
# it is judged like any other text column, and left out unless it is categorical.
@pytest.mark.parametrize("X,names,codes", [
    (np.c_[np.arange(6.0), np.array([1.5, 2.25, 3.75] * 2, dtype=object)].astype(object), ["n"], None),
    (_numbers([1, 2, 3] * 2), ["n"], None),
    (_numbers([np.int64(7), float("nan"), 9.5]), ["n"], None),
    (_numbers([1.5, 2.25] * 3), ["n", "c__catlist"], [0, 1] * 3),
])
def test_object_columns_of_numbers_are_not_dates(X, names, codes):
    s = StringLabeler().fit(X, None, ["n", "c"], ["float64", "object"])
    assert s.string_feats_ == [1] and s.string_datetime_feats_ == []
    out = s.transform(X)
    assert s.new_column_names_ == names
    assert out[:, 0].tolist() == list(range(len(X)))
    if codes is not None:
        assert out[:, 1].tolist() == codes


def test_an_object_column_of_numbers_with_none_fails_as_other_text_columns_do(capsys):
    # None cannot be ordered against the numbers: the categorical test fails, as for text
    with pytest.raises(TypeError):
        StringLabeler().fit(_numbers([7, None, 9]), None, ["n", "c"], ["float64", "object"])
    assert capsys.readouterr().out.startswith("exception ")


def test_label_map_and_labels():
    assert StringLabeler.get_label_map(["b", "a", "b", "c"]) == {"b": 0, "a": 1, "c": 2}
    codes = StringLabeler.get_labels(np.array(["c", "b", "d"], dtype=object), {"b": 0, "a": 1, "c": 2})
    assert codes.tolist() == [2, 0, -1] and codes.dtype == np.int_
    with pytest.raises(TypeError):
        StringLabeler.get_label_map(dfc=["a"])
    nan = float("nan")
    assert len(StringLabeler().get_label_map([nan, nan, float("nan")])) == 2   # same object, then another


def test_no_string_columns_and_switches_that_need_the_true_object(mixed):
    X = np.array([[1, 2.5], [3, 4.5]])
    s = StringLabeler().fit(X, None, col_names=["a", 7], col_dtypes=["int64", np.float32])
    out = s.transform(X)
    assert s.new_column_names_ == ["a", 7] and s.new_column_dtypes_ == ["int64", np.float32]
    assert out.dtype == np.float64 and out.tolist() == [[1, 2.5], [3, 4.5]]
    dates = mixed.copy()
    dates[2::3, 1] = "2020-01-02"    # a missing value would make the categorical test fail
    s = StringLabeler(datetime_to_epoch=1, col_names=[3, "w", "i", "x"], col_dtypes=DTYPES).fit(dates, None)
    assert s.string_datetime_feats_ == [] and s.string_categorical_feats_ == [0, 1]
    s.transform(dates)
    assert s.new_column_names_[:2] == ["3__catlist", "w__catlist"]


def test_wrong_width_and_unfitted(mixed):
    s = StringLabeler(col_names=NAMES, col_dtypes=DTYPES).fit(mixed, None)
    s.transform(mixed)
    with pytest.raises(ValueError, match=r"^Input dimensions not the same as in fit \(4\) and predict \(3\)$"):
        s.transform(mixed[:, :3])
    assert s.new_column_names_ == [] and s.new_column_dtypes_ == []
    with pytest.raises(AttributeError, match="col_count_"):
        StringLabeler().transform(mixed)


def test_rows_free_input_gives_an_empty_result(mixed):
    s = StringLabeler(col_names=NAMES, col_dtypes=DTYPES).fit(mixed, None)
    out = s.transform(mixed[:0])
    assert out.shape == (0, 3) and out.dtype == s.transform(mixed).dtype
    only_codes = StringLabeler(col_names=["a"], col_dtypes=[OBJ]).fit(mixed[:, :1], None)
    assert only_codes.transform(mixed[:0, :1]).dtype == np.int_


def test_refit_replaces_everything_and_pickles(mixed):
    s = StringLabeler(col_names=NAMES, col_dtypes=DTYPES).fit(mixed, None)
    other = np.array([["u", 1.0], ["v", 2.0]] * 10, dtype=object)
    s.fit(other, None, col_names=["k", "x"], col_dtypes=[OBJ, "float64"])
    assert s.label_maps_ == {0: {"u": 0, "v": 1}} and s.string_datetime_feats_ == []
    s.fit(mixed, None, col_names=NAMES, col_dtypes=DTYPES)
    again = pickle.loads(pickle.dumps(s))
    np.testing.assert_array_equal(again.transform(mixed), s.transform(mixed))


def test_identifiers():
    a, b = StringLabeler(), StringLabeler()
    assert a.uid != b.uid and a.uid.startswith("TA2-StringLabeler_") and a.long_name == a.uid


# ------------------------------------------------------------------ which entries name text

def _frame():
    """A frame with a number column, a categorical text column, a date column, an id-like text
    column and an integer column; its text columns take the installed pandas' default dtype."""
    return pd.DataFrame({
        "a": np.arange(40.0),
        "t": ["x", "y", "z", "x"] * 10,
        "d": [f"2020-01-{i % 28 + 1:02d}" for i in range(40)],
        "id": [f"id{i:02d}" for i in range(40)],
        "n": np.arange(40) % 3,
    })


# A text column's col_dtypes entry, in each form a caller may give it: a dtype object or the
# text str() gives for it ("str" is what pandas 3 gives for its default text dtype).
TEXT_ENTRIES = {
    "object": "object",
    "np.dtype(object)": np.dtype(object),
    "str": "str",
    "string": "string",
    "StringDtype()": pd.StringDtype(),
    "StringDtype(na_value=nan)": pd.StringDtype(na_value=np.nan),
}


@pytest.mark.parametrize("entry", list(TEXT_ENTRIES.values()), ids=list(TEXT_ENTRIES))
def test_every_text_entry_names_a_text_column(entry):
    frame = _frame()
    X = frame.to_numpy()
    dtypes = ["float64", entry, entry, entry, "int64"]
    s = StringLabeler().fit(X, None, list(frame.columns), dtypes)
    out = s.transform(X)
    assert (s.string_feats_, s.string_categorical_feats_, s.string_datetime_feats_) == ([1, 2, 3], [1], [2])
    assert s.new_column_names_ == ["a", "t__catlist", "d__dt", "n"]
    assert s.new_column_dtypes_ == ["float64", np.dtype(np.int16), np.dtype(np.int64), "int64"]
    assert out.dtype == np.float64
    assert out[:5, 1].tolist() == [0, 1, 2, 0, 0]
    assert out[:2, 2].tolist() == [1577836800 * 10**9, 1577923200 * 10**9]
    np.testing.assert_array_equal(out[:, [0, 3]], frame[["a", "n"]].to_numpy(dtype=np.float64))


@pytest.mark.parametrize("as_text", [True, False], ids=["str(dtype)", "dtype"])
def test_a_frames_own_dtypes_name_its_text_columns_on_every_pandas_line(as_text):
    df = pd.DataFrame({"a": np.arange(40.0), "t": ["x", "y", "z", "x"] * 10})
    X = df.to_numpy()
    dtypes = [str(t) for t in df.dtypes] if as_text else list(df.dtypes)
    s = StringLabeler().fit(X, None, list(df.columns), dtypes)
    out = s.transform(X)
    assert out.dtype == np.float64 and s.new_column_names_ == ["a", "t__catlist"]
    assert out[:4, 1].tolist() == [0, 1, 2, 0]


@pytest.mark.parametrize("entry", ["float64", "int64", np.dtype("<U3"), "<U3", "category", "Str", "strings"])
def test_other_entries_do_not_name_text(entry):
    X = np.array([["1"], ["2"], ["1"]] * 10, dtype=object)
    s = StringLabeler().fit(X, None, ["c"], [entry])
    assert s.string_feats_ == []
