"""The four metric functions of GaugeSet: Gini ordering and ties, agreement with a plain numpy
implementation and with a pure-Python formula, zero divisors, bad input, and the two root
errors over scikit-learn."""
import threading

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import mean_squared_error, mean_squared_log_error

from kestrom_libs.sklearn import gaugeset
from kestrom_libs.sklearn.gaugeset import GaugeSet

from helpers.fresh import run_fresh

gini = GaugeSet.gini
ngc = GaugeSet.normalized_gini_coefficient


def numpy_gini(actual, pred):
    n = len(actual)
    table = np.asarray(np.c_[actual, pred, np.arange(n)], dtype=float)
    table = table[np.lexsort((table[:, 2], -1 * table[:, 1]))]
    total = table[:, 0].sum()
    return (table[:, 0].cumsum().sum() / total - (n + 1) / 2.0) / n


def python_gini(actual, pred):
    """The closed formula over Python's own stable sort: ((S1 + ... + Sn) / T - (n + 1) / 2) / n."""
    order = sorted(range(len(actual)), key=lambda i: -float(pred[i]))
    running, cumulative = 0.0, 0.0
    for i in order:
        running += float(actual[i])
        cumulative += running
    n = len(actual)
    return (cumulative / running - (n + 1) / 2) / n


# ---------------------------------------------------------------- Gini

@pytest.mark.parametrize("actual,pred,expected_gini,expected_ngc", [
    ([1, 0, 0, 1], [0.9, 0.1, 0.8, 0.2], 0.125, 0.5),
    ([1, 0], [5, 5], 0.25, 1.0),        # equal predictions keep the input order
    ([0, 1], [5, 5], -0.25, -1.0),
    ([1, 0, 0, 1], [1, 0, 0, 1], 0.25, 1.0),
    ([0, 0, 1, 1], [-0.0, 0.0, 0.0, -0.0], -0.25, -1.0),   # the two zeros tie
    ([0, 1, 1], [np.nan, 2.0, np.inf], 1 / 6, 1.0),        # NaN ranks last
    ([2, 0, 1], [-np.inf, 1.0, 2.0], -1 / 9, -0.5),
])
def test_documented_values(actual, pred, expected_gini, expected_ngc):
    assert gini(actual, pred) == pytest.approx(expected_gini, abs=1e-15)
    assert ngc(actual, pred) == pytest.approx(expected_ngc, abs=1e-15)
    assert numpy_gini(actual, pred) == pytest.approx(expected_gini, abs=1e-15)


@pytest.mark.parametrize("n", [1, 2, 7, 1000, 65535, 65536, 200_000])
@pytest.mark.parametrize("kind", ["continuous", "ties", "integers", "special"])
def test_agrees_with_numpy_implementation(n, kind):
    rng = np.random.default_rng(n)
    actual = rng.exponential(size=n) * (rng.random(n) < 0.4)
    actual[0] = 1.0
    pred = actual + rng.normal(size=n)
    if kind == "ties":
        pred = np.round(pred, 1)
    elif kind == "integers":
        actual = rng.integers(0, 4, size=n)
        actual[0] = 1
        pred = rng.integers(-3, 3, size=n)
    elif kind == "special":
        pred = np.round(pred, 1)
        specials = np.array([np.nan, np.inf, -np.inf, 0.0, -0.0])
        pick = rng.random(n) < 0.2
        pred[pick] = rng.choice(specials, size=int(pick.sum()))
    kept_actual, kept_pred = actual.copy(), pred.copy()
    ours = gini(actual, pred)
    assert type(ours) is np.float64
    assert ours == pytest.approx(numpy_gini(actual, pred), rel=1e-10, abs=1e-13)
    with np.errstate(invalid="ignore"):     # one row: the self-Gini is 0
        expected = numpy_gini(actual, pred) / numpy_gini(actual, actual)
        assert ngc(actual, pred) == pytest.approx(expected, rel=1e-9, abs=1e-12, nan_ok=True)
    np.testing.assert_array_equal(actual, kept_actual)
    np.testing.assert_array_equal(pred, kept_pred)


@pytest.mark.parametrize("n", [5, 300, 70_000])
def test_agrees_with_python_formula(n):
    rng = np.random.default_rng(7)
    actual = rng.integers(0, 10, size=n).astype(float)
    actual[0] = 3.0
    pred = rng.integers(0, 20, size=n) / 4   # plenty of ties
    assert gini(actual, pred) == pytest.approx(python_gini(actual, pred), rel=1e-10, abs=1e-13)


@pytest.mark.parametrize("n", [50, 100_000])
def test_same_order_as_actual_gives_exactly_one(n):
    rng = np.random.default_rng(3)
    a = rng.integers(0, 6, size=n).astype(float)
    a[0] = 5.0
    p = 2 * a + 1            # a monotone map of a: the same order, the same ties
    assert ngc(a, p) == 1.0
    assert ngc(a, a) == 1.0


