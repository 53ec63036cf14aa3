"""Module-level names that the functions reach through the module namespace at call time."""
import numpy as np

from kestrom_libs.utils import arraykit as ak


def obj(*values):
    return np.array(list(values) + [0], dtype=object)[:-1]


def test_numpy_isin_calls_a_rebound_indicator_mask(monkeypatch):
    seen = []

    def fake(reference_set, l):
        seen.append(set(reference_set))
        return np.ones(len(l), dtype=bool)

    monkeypatch.setattr(ak, "indicator_mask", fake)
    assert ak.numpy_isin(obj("a", "b"), ["zz"]).tolist() == [True, True]
    assert ak.numpy_isin(obj("a", None), ["zz", None]).tolist() == [True, True]
    assert seen == [{"zz"}, {"zz"}]


def test_missing_indicator_calls_a_rebound_numpy_isin(monkeypatch):
    calls = []

    def fake(X, values_reference_list, debug=False):
        calls.append(list(values_reference_list))
        return np.array([values_reference_list[0] == "?"] * len(X))

    monkeypatch.setattr(ak, "numpy_isin", fake)
    cum, masks, found = ak.numpy_compute_missing_indicator(obj("a", "b"), ["?", "-"])
    assert calls == [["?"], ["-"]] and found == ["?"] and cum.tolist() == [True, True]


def test_isintstr_and_floatstr2float_call_the_rebound_scalar_tests(monkeypatch, capsys):
    monkeypatch.setattr(ak, "isint", lambda value: value == "yes")
    assert ak.numpy_isintstr(obj("no", "1")) is True
    assert ak.numpy_isintstr(obj("no", "yes")) is False
    monkeypatch.setattr(ak, "isfloat", lambda value: value != "2")
    # "2" is refused by the rebound test: float() still converts it, nothing printed;
    # fixed-width text still gives NaN for markers
    out = ak.numpy_floatstr2float(np.array(["2", "?", "1.5"]), ["?"])
    assert np.array_equal(out, [2.0, np.nan, 1.5], equal_nan=True)
    assert capsys.readouterr().out == ""


def test_get_unique_values_calls_a_replaced_np_unique(monkeypatch):
    calls = []

    class NumpyStandIn:
        def __getattr__(self, name):
            return getattr(np, name)

        def unique(self, *args):
            calls.append(args[1:])
            return np.unique(*args)

    monkeypatch.setattr(ak, "np", NumpyStandIn())
    assert ak.get_unique_values(obj("b", "a", "b")).tolist() == ["a", "b"]
    assert calls == [(False, False, False)]
