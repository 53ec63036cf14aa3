"""The appliers' join against numpy's nested join np.concatenate((X, np.concatenate(results, 1)), 1)
on inputs that broke it: mixed result dtypes (numpy's promotion is not associative), arrays
that lie about their dtype, X or results changed in place while the candidates run, results
reachable through weak references, and generalized ufuncs."""
import weakref

import numpy as np
import pytest

from kestrom_libs.quarvis.transforms import genweave as g

ROWS = 4
WIDTH = 5
NAMES = [f"c{i}" for i in range(WIDTH)]

# values that tell the casts apart: integers past 2**53, extremes of every width, fractions
VALUES = {
    "bool": [True, False, True, True],
    "uint8": [255, 0, 7, 1],
    "int8": [-128, 127, 3, -1],
    "uint16": [65535, 1, 2, 300],
    "int16": [-32768, 32767, 5, -2],
    "int32": [2**31 - 1, -(2**31), 16777217, 7],
    "int64": [2**53 + 1, -(2**62) - 1, 3, 2**63 - 1],
    "uint64": [2**64 - 1, 2**53 + 1, 0, 5],
    "float16": [0.1, 2.5, -1.0, 65504.0],
    "float32": [0.1, 1e38, -3.5, 16777217.0],
    "float64": [0.1, 1e300, -2.5, 2.0**53 + 2],
    "longdouble": [np.longdouble(1) + np.finfo(np.longdouble).eps, -0.5, 3.0, np.longdouble(2**64) + 1],
    "complex64": [1 + 2j, -0.5j, 3.0, 0.1],
    "complex128": [1e300 + 1j, -0.5j, 3.0, 0.1],
    ">f8": [0.1, -2.5, 1e-300, 7.0],
    ">i8": [2**53 + 1, -3, 4, 5],
}


def column(dtype):
    return np.array(VALUES[dtype], dtype=np.dtype(dtype))


def schedule(dtypes):
    """A function whose k-th call returns a fresh column of dtypes[k] (the last dtype from
    then on), whatever it is given; `restart` starts the sequence again."""
    calls = [0]

    def fun(*cols):
        d = dtypes[min(calls[0], len(dtypes) - 1)]
        calls[0] += 1
        return column(d)

    fun.restart = lambda: calls.__setitem__(0, 0)
    return fun


class ColumnObject:
    """A transformer for TB1 that hands its column to a function."""

    def __init__(self, fun):
        self.fun = fun

    def fit(self, X):
        return self

    def transform(self, X):
        return self.fun(X[:, 0])[:, None]


class BlockObject:
    """A transformer for TAM that returns one block of the function's columns."""

    def __init__(self, fun):
        self.fun = fun

    def fit(self, X):
        return self

    def transform(self, X):
        return np.stack([self.fun(X[:, 0]) for _ in range(2)], axis=1)


def build(kind, fun, dtype_name):
    types = [dtype_name]
    if kind == "TA1":
        return g.TA1(fun, "f", types, None)
    if kind == "TA2":
        return g.TA2(fun, "f", types, None, types, None)
    if kind == "TGen":
        return g.TGen(fun, "f", 1, [types], [[]])
    if kind == "TB1":
        return g.TB1(lambda: ColumnObject(fun), "f", types, [])
    return g.TAM(BlockObject(fun), "f")


def candidate_inputs(t, X):
    """The columns each candidate is computed from, in candidate order."""
    if isinstance(t, g.TA1) or isinstance(t, g.TB1):
        return [(X[:, k],) for k in t.colids_]
    if isinstance(t, g.TA2):
        return [(X[:, a], X[:, b]) for a, b in t.colid_pairs_]
    return [tuple(X[:, k] for k in cand) for cand in t.candidates_]


def nested_join(t, fun, X, new_only):
    """What the described join gives: every result computed first, then numpy's nested join."""
    if isinstance(t, g.TAM):
        block = BlockObject(fun).transform(X)
        return block if new_only else np.concatenate((X, block), axis=1)
    results = [np.asarray(fun(*cols))[:, None] for cols in candidate_inputs(t, X)]
    inner = np.concatenate(results, axis=1)
    return inner if new_only else np.concatenate((X, inner), axis=1)


