"""What the README says fails, tried as it says it: its blocks show what works, these cases the
limits it states beside them (the StringLabeler route, an applier handed a DataFrame), so a
change of behaviour on either pandas line shows here before the README misleads someone."""
import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from kestrom_libs.quarvis.transforms.featbench import StringLabeler
from kestrom_libs.quarvis.transforms.genweave import TA1, TA2, TAM, TB1, TB2, TGen

from helpers.fresh import run_fresh

ROWS = 40


def _labeled(column):
    """The labeler fitted and applied as the README calls it, on a number column and `column`."""
    df = pd.DataFrame({"size": np.arange(ROWS) / 4, "other": column})
    X, names, dtypes = df.to_numpy(), list(df.columns), [str(t) for t in df.dtypes]
    labeler = StringLabeler().fit(X, None, names, dtypes)
    return labeler.transform(X)


@pytest.mark.parametrize("column, error, message", [
    (["red", "blue", None, "red"] * 10, TypeError, "'<' not supported between instances of"),
    (pd.Series(["b", "a"] * 20, dtype="category"), TypeError, "data type 'category' not understood"),
    (pd.Series([3, pd.NA] * 20, dtype="Int64"), TypeError, "data type 'Int64' not understood"),
    (pd.to_datetime(["2024-01-02", "2024-02-03"] * 20), np.exceptions.DTypePromotionError, None),
    (pd.to_datetime(["2024-01-02", None] * 20), TypeError, "'float' object cannot be interpreted as an integer"),
    (pd.to_datetime(["2024-01-02"] * 40).tz_localize("UTC"), TypeError, "Invalid datetime unit in metadata string"),
], ids=["blank-text", "category", "nullable-int", "parsed-dates", "parsed-dates-missing", "parsed-dates-zoned"])
def test_the_labeler_stops_where_the_readme_says(column, error, message):
    with pytest.raises(error, match=message):
        _labeled(column)


@pytest.mark.parametrize("distinct, rows, coded", [
    (2, 2, True), (3, 20, False), (3, 30, False), (3, 31, True), (19, 191, True), (20, 1000, False),
])
def test_the_labelers_categorical_rule_is_the_readmes(distinct, rows, coded):
    labels = np.array([f"v{i % distinct}" for i in range(rows)], dtype=object)
    X = np.c_[np.arange(float(rows)), labels]
    labeler = StringLabeler().fit(X, None, ["size", "colour"], ["float64", "object"])
    labeler.transform(X)
    assert labeler.new_column_names_ == (["size", "colour__catlist"] if coded else ["size"])


def test_a_missing_date_in_date_text_is_the_int64_minimum():
    dates = ["2023-01-01", None, "", "2023-12-31"] * 10
    assert _labeled(dates)[:4, 1].astype(np.int64).tolist() == [
        1672531200 * 10**9, np.iinfo(np.int64).min, np.iinfo(np.int64).min, 1703980800 * 10**9]


class _PairSum:
    """A TB2 object: fitted on a two-column frame, applied to two one-column frames."""

    def fit(self, frame, y=None):
        return self

    def transform(self, a, b):
        return a.to_numpy() + b.to_numpy()


FRAME = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [4.0, 5.0, 6.0], "c": [7.0, 8.0, 9.0]})
NAMES, DTYPES = list(FRAME.columns), [str(t) for t in FRAME.dtypes]


def _applier(kind, words):
    return {
        "TA1": lambda: TA1(np.square, "square", words, None),
        "TA2": lambda: TA2(np.add, "sum", words, None, words, None),
        "TGen": lambda: TGen(np.add, "sum", 2, [words, words], [None, None]),
        "TB1": lambda: TB1(StandardScaler, "scaled", words, None),
    }[kind]()


@pytest.mark.parametrize("make", [lambda: _applier(k, ["numeric"]) for k in ("TA1", "TA2", "TGen", "TB1")]
                         + [lambda: TAM(PCA(2), "pca")], ids=["TA1", "TA2", "TGen", "TB1", "TAM"])
def test_a_frame_with_an_admissible_column_fails_at_fit(make):
    with pytest.raises(pd.errors.InvalidIndexError):
        make().fit(FRAME, None, NAMES, DTYPES)


@pytest.mark.parametrize("new_only", [False, True])
@pytest.mark.parametrize("kind", ["TA1", "TA2", "TGen", "TB1"])
def test_a_frame_without_an_admissible_column_fits_and_transforms_as_the_readme_says(kind, new_only, capsys):
    applier = _applier(kind, ["object"]).fit(FRAME, None, NAMES, DTYPES)
    if kind == "TA1" and __debug__:
        with pytest.raises(AssertionError):
            applier.transform(FRAME, return_new_cols_only=new_only)
        return
    # TA1's refusal is an invariant check: under -O it gives what TGen gives
    out = applier.transform(FRAME, return_new_cols_only=new_only)
    if kind == "TA2":
        assert (out == []) if new_only else (out is FRAME)
        assert capsys.readouterr().out.strip()
    else:
        assert type(out) is np.ndarray
        assert (out.dtype, out.shape) == ((np.float32, (3, 0)) if new_only else (np.float64, (3, 3)))


def test_under_python_o_ta1_gives_what_tgen_gives():
    code = """
        import numpy as np, pandas as pd
        from kestrom_libs.quarvis.transforms.genweave import TA1, TGen
        frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]})
        names, dtypes = list(frame.columns), [str(t) for t in frame.dtypes]
        for make in (lambda: TA1(np.square, "square", ["object"], None),
                     lambda: TGen(np.add, "sum", 2, [["object"], ["object"]], [None, None])):
            for new_only in (False, True):
                out = make().fit(frame, None, names, dtypes).transform(frame, return_new_cols_only=new_only)
                print(type(out).__name__, out.dtype, out.shape)
    """
    done = run_fresh(code, flags=["-O"])
    assert done.returncode == 0, done.stderr[-2000:]
    ta1, tgen = done.stdout.splitlines()[:2], done.stdout.splitlines()[2:]
    assert ta1 == tgen == ["ndarray float64 (2, 2)", "ndarray float32 (2, 0)"]


def test_tb2_works_on_frames():
    applier = TB2(_PairSum, "pair", ["numeric"], None, ["numeric"], None)
    applier.fit(FRAME, np.zeros(3))
    assert applier.tansform(FRAME).shape == (3, 3 + 6)
