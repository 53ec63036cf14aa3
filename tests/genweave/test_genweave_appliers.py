"""The function appliers TA1 and TA2 and the protocol they share: column scan, constraint
results through the caller's tgraph cache, candidate limits, unique names, descriptions,
NaN/inf clean-up that never touches the caller's array, and the process-pool mode."""
import concurrent.futures
import functools
import multiprocessing
import os
import pathlib
import pickle
import random
import re
import sys

import numpy as np
import pytest
from concurrent.futures.process import BrokenProcessPool

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")

from kestrom_libs.quarvis.transforms import genweave as g

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
from standins.arrays import AstypeSelf  # noqa: E402
from standins.tgraph import TGraph  # noqa: E402
from helpers.fresh import answers_by_key, run_fresh, under_asan  # noqa: E402

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
EMPTY_LINE = "-" * 22 + " empty column tuple would crash np.concatenate " + "-" * 11


def frame(*columns):
    """A 2-D array and its names a, b, c, ... and dtype texts."""
    X = np.column_stack(columns)
    names = [chr(ord("a") + i) for i in range(X.shape[1])]
    return X, names, [str(X.dtype)] * X.shape[1]


def ta1(fun=np.log, constraints=None, **kw):
    return g.TA1(fun, kw.pop("name", "log"), kw.pop("datatypes", ["numeric"]), constraints, **kw)


def ta2(fun=np.subtract, name="diff", c1=None, c2=None, **kw):
    return g.TA2(fun, name, ["numeric"], c1, ["numeric"], c2, **kw)


def named(result, name):
    def predicate(column):
        return result
    predicate.__name__ = name
    return predicate


# ---------------------------------------------------------------- TA1

def test_ta1_chooses_typed_columns_and_names_them():
    X = np.array([[1, 2.0, "x"], [3, 4.0, "y"]], dtype=object)
    t = ta1().fit(X, None, ["a", "b", "c"], ["int64", "float64", "object"])
    assert t.colids_ == [0, 1]
    assert t.col_names == t.col_names_ == ["a", "b", "c"]
    Xf = np.array([[1.0, 2.0, 5.0], [3.0, 4.0, 6.0]])
    out = t.transform(Xf)
    assert out.shape == (2, 5) and np.array_equal(out[:, :3], Xf)
    assert np.allclose(out[:, 3:], np.log(Xf[:, :2]))
    assert t.new_column_names_ == ["log(a)", "log(b)"]
    assert t.new_column_as_json_objects_ == [{"expression": {"op": "log", "params": [{"name": "$a"}]}},
                                             {"expression": {"op": "log", "params": [{"name": "$b"}]}}]
    assert np.allclose(t.transform(Xf, return_new_cols_only=True), np.log(Xf[:, :2]))
    # only the True object itself returns the new columns alone
    assert t.transform(Xf, return_new_cols_only=1).shape == (2, 5)


def test_ta1_log_leaves_out_a_negative_column():
    X, names, dtypes = frame([1.0, 2.0, 3.0], [-1.0, 2.0, 3.0], [4.0, 5.0, 6.0])
    t = ta1(constraints=[g.FC.is_positive]).fit(X, None, names, dtypes)
    assert t.colids_ == [0, 2]
    assert t.transform(X, return_new_cols_only=True).shape == (3, 2)