def assert_same_block(out, expected):
    assert type(out) is np.ndarray
    assert out.dtype == expected.dtype
    assert out.shape == expected.shape
    assert (out.flags.c_contiguous, out.flags.f_contiguous) == (expected.flags.c_contiguous,
                                                                expected.flags.f_contiguous)
    assert np.array_equal(out, expected)


def x_of(dtype):
    return np.stack([np.roll(column(dtype), k) for k in range(WIDTH)], axis=1)


MIXES = [
    ("float32", ["uint16", "int16", "int16"]),
    ("int16", ["uint16", "float32"]),
    ("int16", ["uint16", "float16"]),
    ("float16", ["uint8", "int8"]),
    ("complex64", ["uint16", "int16"]),
    ("float64", ["int64", "int64", "longdouble"]),
    ("float64", ["float64", "int64", "int64", "longdouble"]),
    ("longdouble", ["float64", "int64"]),
    ("int8", ["uint8", "int8", "float16"]),
    ("float32", ["float32", "float32", "float32", "float64", "float32"]),
    ("int64", ["float64", ">f8", "int64"]),
    ("bool", ["bool", "int8", "uint8"]),
    ("uint64", ["int64", "uint8"]),
    ("int32", ["float32", "float32"]),
    ("float64", ["float64"]),
    ("int64", [">i8", "int64"]),
    ("longdouble", ["complex64", "complex128"]),
]


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TGen", "TB1", "TAM"])
@pytest.mark.parametrize("x_dtype,dtypes", MIXES, ids=["-".join([x] + d) for x, d in MIXES])
@pytest.mark.parametrize("new_only", [False, True])
def test_mixed_result_dtypes_join_as_numpys_nested_join(kind, x_dtype, dtypes, new_only):
    X = x_of(x_dtype)
    fun = schedule(dtypes)
    t = build(kind, fun, x_dtype).fit(X, None, NAMES, [x_dtype] * WIDTH)
    fun.restart()
    out = t.transform(X, return_new_cols_only=new_only)
    fun.restart()
    assert_same_block(out, nested_join(t, fun, X, new_only))


class LieF8(np.ndarray):
    """An int8 buffer that says it holds float64 values."""

    @property
    def dtype(self):
        return np.dtype("float64")


# TGen and TB1 take a result by its class name
LieF8Result = type("ndarray", (LieF8,), {})


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TGen", "TB1", "TAM"])
@pytest.mark.parametrize("where", ["X", "results"])
def test_a_lying_dtype_attribute_is_never_what_bytes_are_read_by(kind, where):
    X = np.arange(1, 1 + ROWS * WIDTH, dtype=np.int8).reshape(ROWS, WIDTH)
    if where == "X":
        X = X.view(LieF8)

        def fun(*cols):
            return np.asarray(cols[0], float) * 2
    else:
        def fun(*cols):
            return (np.asarray(cols[0]) * 2).astype(np.int8).view(LieF8Result)
    t = build(kind, fun, "float64").fit(X, None, NAMES, ["float64"] * WIDTH)
    out = t.transform(X)
    expected = nested_join(t, fun, X, False)
    assert_same_block(out, expected)
    assert np.array_equal(out[:, :WIDTH], np.asarray(X).astype(out.dtype))


def test_a_lying_dtype_from_the_issue():
    X = np.arange(1, 22, dtype=np.int8).reshape(7, 3).view(LieF8)
    t = g.TA1(lambda v: np.asarray(v, float) * 2, "d", ["numeric"], [], None, True)
    t.fit(X, None, list("abc"), ["float64"] * 3, ["{}"] * 3)
    assert np.array_equal(t.transform(X)[:2, :3], [[1, 2, 3], [4, 5, 6]])


def test_mixed_dtypes_from_the_issue():
    def sched(*d):
        it = iter(d)
        return lambda c: c.astype(next(it))

    X = np.ones((3, 3), np.float32)
    t = g.TA1(sched("uint16", "int16", "int16"), "s", ["float32"]).fit(X, None, list("abc"), ["float32"] * 3)
    assert t.transform(X).dtype == np.float64


# ------------------------------------------------------------- X and results changed in place

def reshaping_x(at_call, shape):
    """A function that reshapes the caller's X (the base of the column it is handed) in its
    `at_call`-th call."""
    calls = []

    def fun(v, *rest):
        calls.append(1)
        out = v * 2.0
        if len(calls) == at_call:
            v.base.shape = shape
        return out

    fun.calls = calls
    return fun


