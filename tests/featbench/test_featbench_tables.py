"""The fitted tables of Frequency and the group-by classes against the installed pandas on
every route: extreme values, text that pandas' string hash table must not see, columns whose
to_numpy() says something other than their dtype, big-endian columns, keys crafted against a
fixed hash, and the grouping kept between the pairs of one applier call only.

Text holding a lone surrogate is never handed to pandas' hashing here: the reference is
pandas on the same column with each lone surrogate replaced by an ordinary character that
sorts in the same place."""
import contextlib
import io
import json
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import featbench as fb

from helpers.fresh import run_fresh, under_asan

GROUP_BY = {"mean": fb.GroupByMean, "std": fb.GroupByStd, "median": fb.GroupByMedian,
            "min": fb.GroupByMin, "max": fb.GroupByMax}


def _fitted(cls, X):
    obj = cls()
    with contextlib.redirect_stdout(io.StringIO()):
        obj.fit(X)
    return obj


def _same_bits(got, want):
    """Equal Series, with the sign of every zero and infinity the same."""
    pd.testing.assert_series_equal(got, want, check_exact=True, check_index_type=True)
    a, b = got.to_numpy(dtype=float), want.to_numpy(dtype=float)
    both = ~np.isnan(a)
    np.testing.assert_array_equal(np.signbit(a[both]), np.signbit(b[both]))


# ------------------------------------------------------------------ extreme values

EXTREMES = [0.0, -0.0, np.nan, np.inf, -np.inf, 1e308, -1e308, 1.0]


def _extreme_cases(seed=1, cases=3000):
    """One key per case, each with one to six values drawn from EXTREMES."""
    rng = np.random.default_rng(seed)
    sizes = rng.integers(1, 7, size=cases)
    keys = np.repeat(np.arange(cases), sizes).astype(float)
    values = np.array(EXTREMES)[rng.integers(0, len(EXTREMES), size=sizes.sum())]
    return keys, values


@pytest.mark.parametrize("stat", list(GROUP_BY))
@pytest.mark.parametrize("order", ["key order", "shuffled"])
@pytest.mark.parametrize("with_nan", [True, False])
def test_extreme_values_as_the_installed_pandas(stat, order, with_nan):
    # pandas 3 sums rows that come in key order at once (numpy's summation), pandas 2 row by row
    keys, values = _extreme_cases()
    if not with_nan:
        values = np.where(np.isnan(values), 2.0, values)
    if order == "shuffled":
        p = np.random.default_rng(2).permutation(len(keys))
        keys, values = keys[p], values[p]
    X = np.c_[keys, values]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        got = _fitted(GROUP_BY[stat], X).aggs
        want = getattr(pd.DataFrame(X).groupby(0), stat)()[1]
    _same_bits(got, want)


