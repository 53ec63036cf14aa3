"""TNoOp (generates nothing) and Tproxy (stands in for a fitted applier)."""
import re

import numpy as np
import pytest

from kestrom_libs.quarvis.transforms import genweave as g

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


def test_tnoop_name_falls_back_to_fun_but_uid_keeps_none():
    step = g.TNoOp(np.log, None, ["numeric"], None)
    assert step.name == "log" and step.fun is None
    assert re.fullmatch("TNoOp-None_" + UUID, step.uid) and step.long_name is step.uid
    assert step.get_params() == {"fun": None, "name": "log", "datatypes": ["numeric"],
                                 "feat_constraints": [], "tgraph": None}


def test_tnoop_named():
    graph = object()
    a = g.TNoOp(None, "log", ["int"], [len], tgraph=graph)
    b = g.TNoOp(None, "log", ["int"], None)
    assert re.fullmatch("TNoOp-log_" + UUID, a.uid) and a.uid != b.uid
    assert a.tgraph is graph and a.feat_constraints == [len]
    c = g.TNoOp(None, "log", ["int"], None)
    assert b.feat_constraints == [] and b.feat_constraints is not c.feat_constraints
    assert repr(b) == ("kestrom_libs.quarvis.transforms.genweave.TNoOp(fun = None, name = 'log', "
                       "datatypes = ['int'], feat_constraints = [], tgraph = None)")


def test_tnoop_without_name_needs_a_named_fun():
    with pytest.raises(AttributeError):
        g.TNoOp(object(), None, [], None)


@pytest.mark.parametrize("data", [None, [1, 2], np.zeros((2, 2))])
def test_tnoop_transform_returns_input_itself(data):
    step = g.TNoOp(None, "n", [], None)
    assert step.transform(data, n_jobs=4) is data


def test_tnoop_fit():
    step = g.TNoOp(None, "n", [], None)
    assert step.fit(np.zeros((1, 1)), None) is step and step.colids_ == []
    with pytest.raises(TypeError):
        step.fit(np.zeros((1, 1)))


class Applier:
    """A fitted applier: appends a doubled copy of its input's columns."""

    def __init__(self):
        self.long_name, self.name, self.calls = "TA1-log_x", "log", []

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        self.calls.append((n_jobs, return_new_cols_only))
        self.new_column_names_ = ["log(a)"]
        self.new_column_dtypes_ = ["float64"]
        self.new_column_as_json_objects_ = [{"name": "log"}]
        return np.hstack([X, X * 2])


def test_tproxy_delegates_and_shares_attributes():
    inner = Applier()
    proxy = g.Tproxy(inner)
    assert (proxy.long_name, proxy.uid, proxy.name) == ("TA1-log_x", "TA1-log_x", "log")
    X = np.ones((2, 1))
    out = proxy.transform(X, n_jobs=4)
    assert out.tolist() == [[1.0, 2.0], [1.0, 2.0]]
    assert inner.calls == [(1, False)]     # n_jobs is not passed on
    assert proxy.new_column_names_ is inner.new_column_names_
    assert proxy.new_column_dtypes_ is inner.new_column_dtypes_
    assert proxy.new_column_as_json_objects_ is inner.new_column_as_json_objects_
    assert proxy.get_params() == {"trobj": inner}


def test_tproxy_fit_touches_nothing():
    inner = Applier()
    proxy = g.Tproxy(inner)
    before = dict(vars(proxy)), dict(vars(inner))
    assert proxy.fit(np.zeros((3, 3)), [1, 2, 3], ["a"], ["int64"]) is proxy
    assert (dict(vars(proxy)), dict(vars(inner))) == before
    with pytest.raises(TypeError):
        proxy.fit(None, None, None, None, None)


def test_tproxy_names_read_once():
    inner = Applier()
    proxy = g.Tproxy(inner)
    inner.long_name, inner.name = "changed", "changed"
    assert (proxy.long_name, proxy.uid, proxy.name) == ("TA1-log_x", "TA1-log_x", "log")


def test_tproxy_failures():
    class NoName:
        long_name = "L"
    with pytest.raises(AttributeError):
        g.Tproxy(NoName())

    class Partial(Applier):
        def transform(self, X, n_jobs=1, return_new_cols_only=False):
            self.new_column_names_ = ["n"]
            return X
    inner = Partial()
    proxy = g.Tproxy(inner)
    with pytest.raises(AttributeError):
        proxy.transform(np.ones((1, 1)))
    assert proxy.new_column_names_ == ["n"] and not hasattr(proxy, "new_column_dtypes_")