def outcome(run):
    """What `run()` gives: ("value", array) or ("error", exception type)."""
    try:
        return "value", run()
    except Exception as e:  # noqa: BLE001 - the type is what is compared
        return "error", type(e)


def assert_same_outcome(ours, described):
    assert ours[0] == described[0], (ours, described)
    if ours[0] == "error":
        assert ours[1] is described[1]
    else:
        assert_same_block(ours[1], described[1])


def described_route(t, fun, X, new_only):
    """The join as described: each candidate's columns read from X when it runs, every result
    computed first, then numpy's nested join of X as it is then."""
    if isinstance(t, g.TA1):
        cands = [(k,) for k in t.colids_]
    else:
        cands = t.colid_pairs_ if isinstance(t, g.TA2) else t.candidates_
    results = [np.asarray(fun(*(X[:, k] for k in cand)))[..., None] for cand in cands]
    inner = np.concatenate(results, axis=1)
    return inner if new_only else np.concatenate((X, inner), axis=1)


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TGen"])
@pytest.mark.parametrize("shape", [(1, 100), (100, 1), (25, 4)])
@pytest.mark.parametrize("at_call", [1, 2])
@pytest.mark.parametrize("new_only", [False, True])
def test_x_reshaped_by_a_candidate_joins_as_numpy_would(kind, shape, at_call, new_only):
    # every copy reads X's shape again: the block is never written past, never left unset;
    # the result is numpy's join of the objects as they are then, or numpy's error
    n = 50
    X = np.arange(n * 2.0).reshape(n, 2) + 1
    fun = reshaping_x(at_call, shape)
    t = build(kind, fun, "float64").fit(X, None, ["a", "b"], ["float64"] * 2)
    fun.calls.clear()
    ours = outcome(lambda: t.transform(X, return_new_cols_only=new_only))
    X = np.arange(n * 2.0).reshape(n, 2) + 1
    fun.calls.clear()
    assert_same_outcome(ours, outcome(lambda: described_route(t, fun, X, new_only)))


@pytest.mark.parametrize("shape", [(1, 100), (100, 1)])
def test_x_reshaped_in_the_last_call_from_the_issue(shape):
    n = 50
    X = np.arange(n * 2.0).reshape(n, 2) + 1
    fun = reshaping_x(2, shape)
    t = g.TA1(fun, "dbl", ["numeric"], [], None, True)
    t.fit(X, None, ["a", "b"], ["float64"] * 2, ["{}"] * 2)
    fun.calls.clear()
    with pytest.raises(ValueError, match="dimensions"):
        t.transform(X)


@pytest.mark.parametrize("new_only", [False, True])
@pytest.mark.parametrize("order,shape", [("C", (1, 100)), ("C", (50, 2, 1)), ("F", (50, 2, 1))])
def test_x_reshaped_by_the_error_callback_on_the_direct_route(new_only, order, shape):
    n = 50

    def run(route):
        X = np.asarray(np.arange(n * 2.0).reshape(n, 2), order=order)  # log(0): the callback
        t = g.TA1(np.log, "log", ["numeric"], []).fit(X, None, ["a", "b"], ["float64"] * 2)

        def reshape(kind, flag):
            if X.shape == (n, 2):
                X.shape = shape

        old = np.seterrcall(reshape)
        try:
            with np.errstate(all="call"):
                return outcome(lambda: route(t, X))
        finally:
            np.seterrcall(old)

    ours = run(lambda t, X: t.transform(X, return_new_cols_only=new_only))
    assert ours[0] == "error" and ours[1] is ValueError
    assert_same_outcome(ours, run(lambda t, X: described_route(t, np.log, X, new_only)))


class KeepsItsOutputs:
    """A TB1 transformer that reaches its earlier outputs through weak references and
    changes them (values, shape or dtype) in a later call."""

    def __init__(self, change, log):
        self.change, self.log = change, log

    def fit(self, X):
        return self

    def transform(self, X):
        for ref in self.log:
            if ref() is not None:
                self.change(ref())
        out = X * 2.0
        self.log.append(weakref.ref(out))
        return out


def add_100(a):
    a += 100.0


def to_one_row(a):
    if a.shape[1] == 1:
        a.shape = (1, a.shape[0])


def to_int64(a):
    if a.dtype == np.float64:
        a.dtype = np.int64


