"""Frame preparation steps: PreprocessDF, MakeDFReady, DropTransform."""
import re

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import genweave as g

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


# ------------------------------------------------------------------ PreprocessDF

# Text as object, as pandas' opt-in "string" dtype, and as pandas' default (object on
# pandas 2, "str" on pandas 3): every one is a text column.
TEXT_DTYPES = [object, "string", None]


@pytest.mark.parametrize("text_dtype", TEXT_DTYPES)
def test_preprocess_parses_date_columns_on_a_copy(text_dtype):
    df = pd.DataFrame({"when": ["2020-01-01", "01/02/2020"], "text": ["hello", "world"],
                       "n": [1, 2]}, dtype=text_dtype).astype({"n": "int64"})
    text_type = df["text"].dtype
    out = g.PreprocessDF().transform(df)
    assert str(out["when"].dtype) == "datetime64[ns]"
    assert out["when"].tolist() == [pd.Timestamp("2020-01-01"), pd.Timestamp("2020-01-02")]
    assert out["text"].dtype == text_type and out["n"].dtype == "int64"
    assert df["when"].tolist() == ["2020-01-01", "01/02/2020"]   # the input keeps its strings
    assert out is not df


@pytest.mark.parametrize("text_dtype", TEXT_DTYPES)
def test_preprocess_absorbs_value_errors_only(text_dtype):
    # out of range for nanosecond timestamps is a ValueError too
    out = g.PreprocessDF().transform(pd.DataFrame({"far": ["3000-01-01"]}, dtype=text_dtype))
    assert out["far"].tolist() == ["3000-01-01"]
    with pytest.raises(TypeError):
        g.PreprocessDF().transform(pd.DataFrame({"flags": pd.Series([True, False], dtype=object)}))


@pytest.mark.parametrize("odd", ["2020-01-03" + " " * 300, "2020-01-03\ud800"], ids=["long", "lone surrogate"])
def test_preprocess_keeps_a_column_with_text_that_cannot_be_a_date(odd):
    df = pd.DataFrame({"when": ["2020-01-01", odd], "ok": ["2020-01-01", "2020-01-02"]}, dtype=object)
    out = g.PreprocessDF().transform(df)
    assert out["when"].tolist() == ["2020-01-01", odd]
    assert str(out["ok"].dtype) == "datetime64[ns]"


def test_preprocess_array_and_fit():
    out = g.PreprocessDF().transform(np.array([[1, 2], [3, 4]]), n_jobs=8)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == [0, 1]
    step = g.PreprocessDF()
    assert step.fit(None, None) is step and step.get_params() == {}


def test_preprocess_uid():
    a, b = g.PreprocessDF(), g.PreprocessDF()
    assert re.fullmatch("T1-preproc_" + UUID, a.uid) and a.uid != b.uid
    assert vars(a) == {"uid": a.uid}
    assert repr(a) == "kestrom_libs.quarvis.transforms.genweave.PreprocessDF()"


# ------------------------------------------------------------------ MakeDFReady

@pytest.fixture
def mixed():
    return pd.DataFrame({"i": np.arange(3, dtype="int64"), "o": ["a", "b", "c"],
                         "f": np.ones(3, dtype="float32"), "b": [True, False, True]})


def test_make_df_ready_identity():
    step = g.MakeDFReady()
    assert re.fullmatch("SkReady-" + UUID, step.name)
    assert step.name is step.uid is step.long_name and step.run_ is None
    assert type(step).__bases__ == (object,)


def test_make_df_ready_keeps_numeric_columns(mixed):
    step = g.MakeDFReady()
    assert step.fit(mixed, None) is step
    assert step.run_ is True and step.numeric_colids_ == [0, 2]
    out = step.transform(mixed, n_jobs=3)
    assert list(out.columns) == ["i", "f"] and len(out) == 3


def test_make_df_ready_without_numeric_columns():
    df = pd.DataFrame({"o": ["a", "b"], "d": pd.to_datetime(["2020-01-01", "2020-01-02"]),
                       "n": pd.array([1, None], dtype="Int64")})
    step = g.MakeDFReady().fit(df, None)
    assert step.numeric_colids_ == []
    assert step.transform(df).shape == (2, 0)


def test_make_df_ready_before_fit():
    with pytest.raises(ValueError, match="^MakeDFReady issue$"):
        g.MakeDFReady().transform(pd.DataFrame())


def test_make_df_ready_transform_failure_reports(mixed, capsys):
    step = g.MakeDFReady().fit(mixed, None)
    with pytest.raises(Exception, match="^Issue in MakeDFReady.transform$") as info:
        step.transform(mixed[["i"]])
    assert type(info.value) is Exception
    assert isinstance(info.value.__context__, IndexError)
    assert capsys.readouterr().out == "present columns: 1\nnumeric columns to keep[0, 2]\n"
    with pytest.raises(AttributeError):   # no columns to report on a numpy array
        step.transform(np.zeros((2, 4)))


class _Shelf:
    raise_what = RuntimeError

    @classmethod
    def NumericDataTypes(cls):
        raise cls.raise_what("no list")


def test_make_df_ready_fit_reports_failed_column(monkeypatch, capsys):
    # integer labels: the report must not break on them
    monkeypatch.setattr(g, "TypeShelf", _Shelf)
    step = g.MakeDFReady().fit(pd.DataFrame({7: [1.5]}), None)
    assert step.numeric_colids_ == [] and step.run_ is True
    out = capsys.readouterr().out
    assert out.endswith("colname=7\n") and "1.5" in out


def test_make_df_ready_fit_lets_interrupts_through(monkeypatch):
    monkeypatch.setattr(_Shelf, "raise_what", KeyboardInterrupt)
    monkeypatch.setattr(g, "TypeShelf", _Shelf)
    step = g.MakeDFReady()
    with pytest.raises(KeyboardInterrupt):
        step.fit(pd.DataFrame({"a": [1]}), None)
    assert step.run_ is True


# ------------------------------------------------------------------ DropTransform

def test_drop_transform_removes_one_column():
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    step = g.DropTransform("b")
    out = step.transform(df, n_jobs=2)
    assert list(out.columns) == ["a", "c"] and list(df.columns) == ["a", "b", "c"]
    assert step.fit(None, None) is step
    assert step.get_params() == {"columnStrCommaSep": "b"}
    assert re.fullmatch("Drop_" + UUID, step.uid)
    assert repr(step) == "kestrom_libs.quarvis.transforms.genweave.DropTransform(columnStrCommaSep = 'b')"


def test_drop_transform_label_is_never_split():
    df = pd.DataFrame({"a": [1], "b": [2], "a,b": [3]})
    assert list(g.DropTransform("a,b").transform(df).columns) == ["a", "b"]
    with pytest.raises(ValueError):
        g.DropTransform("a,b").transform(df[["a", "b"]])


def test_drop_transform_leaves_a_frames_own_label_list_alone(monkeypatch):
    import types

    class ListFrame:
        def __init__(self):
            self.columns = ["a", "b", "c"]

        def __getitem__(self, labels):
            return labels
    monkeypatch.setattr(g, "pd", types.SimpleNamespace(DataFrame=lambda data: data))
    frame = ListFrame()
    assert g.DropTransform("b").transform(frame) == ["a", "c"]
    assert frame.columns == ["a", "b", "c"]
