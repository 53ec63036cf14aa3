"""TransformBase: the name table, its lookups at call time, and the fixed name lists.

The appliers and featbench are replaced by recording stand-ins here, so these tests pin down
exactly what the registry hands to each constructor; the end-to-end road runs elsewhere.
"""
import sys
import types

import numpy as np
import pytest

from kestrom_libs.quarvis.transforms import genweave
from kestrom_libs.quarvis.transforms import elemcalc
from kestrom_libs.utils import colprobe as FC

FEATBENCH = "kestrom_libs.quarvis.transforms.featbench"
FEATBENCH_NAMES = ["Frequency", "Pair", "GroupByMean", "GroupByStd", "GroupByMedian",
                   "GroupByMax", "GroupByMin", "NXOR", "ClusterDBSCAN", "IsolationForestAnomaly"]
TB = genweave.TransformBase


class Recorded:
    """Stands in for an applier class: keeps what its constructor received."""

    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs


@pytest.fixture
def fake_featbench(monkeypatch):
    mod = types.ModuleType(FEATBENCH)
    for n in FEATBENCH_NAMES:
        setattr(mod, n, type(n, (), {}))
    monkeypatch.setitem(sys.modules, FEATBENCH, mod)
    return mod


@pytest.fixture
def appliers(monkeypatch, fake_featbench):
    made = {}
    for n in ["TA1", "TA2", "TB1", "TGen", "TAM"]:
        made[n] = type(n, (Recorded,), {})
        monkeypatch.setattr(genweave, n, made[n], raising=False)
    return made


NC, LT80 = FC.is_not_categorical, FC.is_lt80pc_unique_int


def expected_rows(fb):
    """(name, applier, transform object or its type, positional arguments after name)."""
    unary = [("sqrt", np.sqrt, [FC.is_non_negative, NC]), ("log", np.log, [FC.is_positive, NC]),
             ("exp", np.exp, [NC]), ("round", np.rint, [NC]), ("square", np.square, [NC]),
             ("cube", elemcalc.cube, [NC]), ("cbrt", np.cbrt, [NC]), ("abs", np.absolute, [NC]),
             ("sigmoid", elemcalc.sigmoid, [NC])]
    rows = [(n, "TA1", f, (["numeric"], fc)) for n, f, fc in unary]
    rows += [(n, "TA1", getattr(np, n), (["float"], [NC])) for n in ["tanh", "sin", "cos", "tan"]]
    rows += [(n, "TA2", f, (["numeric"], [NC], ["numeric"], [NC])) for n, f in
             [("product", np.multiply), ("sum", np.add), ("diff", np.subtract), ("min", np.fmin),
              ("max", np.fmax), ("divide", np.true_divide)]]
    rows += [("freq", "TB1", fb.Frequency, (["int"], [LT80])),
             ("onehot", "TB1", genweave.OneHotEncoder, (["int"], [FC.is_categorical, FC.is_positive])),
             ("stdscaler", "TB1", genweave.StandardScaler, (["numeric"], [NC])),
             ("minmaxscaler", "TB1", genweave.MinMaxScaler, (["numeric"], [NC])),
             ("dtextr", "TA1", elemcalc.date_extract, (["int64"], [FC.is_epoch])),
             ("pair", "TGen", elemcalc.hash_pair, (2, [["int"], ["int"]], [[LT80], [LT80]]))]
    rows += [(n.lower(), "TGen", getattr(fb, n), (2, [["int"], ["numeric"]], [[LT80], [NC]]))
             for n in ["GroupByMean", "GroupByStd", "GroupByMin", "GroupByMax", "GroupByMedian"]]
    rows += [("nxor", "TGen", fb.NXOR, (2, [["numeric"], ["numeric"]], [[NC], [NC]])),
             ("clusterdbscan", "TAM", fb.ClusterDBSCAN, ()),
             ("isoforestanomaly", "TAM", fb.IsolationForestAnomaly, ()),
             ("speed", "TGen", elemcalc.speed,
              (3, [["numeric"], ["int64"], ["int64"]], [[FC.is_distance], [FC.is_epoch], [FC.is_epoch]]))]
    latlong = [[FC.is_latitude], [FC.is_longitude], [FC.is_latitude], [FC.is_longitude]]
    rows += [(n, "TGen", getattr(elemcalc, n), (4, [["float"]] * 4, latlong)) for n in ["distance", "m_distance"]]
    return rows


def test_every_function_and_class_row(appliers, fake_featbench):
    rows = expected_rows(fake_featbench)
    for name, kind, fun, rest in rows:
        tgraph = object()
        a = TB.GetTransformObj(name, tgraph, False)
        assert type(a) is appliers[kind], name
        assert a.args[0] is fun, name
        assert a.args[1] == name and type(a.args[1]) is str
        assert list(a.args[2:]) == list(rest), name
        assert a.kwargs == {"tgraph": tgraph, "apply_all": False}
        assert list(a.kwargs) == ["tgraph", "apply_all"]


@pytest.mark.parametrize("name, cls, params", [
    ("pca", "PCA", {}), ("ica", "FastICA", {}), ("nystroem", "Nystroem", {"n_components": 10}),
    ("featureagglomeration", "FeatureAgglomeration", {}),
])
def test_new_instances_for_whole_matrix_rows(appliers, name, cls, params):
    a, b = TB.GetTransformObj(name), TB.GetTransformObj(name)
    assert type(a) is appliers["TAM"] and a.args[1] == name
    assert type(a.args[0]) is getattr(genweave, cls)
    assert a.args[0] is not b.args[0]
    for k, v in params.items():
        assert a.args[0].get_params()[k] == v
    assert a.kwargs == {"tgraph": None, "apply_all": True}