@pytest.mark.parametrize("change", [add_100, to_one_row, to_int64])
@pytest.mark.parametrize("new_only", [False, True])
def test_tb1_results_changed_through_weak_references_join_as_they_are_at_the_end(change, new_only):
    X = np.arange(1.0, 13.0).reshape(4, 3)
    log = []
    t = g.TB1(lambda: KeepsItsOutputs(change, log), "k", ["numeric"], []).fit(X, None, list("abc"), ["float64"] * 3)
    log.clear()
    outputs = [obj.transform(X[:, [k]].copy()) for k, obj in enumerate(t.tobjects_)]
    log.clear()
    try:
        inner = np.concatenate(outputs, axis=1)
        expected = inner if new_only else np.concatenate((X, inner), axis=1)
    except ValueError as e:
        expected = e
    if isinstance(expected, ValueError):
        with pytest.raises(ValueError):
            t.transform(X, return_new_cols_only=new_only)
        return
    assert_same_block(t.transform(X, return_new_cols_only=new_only), expected)


def rewrites_earlier_results():
    refs = []

    def fun(col, *rest):
        for ref in refs:
            if ref() is not None:
                ref()[:] += 100.0
        out = col * 2.0
        refs.append(weakref.ref(out))
        return out

    fun.refs = refs
    return fun


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TGen", "TB1"])
@pytest.mark.parametrize("order", ["C", "F"])
def test_results_changed_later_through_weak_references(kind, order):
    X = np.asarray(np.arange(1.0, 1 + 40 * WIDTH).reshape(40, WIDTH), order=order)
    fun = rewrites_earlier_results()
    t = build(kind, fun, "float64").fit(X, None, NAMES, ["float64"] * WIDTH)
    fun.refs.clear()
    out = t.transform(X)
    fun.refs.clear()
    expected = nested_join(t, fun, X, False)
    assert_same_block(out, expected)
    assert out[0, WIDTH] >= 100.0  # the first result did change after it was returned


# ------------------------------------------------------------- generalized ufuncs

@pytest.mark.parametrize("gufunc", [np.matmul, getattr(np, "vecdot", np.matmul)])
@pytest.mark.parametrize("new_only", [False, True])
def test_generalized_ufuncs_take_the_plain_call(gufunc, new_only):
    # fun(a, b) of two columns is one number: the plain call's result has no rows to join
    X = np.arange(1.0, 7.0).reshape(2, 3)
    t = g.TA2(gufunc, "m", ["numeric"], None, ["numeric"], None).fit(X, None, list("abc"), ["float64"] * 3)
    with pytest.raises(np.exceptions.AxisError):
        t.transform(X, return_new_cols_only=new_only)


# ------------------------------------------------------------- unusual layouts

def misaligned(a):
    raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(a.dtype).reshape(a.shape)
    out[...] = a
    return out


def strided(a):
    wide = np.zeros((a.shape[0] * 2,) + a.shape[1:], dtype=a.dtype)
    wide[::2] = a
    return wide[::2]


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


LAYOUTS = {
    "plain": lambda a: a,
    "misaligned": misaligned,
    "strided": strided,
    "read-only": read_only,
    "swapped": lambda a: a.astype(a.dtype.newbyteorder()),
    "fortran": np.asfortranarray,
}


@pytest.mark.parametrize("x_layout", ["plain", "misaligned", "strided", "read-only", "swapped", "fortran"])
@pytest.mark.parametrize("result_layout", ["plain", "misaligned", "strided", "read-only", "swapped"])
@pytest.mark.parametrize("kind", ["TA1", "TA2", "TB1"])
@pytest.mark.parametrize("rows", [0, 1, 30])
def test_unusual_layouts_join_as_numpy_would(x_layout, result_layout, kind, rows):
    X = LAYOUTS[x_layout](np.arange(1.0, 1 + rows * 3).reshape(rows, 3))

    def fun(*cols):
        return LAYOUTS[result_layout](np.asarray(cols[0]) * 2.0 + 1.0)

    t = build(kind, fun, "float64").fit(X, None, NAMES[:3], ["float64"] * 3)
    for new_only in (False, True):
        out = t.transform(X, return_new_cols_only=new_only)
        expected = nested_join(t, fun, X, new_only)
        assert_same_block(out, expected)
        assert out.strides == expected.strides