def test_ta1_dtypes_are_those_of_each_result():
    def fun(col):  # int64 for the first column, float64 for the second
        return np.abs(col).astype(np.int64) if col[0] > 0 else np.abs(col)

    X = np.array([[1.0, -2.5], [3.0, 4.0]])
    t = g.TA1(fun, "abs", ["numeric"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X, return_new_cols_only=True)
    assert t.new_column_dtypes_ == [np.dtype("int64"), np.dtype("float64")]
    assert out.dtype == np.float64 and np.array_equal(out, [[1.0, 2.5], [3.0, 4.0]])
    Xi = np.array([[1, -2], [3, 4]])
    t = g.TA1(np.abs, "abs", ["int"], None).fit(Xi, None, ["a", "b"], ["int64"] * 2)
    assert t.transform(Xi).dtype == np.int64 and t.new_column_dtypes_ == [np.dtype("int64")] * 2


def test_ta1_without_admissible_column_promotes_x():
    X = np.array([[1, 2], [3, 4]])
    t = ta1(datatypes=["float"]).fit(X, None, ["a", "b"], ["int64", "int64"])
    assert t.colids_ == []
    out = t.transform(X)
    assert out.dtype == np.float64 and np.array_equal(out, X) and out is not X
    only = t.transform(X, return_new_cols_only=True)
    assert only.shape == (2, 0) and only.dtype == np.float32
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def test_ta1_single_column_mode(capsys):
    one = np.array([[-1.0], [2.0]])
    t = ta1(constraints=[g.FC.is_positive], apply_all=False).fit(one, None, ["z"], ["object"])
    assert t.colids_ == [0]
    t.transform(one)
    assert t.new_column_names_ == ["log(z)"]
    three = np.ones((2, 3))
    assert t.fit(three, None, ["a", "b", "c"], ["float64"] * 3) is None
    assert t.colids_ == [0]  # kept from the earlier fit
    assert t.transform(three) is None
    out = capsys.readouterr().out.splitlines()
    assert out == ["More columns than 1 provided for apply_all in transform log",
                   " More than admissible number of columns provided for transform with apply_all=False "
                   "for transform log"]
    # 0 is not False: the fit message, but no transform guard
    zero = ta1(apply_all=0)
    assert zero.fit(three, None, ["a", "b", "c"], ["float64"] * 3) is None
    with pytest.raises(AttributeError):
        zero.transform(three)


def test_ta1_transform_checks_its_input():
    X, names, dtypes = frame([1.0, 2.0])
    t = ta1().fit(X, None, names, dtypes)
    with pytest.raises(AssertionError):
        t.transform([[1.0], [2.0]])
    with pytest.raises(AttributeError):
        ta1().transform(X)


def test_ta1_identity_and_defaults():
    t = g.TA1(np.log)
    assert t.name == "log" and t.feat_constraints == []
    assert re.fullmatch("TA1-log_" + UUID, t.uid) and t.long_name == t.uid
    assert list(t.get_params()) == ["fun", "name", "datatypes", "feat_constraints", "tgraph", "apply_all",
                                    "col_names", "col_dtypes", "col_as_json_objects"]
    assert repr(t).startswith("kestrom_libs.quarvis.transforms.genweave.TA1(fun = numpy.log, name = 'log'")


def test_ta1_fit_defaults_from_the_constructor():
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    t = ta1(col_names=names, col_dtypes=dtypes).fit(X, None)
    assert t.col_as_json_objects_ == [{"name": "$a"}, {"name": "$b"}]
    jsons = [{"name": "$A"}, {"name": "$B"}]
    t = ta1(col_names=names, col_dtypes=dtypes, col_as_json_objects=jsons).fit(X, None)
    t.transform(X)
    assert t.col_as_json_objects_ is jsons
    assert t.new_column_as_json_objects_[0]["expression"]["params"][0] is jsons[0]


def test_dtype_entry_that_cannot_be_read(capsys):
    X, names, _ = frame([1.0, 2.0], [3.0, 4.0])
    with pytest.raises(IndexError):
        ta1().fit(X, None, names, ["float64"])
    lines = capsys.readouterr().out.splitlines()
    assert lines == ["2", str(X[:, 1])]
    with pytest.raises(TypeError):
        ta2().fit(X, None, names, None)
    lines = capsys.readouterr().out.splitlines()
    assert lines == [str(names), str(X[:, 0])]
    # the second argument's scan raises without printing
    t = ta2()
    t.datatypes1 = ["float64"]
    with pytest.raises(IndexError):
        t.get_candidates(X, names, ["float64"])
    assert capsys.readouterr().out == ""


def test_datatypes_none_fails_at_the_first_column():
    X, names, dtypes = frame([1.0, 2.0])
    with pytest.raises(TypeError):
        g.TA1(np.log, "log").fit(X, None, names, dtypes)
    with pytest.raises(TypeError):
        g.TA2(np.add, "sum", None, None, ["numeric"], None).fit(X, None, names, dtypes)


def _change_types(what, t, monkeypatch):
    if what == "list changed in place":
        t.datatypes.append("int64")
    elif what == "module function rebound":
        monkeypatch.setattr(g, "resolve_basic_datatypes", lambda datatypes: ["int64"])
    elif what == "TypeShelf method rebound":
        monkeypatch.setattr(g.TypeShelf, "get_basic_types", staticmethod(lambda cat: ["int64"]))
    elif what == "family list rebound":
        monkeypatch.setattr(g.TypeShelf, "NumericDataTypes", staticmethod(lambda: ["int64"]))
    else:
        t.datatypes[0] = "numeric"


@pytest.mark.parametrize("datatypes,what,admitted", [
    (["float64"], "list changed in place", [0, 1, 2]),
    (["float64"], "module function rebound", [0, 2]),
    (["float64"], "TypeShelf method rebound", [0, 2]),
    (["float64"], "a family named in place", [0, 1, 2]),
    (["numeric"], "family list rebound", [0, 2]),
    (("float", "int"), "TypeShelf method rebound", [0, 2])])
def test_scan_resolves_the_datatypes_anew_at_every_column(monkeypatch, datatypes, what, admitted):
    # the constraint on the first column changes what the datatypes resolve to
    X = np.zeros((2, 3))
    t = ta1(datatypes=list(datatypes) if isinstance(datatypes, list) else datatypes)
    calls = []

    def change_once(col):
        if not calls:
            _change_types(what, t, monkeypatch)
        calls.append(1)
        return True
    t.feat_constraints = [change_once]
    desc = t.get_candidates_space_descriptor(X, ["a", "b", "c"], ["float64", "float64", "int64"])
    assert desc.matching_colids_by_arg[0] == admitted


# ---------------------------------------------------------------- constraints and the cache

@pytest.mark.parametrize("result,kept", [
    (False, False), (np.False_, False), (True, True), (np.True_, True), (None, True), (0, True),
    ("", True)])
def test_constraint_results(result, kept):
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    fresh = ta1(constraints=[named(result, "p")]).fit(X, None, names, dtypes)
    assert fresh.colids_ == ([0, 1] if kept else [])
    graph = TGraph(cache={("p", "a"): result})
    cached = ta1(constraints=[named(True, "p")], tgraph=graph).fit(X, None, names, dtypes)
    assert (0 in cached.colids_) is kept


def test_cache_call_pattern_and_early_stop():
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    evaluated = []

    def first(col):
        evaluated.append("first")
        return col[0] > 2  # numpy bool: false for column a

    def second(col):
        evaluated.append("second")
        return True

    graph = TGraph()
    t = ta1(constraints=[first, second], tgraph=graph).fit(X, None, names, dtypes)
    assert t.colids_ == [1]
    assert evaluated == ["first", "first", "second"]  # later scans read the cache
    calls = graph.calls
    assert calls[:5] == [("fcache_contains_key", "first", "a"), ("add_to_fc_cache", "first", "a", np.False_),
                         ("fcache_contains_key", "first", "b"), ("add_to_fc_cache", "first", "b", np.True_),
                         ("fcache_contains_key", "second", "b")]
    assert calls[5] == ("add_to_fc_cache", "second", "b", True)
    assert calls[6:9] == [("fcache_contains_key", "first", "a"), ("does_col_satisfy_fc", "first", "a"),
                          ("fcache_contains_key", "first", "b")]


def test_ta2_shares_one_cache_between_positions():
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0], [5.0, 7.0])
    counted = []

    def p(col):
        counted.append(1)
        return True

    t = ta2(c1=[p], c2=[p], tgraph=TGraph()).fit(X, None, names, dtypes)
    assert len(counted) == 3 and len(t.colid_pairs_) == 6
    counted.clear()
    ta2(c1=[p], c2=[p]).fit(X, None, names, dtypes)
    assert len(counted) > 3  # without a cache every test runs the predicate