@pytest.mark.parametrize("convert", [
    list,
    pd.Series,
    lambda v: np.asarray(v).reshape(-1, 1),
    lambda v: [str(x) for x in v],
    lambda v: np.asarray(v, dtype=np.float32),
], ids=["list", "series", "column", "text", "float32"])
def test_inputs_convert_to_double(convert):
    actual = [1, 0, 3, 0, 2, 2]
    pred = [0.5, 0.25, 3.0, 0.25, 1.0, 1.5]
    expected = numpy_gini(np.asarray(actual, float), np.asarray(pred, float))
    assert gini(convert(actual), convert(pred)) == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize("where", ["actual", "pred"])
@pytest.mark.parametrize("convert", [np.asarray, pd.Series], ids=["array", "series"])
def test_datetime_values_are_refused(where, convert):
    dates = convert(np.array(["2020-01-01", "2020-01-03", "2020-01-02"], dtype="datetime64[ns]"))
    numbers = [1.0, 3.0, 2.0]
    args = (dates, numbers) if where == "actual" else (numbers, dates)
    with pytest.raises(TypeError):
        gini(*args)
    # durations have a common type with integers (not with floats) and are read as their counts
    spans = np.array([1, 3, 2], dtype="timedelta64[ns]")
    assert gini(spans, [1, 3, 2]) == pytest.approx(numpy_gini(numbers, numbers))
    with pytest.raises(TypeError):
        gini(spans, numbers)


def _unaligned(values):
    raw = np.frombuffer(b"\0" + np.asarray(values, dtype=np.float64).tobytes(), dtype=np.float64, offset=1)
    assert not raw.flags.aligned
    return raw


def _read_only(values):
    out = np.array(values, dtype=np.float64)
    out.flags.writeable = False
    return out


@pytest.mark.parametrize("layout", [
    _unaligned,
    lambda v: np.asarray(v, dtype=">f8"),
    lambda v: np.repeat(np.asarray(v, dtype=float), 3)[::3],
    lambda v: np.asarray(v, dtype=float)[::-1].copy()[::-1],
    lambda v: np.asfortranarray(np.c_[np.zeros(len(v)), v])[:, 1:2],
    _read_only,
    lambda v: np.asarray(v, dtype=np.int8),
    lambda v: np.asarray(v, dtype=np.uint64),
    lambda v: np.asarray(v, dtype=np.float16),
    lambda v: np.asarray(v, dtype=object),
    memoryview,
], ids=["unaligned", "big-endian", "strided", "reversed-view", "column-of-fortran",
        "read-only", "int8", "uint64", "float16", "object", "memoryview"])
@pytest.mark.parametrize("n", [3, 70_000])
def test_memory_layouts_and_dtypes(layout, n):
    rng = np.random.default_rng(n)
    actual = rng.integers(0, 5, size=n).astype(float)
    actual[0] = 4.0
    pred = rng.integers(0, 9, size=n).astype(float)
    a, p = layout(actual), layout(pred)
    expected = numpy_gini(actual, pred)
    assert gini(a, p) == pytest.approx(expected, rel=1e-12, abs=1e-15)
    assert ngc(a, p) == pytest.approx(expected / numpy_gini(actual, actual), rel=1e-12, abs=1e-15)
    np.testing.assert_array_equal(np.asarray(a, dtype=float).ravel(), actual)


def test_complex_values_lose_their_imaginary_part_as_in_numpy():
    with pytest.warns(np.exceptions.ComplexWarning):
        value = gini(np.array([1 + 5j, 0, 2]), np.array([3, 1 + 9j, 2]))
    assert value == pytest.approx(numpy_gini([1, 0, 2], [3, 1, 2]))


def test_booleans_and_integers():
    actual = np.array([True, False, False, True])
    pred = np.array([9, 1, 8, 2])
    assert gini(actual, pred) == 0.125
    assert ngc(actual, pred) == 0.5


@pytest.mark.parametrize("actual,pred", [([0, 0, 0], [1, 2, 3]), ([], [])], ids=["zeros", "empty"])
def test_zero_total_gives_nan_with_numpy_warning(actual, pred):
    with pytest.warns(RuntimeWarning):
        value = gini(actual, pred)
    assert np.isnan(value)
    with pytest.warns(RuntimeWarning):
        assert np.isnan(ngc(actual, pred))
    with np.errstate(all="raise"), pytest.raises(FloatingPointError):
        gini(actual, pred)


def test_length_mismatch_is_a_bare_assertion():
    with pytest.raises(AssertionError) as info:
        gini([1, 0, 1], [0.1, 0.2])
    assert info.value.args == ()
    with pytest.raises(AssertionError):
        ngc([1, 0, 1], [0.1, 0.2])


