import os

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import elemcalc as E

from helpers.fresh import run_fresh


@pytest.mark.parametrize("fn,args,expected", [
    (E.distance, (0, 0, 3, 4), 5.0),
    (E.distance, (1, 1, 1, 1), 0.0),
    (E.m_distance, (0, 0, 3, -4), 7),
    (E.speed, (10, 2, 4), 5.0),
    (E.sigmoid, (0,), 0.5),
])
def test_scalar_results(fn, args, expected):
    assert fn(*args) == expected


def test_vectorised_results():
    a = np.array([0.0, 1.0])
    np.testing.assert_allclose(E.distance(a, a, a + 3, a + 4), [5.0, 5.0])
    cubed = E.cube(np.array([2, -1]))
    assert cubed.dtype.kind == "i" and cubed.tolist() == [8, -1]
    with np.errstate(divide="ignore"):
        assert np.isinf(E.speed(np.array([1.0]), np.array([2.0]), np.array([2.0])))[0]
    with pytest.raises(ZeroDivisionError):
        E.speed(1, 2, 2)


def test_dummyret2():
    assert E.dummyret2(3) == (3, 6)
    x = [1]
    first, doubled = E.dummyret2(x)
    assert first is x and doubled == [1, 1]


def test_hash_pair_is_stable_across_processes_and_ordered():
    x, y = pd.Series(["a", "b"], index=[5, 7]), pd.Series([1, 2], index=[5, 7])
    h = E.hash_pair(x, y)
    assert h.dtype == np.int64 and list(h.index) == [5, 7]
    assert h.iloc[0] != E.hash_pair(y, x).iloc[0]
    assert E.hash_pair(pd.Series(["a,1"]), pd.Series(["x"])).iloc[0] != h.iloc[0]
    code = ("import pandas as pd; from kestrom_libs.quarvis.transforms import elemcalc as E;"
            "print(E.hash_pair(pd.Series(['a','b']), pd.Series([1,2])).tolist())")
    other = run_fresh(code, env={"PYTHONHASHSEED": "123", **os.environ})
    assert other.returncode == 0, other.stderr
    assert other.stdout.strip() == str(h.tolist())


def test_hash_pair_and_date_extract_read_1d_arrays_as_series():
    x, y = np.array(["a", "b"]), np.array([1, 2])
    assert E.hash_pair(x, y).tolist() == E.hash_pair(pd.Series(x), pd.Series(y)).tolist()
    dates = np.array(["2020-01-01", "2021-06-15 10:00"], dtype=object)
    pd.testing.assert_frame_equal(E.date_extract(dates), E.date_extract(pd.Series(dates)))
    with pytest.raises(AttributeError):
        E.hash_pair(np.array([["a"]]), np.array([[1]]))


def test_date_extract():
    out = E.date_extract(pd.Series(["2020-01-01 10:00"]))
    assert list(out.columns) == ["day", "week", "month", "year", "dayofweek", "hour"]
    assert out.iloc[0].tolist() == [1, 1, 1, 2020, 2, 10]
    assert out["week"].dtype == np.int64


def test_date_extract_missing_value_keeps_nan_week():
    out = E.date_extract(pd.Series(["2021-06-15", None], index=["p", "q"]))
    assert list(out.index) == ["p", "q"]
    assert out.loc["p", "week"] == 24 and np.isnan(out.loc["q", "week"])
    assert out["week"].dtype == np.float64


@pytest.mark.parametrize("odd", ["2020-01-03" + " " * 300, "2020-01-03\ud800", "x" * 20000],
                         ids=["long date", "lone surrogate", "long text"])
def test_date_extract_text_that_cannot_be_a_date_gives_nat(odd):
    out = E.date_extract(pd.Series(["2021-06-15", odd, None]))
    assert out.iloc[0].tolist() == [15, 24, 6, 2021, 1, 0]
    assert out.iloc[1:].isna().all().all()
    short = E.date_extract(pd.Series(["2020-01-03" + " " * 200]))   # within the limit: parsed
    assert short.iloc[0].tolist()[:4] == [3, 1, 1, 2020]


def test_sigmoid_reaches_scipy_at_call_time(monkeypatch):
    class Special:
        @staticmethod
        def expit(x):
            return "patched"

    class Scipy:
        special = Special
    monkeypatch.setattr(E, "scipy", Scipy)
    assert E.sigmoid(1.0) == "patched"


def test_module_namespace():
    import scipy
    assert [k for k in vars(E) if not k.startswith("__")] == [
        "scipy", "pd", "np", "date_extract", "dummyret2", "hash_pair", "distance", "m_distance",
        "speed", "cube", "sigmoid"]
    assert E.scipy is scipy and E.pd is pd and E.np is np
    assert E.__doc__ is None and all(getattr(E, n).__doc__ is None for n in ("cube", "sigmoid"))


def test_date_extract_parses_each_value_on_its_own(recwarn):
    out = E.date_extract(pd.Series(["2020-01-01 10:00", "03/04/2021", "5 May 2019"]))
    assert out["year"].tolist() == [2020, 2021, 2019]
    assert out["month"].tolist() == [1, 3, 5]
    assert out["hour"].tolist() == [10, 0, 0]
    assert len(recwarn) == 0


def test_date_extract_reads_numbers_as_nanoseconds():
    out = E.date_extract(pd.Series([1_577_872_800 * 10**9]))   # 2020-01-01 10:00 UTC
    assert out.iloc[0].tolist() == [1, 1, 1, 2020, 2, 10]


def test_hash_pair_hashes_any_text():
    h = E.hash_pair(pd.Series(["\ud800", "\udfff"]), pd.Series(["x", "x"]))
    assert h.dtype == np.int64 and h.iloc[0] != h.iloc[1]
    assert h.tolist() == E.hash_pair(pd.Series(["\ud800", "\udfff"]), pd.Series(["x", "x"])).tolist()


class _TextColumn:
    """Column-like object whose concatenated text comes back as floats from to_numpy."""
    index = pd.RangeIndex(2)
    name = "t"

    def apply(self, fn):
        return self

    def __add__(self, other):
        return self

    def to_numpy(self, dtype=None):
        return np.array([1.5, 2.5])


def test_hash_pair_does_not_trust_to_numpy_for_object_values():
    h = E.hash_pair(_TextColumn(), _TextColumn())
    assert h.dtype == np.int64 and len(h) == 2 and h.iloc[0] != h.iloc[1]
    assert h.name == "t"