def test_errors_of_predicates_and_tgraph_propagate():
    X, names, dtypes = frame([1.0, 2.0])

    def broken(col):
        raise LookupError("p")

    with pytest.raises(LookupError):
        ta1(constraints=[broken]).fit(X, None, names, dtypes)

    class NoCache:
        multiprocessing = False
        max_feature_generate_one_node = None

    with pytest.raises(AttributeError):
        ta1(constraints=[np.all], tgraph=NoCache()).fit(X, None, names, dtypes)


# ---------------------------------------------------------------- candidate limits

@pytest.mark.parametrize("limit,count", [(0, 0), (6, 6), (50, 6), (True, 6), (5.0, 6), (np.int64(2), 6)])
def test_limits_that_keep_or_empty_the_list(limit, count):
    X, names, dtypes = frame(*[[float(i), i + 1.0] for i in range(3)])
    t = ta2(tgraph=TGraph(max_feature_generate_one_node=limit)).fit(X, None, names, dtypes)
    assert len(t.colid_pairs_) == count
    if count == 6:
        assert t.colid_pairs_ == [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]


def test_limit_below_the_count_draws_in_descriptor_order():
    X, names, dtypes = frame(*[[float(i), i + 1.0] for i in range(5)])
    t = ta2(tgraph=TGraph(max_feature_generate_one_node=4))
    random.seed(4)
    t.fit(X, None, names, dtypes)
    desc = t.get_candidates_space_descriptor(X, names, dtypes)
    random.seed(4)
    picks = sorted(random.sample(range(20), 4))
    assert t.colid_pairs_ == [desc.get_candidate(i) for i in picks]
    u = ta1(tgraph=TGraph(max_feature_generate_one_node=2))
    random.seed(4)
    u.fit(X, None, names, dtypes)
    random.seed(4)
    assert u.colids_ == sorted(random.sample(range(5), 2))
    with pytest.raises(ValueError):
        ta1(tgraph=TGraph(max_feature_generate_one_node=-1)).fit(X, None, names, dtypes)


class WrongSize:
    """A descriptor counting one candidate more than the listing has."""
    def __init__(self, size):
        self.size = size

    def get_size(self):
        return self.size + 1


CHECKED_LISTINGS = {
    "TA1": lambda: ta1(),
    "TA2": lambda: ta2(),
    "TB1": lambda: _tb1(["float64"]),  # TB1 reads its datatypes as resolved: no fit here
    "TGen": lambda: _tgen(),
}


@pytest.mark.parametrize("kind", CHECKED_LISTINGS)
def test_listing_is_checked_against_the_descriptor(kind):
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    t = CHECKED_LISTINGS[kind]()
    listed = t.get_candidates(X, names, dtypes)
    desc = t.get_candidates_space_descriptor(X, names, dtypes)
    assert desc.get_size() == len(listed) > 0
    asked = []

    def described(*args):
        asked.append(args)
        return desc
    t.get_candidates_space_descriptor = described
    assert t.get_candidates(X, names, dtypes) == listed
    assert len(asked) == 1 and [a is b for a, b in zip(asked[0], (X, names, dtypes))] == [True] * 3
    t.get_candidates_space_descriptor = lambda *args: WrongSize(len(listed))
    with pytest.raises(AssertionError):
        t.get_candidates(X, names, dtypes)


# Spaces far beyond memory, listed with no limit (one child under a memory cap runs them all):
# each is refused with MemoryError from its count before the listing grows. The TGen spaces
# are beyond any machine's memory; TA2's pairs of 10,000 columns (about 13 GB listed) only
# beyond the cap, so they are not tried under AddressSanitizer, where no cap is set. The last
# two: three positions over 1,100 columns, then two that admit only column 7, so the space is
# empty while the listing's third level would hold 1.3e9 tuples.
UNLISTABLE = {
    "tgen-fit-1100**4": "fit(tgen(4), 1100)",
    "tgen-listing-1100**4": "listing(tgen(4), 1100)",
    "tgen-fit-2000**6": "fit(tgen(6), 2000)",
    "tgen-listing-2000**6": "listing(tgen(6), 2000)",
    "tgen-fit-3000**3": "fit(tgen(3), 3000)",
    "tgen-listing-3000**3": "listing(tgen(3), 3000)",
    "ta2-fit-10000": "fit(ta2(), 10000)",
    "ta2-listing-10000": "listing(ta2(), 10000)",
    "tgen-fit-empty-space": "fit(narrow(), 1100, 7)",
    "tgen-levels-empty-space": "narrow().get_candidates_sub(X, 0, [], names, dtypes)",
}
UNLISTABLE_CAPPED_ONLY = {"ta2-fit-10000", "ta2-listing-10000"}


@pytest.fixture(scope="module")
def unlistable_refused():
    """Every case of UNLISTABLE in one capped child: the error's name and the peak of what
    was allocated meanwhile (MiB), per case."""
    code = """
        import sys, tracemalloc
        import numpy as np
        from kestrom_libs.quarvis.transforms.genweave import TA2, TGen

        def data(width, int_at=None):
            dtypes = ["float64"] * width
            if int_at is not None:
                dtypes[int_at] = "int64"
            return np.zeros((2, width)), ["c%d" % i for i in range(width)], dtypes

        def fit(t, *shape):
            X, names, dtypes = data(*shape)
            return t.fit(X, None, names, dtypes)

        def listing(t, *shape):
            return t.get_candidates(*data(*shape))

        def tgen(k):
            return TGen(lambda *c: c[0], "f", k, [["float64"]] * k, [[]] * k)

        def ta2():
            return TA2(np.add, "sum", ["float64"], [], ["float64"], [])

        def narrow():
            return TGen(lambda *c: c[0], "f", 5, [["float64"]] * 3 + [["int64"]] * 2, [[]] * 5)

        X, names, dtypes = data(1100, 7)
        tracemalloc.start()
        for key, call in zip(sys.argv[1::2], sys.argv[2::2]):
            tracemalloc.reset_peak()
            try:
                eval(call)
                error = "none"
            except Exception as e:
                error = type(e).__name__
            print(key, error, tracemalloc.get_traced_memory()[1] // 2**20, flush=True)
    """
    keys = [k for k in UNLISTABLE if not (under_asan() and k in UNLISTABLE_CAPPED_ONLY)]
    args = [x for k in keys for x in (k, UNLISTABLE[k])]
    return keys, run_fresh(code, *args, timeout=300, memory_cap=3 * 2**30)