def test_length_mismatch_without_assertions_is_a_value_error():
    code = ("from kestrom_libs.sklearn.gaugeset import GaugeSet\n"
            "try:\n    GaugeSet.gini([1, 0, 1], [0.1, 0.2])\n"
            "except ValueError as e:\n    print('ValueError', e)\n")
    done = run_fresh(code, flags=["-O"], timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("ValueError all the input array dimensions")


@pytest.mark.parametrize("actual,pred,error", [
    ([1, 0], ["a", "b"], ValueError),                      # numpy's conversion error
    (np.ones((3, 2)), np.ones((3, 2)), ValueError),         # two columns would mix up the inputs
    (np.ones((2, 2, 1)), np.ones((2, 2, 1)), ValueError),
    (np.float64(1.0), np.float64(1.0), TypeError),          # no length
    ([1, {}], [0.5, 0.2], TypeError),
])
def test_bad_input_raises(actual, pred, error):
    with pytest.raises(error):
        gini(actual, pred)


def test_threads_get_the_same_answers():
    rng = np.random.default_rng(11)
    data = [(rng.random(150_000), rng.random(150_000)) for _ in range(4)]
    expected = [gini(a, p) for a, p in data]
    results = [None] * 8

    def work(k):
        a, p = data[k % 4]
        results[k] = gini(a, p)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected * 2


def test_normalized_gini_reaches_gini_through_the_module_class(monkeypatch):
    calls = []

    class Recorder:
        @staticmethod
        def gini(actual, pred):
            calls.append((actual, pred))
            return np.float64(len(calls))

    monkeypatch.setattr(gaugeset, "GaugeSet", Recorder)
    assert ngc("a", "p") == 0.5
    assert calls == [("a", "p"), ("a", "a")]


def test_normalized_gini_looks_the_class_up_for_each_call(monkeypatch):
    calls = []

    class Second:
        @staticmethod
        def gini(actual, pred):
            calls.append("second")
            return np.float64(4.0)

    class First:
        @staticmethod
        def gini(actual, pred):
            calls.append("first")
            monkeypatch.setattr(gaugeset, "GaugeSet", Second)
            return np.float64(1.0)

    monkeypatch.setattr(gaugeset, "GaugeSet", First)
    assert ngc([1, 0], [0, 1]) == 0.25
    assert calls == ["first", "second"]


# ---------------------------------------------------------------- root errors

def test_root_mean_squared_error_values():
    assert GaugeSet.root_mean_squared_error([0, 0], [3, 3]) == 3.0
    y, p, w = [1.0, 2.0, 4.0], [1.5, 2.0, 2.0], [1.0, 3.0, 0.5]
    assert GaugeSet.root_mean_squared_error(y, p, sample_weight=w) == pytest.approx(
        mean_squared_error(y, p, sample_weight=w) ** 0.5)
    assert GaugeSet.root_mean_squared_log_error(y_true=y, y_pred=p, sample_weight=w) == pytest.approx(
        mean_squared_log_error(y, p, sample_weight=w) ** 0.5)


@pytest.mark.parametrize("fn,base", [
    (GaugeSet.root_mean_squared_error, mean_squared_error),
    (GaugeSet.root_mean_squared_log_error, mean_squared_log_error),
])
def test_multioutput_roots(fn, base):
    y = np.array([[0.0, 1.0], [2.0, 5.0], [1.0, 0.0]])
    p = np.array([[1.0, 1.0], [2.0, 1.0], [0.0, 3.0]])
    raw = fn(y, p, None, "raw_values")
    np.testing.assert_allclose(raw, base(y, p, multioutput="raw_values") ** 0.5)
    assert raw.shape == (2,)
    averaged = fn(y, p)
    assert averaged == pytest.approx(base(y, p) ** 0.5)
    assert averaged != pytest.approx(raw.mean())


@pytest.mark.parametrize("y_true,y_pred,kwargs,message", [
    ([1.0, 2.0], [1.0], {}, "inconsistent numbers of samples"),
    ([], [], {}, None),
    ([1.0, 2.0], [1.0, 2.0], {"multioutput": "median"}, "multioutput"),
])
@pytest.mark.parametrize("fn", [GaugeSet.root_mean_squared_error, GaugeSet.root_mean_squared_log_error],
                         ids=["rmse", "rmsle"])
def test_root_errors_pass_scikit_learn_errors_through(fn, y_true, y_pred, kwargs, message):
    with pytest.raises(ValueError, match=message):
        fn(y_true, y_pred, **kwargs)


@pytest.mark.parametrize("y_true,y_pred", [
    ([-0.5, 1.0], [1.0, 1.0]),
    ([1.0, 1.0], [1.0, -0.001]),
    ([-2.0, 1.0], [1.0, 1.0]),
])
def test_log_error_refuses_negative_values(y_true, y_pred):
    with pytest.raises(ValueError, match="cannot be used when targets contain"):
        GaugeSet.root_mean_squared_log_error(y_true, y_pred)


def test_functions_are_the_same_objects_everywhere():
    for name in ("root_mean_squared_error", "root_mean_squared_log_error", "gini",
                 "normalized_gini_coefficient"):
        assert getattr(gaugeset.gaugeSet, name) is getattr(GaugeSet, name)
        assert getattr(GaugeSet(), name) is vars(GaugeSet)[name].__func__
    assert GaugeSet.root_mean_squared_error.__defaults__ == (None, "uniform_average")
    assert GaugeSet.root_mean_squared_log_error.__defaults__ == (None, "uniform_average")
    assert GaugeSet.gini.__defaults__ is None
    assert vars(gaugeset.gaugeSet) == {}
    assert GaugeSet.__bases__ == (object,)