def test_mean_of_an_infinity_and_an_overflow_as_the_installed_pandas():
    X = np.c_[np.zeros(4), [np.inf, -1e308, -1e308, 1.0]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        _same_bits(_fitted(fb.GroupByMean, X).aggs, pd.DataFrame(X).groupby(0).mean()[1])


@pytest.mark.parametrize("keys", ["sorted int", "sorted float with NaN keys first", "int values"])
def test_means_of_rows_in_key_order_as_the_installed_pandas(keys):
    # ordinary numbers: the last bits follow the installed pandas' summation
    rng = np.random.default_rng(4)
    n = 50_000
    k = np.sort(rng.integers(0, 40, n)).astype(float)
    v = rng.normal(size=n) * rng.choice([1.0, 1e6, 1e-6], n)
    if keys == "sorted float with NaN keys first":
        k[:100] = np.nan
    if keys == "int values":
        v = rng.integers(-2**60, 2**60, n)
    frame = pd.DataFrame({"k": k if keys != "sorted int" else k.astype(np.int64), "v": v})
    _same_bits(_fitted(fb.GroupByMean, frame).aggs, frame.groupby("k").mean()["v"])


# ------------------------------------------------------------------ kinds of keys

def _key_kind(kind, rng, n):
    """Keys of one kind: a short integer range (counted by value), whole floats in a short
    range, floats with fractions and random 64-bit integers (both hashed), a long range."""
    if kind == "short int range":
        return rng.integers(-20, 20, n)
    if kind == "whole floats":
        k = rng.integers(0, 30, n).astype(float)
        k[::97] = np.nan
        return k
    if kind == "fractions":
        k = rng.integers(0, 30, n) / 8.0 + 0.01
        k[::89] = np.nan
        return k
    if kind == "random 64-bit":
        return rng.integers(-2**63, 2**63 - 1, 30, dtype=np.int64)[rng.integers(0, 30, n)]
    return rng.integers(0, 2**40, n // 3)[rng.integers(0, n // 3, n)]   # wide and sparse


@pytest.mark.parametrize("kind", ["short int range", "whole floats", "fractions", "random 64-bit", "long range"])
@pytest.mark.parametrize("values", ["floats", "floats with zeros and NaN", "ints"])
@pytest.mark.parametrize("layout", ["pair of an array", "frame of its own"])
def test_tables_and_lookups_of_every_key_kind_as_the_installed_pandas(kind, values, layout):
    # groups of one to a few hundred rows: small and large median buckets, both selections
    rng = np.random.default_rng(5)
    n = 6_000
    k = _key_kind(kind, rng, n)
    if values == "ints":
        v = rng.integers(-1000, 1000, n)
    else:
        v = np.round(rng.normal(size=n), 2)
        if values == "floats with zeros and NaN":
            v[rng.random(n) < 0.2] = 0.0
            v[rng.random(n) < 0.1] = -0.0
            v[::13] = np.nan
    if layout == "pair of an array":
        X = np.c_[k, v] if k.dtype == v.dtype else np.c_[k.astype(float), v.astype(float)]
    else:
        X = pd.DataFrame({0: k, 1: v})
    frame = pd.DataFrame(X)
    # rows to look up: the fitted keys in another order, and keys the fit never saw
    new = frame.iloc[rng.permutation(n)].reset_index(drop=True)
    unseen = 1 if frame[0].dtype.kind == "i" else 0.5
    new.iloc[::7, 0] = frame[0].max() + unseen
    for stat, cls in list(GROUP_BY.items()) + [("count", fb.Frequency)]:
        obj = _fitted(cls, frame if cls is not fb.Frequency else frame[[0]])
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        if cls is fb.Frequency:
            want = frame[[0]].groupby([0])[0].count()
        else:
            want = getattr(frame.groupby(0), stat)()[1]
        _same_bits(table, want)
        got = obj.transform(new if cls is not fb.Frequency else new[[0]])
        looked_up = want.reindex(new[0].to_numpy())
        looked_up.index.name = want.index.name
        _same_bits(got, looked_up)


def _many_keys(kind, rng, n):
    """Keys too many for a table the cache holds: every row its own key (a zero of either sign
    among them, the first one -0.0), a few NaN keys, random 64-bit integers each on a row or
    two, and keys repeated over the first rows before every later row brings a new one."""
    if kind == "every key distinct":
        k = rng.permutation(n) / 7.0 + 0.5
        k[[5, 50, 500]] = [-0.0, 0.0, np.nan]
        k[::1001] = np.nan
        return k
    if kind == "random 64-bit":
        return rng.integers(-2**63, 2**63 - 1, n // 2, dtype=np.int64)[rng.integers(0, n // 2, n)]
    k = rng.permutation(n).astype(float)
    k[: n // 4] = rng.integers(0, 1000, n // 4)
    return k


@pytest.mark.parametrize("kind", ["every key distinct", "random 64-bit", "few keys, then many"])
@pytest.mark.parametrize("rows", ["all of them", "fewer rows than keys"])
def test_tables_and_lookups_of_many_keys_as_the_installed_pandas(kind, rows):
    # past 131,072 keys the rows of keys the first table lacks are grouped in parts; the
    # lookups' table outgrows the cache
    rng = np.random.default_rng(8)
    n = 600_000
    k = _many_keys(kind, rng, n)
    v = np.round(rng.normal(size=n), 2)
    v[rng.random(n) < 0.05] = -0.0
    v[::11] = np.nan
    frame = pd.DataFrame({0: k, 1: v})
    new = frame.iloc[rng.permutation(n)].reset_index(drop=True)
    if rows == "fewer rows than keys":
        new = new.iloc[: n // 40].reset_index(drop=True)
    unseen = 1 if frame[0].dtype.kind == "i" else 0.5
    new.iloc[::7, 0] = frame[0].max() + unseen
    for stat, cls in list(GROUP_BY.items()) + [("count", fb.Frequency)]:
        obj = _fitted(cls, frame if cls is not fb.Frequency else frame[[0]])
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        want = frame[[0]].groupby([0])[0].count() if cls is fb.Frequency else getattr(frame.groupby(0), stat)()[1]
        _same_bits(table, want)
        got = obj.transform(new if cls is not fb.Frequency else new[[0]])
        looked_up = want.reindex(new[0].to_numpy())
        looked_up.index.name = want.index.name
        _same_bits(got, looked_up)


# ------------------------------------------------------------------ lookups kept by a fitted table

def _table(obj):
    return obj.hsh_ if isinstance(obj, fb.Frequency) else obj.aggs


def _transform(obj, keys):
    keys = np.asarray(keys)
    frame = pd.DataFrame({0: keys}) if isinstance(obj, fb.Frequency) else pd.DataFrame({0: keys, 1: np.zeros(len(keys), keys.dtype)})
    return obj.transform(frame)


def _as_pandas_looks_up(table, keys):
    """table[keys] as a label lookup gives it, from a fresh copy of the table as it is now (pandas
    keeps its own engine on the index, which a change in place leaves stale)."""
    fresh = pd.Series(table.to_numpy().copy(), index=pd.Index(table.index.to_numpy().copy(), name=table.index.name),
                      name=table.name)
    want = fresh.reindex(np.asarray(keys))
    want.index.name = table.index.name
    return want


def _writable(array):
    """The array itself, writable (pandas 3 hands out read-only views of a Series' buffer)."""
    array.flags.writeable = True
    return array


def _lookup_keys(kind, rng, n):
    if kind.startswith("short int range"):
        return rng.integers(-50, 50, n).astype("int16" if kind.endswith("int16") else "int64")
    if kind.startswith("fractions"):
        k = rng.integers(0, 700, n) / 8.0 + 0.01
        k[[3, 9]] = [-0.0, 0.0]
        k[::101] = np.nan
        return k.astype("float32" if kind.endswith("float32") else "float64")
    if kind == "random 64-bit":
        return rng.integers(-2**63, 2**63 - 1, 500, dtype=np.int64)[rng.integers(0, 500, n)]
    return rng.permutation(n) / 7.0 + 0.5   # every key distinct: a table past the cache


def _rows_in_order(keys, order, rng):
    """The rows to look up: the keys in an order, with keys never fitted, NaN and both zeros
    among them."""
    keys = keys.copy()
    if keys.dtype.kind == "f":
        keys[::13] = keys[::13] + 0.25
        keys[5::17] = np.resize([np.nan, -0.0, 0.0], len(keys[5::17]))
    else:
        keys[::13] = keys[::13] // 2 + 1
    if order == "random":
        return keys[rng.permutation(len(keys))]
    if order == "sorted":
        return np.sort(keys, kind="stable")
    if order == "descending":
        return np.sort(keys, kind="stable")[::-1]
    if order == "in runs":
        picks = keys[rng.integers(0, len(keys), len(keys) // 20)]
        return np.repeat(picks, rng.integers(1, 40, len(picks)))
    # sorted runs that start lower again, of several lengths
    parts = np.split(keys[rng.permutation(len(keys))], [100, 356, 1300, len(keys) // 2])
    return np.concatenate([np.sort(p) for p in parts])


LOOKUP_ORDERS = ["random", "sorted", "descending", "in runs", "sorted runs"]


@pytest.mark.parametrize("kind", ["short int range", "fractions", "random 64-bit", "every key distinct",
                                  "short int range, int16", "fractions, float32"])
@pytest.mark.parametrize("cls", [fb.Frequency, fb.GroupByMean, fb.GroupByMax])
def test_transforms_again_as_the_installed_pandas(cls, kind):
    # the first transform builds what the lookups keep; the later ones, in every order of
    # rows and on the same rows again, read it
    rng = np.random.default_rng(21)
    n = 60_000 if kind == "every key distinct" else 20_000
    k = _lookup_keys(kind, rng, n)
    values = (rng.integers(-1000, 1000, n) if k.dtype.kind == "i" else np.round(rng.normal(size=n), 2)).astype(k.dtype)
    obj = _fitted(cls, np.c_[k] if cls is fb.Frequency else np.c_[k, values])
    attributes = dict(vars(obj))
    params = obj.get_params() if hasattr(obj, "get_params") else None
    first = _rows_in_order(k, "random", rng)
    want_first = _as_pandas_looks_up(_table(obj), first)
    _same_bits(_transform(obj, first), want_first)
    for order in LOOKUP_ORDERS:
        rows = _rows_in_order(k, order, rng)
        _same_bits(_transform(obj, rows), _as_pandas_looks_up(_table(obj), rows))
    _same_bits(_transform(obj, first), want_first)
    _same_bits(_transform(obj, first[:0]), _as_pandas_looks_up(_table(obj), first[:0]))
    # the fitted keys themselves, in their order, and all but the last
    labels = _table(obj).index.to_numpy()
    for rows in (labels, labels[:-1]):
        _same_bits(_transform(obj, rows), _as_pandas_looks_up(_table(obj), rows))
    # the fitted object shows nothing new
    assert vars(obj).keys() == attributes.keys() and all(vars(obj)[a] is attributes[a] for a in attributes)
    assert params is None or obj.get_params() == params


def _change_values(obj):
    _writable(_table(obj).to_numpy())[::3] += 1


def _change_labels(obj):
    labels = _writable(_table(obj).index.to_numpy())
    labels[:] = labels[::-1] if labels.dtype.kind == "f" else labels[::-1] * 3


def _replace_table(obj):
    table = _table(obj)
    new = pd.Series(table.to_numpy()[::-1].copy(), index=table.index, name=table.name)
    setattr(obj, "hsh_" if isinstance(obj, fb.Frequency) else "aggs", new)


def _replace_index(obj):
    table = _table(obj)
    table.index = pd.Index(table.index.to_numpy() + 1, name=table.index.name)


def _cast_values(obj):
    # on pandas 2 the cast shares the index (and what it keeps) with the table it came from
    table = _table(obj)
    setattr(obj, "hsh_" if isinstance(obj, fb.Frequency) else "aggs",
            table.astype("float64" if table.dtype.kind == "i" else "int64"))


TABLE_CHANGES = {"values in place": _change_values, "labels in place": _change_labels, "table replaced": _replace_table,
                 "index replaced": _replace_index, "values cast": _cast_values}


@pytest.mark.parametrize("change", list(TABLE_CHANGES))
@pytest.mark.parametrize("kind", ["short int range", "fractions", "every key distinct", "short int range, int16",
                                  "fractions, float32"])
@pytest.mark.parametrize("cls", [fb.Frequency, fb.GroupByMean])
def test_lookups_follow_a_table_changed_or_replaced(cls, kind, change):
    rng = np.random.default_rng(22)
    n = 3_000
    k = _lookup_keys(kind, rng, n)
    values = (rng.integers(-1000, 1000, n) if k.dtype.kind == "i" else rng.normal(size=n)).astype(k.dtype)
    obj = _fitted(cls, np.c_[k] if cls is fb.Frequency else np.c_[k, values])
    rows = _rows_in_order(k, "random", rng)
    before = _transform(obj, rows)
    TABLE_CHANGES[change](obj)
    for order in ("random", "sorted"):
        rows = _rows_in_order(k, order, rng)
        got = _transform(obj, rows)
        _same_bits(got, _as_pandas_looks_up(_table(obj), rows))
    if change != "values cast":
        assert not before.equals(_transform(obj, _rows_in_order(k, "random", np.random.default_rng(22))))


def test_a_copy_sharing_the_index_answers_from_its_own_table():
    # a deep copy of a table views the same index (and what it keeps); each answers from its
    # own values, taken in turn
    import copy
    rng = np.random.default_rng(23)
    k = rng.integers(0, 2**40, 3_000)
    obj = _fitted(fb.GroupByMean, np.c_[k, rng.integers(0, 100, 3_000)])
    other = copy.deepcopy(obj)
    _writable(other.aggs.to_numpy())[:] *= 2
    rows = k[rng.permutation(3_000)]
    for _ in range(2):
        for o in (obj, other):
            _same_bits(_transform(o, rows), _as_pandas_looks_up(o.aggs, rows))


@pytest.mark.parametrize("kind", ["fractions", "every key distinct"])
def test_what_lookups_keep_is_not_pickled(kind):
    import pickle
    rng = np.random.default_rng(24)
    n = 20_000
    k = _lookup_keys(kind, rng, n)
    obj = _fitted(fb.GroupByMean, np.c_[k, rng.normal(size=n)])
    unused = pickle.dumps(obj)
    rows = _rows_in_order(k, "random", rng)
    want = _transform(obj, rows)
    assert pickle.dumps(obj) == unused
    again = pickle.loads(pickle.dumps(obj))
    _same_bits(_transform(again, rows), want)
    _same_bits(_transform(again, rows), want)


# What the child scripts below start with: the bytes malloc holds in use now (after a collection)
IN_USE = """
import ctypes, gc

class Info(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]
libc = ctypes.CDLL("libc.so.6")
libc.mallinfo2.restype = Info
def in_use():
    gc.collect()
    i = libc.mallinfo2()
    return i.uordblks + i.hblkhd
"""

LOOKUP_MEMORY_SCRIPT = IN_USE + """
import json
import numpy as np
from kestrom_libs.quarvis.transforms import featbench as fb


n = 1_000_000
rng = np.random.default_rng(0)
X = np.c_[rng.permutation(n) / 7.0, rng.normal(size=n)]
new = X[rng.permutation(n)]
g = fb.GroupByMean(); g.fit(X[:10]); g.transform(new[:10])
base = in_use()
g = fb.GroupByMean(); g.fit(X)
fitted = in_use() - base
out = g.transform(new)
del out
kept = in_use() - base - fitted
del g
print(json.dumps({"fitted": fitted, "kept": kept, "after": in_use() - base}))
"""


@pytest.mark.skipif(under_asan(), reason="the sanitizer's allocator reports no glibc heap figures")
def test_what_lookups_keep_goes_with_the_table():
    r = run_fresh(LOOKUP_MEMORY_SCRIPT)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    # a million keys: their copies and the table of slots stay with the fitted table, and go
    # with it; the process keeps nothing
    assert 0 < got["kept"] < 4 * got["fitted"]
    assert got["after"] < 4 * 2**20

def _as_pandas_on_every_stat(frame):
    """Every group-by table and Frequency's of a (key, value) frame bit for bit as the
    installed pandas gives them, and their lookups of the same rows."""
    for stat, cls in list(GROUP_BY.items()) + [("count", fb.Frequency)]:
        obj = _fitted(cls, frame if cls is not fb.Frequency else frame[[0]])
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        want = frame[[0]].groupby([0])[0].count() if cls is fb.Frequency else getattr(frame.groupby(0), stat)()[1]
        _same_bits(table, want)
        looked_up = want.reindex(frame[0].to_numpy())
        looked_up.index.name = want.index.name
        _same_bits(obj.transform(frame if cls is not fb.Frequency else frame[[0]]), looked_up)


TABLE_KEYS = 2**17   # the keys one table takes before the rest are split into parts
MOST_RUNS = 8        # the most ascending runs grouped as runs


def _ordered_keys(order, rng):
    """Wide keys (no short range) in the order named: ascending runs around their limit,
    reversed, few keys then many, as many new keys as a route takes (and one more) then
    repeats of them, every key distinct, keys crafted against a fixed multiplier."""
    def wide(count):
        return rng.choice(2**40, size=count, replace=False).astype(np.int64) - 2**39
    if order.endswith("runs"):
        runs = {"one run": 1, "three runs": 3, "most runs": MOST_RUNS, "one run too many": MOST_RUNS + 1}[order[:-5]]
        return np.concatenate([np.sort(part) for part in np.array_split(wide(1_000)[rng.integers(0, 1_000, 40_000)], runs)])
    if order == "reversed":
        return np.sort(wide(5_000)[rng.integers(0, 5_000, 40_000)])[::-1].copy()
    if order == "few keys, then many":
        k = wide(200_000)
        k[:50_000] = k[rng.integers(0, 10, 50_000)]
        return k
    if order.startswith("new keys, then repeats"):
        count = int(order.rsplit(" ", 1)[1])
        k = wide(count)
        return np.r_[k, k[rng.integers(0, count, 2 * count)]]
    if order == "every key distinct, ascending":
        return np.sort(wide(300_000))
    if order == "every key distinct":
        return wide(300_000)
    assert order == "crafted against a fixed multiplier"
    k = (np.arange(1, 150_001, dtype=np.uint64) * np.uint64(INV_PHI)).view(np.int64)
    return np.r_[k, k[::3]]


KEY_ORDERS = ["one run runs", "three runs runs", "most runs runs", "one run too many runs", "reversed",
              "few keys, then many", "new keys, then repeats 65535", "new keys, then repeats 65536",
              f"new keys, then repeats {TABLE_KEYS - 1}", f"new keys, then repeats {TABLE_KEYS}",
              f"new keys, then repeats {TABLE_KEYS + 1}", "every key distinct, ascending", "every key distinct",
              "crafted against a fixed multiplier"]


def _narrowed_keys(k, dtype):
    """Keys of a narrower dtype in the same order and with the same ties as the wide keys k:
    their ranks spread over the dtype's range (uint64 on both sides of 2**63, float32 in
    eighths, exactly)."""
    rank = np.unique(k, return_inverse=True)[1].ravel()
    if dtype == "uint64":
        return np.uint64(2**63 - 2**18) + rank.astype(np.uint64)
    if dtype == "float32":
        return ((rank - 2**18) / 8).astype(np.float32)
    info = np.iinfo(dtype)
    return (rank + (int(info.min) if info.min < 0 else 0)).astype(dtype)


@pytest.mark.parametrize("order", KEY_ORDERS)
@pytest.mark.parametrize("dtype", ["int64", "float64", "int32", "uint32", "uint64", "float32"])
def test_tables_of_keys_in_every_order_as_the_installed_pandas(order, dtype):
    # each grouping route (ascending runs, one table, the rest in parts) and the points where
    # one gives way to the next, on int keys and on float keys (fractions, NaN keys, both
    # zeros as keys and values: each key its first row's value, each statistic fed in row
    # order); narrow keys are read where they lie, a column of a two-dimensional array among
    # them
    rng = np.random.default_rng(len(order))
    k = _ordered_keys(order, rng)
    n = len(k)
    if dtype not in ("int64", "float64"):
        k = _narrowed_keys(k, dtype)
        v = rng.integers(-1_000, 1_000, n).astype(dtype)
        if dtype == "float32":
            k[rng.random(n) < 0.01] = np.nan
            v[rng.random(n) < 0.05] = np.nan
        _as_pandas_on_every_stat(pd.DataFrame(np.c_[k, v]))
        return
    if dtype == "float64":
        k = k / 8.0
        k[rng.random(n) < 0.01] = np.nan
        zero = np.flatnonzero(~np.isnan(k))[n // 3]
        k[k == k[zero]] = np.where(rng.random(int((k == k[zero]).sum())) < 0.5, -0.0, 0.0)
        v = np.round(rng.normal(size=n), 1)
        v[rng.random(n) < 0.05] = -0.0
        v[rng.random(n) < 0.05] = np.nan
    else:
        v = rng.integers(-1_000, 1_000, n)
    _as_pandas_on_every_stat(pd.DataFrame({0: k, 1: v}))


def _in_stretches(keys, rng, shortest, longest):
    """Each of `keys` in turn, in a stretch of shortest to longest rows."""
    return np.repeat(keys, rng.integers(shortest, longest + 1, len(keys)))


def _stretched_keys(layout, rng):
    """Keys whose rows come in long stretches of one key, laid out as named."""
    wide = np.array([-(2.0**40), -3.0, 5.0, 2.0**38, 2.0**41])
    if layout == "a short range":
        return _in_stretches(rng.integers(0, 20, 800).astype(float), rng, 4, 60)
    if layout == "a wide range, not short":
        return _in_stretches(rng.choice(np.arange(0, 60_000, 7), 800).astype(float), rng, 4, 60)
    if layout == "16 runs":
        return np.concatenate([_in_stretches(np.sort(rng.choice(2**40, 50, replace=False).astype(float)), rng, 10, 90) for _ in range(16)])
    if layout == "a key again in every other stretch":
        return _in_stretches(np.where(np.arange(600) % 2 == 0, wide[1], rng.choice(wide, 600)), rng, 5, 40)
    if layout == "stretches split by missing keys, hashed":
        k = _in_stretches(rng.choice(2**40, 800).astype(float) / 8.0, rng, 4, 60)
        k[rng.integers(0, len(k), 60)] = np.nan
        return k
    if layout == "more keys than one table takes":
        return _in_stretches(rng.permutation(TABLE_KEYS + 3_000) * 3.0, rng, 7, 11)
    if layout.endswith("runs"):
        # far apart, so no short range groups them by value
        keys, runs = {"3 keys in 5 runs": (3, 5), "5 keys in 4 runs": (5, 4)}[layout]
        return np.concatenate([np.repeat(wide[:keys], rng.integers(20, 400, keys)) for _ in range(runs)])
    sizes = rng.integers(1, 3, 300)
    sizes[rng.integers(0, 300, 12)] = rng.integers(500, 3_000, 12)
    k = np.repeat(np.arange(300) / 4.0, sizes)
    if layout == "stretches split by missing keys":
        k[rng.integers(0, len(k), 40)] = np.nan
    return k


@pytest.mark.parametrize("layout", ["3 keys in 5 runs", "5 keys in 4 runs", "uneven stretches",
                                    "stretches split by missing keys", "a short range", "a wide range, not short",
                                    "16 runs", "a key again in every other stretch",
                                    "stretches split by missing keys, hashed", "more keys than one table takes"])
@pytest.mark.parametrize("values", ["float64", "float32", "int64 past exact sums"])
def test_statistics_of_rows_in_long_stretches_as_the_installed_pandas(layout, values):
    # rows in long stretches of one key are summed several stretches at a time, yet each key
    # must take its rows in row order: a key that comes again within a few stretches, stretches
    # of very different lengths, missing keys and missing values among them; keys in no order
    # (grouped by value or hashed, the stretches found row by row), and more keys than one
    # table takes (the rest grouped in parts, out of row order)
    rng = np.random.default_rng(len(layout) + len(values))
    k = _stretched_keys(layout, rng)
    n = len(k)
    if values == "int64 past exact sums":
        v = rng.integers(-2**52, 2**52, n)
        _as_pandas_on_every_stat(pd.DataFrame({0: k.astype(np.int64) if not np.isnan(k).any() else k, 1: v}))
        return
    v = (rng.normal(size=n) * 1e3).astype(values)
    v[rng.random(n) < 0.03] = np.nan
    _as_pandas_on_every_stat(pd.DataFrame({0: k.astype(values), 1: v}))


# ------------------------------------------------------------------ medians of ordered values

VALUE_ORDERS = ["shuffled", "sorted", "reversed", "rising then falling", "falling then rising", "sawtooth",
                "few distinct", "all equal"]
# each selection route: whole sorting (up to 24 values), a middle of three, a sample; even and odd
GROUP_SIZES = [5_000, 4_999, 1_000, 241, 240, 57, 25, 24, 3]


def _in_order(values, order):
    """values (one key's, ascending) in the order named."""
    if order == "reversed":
        return values[::-1]
    if order == "rising then falling":
        return np.r_[values[0::2], values[1::2][::-1]]
    if order == "falling then rising":
        return np.r_[values[1::2][::-1], values[0::2]]
    if order == "sawtooth":   # teeth of nine values, each rising through the whole range
        teeth = np.empty_like(values)
        teeth[np.argsort(np.arange(len(values)) % 9, kind="stable")] = values
        return teeth
    return values


@pytest.mark.parametrize("order", VALUE_ORDERS)
@pytest.mark.parametrize("zeros", [False, True])
@pytest.mark.parametrize("dtype", ["float", "int"])
def test_medians_of_values_in_any_order_as_the_installed_pandas(order, zeros, dtype):
    # with a zero among a key's values (both signs for floats) the sign of a zero median
    # follows pandas' swaps
    rng = np.random.default_rng(6)
    columns = []
    for key, size in enumerate(GROUP_SIZES):
        if order == "few distinct":
            values = rng.choice(rng.integers(-5, 5, 4) if dtype == "int" else rng.normal(size=4), size)
        elif order == "all equal":
            values = np.full(size, 3 if dtype == "int" else 2.5)
        else:
            values = rng.integers(-10**12, 10**12, size) if dtype == "int" else rng.normal(size=size)
        if zeros:
            values = values - np.sort(values)[size // 2]   # the middle at zero
            values[rng.integers(0, size, 1 + size // 20)] = 0
            if dtype == "float":
                values[rng.integers(0, size, 1 + size // 20)] = -0.0
        else:
            values = np.where(values == 0, 1, values)
        values = rng.permutation(values) if order in ("shuffled", "few distinct") else _in_order(np.sort(values), order)
        columns.append((np.full(size, key), values))
    # the keys' rows spread over the column, each key's values in its rows in the order built
    keys = rng.permutation(np.concatenate([k for k, _ in columns]))
    values = np.empty(len(keys), dtype=columns[0][1].dtype)
    values[np.argsort(keys, kind="stable")] = np.concatenate([v for _, v in columns])
    if dtype == "float":
        values[rng.integers(0, len(values), 40)] = np.nan
    X = pd.DataFrame({0: keys, 1: values})
    got = _fitted(fb.GroupByMedian, X)
    want = X.groupby(0).median()[1]
    _same_bits(got.aggs, want)
    looked_up = want.reindex(keys)
    looked_up.index.name = want.index.name
    _same_bits(got.transform(X), looked_up)


# ------------------------------------------------------------------ key and value dtypes

DTYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "float32", "float64", "bool"]


def _keys_of(dtype, layout, rng, n):
    """Keys of a dtype: a few, a few thousand, every row its own (where the dtype has room),
    one key alone; uint64 keys above 2**63, float keys with NaN and both zeros (-0.0 first)."""
    if dtype == "bool":
        return np.ones(n, bool) if layout == "one key" else rng.integers(0, 2, n).astype(bool)
    cards = {"few keys": 5, "thousands of keys": 3000, "every row its own": n, "one key": 1}
    card = cards[layout]
    if dtype.startswith("float"):
        k = (rng.permutation(n)[rng.integers(0, card, n)] / 4 - card / 8).astype(dtype)
        if layout != "one key":
            k[::53] = np.nan
            zeros = np.flatnonzero(k == k)[:40:2]
            k[zeros[:5]], k[zeros[5:]] = -0.0, 0.0
        return k
    info = np.iinfo(dtype)
    if dtype == "uint64":
        return np.uint64(2**63 - card // 2) + rng.integers(0, card, n).astype(np.uint64)   # on both sides of 2**63
    span = min(card, int(info.max) - int(info.min))
    low = max(int(info.min), -(span // 2))
    return (low + rng.permutation(span)[rng.integers(0, span, n)] % span).astype(dtype)


def _values_of(dtype, rng, n, missing=True):
    """Values of a dtype over its whole range (its extremes among them); floats with NaN, both
    zeros and infinities."""
    if dtype == "bool":
        return rng.integers(0, 2, n).astype(bool)
    if dtype.startswith("float"):
        v = (rng.normal(size=n) * 1e3).astype(dtype)
        v[rng.random(n) < 0.05] = -0.0
        v[rng.random(n) < 0.05] = 0.0
        v[::301] = np.inf
        if missing:
            v[::17] = np.nan
        return v
    info = np.iinfo(dtype)
    v = rng.integers(info.min, info.max, n, dtype=dtype, endpoint=True)
    v[::97], v[::89] = info.min, info.max
    return v


def _unseen(table_keys, dtype):
    """A key of the dtype that the fitted keys lack (or a fitted one where none is left)."""
    seen = set(pd.Series(table_keys).dropna().tolist())
    if dtype == "bool":
        candidates = [False, True]
    elif dtype.startswith("float"):
        candidates = [0.375, 1e6, -1e6]
    else:
        info = np.iinfo(dtype)
        candidates = [int(info.max), int(info.min), int(info.max) - 1]
    return next((c for c in candidates if c not in seen), candidates[0])


def _bytes(items):
    return np.ascontiguousarray(items.to_numpy()).tobytes()


def _check_tables_and_lookups(frame, rng):
    """Every class fitted on `frame` (keys in column 0, values in column 1) against the pandas
    steps, and its transform of the keys shuffled, with keys the fit never saw, against reindex."""
    keys = frame[0].to_numpy()
    new = keys[rng.permutation(len(keys))].copy()
    new[::7] = _unseen(keys, str(keys.dtype))
    new = pd.DataFrame({0: new})
    for stat, cls in list(GROUP_BY.items()) + [("count", fb.Frequency)]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            if cls is fb.Frequency:
                want = frame[[0]].groupby([0])[0].count()
            else:
                want = getattr(frame.groupby(0), stat)()[1]
            obj = _fitted(cls, frame if cls is not fb.Frequency else frame[[0]])
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        _same_bits(table, want)
        looked_up = want.reindex(new[0].to_numpy())
        looked_up.index.name = want.index.name
        got = obj.transform(new)
        _same_bits(got, looked_up)
        # bit for bit: the sign of a zero key, NaN as pandas writes it
        for a, b in [(table, want), (got, looked_up)]:
            assert _bytes(a.index) == _bytes(b.index) and _bytes(a) == _bytes(b)


@pytest.mark.parametrize("keys", ["short range", "spread"])
@pytest.mark.parametrize("order", ["random", "sorted"])
@pytest.mark.parametrize("first_absent", [1, 255, 256, 700, 2_999, None])
def test_lookups_whose_first_absent_row_comes_late(keys, order, first_absent):
    # The values of a table of integers turn float64 at the first absent row, wherever it lies:
    # the rows before it (found) and after it must come out as reindexing gives them, for
    # values of eight bytes (Frequency's counts) and of fewer (Max of int16 values), through
    # the lookup by value (a short range of keys) and the hashed or merged one.
    rng = np.random.default_rng(31)
    n = 3_000
    pool = np.arange(0, 400, 2, dtype=np.int64) if keys == "short range" else rng.choice(2**40, 200, replace=False)
    k = pool[rng.integers(0, len(pool), n)]
    frame = pd.DataFrame({0: k, 1: rng.integers(-30_000, 30_000, n).astype(np.int16)})
    asked = pool[rng.integers(0, len(pool), n)]
    if order == "sorted":
        asked.sort()
    if first_absent is not None:
        asked[first_absent] = 1 if keys == "short range" else 2**41 + 1   # no key of the table
        asked[first_absent + 1:][::5] = -3
    new = pd.DataFrame({0: asked})
    for cls, want in [(fb.Frequency, frame[[0]].groupby([0])[0].count()), (fb.GroupByMax, frame.groupby(0).max()[1])]:
        obj = _fitted(cls, frame[[0]] if cls is fb.Frequency else frame)
        looked_up = want.reindex(asked)
        looked_up.index.name = want.index.name
        got = obj.transform(new)
        _same_bits(got, looked_up)
        assert got.dtype == (np.float64 if first_absent is not None else want.dtype)
        assert _bytes(got.index) == _bytes(looked_up.index) and _bytes(got) == _bytes(looked_up)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout, order", [("few keys", "random"), ("thousands of keys", "random"),
                                           ("thousands of keys", "sorted"), ("one key", "random"),
                                           ("few keys", "sorted, no missing value")])
def test_arrays_of_every_dtype_as_the_installed_pandas(dtype, layout, order):
    # the appliers hand a two-dimensional array of one dtype: values of the keys' dtype
    rng = np.random.default_rng(11)
    n = 5_000
    k = _keys_of(dtype, layout, rng, n)
    v = _values_of(dtype, rng, n, missing=order != "sorted, no missing value")
    if order != "random":
        p = np.argsort(k, kind="stable")
        k, v = k[p], v[p]
    X = np.c_[k, v]
    assert X.dtype == dtype
    _check_tables_and_lookups(pd.DataFrame(X), rng)


@pytest.mark.parametrize("dtype", ["int32", "uint32", "uint64", "float32"])
def test_many_keys_of_every_wide_dtype_as_the_installed_pandas(dtype):
    # past 65,536 keys the rows are grouped by sorting
    rng = np.random.default_rng(12)
    n = 150_000
    X = np.c_[_keys_of(dtype, "every row its own", rng, n), _values_of(dtype, rng, n)]
    _check_tables_and_lookups(pd.DataFrame(X), rng)


MIXED = [("int8", "float32"), ("uint64", "int16"), ("float32", "uint64"), ("bool", "float64"),
         ("uint32", "bool"), ("int16", "uint8"), ("float64", "int32"), ("int64", "float32")]


@pytest.mark.parametrize("key_dtype, value_dtype", MIXED)
@pytest.mark.parametrize("order", ["random", "sorted"])
def test_frames_of_mixed_dtypes_as_the_installed_pandas(key_dtype, value_dtype, order):
    rng = np.random.default_rng(13)
    n = 5_000
    k = _keys_of(key_dtype, "thousands of keys", rng, n)
    v = _values_of(value_dtype, rng, n, missing=order == "random")
    if order == "sorted":
        p = np.argsort(k, kind="stable")
        k, v = k[p], v[p]
    _check_tables_and_lookups(pd.DataFrame({0: k, 1: v}), rng)


@pytest.mark.parametrize("rows", ["first rows", "last rows"])
@pytest.mark.parametrize("layout", ["pair of an array", "frame of its own"])
def test_integer_means_round_where_pandas_rounds(rows, layout):
    # Small integers sum exactly, as integers or compensated alike; one key's 2**62, 1, -2**62
    # does not: the compensated sum loses the 1, and so must ours, wherever those rows lie.
    rng = np.random.default_rng(14)
    n = 3_000
    k = rng.integers(0, 10, n)
    v = rng.integers(-1_000, 1_000, n)
    at = slice(0, 3) if rows == "first rows" else slice(n - 3, n)
    k[at], v[at] = 3, [2**62, 1, -(2**62)]
    frame = pd.DataFrame({0: k, 1: v})
    want = frame.groupby(0).mean()[1]
    exact = v[k == 3].astype(object).sum() / np.count_nonzero(k == 3)
    assert want[3] != exact   # the case holds a sum that rounds
    X = np.c_[k, v] if layout == "pair of an array" else frame
    _same_bits(_fitted(fb.GroupByMean, X).aggs, want)


@pytest.fixture
def pandas_refused(monkeypatch):
    """pandas' group-by and reindex made to fail: a fit or lookup that reaches them fails."""
    def refused(*args, **kwargs):
        raise AssertionError("the pandas route was taken")
    monkeypatch.setattr(pd.DataFrame, "groupby", refused)
    monkeypatch.setattr(pd.Series, "reindex", refused)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", ["array", "frame"])
def test_every_dtype_takes_the_native_route(dtype, layout, pandas_refused):
    X = np.array([[1, 0], [0, 1], [1, 1], [1, 0]], dtype=dtype)
    if layout == "frame":
        X = pd.DataFrame({"k": X[:, 0], "v": X[:, 1].astype(np.float32 if dtype == "int8" else dtype)})
    for cls in [fb.Frequency, *GROUP_BY.values()]:
        obj = _fitted(cls, X if cls is not fb.Frequency else (X[:, :1] if layout == "array" else X[["k"]]))
        got = obj.transform(X)
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        assert table.index.dtype == dtype and got.index.dtype == dtype
        by_key = dict(zip(table.index.tolist(), table.tolist()))
        np.testing.assert_array_equal(got.to_numpy(), [by_key[k] for k in got.index.tolist()])


def _array_layouts(X):
    """X as the appliers may hand it: packed, Fortran order, every other row of a larger
    array, and the first two columns of a wider one."""
    wide = np.empty((len(X), 3), X.dtype)
    wide[:, :2] = X
    tall = np.repeat(X, 2, axis=0)
    return {"C order": np.ascontiguousarray(X), "Fortran order": np.asfortranarray(X),
            "every other row": tall[::2], "columns of a wider array": wide[:, :2]}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("rows", ["shuffled, some unseen", "the fitted keys in order"])
def test_transforms_of_arrays_equal_those_of_their_frames(dtype, rows):
    # an array's first column is read where it lies; the result is what the frame's gives,
    # and owes nothing to the array afterwards
    rng = np.random.default_rng(15)
    n = 3_000
    X = np.c_[_keys_of(dtype, "thousands of keys", rng, n), _values_of(dtype, rng, n)]
    for cls in [fb.Frequency, fb.GroupByMean, fb.GroupByMax]:
        obj = _fitted(cls, X if cls is not fb.Frequency else X[:, :1])
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        if rows == "the fitted keys in order":
            Y = np.c_[table.index.to_numpy(), table.index.to_numpy()].astype(dtype)
        else:
            Y = X[rng.permutation(n)].copy()
            Y[::7, 0] = _unseen(table.index, dtype)
        want = obj.transform(pd.DataFrame(Y))
        for layout, array in _array_layouts(Y).items():
            got = obj.transform(array)
            _same_bits(got, want)
            assert _bytes(got.index) == _bytes(want.index) and _bytes(got) == _bytes(want), layout
            array[:] = array[::-1].copy()
            _same_bits(got, want)


# A table whose labels (or values) are stored narrower than its lookups read them: what the
# lookups keep is checked against the items as they are stored, and must see a change of any
# one of them, a cast of the values on the same index, and an unpickled table.

NARROW = ["int8", "int16", "int32", "uint8", "uint16", "uint32", "uint64", "float32", "bool"]


def _narrow_fitted(cls, dtype, rng, n=4_000):
    # bool keys from one key alone: a label changed in place then stays unique
    k = _keys_of(dtype, "one key" if dtype == "bool" else "thousands of keys", rng, n)
    k = k[k == k]   # no NaN key: a label lookup of one is pandas' own
    X = np.c_[k, _values_of(dtype, rng, len(k), missing=False)]
    return _fitted(cls, X if cls is not fb.Frequency else X[:, :1]), k


def _change_one_key(obj, dtype):
    labels = _writable(_table(obj).index.to_numpy())
    labels[len(labels) // 2] = _unseen(labels, dtype)


def _change_one_value(obj, dtype):
    values = _writable(_table(obj).to_numpy())
    j = len(values) // 2
    if values.dtype.kind == "f":   # a zero of the other sign: equal by value to a zero it was
        values[j] = 0.0 if np.signbit(values[j]) else -0.0
    else:
        values[j] = ~values[j] if values.dtype.kind == "b" else values[j] ^ 1


def _cast_narrow_values(obj, dtype):
    # between int64 and a narrower integer the values read the same once widened: only the
    # dtype tells
    table = _table(obj)
    to = {"i": "int32" if table.dtype == "int64" else "int64", "u": "int64", "b": "int64",
          "f": "float64" if table.dtype == "float32" else "float32"}
    setattr(obj, "hsh_" if isinstance(obj, fb.Frequency) else "aggs", table.astype(to[table.dtype.kind]))


NARROW_CHANGES = {"one key in place": _change_one_key, "one value in place": _change_one_value,
                  "values cast": _cast_narrow_values}


@pytest.mark.parametrize("change", list(NARROW_CHANGES))
@pytest.mark.parametrize("dtype", NARROW)
@pytest.mark.parametrize("cls", [fb.GroupByMax, fb.GroupByMean, fb.Frequency])
def test_lookups_of_narrow_tables_follow_their_items(cls, dtype, change):
    rng = np.random.default_rng(31)
    obj, k = _narrow_fitted(cls, dtype, rng)
    rows = k[rng.permutation(len(k))]
    before = _transform(obj, rows)
    _same_bits(before, _as_pandas_looks_up(_table(obj), rows))
    NARROW_CHANGES[change](obj, dtype)
    # the rows take every label as it is now (a new key among them) and as it was
    rows = np.concatenate([rows, _table(obj).index.to_numpy()])
    want = _as_pandas_looks_up(_table(obj), rows)
    for _ in range(2):   # once to build again, once from what it built
        got = _transform(obj, rows)
        _same_bits(got, want)
        assert _bytes(got.index) == _bytes(want.index) and _bytes(got) == _bytes(want)
    assert not _same_bytes(got.iloc[:len(before)], before)


def _same_bytes(a, b):
    return a.dtype == b.dtype and _bytes(a) == _bytes(b)


@pytest.mark.parametrize("dtype", NARROW)
def test_unpickled_narrow_tables_look_up_as_fitted(dtype):
    # what the lookups keep stays out of the pickle; the unpickled table lays it out again
    import pickle
    rng = np.random.default_rng(33)
    obj, k = _narrow_fitted(fb.GroupByMax, dtype, rng)
    rows = np.concatenate([k[rng.permutation(len(k))], [_unseen(k, dtype)]]).astype(dtype)
    unused = pickle.dumps(obj)
    want = _transform(obj, rows)
    assert pickle.dumps(obj) == unused
    again = pickle.loads(unused)
    for _ in range(2):
        got = _transform(again, rows)
        _same_bits(got, want)
        assert _bytes(got.index) == _bytes(want.index) and _bytes(got) == _bytes(want)


def _key_signalling(obj):
    labels = _writable(_table(obj).index.to_numpy())
    labels.view(np.uint32)[0] = 0x7F800001


def _value_byte_past_one(obj):
    _writable(_table(obj).to_numpy()).view(np.uint8)[0] = 2


@pytest.mark.parametrize("dtype, change", [("float32", _key_signalling), ("bool", _value_byte_past_one)],
                         ids=["signalling float32 NaN key", "bool value byte past 1"])
def test_narrow_table_changed_to_items_pandas_reads_as_they_are(dtype, change):
    # a lookup kept from before answers nothing: pandas' own lookup reads such items as they lie
    rng = np.random.default_rng(32)
    obj, k = _narrow_fitted(fb.GroupByMax, dtype, rng)
    rows = k[rng.permutation(len(k))]
    _transform(obj, rows)
    change(obj)
    got = _transform(obj, rows)
    want = _as_pandas_looks_up(_table(obj), rows)
    pd.testing.assert_series_equal(got, want)
    assert _bytes(got.index) == _bytes(want.index) and _bytes(got) == _bytes(want)


class OwnLookup(fb.GroupByMean):
    def get_val(self, x):
        self.asked = x
        return super().get_val(x)


class OwnCounts(fb.Frequency):
    def get_hsh(self, x):
        self.asked = x
        return super().get_hsh(x)


@pytest.mark.parametrize("cls", [OwnLookup, OwnCounts])
def test_a_lookup_method_of_a_subclass_gets_the_frames_column(cls):
    X = np.array([[1, 5], [2, 6], [1, 7]], dtype=np.int32)
    obj = _fitted(cls, X if cls is OwnLookup else X[:, :1])
    got = obj.transform(X)
    pd.testing.assert_series_equal(obj.asked, pd.DataFrame(X).iloc[:, 0])
    pd.testing.assert_series_equal(got, obj.transform(pd.DataFrame(X)))


def _bool_bytes():
    raw = np.array([[1, 1], [2, 0], [1, 2], [0, 1]], dtype=np.uint8)
    return raw.view(bool)


def _signalling_float32():
    X = np.array([[1.0, 2.0], [3.0, 4.0], [1.0, 5.0]], dtype=np.float32)
    X.view(np.uint32)[1, 0] = 0x7F800001   # a signalling NaN key
    return X


@pytest.mark.parametrize("make", [_bool_bytes, _signalling_float32], ids=["bool bytes past 1", "signalling float32 NaN"])
@pytest.mark.parametrize("layout", ["array", "frame of packed columns"])
def test_items_the_wide_types_cannot_stand_for_take_pandas_route(make, layout):
    # pandas reads such items as they lie: the fit and the lookup are pandas' own
    X = make()
    frame = pd.DataFrame(X)
    if layout != "array":
        X = pd.DataFrame({0: X[:, 0].copy(), 1: X[:, 1].copy()})
    for stat, cls in list(GROUP_BY.items()) + [("count", fb.Frequency)]:
        want = frame[[0]].groupby([0])[0].count() if cls is fb.Frequency else getattr(frame.groupby(0), stat)()[1]
        obj = _fitted(cls, X if cls is not fb.Frequency else X.iloc[:, :1] if layout != "array" else X[:, :1])
        table = obj.hsh_ if cls is fb.Frequency else obj.aggs
        pd.testing.assert_series_equal(table, want)
        assert _bytes(table.index) == _bytes(want.index)
        try:
            looked_up = want.reindex(frame[0])
        except ValueError as e:   # pandas finds True twice among the bytes
            with pytest.raises(ValueError, match=str(e)):
                obj.transform(X)
            continue
        got = obj.transform(X)
        pd.testing.assert_series_equal(got, looked_up, check_names=False)
        assert _bytes(got.index) == _bytes(looked_up.index)


@pytest.mark.parametrize("dtype", ["int8", "uint64", "float32", "bool"])
def test_pairs_of_one_applier_call_share_a_grouping_of_any_dtype(dtype):
    from kestrom_libs.quarvis.transforms.genweave import TGen
    rng = np.random.default_rng(14)
    n = 3000
    X = np.c_[_keys_of(dtype, "few keys", rng, n), _values_of(dtype, rng, n), _keys_of(dtype, "thousands of keys", rng, n)]
    for cls in [fb.GroupByMean, fb.GroupByMax]:
        t = TGen(cls, "g", 2, [["numeric"], ["numeric"]], [[], []])
        t.fit(X, None, list("abc"), [dtype] * 3, ["{}"] * 3)
        frame = pd.DataFrame(X)
        stat = "mean" if cls is fb.GroupByMean else "max"
        for cand, obj in zip(t.candidates_, t.tobjects_):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                want = getattr(frame.groupby(cand[0]), stat)()[cand[1]]
            np.testing.assert_array_equal(obj.aggs.to_numpy(), want.to_numpy())
            np.testing.assert_array_equal(obj.aggs.index.to_numpy(), want.index.to_numpy())
            assert obj.aggs.dtype == want.dtype and obj.aggs.index.dtype == want.index.dtype


# ------------------------------------------------------------------ lone surrogates

_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def _ordinary(values, char="_"):
    """Every lone surrogate (U+D800..U+DFFF) replaced, so that pandas hashes none in a reference line."""
    return [_LONE_SURROGATE.sub(char, v) if isinstance(v, str) else v for v in values]


def _object_column(values):
    return pd.Series(np.array(values, dtype=object), name="k")


@pytest.mark.parametrize("stat", list(GROUP_BY))
def test_one_column_group_by_with_lone_surrogates_raises_as_pandas(stat, capsys):
    lone = ["\ud800", "a", "\udc01x", "\ud800", "b"]
    with pytest.raises(IndexError) as want:
        getattr(pd.DataFrame({"k": _ordinary(lone)}).groupby("k"), stat)()[pd.Index(["k"])[1]]
    with pytest.raises(IndexError) as got:
        GROUP_BY[stat]().fit(pd.DataFrame({"k": np.array(lone, dtype=object)}))
    assert str(got.value) == str(want.value)
    assert capsys.readouterr().out.count("Index(") == 1


def test_mixed_keys_with_lone_surrogates_in_pandas_order():
    lone = ["a\ud800", 2, 1, "b", 2]
    f = _fitted(fb.Frequency, pd.DataFrame({"k": np.array(lone, dtype=object)}))
    want = _fitted(fb.Frequency, pd.DataFrame({"k": np.array(_ordinary(lone), dtype=object)}))
    assert f.hsh_.index.tolist() == [1, 2, "a\ud800", "b"]
    pd.testing.assert_series_equal(f.hsh_.rename(index=lambda v: _ordinary([v])[0]), want.hsh_)
    g = _fitted(fb.GroupByMax, pd.DataFrame({"k": np.array(lone, dtype=object), "v": [5.0, 4.0, 3.0, 2.0, 1.0]}))
    assert g.aggs.index.tolist() == [1, 2, "a\ud800", "b"] and g.aggs.tolist() == [3.0, 4.0, 5.0, 2.0]


@pytest.mark.parametrize("plain_char", ["\ud7fe", "\ue000"])
def test_stand_ins_keep_order_around_their_neighbours(plain_char):
    # texts next to the surrogate range sort around it as they do without stand-ins
    lone = ["x\ud800", "x\ud7ff", "x\ud7ff\x02", "x\udfff", "x\ue000", "x", "x\ud800"]
    f = _fitted(fb.Frequency, pd.DataFrame({"k": np.array(lone, dtype=object)}))
    assert f.hsh_.index.tolist() == sorted(set(lone))
    assert f.hsh_.tolist() == [1, 1, 1, 2, 1, 1]
    assert f.get_hsh(pd.Series(lone, dtype=object)).tolist() == [2, 1, 1, 1, 1, 1, 2]


def _categorical(values, categories):
    """Built from codes over object categories, so that pandas hashes none of the texts."""
    dtype = pd.CategoricalDtype(pd.Index(categories, dtype=object))
    return pd.Series(pd.Categorical.from_codes([categories.index(v) for v in values], dtype=dtype), name="k")


def test_categorical_keys_keep_unobserved_categories_as_pandas():
    lone = _categorical(["a\ud800", "b", "a\ud800"], ["a\ud800", "b", "c"])
    plain = _categorical(["a_", "b", "a_"], ["a_", "b", "c"])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        f = _fitted(fb.Frequency, lone.to_frame())
        want = _fitted(fb.Frequency, plain.to_frame())
        g = _fitted(fb.GroupByMean, pd.DataFrame({"k": lone, "v": [1.0, 2.0, 3.0]}))
        gwant = _fitted(fb.GroupByMean, pd.DataFrame({"k": plain, "v": [1.0, 2.0, 3.0]}))
    assert f.hsh_.index.dtype == lone.dtype and g.aggs.index.dtype == lone.dtype
    assert f.hsh_.index.tolist() == [v.replace("_", "\ud800") for v in want.hsh_.index]
    assert f.hsh_.tolist() == want.hsh_.tolist() and f.hsh_.name == "k"
    np.testing.assert_array_equal(g.aggs.to_numpy(), gwant.aggs.to_numpy())
    for key in ["c", "b", "a\ud800"]:
        np.testing.assert_array_equal(f.get_hsh(key), want.get_hsh(key.replace("\ud800", "_")))


@pytest.mark.parametrize("cls", [fb.Frequency, fb.GroupByMean])
def test_duplicate_key_labels_raise_as_pandas(cls):
    rows = [["a\ud800", 1.0], ["b", 2.0]]
    with pytest.raises(ValueError) as want:
        _fitted(cls, pd.DataFrame([[_ordinary([r[0]])[0], r[1]] for r in rows], columns=["k", "k"]))
    with pytest.raises(ValueError) as got:
        _fitted(cls, pd.DataFrame(rows, columns=["k", "k"]))
    assert str(got.value) == str(want.value) == "Grouper for 'k' not 1-dimensional"


def test_stand_in_route_leaves_the_callers_frame_alone():
    frame = pd.DataFrame({"k": np.array(["a\ud800", "b", "a\ud800"], dtype=object), "v": [1.0, 2.0, 3.0]})
    before = frame.copy()
    _fitted(fb.GroupByMedian, frame)
    pd.testing.assert_frame_equal(frame, before)


# ------------------------------------------------------------------ what to_numpy() gives

class FloatValues(pd.Series):
    """A Series whose to_numpy() gives float64 whatever its dtype says."""
    @property
    def _constructor(self):
        return FloatValues

    def to_numpy(self, *args, **kwargs):
        return np.asarray(pd.Series(self).to_numpy(*args, **kwargs), dtype=np.float64)


class ObjectValues(pd.Series):
    @property
    def _constructor(self):
        return ObjectValues

    def to_numpy(self, *args, **kwargs):
        return pd.Series(self).to_numpy(dtype=object)


class ListValues(pd.Series):
    def to_numpy(self, *args, **kwargs):
        return pd.Series(self).tolist()


@pytest.mark.parametrize("kind", [FloatValues, ObjectValues, ListValues])
@pytest.mark.parametrize("table_of", ["int", "float"])
def test_lookups_read_only_arrays_of_the_routes_kind(kind, table_of):
    keys = [1, 2, 2] if table_of == "int" else [1.5, 2.5, 2.5]
    f = _fitted(fb.Frequency, np.array(keys)[:, None])
    probe = kind(keys[:2] + [7])
    want = f.hsh_.reindex(pd.Series(probe))
    got = f.get_hsh(probe)
    np.testing.assert_array_equal(got.to_numpy(), want.to_numpy())
    assert got.index.tolist() == want.index.tolist()


@pytest.mark.parametrize("kind", [FloatValues, ObjectValues])
def test_tables_whose_labels_or_values_lie_take_pandas_lookup(kind):
    f = _fitted(fb.Frequency, np.array([[1], [2], [2]]))
    f.hsh_ = kind(f.hsh_.to_numpy(), index=f.hsh_.index, name=f.hsh_.name)
    keys = pd.Series([1, 2, 9])
    np.testing.assert_array_equal(pd.Series(f.get_hsh(keys)).to_numpy(dtype=float), [1.0, 2.0, np.nan])


@pytest.mark.parametrize("kind", [FloatValues, ObjectValues])
@pytest.mark.parametrize("dtype", ["int8", "uint64", "float32", "bool"])
def test_lookups_of_narrow_keys_whose_values_lie_take_pandas_lookup(kind, dtype):
    # what to_numpy() gives is checked against the dtype the route was chosen by
    keys = np.array([1, 0, 0], dtype=dtype)
    f = _fitted(fb.Frequency, keys[:, None])
    probe = kind(np.array([1, 0, 1], dtype=dtype))
    want = f.hsh_.reindex(pd.Series(probe))
    got = f.get_hsh(probe)
    np.testing.assert_array_equal(got.to_numpy(), want.to_numpy())
    assert got.index.tolist() == want.index.tolist()


class LyingFrame(pd.DataFrame):
    @property
    def _constructor(self):
        return LyingFrame

    @property
    def _constructor_sliced(self):
        return ObjectValues


@pytest.mark.parametrize("cls", [fb.Frequency, fb.GroupByMean, fb.GroupByMax])
def test_fits_on_columns_whose_values_lie_take_pandas_route(cls):
    frame = LyingFrame({"k": [3, 1, 3, 2], "v": [1.0, 2.0, 4.0, 8.0]})
    got = _fitted(cls, frame)
    table = got.hsh_ if cls is fb.Frequency else got.aggs
    want = _fitted(cls, pd.DataFrame(frame))
    want_table = want.hsh_ if cls is fb.Frequency else want.aggs
    np.testing.assert_array_equal(np.asarray(table, dtype=float), np.asarray(want_table, dtype=float))
    assert table.index.tolist() == [1, 2, 3]


# ------------------------------------------------------------------ byte order

# Frequency reads the keys alone; float32 values of std and median make pandas keep the
# big-endian order in its own table, whose lookups then refuse the buffer.
BIG_ENDIAN_CASES = [(cls, "keys", ">i8") for cls in [fb.Frequency, *GROUP_BY.values()]] + [
    (cls, "values", dtype) for cls in GROUP_BY.values() for dtype in (">i8", ">f8", ">f4")]


@pytest.mark.parametrize("cls, big, dtype", BIG_ENDIAN_CASES)
def test_big_endian_columns_fit_native_tables(cls, big, dtype):
    k = np.array([1, 2, 2], dtype=dtype if big == "keys" else "<i8")
    v = np.array([5, 6, 7], dtype=dtype if big == "values" else "<i8")
    frame = pd.DataFrame({"k": k, "v": v})
    stat = {c: name for name, c in GROUP_BY.items()}.get(cls)
    try:
        reference = getattr(frame.groupby("k"), stat)()["v"] if stat else frame.groupby(["k"])["k"].count()
    except ValueError as e:
        # pandas of this line refuses such a buffer while fitting: so does the fit
        with pytest.raises(ValueError, match=str(e)):
            _fitted(cls, frame)
        return
    obj = _fitted(cls, frame)
    table = obj.hsh_ if cls is fb.Frequency else obj.aggs
    assert table.dtype.isnative and table.index.dtype.isnative
    got = obj.transform(pd.DataFrame({"k": [2, 3]}))
    assert np.isnan(got.iloc[1]) and got.iloc[0] == table.loc[2]
    assert reference.index.tolist() == table.index.tolist()
    np.testing.assert_array_equal(table.to_numpy(dtype=float), reference.to_numpy(dtype=float))


def _misaligned(values):
    """The values in a buffer one byte off the item's alignment (pandas wraps a 2-D array
    without copying it)."""
    raw = np.zeros(values.nbytes + 1, dtype=np.uint8)
    out = raw[1:].view(values.dtype).reshape(values.shape)
    out[...] = values
    return out


@pytest.mark.parametrize("dtype", ["int64", "float64", "int32", "uint16", "float32"])
@pytest.mark.parametrize("cls", [fb.Frequency, fb.GroupByMean])
def test_misaligned_columns_as_pandas(cls, dtype):
    rows = [[3, 1], [1, 2], [3, 4], [2, 8], [3, 16]]
    X = _misaligned(np.array([r[:1] if cls is fb.Frequency else r for r in rows], dtype=dtype))
    assert X.ctypes.data % 8 == 1
    obj = _fitted(cls, X)
    frame = pd.DataFrame(X)
    table = obj.hsh_ if cls is fb.Frequency else obj.aggs
    want = frame.groupby([0])[0].count() if cls is fb.Frequency else frame.groupby(0).mean()[1]
    pd.testing.assert_series_equal(table, want)
    got = obj.transform(X)
    np.testing.assert_array_equal(got.to_numpy(), want.reindex(X[:, 0]).to_numpy())


# ------------------------------------------------------------------ crafted keys and placement

INV_PHI = pow(0x9E3779B97F4A7C15, -1, 2**64)


def test_keys_crafted_against_a_fixed_hash_group_as_pandas():
    keys = (np.arange(1, 4001, dtype=np.uint64) * np.uint64(INV_PHI)).view(np.int64)
    keys = np.r_[keys, keys[::7]]
    f = _fitted(fb.Frequency, keys[:, None])
    want = pd.DataFrame(keys[:, None]).groupby([0])[0].count()
    pd.testing.assert_series_equal(f.hsh_, want)
    g = _fitted(fb.GroupByMean, np.c_[keys, np.arange(len(keys))])
    pd.testing.assert_series_equal(g.aggs, pd.DataFrame(np.c_[keys, np.arange(len(keys))]).groupby(0).mean()[1])
    np.testing.assert_array_equal(f.transform(keys[::-1, None]).to_numpy(), want.reindex(keys[::-1]).to_numpy())


PLACEMENT_SCRIPT = """
import hashlib, json
import numpy as np, pandas as pd
from kestrom_libs.quarvis.transforms import featbench as fb
from kestrom_libs.utils import arraykit as ak
rng = np.random.default_rng(5)
wide = rng.integers(-2**62, 2**62, size=3000)
wide = np.r_[wide, wide[::3]][rng.permutation(4000)]
f = fb.Frequency(); f.fit(wide[:, None])
g = fb.GroupByMedian(); g.fit(np.c_[wide.astype(float) / 7, np.arange(4000.0)])
texts = np.array([f"t{int(v) % 997}" for v in wide], dtype=object)
u = ak.get_unique_values(texts, return_index=True, return_inverse=True, return_counts=True)
out = {
    "freq": [f.hsh_.index.tolist(), f.hsh_.tolist(), f.get_hsh(pd.Series(wide[::-1])).tolist()],
    "median": [g.aggs.index.tolist(), g.aggs.tolist()],
    "unique": [np.asarray(part).tolist() for part in u],
}
print(hashlib.sha256(json.dumps(out).encode()).hexdigest())
"""


def test_results_do_not_depend_on_the_process():
    # placement is keyed per process: no output order may follow it
    runs = [run_fresh(PLACEMENT_SCRIPT) for _ in range(2)]
    for r in runs:
        assert r.returncode == 0, r.stderr
    assert runs[0].stdout == runs[1].stdout and len(runs[0].stdout.strip()) == 64


# ------------------------------------------------------------------ memory kept after a call

MEMORY_SCRIPT = IN_USE + """
import json, sys
import numpy as np
from kestrom_libs.quarvis.transforms import featbench as fb
from kestrom_libs.quarvis.transforms.genweave import TGen


n = 2_000_000
rng = np.random.default_rng(0)
keys = rng.integers(0, 2**40, 20_000)[rng.integers(0, 20_000, n)]   # wide: hashed, not counted by value
X = np.c_[keys, rng.normal(size=n), rng.normal(size=n)]
fb.GroupByMean().fit(X[:10])
base = in_use()
g = fb.GroupByMean(); g.fit(X[:, :2])
direct = in_use() - base
t = TGen(fb.GroupByMean, "gbm", 2, [["numeric"], ["numeric"]], [[], []])
t.fit(X, None, ["k", "a", "b"], ["int64", "float64", "float64"], ["{}"] * 3)
applier = in_use() - base
print(json.dumps({"direct": direct, "applier": applier, "pairs": len(t.tobjects_),
                  "aggs": sum(o.aggs.memory_usage(index=True, deep=True) for o in t.tobjects_) + g.aggs.memory_usage(index=True)}))
"""


@pytest.mark.skipif(under_asan(), reason="the sanitizer's allocator reports no glibc heap figures")
def test_grouping_is_not_kept_after_the_call():
    r = run_fresh(MEMORY_SCRIPT)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    assert got["pairs"] == 6
    # what stays is the fitted tables themselves; a kept grouping was 16-32 bytes per row
    slack = 4 * 2**20
    assert got["direct"] < slack
    assert got["applier"] < got["aggs"] + slack


def test_pairs_of_one_applier_call_share_a_grouping_exactly():
    from kestrom_libs.quarvis.transforms.genweave import TGen
    rng = np.random.default_rng(7)
    n = 3000
    X = np.c_[rng.integers(0, 2**40, n) % 50, rng.normal(size=n), rng.integers(0, 2**40, n), rng.normal(size=n)]
    t = TGen(fb.GroupByStd, "gbs", 2, [["numeric"], ["numeric"]], [[], []])
    t.fit(X, None, list("abcd"), ["float64"] * 4, ["{}"] * 4)
    frame = pd.DataFrame(X)
    for cand, obj in zip(t.candidates_, t.tobjects_):
        want = frame.groupby(cand[0]).std()[cand[1]]
        np.testing.assert_array_equal(obj.aggs.to_numpy(), want.to_numpy())
        np.testing.assert_array_equal(obj.aggs.index.to_numpy(), want.index.to_numpy())