def test_binning_holds_a_new_discretizer(appliers):
    a = TB.GetTransformObj("binning")
    kb = a.args[0]
    assert type(a) is appliers["TGen"] and type(kb) is genweave.KBinsDiscretizer
    assert (kb.n_bins, kb.encode, kb.strategy) == (10, "ordinal", "uniform")
    assert a.args[2:] == (1, [["numeric"]], [[NC]])
    assert TB.GetTransformObj("binning").args[0] is not kb


def test_lists_are_new_per_call_and_per_argument(appliers):
    a, b = TB.GetTransformObj("sum"), TB.GetTransformObj("sum")
    assert a.args[2] is not a.args[4] and a.args[3] is not a.args[5]
    assert a.args[2] is not b.args[2]
    g = TB.GetTransformObj("distance")
    assert len({id(x) for x in g.args[3]}) == 4


class EqualsLog:
    def __eq__(self, other):
        return other == "log"

    __hash__ = None


class Text(str):
    pass


@pytest.mark.parametrize("tr_name, expected", [
    ("Log", None), (" log", None), ("log ", None), ("", None), ("nope", None), (3, None), (None, None),
    ("\ud800", None), (Text("log"), "log"), (EqualsLog(), "log"), (np.str_("sqrt"), "sqrt"),
])
def test_name_matching_is_the_interpreters_equality(appliers, tr_name, expected):
    a = TB.GetTransformObj(tr_name)
    assert (a.args[1] if a is not None else None) == expected


def test_failing_equality_propagates(appliers):
    with pytest.raises(ValueError):
        TB.GetTransformObj(np.array(["log", "sqrt"]))


def test_module_globals_are_read_at_call_time(appliers, monkeypatch):
    monkeypatch.setattr(genweave, "np", types.SimpleNamespace(sqrt="mine"))
    assert TB.GetTransformObj("sqrt").args[0] == "mine"
    monkeypatch.delattr(genweave, "TA2")
    with pytest.raises(NameError):
        TB.GetTransformObj("sum")


@pytest.mark.parametrize("name", ["sqrt", "not-a-name"])
def test_featbench_import_failure_reaches_every_name(appliers, monkeypatch, name):
    monkeypatch.setitem(sys.modules, FEATBENCH, None)
    with pytest.raises(ImportError):
        TB.GetTransformObj(name)


def test_featbench_missing_name_is_an_import_error(appliers, fake_featbench, monkeypatch):
    monkeypatch.delattr(fake_featbench, "Pair")
    with pytest.raises(ImportError, match="Pair"):
        TB.GetTransformObj("sqrt")


FULL = ["sqrt", "log", "round", "square", "cbrt", "sin", "cos", "tan", "abs", "sigmoid", "freq",
        "product", "max", "diff", "sum", "divide", "stdscaler", "minmaxscaler", "pca", "groupbymean",
        "groupbystd", "groupbymin", "groupbymax", "groupbymedian", "nxor", "cube", "nystroem",
        "featureagglomeration", "binning", "clusterdbscan", "isoforestanomaly"]
UNARY = ["sqrt", "log", "round", "square", "cbrt", "tanh", "sin", "cos", "tan", "abs", "sigmoid",
         "freq", "dtextr"]
BINARY = ["product", "min", "max", "diff", "sum", "divide", "groupbystd", "groupbymean", "groupbymin",
          "groupbymax", "groupbymedian"]


@pytest.mark.parametrize("method, expected", [
    (TB.GetAllTransformNames, FULL), (TB.GetAllUnaryTransformNames, UNARY),
    (TB.GetAllBinaryTransformNames, BINARY),
])
def test_fixed_lists_are_new_each_call(method, expected):
    got = method()
    assert got == expected
    got.append("x")
    assert method() == expected


def test_every_listed_name_has_a_row(appliers):
    for name in set(FULL + UNARY + BINARY) | {"exp", "onehot", "pair", "ica", "speed", "distance", "m_distance"}:
        assert TB.GetTransformObj(name) is not None, name


@pytest.mark.parametrize("names, expected", [
    ([], set()), (["sqrt", "sqrt", "log"], {"sqrt", "log"}), (["tanh", "min", "exp", "sqrt"], {"sqrt"}),
    (["a", "b"], set()), ("sqrt", set()), ([1, None, "pca"], {"pca"}), (("max", "max"), {"max"}),
])
def test_validated_names(names, expected):
    before = list(names) if not isinstance(names, str) else names
    got = TB.ValidatedTransformNames(names)
    assert type(got) is list and len(got) == len(expected) and set(got) == expected
    assert (list(names) if not isinstance(names, str) else names) == before


@pytest.mark.parametrize("bad", [None, 3, [["sqrt"]]])
def test_validated_names_type_errors(bad):
    with pytest.raises(TypeError):
        TB.ValidatedTransformNames(bad)


def test_validated_names_read_the_full_list_through_the_module(monkeypatch):
    class Other:
        @staticmethod
        def GetAllTransformNames():
            return ["mine"]

    monkeypatch.setattr(genweave, "TransformBase", Other)
    assert TB.ValidatedTransformNames(["mine", "sqrt"]) == ["mine"]