@pytest.mark.parametrize("key", UNLISTABLE)
def test_space_that_memory_cannot_hold_is_refused_before_it_is_listed(key, unlistable_refused):
    keys, done = unlistable_refused
    if key not in keys:
        pytest.skip("beyond the memory cap only, which AddressSanitizer runs without")
    error, peak_mib = answers_by_key(done, keys)[key].split()
    assert error == "MemoryError" and int(peak_mib) < 256


# ---------------------------------------------------------------- names

def test_unique_names_against_inputs_and_earlier_outputs():
    X = np.array([[1.0, 2.0, 3.0]])
    t = ta1().fit(X, None, ["a", "log(a)", "a"], ["float64"] * 3)
    random.seed(0)
    t.transform(X)
    first, second, third = t.new_column_names_
    assert first.startswith("log(a)-") and re.fullmatch(r"log\(a\)(-\d)+", first)
    assert second == "log(log(a))"
    assert third.startswith("log(a)-") and third != first
    assert len(set(t.new_column_names_) | {"a", "log(a)"}) == 5


@pytest.mark.parametrize("make,expected", [
    (lambda: ta1(), [["a", "b"], ["log(a)", "a", "b"]]),  # generated names first
    (lambda: ta2(name="f"), [["a", "b"], ["a", "b", "f(a__b)"]]),  # input names first
])
def test_rebound_unique_name_function_gets_the_described_list(monkeypatch, make, expected):
    seen = []

    def unique(proposed, existing):
        seen.append(existing)
        return proposed

    X = np.array([[1.0, 2.0]])
    t = make().fit(X, None, ["a", "b"], ["float64"] * 2)
    monkeypatch.setattr(g.TypeShelf, "get_unique_column_name", staticmethod(unique))
    t.transform(X)
    assert seen == expected and all(type(s) is list for s in seen)


def test_names_that_are_not_text():
    X = np.array([[1.0, 2.0]])
    t = ta1().fit(X, None, [0, None], ["float64"] * 2)
    t.transform(X)
    assert t.new_column_names_ == ["log(0)", "log(None)"]
    bad = g.TA1(np.log, 5, ["numeric"]).fit(X, None, ["a", "b"], ["float64"] * 2)
    with pytest.raises(TypeError):
        bad.transform(X)
    with pytest.raises(AttributeError):
        bad.new_column_names_


# ---------------------------------------------------------------- clean-up and the caller's data

def test_nan_and_inf_become_zero():
    X, names, dtypes = frame([0.0, -1.0, 1.0], [1.0, 0.0, 2.0])
    t = ta1().fit(X, None, names, dtypes)
    assert np.array_equal(t.transform(X, return_new_cols_only=True)[:, 0], [0.0, 0.0, 0.0])
    d = g.TA2(np.true_divide, "divide", ["numeric"], None, ["numeric"], None).fit(X, None, names, dtypes)
    out = d.transform(X, return_new_cols_only=True)
    assert np.isfinite(out).all()
    assert np.array_equal(out[:, 0], [0.0, 0.0, 0.5])


@pytest.mark.parametrize("fun", [lambda c: c, lambda c: c[:], lambda c: c.reshape(-1)])
def test_callers_array_is_never_rewritten(fun):
    X = np.array([[np.nan, 1.0], [np.inf, -np.inf]])
    before = X.copy()
    t = g.TA1(fun, "same", ["numeric"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X, return_new_cols_only=True)
    assert np.array_equal(out, [[0.0, 1.0], [0.0, 0.0]])
    assert np.array_equal(X, before, equal_nan=True)
    pair = g.TA2(lambda a, b: a, "first", ["numeric"], None, ["numeric"], None)
    pair.fit(X, None, ["a", "b"], ["float64"] * 2).transform(X)
    assert np.array_equal(X, before, equal_nan=True)


def test_read_only_input_and_outputs():
    X = np.array([[np.nan, 1.0], [2.0, 3.0]])
    X.setflags(write=False)
    t = g.TA1(lambda c: np.broadcast_to(np.nan, c.shape), "nan", ["numeric"], None)
    out = t.fit(X, None, ["a", "b"], ["float64"] * 2).transform(X, return_new_cols_only=True)
    assert np.array_equal(out, np.zeros((2, 2)))
    ident = g.TA1(lambda c: c, "id", ["numeric"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    assert np.array_equal(ident.transform(X, return_new_cols_only=True), [[0.0, 1.0], [2.0, 3.0]])


def test_result_that_cannot_be_tested_for_nan():
    X, names, dtypes = frame([1.0, 2.0])
    t = g.TA1(lambda c: c.astype(str), "s", ["numeric"], None).fit(X, None, names, dtypes)
    with pytest.raises(TypeError):
        t.transform(X)


# ---------------------------------------------------------------- TA2

def test_ta2_pairs_names_and_result():
    X, names, dtypes = frame([1.0, 2.0], [5.0, 3.0], [7.0, 11.0])
    t = ta2().fit(X, None, names, dtypes)
    assert t.colid_pairs_ == [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]
    out = t.transform(X)
    assert out.shape == (2, 9)
    assert t.new_column_names_ == ["diff(a__b)", "diff(a__c)", "diff(b__a)", "diff(b__c)", "diff(c__a)",
                                   "diff(c__b)"]
    assert np.array_equal(out[:, 3], X[:, 0] - X[:, 1]) and np.array_equal(out[:, 8], X[:, 2] - X[:, 1])
    assert t.new_column_as_json_objects_[2] == {"expression": {"op": "diff",
                                                               "params": [{"name": "$b"}, {"name": "$a"}]}}
    assert np.array_equal(t.transform(X, return_new_cols_only=1), out[:, 3:])
    assert np.array_equal(t.transform(X, return_new_cols_only=np.True_), out[:, 3:])


def test_ta2_listing_with_overlapping_sets():
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0], [5.0, 6.0])
    first = [lambda col: bool(col[0] < 4)]  # S1 = {0, 1}, S2 = {0, 1, 2}
    t = ta2(c1=first).fit(X, None, names, dtypes)
    assert t.colid_pairs_ == [(0, 1), (0, 2), (1, 0), (1, 2)]


def test_ta2_without_pairs(capsys):
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    t = ta2(c1=[lambda c: bool(c[0] == 1.0)], c2=[lambda c: bool(c[0] == 1.0)]).fit(X, None, names, dtypes)
    assert t.colid_pairs_ == []
    assert t.transform(X) is X
    assert t.transform(X, return_new_cols_only=True) == []
    assert capsys.readouterr().out.splitlines() == [EMPTY_LINE, EMPTY_LINE]
    assert t.new_column_names_ == t.new_column_dtypes_ == t.new_column_as_json_objects_ == []


def test_ta2_identity_and_refit():
    t = g.TA2(np.multiply, None, ["numeric"], None, ["float"], None)
    assert t.name == "multiply" and t.uid.startswith("TA2-None_") and t._datatypes_converted is False
    assert t.feat_constraints1 == [] and t.feat_constraints2 == []
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    t.fit(X, None, names, dtypes)
    resolved = t.datatypes1
    assert t.datatypes2 == ["float16", "float32", "float64"]
    assert t.get_params()["datatypes1"] == resolved
    X3, names3, dtypes3 = frame([1.0, 2.0], [3.0, 4.0], [5.0, 6.0])
    t.fit(X3, None, names3, dtypes3)
    assert t.datatypes1 == resolved and len(t.colid_pairs_) == 6
    t.transform(X3)
    assert t.new_column_names_[0] == "multiply(a__b)"


def test_ta2_names_are_used_as_they_are():
    X = np.array([[1.0, 2.0]])
    t = ta2(name="sum", fun=np.add).fit(X, None, ["x__y", "f(z)"], ["float64"] * 2)
    t.transform(X)
    assert t.new_column_names_ == ["sum(x__y__f(z))", "sum(f(z)__x__y)"]


def test_fitted_appliers_pickle_and_keep_working():
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    for t in (ta1().fit(X, None, names, dtypes), ta2().fit(X, None, names, dtypes)):
        again = pickle.loads(pickle.dumps(t))
        assert np.array_equal(again.transform(X), t.transform(X))


def test_namestr():
    t = ta1()
    marker = object()
    assert t.namestr(marker, {"x": marker, "y": object(), "z": marker}) == ["x", "z"]


# ---------------------------------------------------------------- process pool

def test_pool_mode_gives_the_sequential_result():
    rng = np.random.default_rng(0)
    X = np.abs(rng.normal(size=(50, 4))) + 0.1
    X[0, 1] = 0.0
    names = list("abcd")
    dtypes = ["float64"] * 4
    seq = ta1(constraints=[g.FC.is_positive]).fit(X, None, names, dtypes).transform(X)
    pool = ta1(constraints=[g.FC.is_positive], tgraph=TGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    assert np.array_equal(pool.transform(X, n_jobs=2), seq)
    seq2 = ta2(fun=np.true_divide).fit(X, None, names, dtypes).transform(X)
    pool2 = ta2(fun=np.true_divide, tgraph=TGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    assert np.array_equal(pool2.transform(X, n_jobs=2), seq2)
    assert multiprocessing.active_children() == []


def failing(column):
    raise ArithmeticError("worker failed")


def test_pool_worker_failure_is_raised_and_the_pool_is_gone():
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    t = g.TA1(failing, "f", ["numeric"], None, tgraph=TGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    with pytest.raises(ArithmeticError, match="worker failed"):
        t.transform(X, n_jobs=2)
    assert multiprocessing.active_children() == []


class RecordingPool:
    """Runs the map in this process and records how the executor was used."""
    log = []

    def __init__(self, max_workers, initializer=None, initargs=()):
        self.log.append(("init", max_workers, initializer, len(initargs)))
        initializer(*initargs)
        self.initargs = initargs

    def map(self, fn, tasks):
        tasks = list(tasks)
        self.log.append(("map", tasks))
        return (fn(t) for t in tasks)

    def shutdown(self, wait=True, cancel_futures=False):
        self.log.append(("shutdown", wait))


@pytest.mark.parametrize("fun,fails", [(np.negative, False), (failing, True)])
def test_pool_gets_fun_and_x_once_and_is_shut_down(monkeypatch, fun, fails):
    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", RecordingPool)
    RecordingPool.log = []
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0], [5.0, 6.0])
    t = g.TA1(fun, "f", ["numeric"], None, tgraph=TGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    if fails:
        with pytest.raises(ArithmeticError):
            t.transform(X, n_jobs=3)
    else:
        assert np.array_equal(t.transform(X, n_jobs=3, return_new_cols_only=True), -X)
    log = RecordingPool.log
    assert log[0] == ("init", 3, g._pool_worker_start, 2)
    assert log[1] == ("map", [0, 1, 2])  # tasks carry only the candidate
    assert log[2:] == [("shutdown", True)]


def dies(column):
    os._exit(3)


class Unpicklable(np.ndarray):
    def __reduce__(self):
        return (_refuse, ())


def _refuse():
    raise RuntimeError("cannot come back")


def returns_unpicklable(column):
    return (column * 2.0).view(Unpicklable)


@pytest.mark.parametrize("make", [
    lambda fun, tg: g.TA1(fun, "f", ["numeric"], None, tgraph=tg),
    lambda fun, tg: g.TA2(lambda a, b: fun(a), "f", ["numeric"], None, ["numeric"], None, tgraph=tg),
    lambda fun, tg: g.TB1(functools.partial(ColumnFunction, fun), "f", ["numeric"], None, tgraph=tg)],
    ids=["TA1", "TA2", "TB1"])
@pytest.mark.parametrize("fun", [dies, returns_unpicklable])
def test_a_lost_pool_task_raises_and_leaves_no_process(make, fun):
    # a worker that dies, or a result the parent cannot unpickle, loses its task: the call
    # raises instead of waiting for ever, and the pool is gone afterwards
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0], [5.0, 6.0])
    t = make(fun, TGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    with pytest.raises(BrokenProcessPool):
        t.transform(X, n_jobs=2)
    assert multiprocessing.active_children() == []


class ColumnFunction:
    """A transformer object that applies a function to its column."""

    def __init__(self, fun):
        self.fun = fun

    def fit(self, X):
        return self

    def transform(self, X):
        return self.fun(X[:, 0])


@pytest.mark.parametrize("switch", [1, np.True_, "yes", False])
def test_only_true_itself_selects_the_pool(monkeypatch, switch):
    monkeypatch.setattr(concurrent.futures, "ProcessPoolExecutor", RecordingPool)
    RecordingPool.log = []
    X, names, dtypes = frame([1.0, 2.0], [3.0, 4.0])
    ta2(tgraph=TGraph(multiprocessing=switch)).fit(X, None, names, dtypes).transform(X)
    assert RecordingPool.log == []


@pytest.mark.parametrize("x_dtype,fun", [
    ("float64", np.negative), ("int64", np.negative), ("float32", np.negative), ("int64", np.sqrt),
    ("float32", lambda c: c.astype(np.float64)), ("int8", lambda c: c.astype(np.uint8)),
    ("bool", np.logical_not), ("complex128", np.negative)])
@pytest.mark.parametrize("order", ["C", "F"])
def test_joined_output_matches_numpy_concatenation(x_dtype, fun, order):
    X = np.asarray(np.arange(1, 13).reshape(4, 3) % 5, dtype=x_dtype, order=order)
    t = g.TA1(fun, "f", [x_dtype], None).fit(X, None, ["a", "b", "c"], [x_dtype] * 3)
    results = [fun(X[:, i])[:, None] for i in range(3)]
    out = t.transform(X)
    expected = np.concatenate((X, np.concatenate(results, axis=1)), axis=1)
    assert out.dtype == expected.dtype
    assert (out.flags.c_contiguous, out.flags.f_contiguous) == (expected.flags.c_contiguous,
                                                                expected.flags.f_contiguous)
    assert np.array_equal(out, expected)
    only = t.transform(X, return_new_cols_only=True)
    assert only.dtype == expected.dtype or only.dtype == np.concatenate(results, axis=1).dtype
    assert np.array_equal(only, np.concatenate(results, axis=1))


@pytest.mark.parametrize("switch_at", [None, 0, 63, 64, 100, 149])
@pytest.mark.parametrize("new_only", [True, False])
def test_many_columns_with_a_dtype_change_part_way(switch_at, new_only):
    # results are placed a batch at a time while they share one dtype; a result of another
    # dtype turns the rest into the plain join, with numpy's promotion
    rng = np.random.default_rng(1)
    X = rng.normal(size=(300, 150))
    X[5, 7] = np.nan

    def fun(col):
        out = col * 2.0
        if switch_at is not None and col is not None and np.array_equal(col, X[:, switch_at], equal_nan=True):
            return out.astype(np.float32)
        return out

    names = [f"c{i}" for i in range(150)]
    t = g.TA1(fun, "twice", ["numeric"], None).fit(X, None, names, ["float64"] * 150)
    out = t.transform(X, return_new_cols_only=new_only)
    results = [np.nan_to_num(fun(X[:, i]), nan=0.0)[:, None] for i in range(150)]
    joined = np.concatenate(results, axis=1)
    expected = joined if new_only else np.concatenate((X, joined), axis=1)
    assert out.dtype == expected.dtype and np.array_equal(out, expected, equal_nan=True)
    if switch_at is not None:
        assert t.new_column_dtypes_[switch_at] == np.float32
        assert t.new_column_dtypes_.count(np.dtype("float64")) == 149


def _writes_into_its_column(*cols):
    np.add(cols[0], 10.0, out=cols[0])
    return cols[0] * 1.0


@pytest.mark.parametrize("make", [
    lambda fun: g.TA1(fun, "f", ["numeric"], None),
    lambda fun: g.TA2(fun, "f", ["numeric"], None, ["numeric"], None)], ids=["TA1", "TA2"])
def test_x_part_is_taken_after_every_candidate(make):
    # the columns handed to the function are views of X: a function that writes into them
    # changes X, and the join (made after all candidates) shows X as it is then
    X = np.arange(1.0, 7.0).reshape(2, 3)
    out = make(_writes_into_its_column).fit(X, None, ["a", "b", "c"], ["float64"] * 3).transform(X)
    assert np.array_equal(out[:, :3], X)
    assert not np.array_equal(X, np.arange(1.0, 7.0).reshape(2, 3))


@pytest.mark.parametrize("make", [
    lambda fun: g.TA1(fun, "f", ["numeric"], None),
    lambda fun: g.TA2(lambda a, b: fun(a), "f", ["numeric"], None, ["numeric"], None)], ids=["TA1", "TA2"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_a_reused_result_buffer_joins_as_numpy_would(make, order):
    # every candidate returns the same buffer: numpy's join of the results sees its last
    # contents in every column
    X = np.asarray(np.arange(1.0, 61.0).reshape(20, 3), order=order)
    buf = np.empty(20)

    def fun(c):
        buf[:] = c * 2.0
        return buf

    t = make(fun).fit(X, None, ["a", "b", "c"], ["float64"] * 3)
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape[1] == len(t.new_column_names_) >= 3
    assert len({tuple(col) for col in out.T}) == 1
    assert np.array_equal(out[:, 0], buf)


@pytest.mark.parametrize("make", [
    lambda: g.TA1(np.sqrt, "sqrt", ["numeric"], None),
    lambda: g.TA2(np.true_divide, "div", ["numeric"], None, ["numeric"], None)], ids=["TA1", "TA2"])
def test_x_part_is_numpys_own_copy(make):
    X = np.arange(1, 7, dtype=np.int64).reshape(2, 3).view(AstypeSelf)
    t = make().fit(X, None, ["a", "b", "c"], ["int64"] * 3)
    out = t.transform(X)
    base = np.asarray(X)
    results = [t.exec_tr(k, base) for k in range(len(t.new_column_names_))]
    expected = np.concatenate((X, np.concatenate(results, axis=1)), axis=1)
    assert type(out) is type(expected) and out.dtype == expected.dtype == np.float64
    assert np.array_equal(out, expected)


def _tgen():
    return g.TGen(np.subtract, "diff", 2, [["numeric"], ["numeric"]], [[], []])


def _tb1(datatypes=("numeric",)):
    from sklearn.preprocessing import StandardScaler
    return g.TB1(StandardScaler, "std", list(datatypes), [])


def _tam():
    from sklearn.decomposition import PCA
    return g.TAM(PCA(n_components=2), "pca")


@pytest.mark.parametrize("make", [
    lambda: g.TA1(np.square, "square", ["numeric"], None),
    lambda: g.TA2(np.add, "sum", ["numeric"], None, ["numeric"], None),
    _tgen, _tb1, _tam], ids=["TA1", "TA2", "TGen", "TB1", "TAM"])
@pytest.mark.parametrize("order", ["C", "F", "C-strided", "F-strided"])
@pytest.mark.parametrize("rows", [1, 5, 700])
@pytest.mark.parametrize("width", [4, 1])
def test_join_layout_values_and_x_unchanged(make, order, rows, width):
    # one block in the layout of numpy's join of X with the join of the new columns (C order
    # after several one-column results, whatever X's order), the values of that join, and X
    # as it was
    t = make()
    if isinstance(t, g.TAM) and (rows < 2 or width < 2):
        pytest.skip("PCA needs two rows and two columns")
    if isinstance(t, g.TA2) and width < 2:
        pytest.skip("TA2 without a pair returns X itself")
    rng = np.random.default_rng(rows)
    if order.endswith("strided"):
        base = np.asarray(rng.uniform(1.0, 2.0, size=(2 * rows, 2 * width)), order=order[0])
        X = base[::2, ::2] if order[0] == "C" else base[:, 1::2]
    else:
        X = np.asarray(rng.uniform(1.0, 2.0, size=(rows, width)), order=order)
    before = X.copy()
    names = ["a", "b", "c", "d"][:width]
    t.fit(X, None, names, ["float64"] * width)
    new = t.transform(X, return_new_cols_only=True)
    out = t.transform(X)
    assert np.array_equal(X, before)
    # no candidate (two-column appliers on one column): the empty float32 block is the part
    parts = [new[:, [k]] for k in range(new.shape[1])] if not isinstance(t, g.TAM) and new.shape[1] else [new]
    inner = np.concatenate(parts, axis=1) if not isinstance(t, g.TAM) else new
    nested = np.concatenate((X, inner), axis=1)
    assert (out.flags.c_contiguous, out.flags.f_contiguous, out.strides) == (
        nested.flags.c_contiguous, nested.flags.f_contiguous, nested.strides)
    assert (new.flags.c_contiguous, new.flags.f_contiguous, new.strides) == (
        inner.flags.c_contiguous, inner.flags.f_contiguous, inner.strides)
    assert out.dtype == np.concatenate((X, new), axis=1).dtype
    assert np.array_equal(out, np.concatenate((X, new), axis=1))


@pytest.mark.parametrize("build,X,expected", [
    (lambda: g.TA1(np.log, "log", ["numeric"]).fit(np.ones((3, 0)), None), np.ones((3, 0)), np.ones((3, 0))),
    (lambda: g.TA2(np.add, "sum", ["float"], None, ["float"], None).fit(np.ones((2, 2)), None, None, ["int64"] * 2),
     np.ones((2, 2)), np.ones((2, 2)))], ids=["TA1", "TA2"])
def test_no_candidate_without_column_names(build, X, expected):
    # names are read only at the candidates' positions
    t = build()
    out = t.transform(X)
    assert out.shape == expected.shape and out.dtype == expected.dtype and np.array_equal(out, expected)
    assert (t.new_column_names_, t.new_column_dtypes_, t.new_column_as_json_objects_) == ([], [], [])


@pytest.mark.parametrize("make", [
    lambda fun: g.TA1(fun, "f", ["numeric"], None),
    lambda fun: g.TA2(lambda a, b: fun(a), "f", ["numeric"], None, ["numeric"], None),
    lambda fun: g.TGen(fun, "f", 1, [["numeric"]], [[]])], ids=["TA1", "TA2", "TGen"])
@pytest.mark.parametrize("new_only", [True, False])
def test_result_dtype_is_numpys_promotion_in_native_byte_order(make, new_only):
    X = np.arange(1.0, 7.0).reshape(3, 2)
    t = make(lambda c: (c * 2.0).astype(">f8")).fit(X, None, ["a", "b"], ["float64"] * 2)
    out = t.transform(X, return_new_cols_only=new_only)
    assert out.dtype == np.dtype("<f8") and out.dtype.isnative
    assert np.array_equal(out[:, -2:], X * 2.0) if not isinstance(t, g.TA2) else out.shape[1] == 2 + 2 * (not new_only)
    assert all(d == np.dtype(">f8") for d in t.new_column_dtypes_)


def test_complex_results_are_cleaned():
    X = np.array([[1.0, 2.0], [3.0, 4.0]])

    def fun(c):
        out = c.astype(complex)
        out[0] = complex(np.nan, 1.0)
        out[1] = complex(1.0, np.inf)
        return out

    out = g.TA1(fun, "f", ["numeric"], None).fit(X, None, ["a", "b"], ["float64"] * 2).transform(X)
    assert out.dtype == np.complex128 and np.array_equal(out[:, 2:], np.zeros((2, 2)))


@pytest.mark.parametrize("make,x_dtype", [
    (lambda: g.TA1(np.log, "log", ["numeric"], None), "float64"),
    (lambda: g.TA1(np.sqrt, "sqrt", ["numeric"], None), "int64"),
    (lambda: g.TA1(np.negative, "neg", ["numeric"], None), "int64"),
    (lambda: g.TA1(np.log, "log", ["numeric"], None), "float32"),
    (lambda: g.TA2(np.true_divide, "div", ["numeric"], None, ["numeric"], None), "float64"),
    (lambda: g.TA2(np.subtract, "diff", ["numeric"], None, ["numeric"], None), "int8"),
    (lambda: g.TA2(np.true_divide, "div", ["numeric"], None, ["numeric"], None), "float32")])
@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("new_only", [True, False])
def test_ufunc_results_equal_the_per_candidate_route(make, x_dtype, order, new_only):
    # a numpy ufunc may write its column straight into the result; values (NaN/inf cleaned),
    # dtypes and layout are those of exec_tr's route
    X = np.asarray([[0.0, 2.0, -1.0], [4.0, 0.0, 9.0], [1.0, 3.0, 0.5], [2.0, -3.0, 7.0]], order=order).astype(
        x_dtype, order=order)
    t = make().fit(X, None, ["a", "b", "c"], [x_dtype] * 3)
    with np.errstate(all="ignore"):
        out = t.transform(X, return_new_cols_only=new_only)
        results = [t.exec_tr(k, X) for k in (t.colids_ if isinstance(t, g.TA1) else range(len(t.colid_pairs_)))]
    joined = np.concatenate(results, axis=1)
    expected = joined if new_only else np.concatenate((X, joined), axis=1)
    assert out.dtype == expected.dtype and np.array_equal(out, expected)
    assert t.new_column_dtypes_ == [r.dtype for r in results]
    assert (out.flags.c_contiguous, out.flags.f_contiguous, out.strides) == (
        expected.flags.c_contiguous, expected.flags.f_contiguous, expected.strides)


def test_ufunc_route_keeps_numpys_floating_point_rules():
    X = np.asfortranarray([[0.0, 1.0], [-1.0, 2.0]])
    t = g.TA1(np.log, "log", ["numeric"], None).fit(X, None, ["a", "b"], ["float64"] * 2)
    with pytest.warns(RuntimeWarning):
        out = t.transform(X, return_new_cols_only=True)
    assert np.array_equal(out, [[0.0, 0.0], [0.0, np.log(2.0)]])
    with np.errstate(divide="raise", invalid="raise"), pytest.raises(FloatingPointError):
        t.transform(X)


def test_a_rebound_exec_tr_is_called_for_every_candidate():
    X = np.asfortranarray(np.arange(1.0, 7.0).reshape(2, 3))
    calls = []

    class Counting(g.TA1):
        def exec_tr(self, colid, df_):
            calls.append(colid)
            return super().exec_tr(colid, df_)

    out = Counting(np.sqrt, "sqrt", ["numeric"], None).fit(X, None, ["a", "b", "c"], ["float64"] * 3).transform(X)
    assert calls == [0, 1, 2] and np.array_equal(out[:, 3:], np.sqrt(X))


@pytest.mark.parametrize("make", [
    lambda fun: g.TA1(fun, "f", ["numeric"], None),
    lambda fun: g.TA2(lambda a, b: fun(a), "f", ["numeric"], None, ["numeric"], None),
    lambda fun: g.TGen(fun, "f", 1, [["numeric"]], [[]]),
    lambda fun: g.TB1(functools.partial(ColumnFunction, fun), "f", ["numeric"], None)],
    ids=["TA1", "TA2", "TGen", "TB1"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_results_nobody_holds_do_not_pile_up(make, order):
    # a fresh result goes into the block with a few neighbours (a row tile: the join of many
    # one-column results is C-ordered) and is freed: earlier results do not stay alive while
    # later run. Liveness is counted by the results' own finaliser: a weak reference would
    # make a result reachable, which the join must then keep to the end.
    X = np.asarray(np.arange(1.0, 1401.0).reshape(20, 70), order=order)
    alive, made, most_alive = set(), [0], [0]

    class Counted(np.ndarray):
        def __del__(self):
            alive.discard(getattr(self, "tag", None))

    Counted.__name__ = "ndarray"  # TGen and TB1 take a result by its class name

    def fun(col):
        most_alive[0] = max(most_alive[0], len(alive))
        out = (col * 3.0).view(Counted)
        out.tag = made[0]
        alive.add(made[0])
        made[0] += 1
        return out

    t = make(fun).fit(X, None, [f"c{i}" for i in range(70)], ["float64"] * 70)
    out = t.transform(X)[:, 70:]
    assert made[0] == out.shape[1] >= 70
    assert most_alive[0] <= 64
    first = [k for k in range(70)] if not isinstance(t, g.TA2) else [0]
    assert np.array_equal(out[:, :len(first)], X[:, first] * 3.0)
