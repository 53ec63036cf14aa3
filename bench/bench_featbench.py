"""Frequency and the group statistics on 1,000,000 rows: fit + transform against the pandas way
(value_counts + map; groupby().transform(stat) on the fit rows + map on new rows). Each gets the
array that the appliers hand it: Frequency one column, the group-by classes a (key, value) pair.

First Frequency and GroupByMean on 1,000 keys of each dtype; then each of Mean, Std, Median and
Frequency over four kinds of keys: few small integers (a short range, counted by value), floats
with two decimals and random 64-bit integers (both hashed), and many integers (a long range);
then Median over the order of each key's values (random, sorted, reversed, rising then falling,
a sawtooth, few distinct values) in one group of 4,000,000 values, 1,000 of 1,000 and 10 of
100,000, each repeat on new values; then Mean, Median and Frequency over key cardinality (10,
1,000 and 100,000 keys and every row its own, int and float keys), each repeat on new arrays.
`python bench_featbench.py cardinality` (or "thousand", "kind", "order") runs one section alone.

Prints both timings (best of a few runs) and the ratio pandas time / our time (above 1: ours
is faster).

`python bench_featbench.py grid [options]` runs the grid, which the default run leaves out (the
whole of it takes about an hour): Mean, Std, Median, Max and Frequency over key dtype x key
cardinality x key order (Median also over value order), fit + transform against the pandas
steps on the same table (R1) and on a new one (R2), and transform alone against pandas' map;
`--build NAME=PATH` times our side also under another build of the package, and the closing
summary names the slowest cells and those below their targets (the comment above GRID_DTYPES
says what each column is).
"""
import argparse
import csv
import functools
import json
import math
import os
import subprocess
import sys
import time
import zlib

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms import featbench
from kestrom_libs.quarvis.transforms.featbench import Frequency, GroupByMean, GroupByMedian, GroupByStd

import ratio_table
from ratio_table import header, row

ROWS = 1_000_000
KEYS = 1_000
REPEAT = 7


best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def ours_frequency(fit, new):
    f = Frequency()
    f.fit(fit[:, [0]])
    return f.transform(new[:, [0]])


def pandas_frequency(fit, new):
    counts = pd.Series(fit[:, [0]][:, 0]).value_counts()
    return pd.Series(new[:, [0]][:, 0]).map(counts)


def ours_group(cls):
    def fit_transform(fit, new):
        g = cls()
        g.fit(fit)
        return g.transform(new)
    return fit_transform


def pandas_group(stat):
    def fit_transform(fit, new):
        frame = pd.DataFrame(fit)
        on_fit = frame.groupby(0)[1].transform(stat)
        table = on_fit.groupby(frame[0]).first()
        return pd.Series(new[:, 0]).map(table)
    return fit_transform


pandas_group_mean = pandas_group("mean")


def key_kinds(rng):
    """(label, fit rows): integer keys with integer values, float keys with float values."""
    yield "int 0..999", np.c_[rng.integers(0, 1_000, ROWS), rng.integers(0, 10_000, ROWS)]
    yield "float, 2 decimals, 5,000 values", np.c_[rng.integers(0, 5_000, ROWS) / 100.0, rng.normal(size=ROWS)]
    pool = rng.integers(-2**63, 2**63 - 1, 1_000, dtype=np.int64)
    yield "random 64-bit int, 1,000 values", np.c_[pool[rng.integers(0, 1_000, ROWS)], rng.integers(0, 10_000, ROWS)]
    yield "int 0..199,999", np.c_[rng.integers(0, 200_000, ROWS), rng.integers(0, 10_000, ROWS)]


def by_key_kind(rng):
    header(f"featbench by key kind, {ROWS:,} rows, fit + transform, best of {REPEAT}")
    for kind, fit in key_kinds(rng):
        new = fit[rng.permutation(ROWS)]
        for label, ours, ref in (("Mean", ours_group(GroupByMean), pandas_group("mean")),
                                 ("Std", ours_group(GroupByStd), pandas_group("std")),
                                 ("Median", ours_group(GroupByMedian), pandas_group("median")),
                                 ("Frequency", ours_frequency, pandas_frequency)):
            np.testing.assert_allclose(ours(fit, new).to_numpy(), ref(fit, new).to_numpy(), rtol=1e-12)
            t_ours = best_time(lambda: ours(fit, new))
            t_ref = best_time(lambda: ref(fit, new))
            row(f"{label}, {kind}", t_ours, t_ref)


def cardinality_keys(kind, keys, rng):
    """ROWS keys of `keys` values (None: every row its own), int or float."""
    if keys is None:
        k = rng.permutation(ROWS)
        return k if kind == "int" else k / 7.0 + 0.5
    pool = rng.choice(2**40, size=keys, replace=False) if kind == "int" else rng.normal(size=keys) * 1e3
    return pool[rng.integers(0, keys, ROWS)]


def by_key_cardinality(rng):
    """Mean, Median and Frequency over 10, 1,000, 100,000 and 1,000,000 (every row its own)
    keys of both kinds; each repeat on new arrays, so that no cache answers."""
    header(f"featbench by key cardinality, {ROWS:,} rows, fit + transform, best of {REPEAT}, each on new rows")
    for kind in ("int", "float"):
        for keys in (10, 1_000, 100_000, None):
            def prepare(kind=kind, keys=keys):
                k = cardinality_keys(kind, keys, rng)
                v = rng.integers(0, 10_000, ROWS) if kind == "int" else rng.normal(size=ROWS)
                fit = np.c_[k, v]
                return fit, fit[rng.permutation(ROWS)]
            fit, new = prepare()
            for label, ours, ref in (("Mean", ours_group(GroupByMean), pandas_group("mean")),
                                     ("Median", ours_group(GroupByMedian), pandas_group("median")),
                                     ("Frequency", ours_frequency, pandas_frequency)):
                np.testing.assert_allclose(ours(fit, new).to_numpy(), ref(fit, new).to_numpy(), rtol=1e-12)
                t_ours = best_time(lambda data: ours(*data), prepare=prepare)
                t_ref = best_time(lambda data: ref(*data), prepare=prepare)
                count = "every key distinct" if keys is None else f"{keys:,} keys"
                row(f"{label}, {kind}, {count}", t_ours, t_ref)


VALUE_ORDERS = ("random", "sorted", "reversed", "rising then falling", "sawtooth", "few distinct")
ORDER_GROUPS = ((1, 4_000_000), (1_000, 1_000), (10, 100_000))


def in_value_order(rng, groups, size, order, dtype):
    """(key, value) rows: `groups` keys of `size` values each, spread over the rows, each key's
    values in row order as `order` says. A sawtooth rises through all the key's values ten
    times; few distinct values come in random order."""
    if order == "few distinct":
        pool = rng.normal(size=8) if dtype == "float" else rng.integers(1, 1_000, 8)
        values = pool[rng.integers(0, 8, (groups, size))]
    else:
        values = rng.normal(size=(groups, size)) if dtype == "float" else rng.integers(1, 2**40, (groups, size))
    if order not in ("random", "few distinct"):
        values.sort(axis=1)
    if order == "reversed":
        values = values[:, ::-1]
    elif order == "rising then falling":
        values = np.concatenate([values[:, 0::2], values[:, 1::2][:, ::-1]], axis=1)
    elif order == "sawtooth":
        teeth = np.empty_like(values)
        teeth[:, np.argsort(np.arange(size) % (size // 10), kind="stable")] = values
        values = teeth
    keys = rng.permutation(np.repeat(np.arange(groups, dtype=np.int16), size))
    rows = np.empty(groups * size, dtype=values.dtype)
    rows[np.argsort(keys, kind="stable")] = values.ravel()
    return np.c_[keys.astype(values.dtype), rows]


def by_value_order(rng):
    header(f"featbench Median by value order, fit + transform of the same rows, best of {REPEAT}, "
           "each run on new values; after the ratio: the same size's random order time / this time")
    ours, ref = ours_group(GroupByMedian), pandas_group("median")
    for groups, size in ORDER_GROUPS:
        for dtype in ("float", "int"):
            shuffled = None
            for order in VALUE_ORDERS:
                def fresh():
                    return in_value_order(rng, groups, size, order, dtype)
                X = fresh()
                np.testing.assert_array_equal(ours(X, X).to_numpy(), ref(X, X).to_numpy())
                t_ours = best_time(lambda X: ours(X, X), prepare=fresh)
                t_ref = best_time(lambda X: ref(X, X), prepare=fresh)
                shuffled = shuffled or t_ours
                row(f"Median, {groups:,} x {size:,} {dtype} values, {order}", t_ours, t_ref,
                    "" if order in ("random", "few distinct") else f"{shuffled / t_ours:.2f}")


def thousand_keys(rng):
    cases = {}
    for dtype in ("int64", "float64"):
        keys = rng.integers(0, KEYS, size=ROWS).astype(dtype)
        fit = np.c_[keys, rng.normal(size=ROWS)].astype(dtype if dtype == "float64" else "float64")
        if dtype == "int64":
            fit = np.c_[keys, rng.integers(0, 10_000, size=ROWS)]
        new = fit[rng.permutation(ROWS)]
        cases[dtype] = (fit, new)
    header(f"featbench, {ROWS:,} rows, {KEYS:,} keys, fit + transform, best of {REPEAT}")
    for dtype, (fit, new) in cases.items():
        for label, ours, ref in (("Frequency", ours_frequency, pandas_frequency),
                                 ("GroupByMean", ours_group(GroupByMean), pandas_group_mean)):
            np.testing.assert_allclose(ours(fit, new).to_numpy(), ref(fit, new).to_numpy(), rtol=1e-12)
            t_ours = best_time(lambda: ours(fit, new))
            t_ref = best_time(lambda: ref(fit, new))
            row(f"{label} {dtype} vs pandas", t_ours, t_ref)


# ------------------------------------------------------------------ grid
#
# Every cell: ROWS rows of (key, value) in one dtype, as the appliers hand them (Frequency gets
# the key column alone, as an n-by-1 array). Three timings of ours against three things a
# pandas user writes instead, with k, s the key and value columns of the fitted table and
# new_k the keys of another table of the same kind (the same keys but a tenth of them new):
#   R1   fit(X).transform(X)    against s.groupby(k).transform(stat)  /  k.map(k.value_counts())
#   R2   fit(X).transform(Y)    against new_k.map(s.groupby(k).agg(stat))  /  new_k.map(k.value_counts())
#   map  transform(Y) alone, the first after fit, against new_k.map(table) (pandas builds its
#        index's hash table in that call, as ours may): the second half of R2's calls, timed apart
# R1 and R2 are "fit + transform", map is "transform alone". The pandas columns are Series made
# outside the timed part (a pandas user holds them already). Each repeat is on new arrays from
# a seed of the cell and the repeat, so every build gets the same arrays; the best time is kept.
# Ours is checked against pandas once per cell (values and dtype, bit for bit: NaN where absent);
# another build's results against ours. With every key distinct, "few-first" has 750,000 distinct
# keys after its first quarter (the rows left).

GRID_DTYPES = ("int8", "int16", "int32", "int64", "uint32", "uint64", "float32", "float64",
               "float64-whole", "bool")
DTYPE_NOTES = {"uint64": "keys above 2**63", "float64": "keys with fractions",
               "float64-whole": "whole-number keys in [0, 2 x cardinality)"}
CAPACITY = {"int8": 256, "int16": 65_536, "bool": 2}
# 2 is for bool, whose keys cannot reach 10; "distinct": every row its own key
GRID_CARDS = (2, 10, 1_000, 10_000, 65_535, 65_536, 100_000, 200_000, 524_287, 524_288, "distinct")
KEY_ORDERS = ("random", "sorted", "runs", "few-first")
RUNS = 16  # "runs": the rows in this many ascending runs
FEW_FIRST = 10  # "few-first": the first quarter of the rows from this many keys, then all keys
GRID_STATS = ("Mean", "Std", "Median", "Max", "Frequency")
STAT_CLASSES = {"Mean": "GroupByMean", "Std": "GroupByStd", "Median": "GroupByMedian",
                "Max": "GroupByMax", "Frequency": "Frequency"}
REFERENCES = ("R1", "R2", "map")
MODE_OF = {"R1": "fit+transform", "R2": "fit+transform", "map": "transform"}


def grid_cells(args):
    """(dtype, cardinality, key order, stat, value order) of every cell the filters keep. Median
    runs over every value order of the order section, the others on random values; the value
    orders other than random run on random key order alone unless --order names key orders."""
    for dtype in args.dtype:
        for card in args.card:
            keys = args.rows if card == "distinct" else card
            fits = keys <= min(CAPACITY.get(dtype, keys), args.rows)
            if not fits or (card == 2 and args.card is GRID_CARDS and CAPACITY.get(dtype, 10) >= 10):
                continue
            for order in args.order:
                for stat in args.stat:
                    for vorder in (args.vorder if stat == "Median" else ("random",)):
                        if vorder == "random" or order == "random" or args.order is not KEY_ORDERS:
                            yield dtype, card, order, stat, vorder


def numpy_dtype(dtype):
    return np.dtype(dtype.split("-")[0])


def random_values(rng, dtype, n):
    """n values over the dtype's range (floats: normal, scale 1,000)."""
    dt = numpy_dtype(dtype)
    if dt.kind == "b":
        return rng.integers(0, 2, n).astype(bool)
    if dt.kind == "f":
        return (rng.normal(size=n) * 1e3).astype(dt)
    return rng.integers(np.iinfo(dt).min, np.iinfo(dt).max, n, dtype=dt, endpoint=True)


def distinct_keys(rng, dtype, count):
    """`count` distinct keys of the dtype, in random order."""
    dt = numpy_dtype(dtype)
    if dtype in CAPACITY:
        every = np.array([False, True]) if dt.kind == "b" else np.arange(np.iinfo(dt).min, np.iinfo(dt).max + 1)
        return rng.permutation(every.astype(dt))[:count]
    if dtype == "float64-whole":
        return rng.permutation(2 * count)[:count].astype(np.float64)
    keys = np.empty(0, dt)
    while len(keys) < count:
        draw = (rng.integers(2**63, 2**64 - 1, count, dtype=dt, endpoint=True) if dtype == "uint64"
                else random_values(rng, dtype, count))
        keys = np.sort(np.concatenate([keys, draw]))
        keys = keys[np.r_[True, keys[1:] != keys[:-1]]]
    return rng.permutation(keys)[:count]


def spread(rng, pool, n):
    """n rows of the pool's keys, every key at least once where n allows, in random order."""
    if n <= len(pool):
        return pool[rng.permutation(len(pool))[:n]]
    return pool[rng.permutation(np.concatenate([np.arange(len(pool)), rng.integers(0, len(pool), n - len(pool))]))]


def key_rows(rng, pool, order, n):
    if order == "few-first":
        head = n // 4
        return np.concatenate([pool[rng.integers(0, min(FEW_FIRST, len(pool)), head)], spread(rng, pool, n - head)])
    keys = spread(rng, pool, n)
    if order == "sorted":
        keys.sort()
    elif order == "runs":
        for run in np.array_split(keys, RUNS):
            run.sort()
    return keys


def within_keys(keys, values, vorder):
    """The values placed so that each key's values, in row order, run as `vorder` says (the
    orders of in_value_order: sorted, reversed, rising then falling, sawtooth of ten teeth)."""
    by_key = np.argsort(keys, kind="stable")
    sorted_keys = keys[by_key]
    starts = np.flatnonzero(np.r_[True, sorted_keys[1:] != sorted_keys[:-1]])
    sizes = np.diff(np.r_[starts, len(keys)])
    start, n = np.repeat(starts, sizes), np.repeat(sizes, sizes)
    j = np.arange(len(keys)) - start  # place among its key's rows
    if vorder == "sorted":
        rank = j
    elif vorder == "reversed":
        rank = n - 1 - j
    elif vorder == "rising then falling":
        up = (n + 1) // 2
        rank = np.where(j < up, 2 * j, 2 * (n // 2 - 1 - (j - up)) + 1)
    else:  # sawtooth: positions ordered by (j mod tooth, j) take the values in ascending order
        tooth = np.maximum(n // 10, 1)
        m = j % tooth
        rank = m * (n // tooth) + np.minimum(m, n % tooth) + j // tooth
    ascending = values[np.lexsort((values, keys))]
    out = np.empty_like(values)
    out[by_key] = ascending[start + rank]
    return out


def grid_arrays(cell, rows, repeat):
    """(X, Y): the fitted table and the new one, from a seed of the cell (its stat aside) and
    the repeat. Y's keys are as many, a tenth of them not in X where the dtype allows."""
    dtype, card, order, _, vorder = cell
    rng = np.random.default_rng([zlib.crc32(f"{dtype}|{card}|{order}|{vorder}|{rows}".encode()), repeat])
    keys = rows if card == "distinct" else card
    pool = distinct_keys(rng, dtype, min(keys + keys // 10, CAPACITY.get(dtype, 2 * keys)))
    tables = []
    for keyset, values_order in ((pool[:keys], vorder), (pool[len(pool) - keys:], "random")):
        k = key_rows(rng, keyset, order, rows)
        if values_order == "few distinct":
            v = random_values(rng, dtype, 8)[rng.integers(0, 8, rows)]
        else:
            v = random_values(rng, dtype, rows)
            if values_order != "random":
                v = within_keys(k, v, values_order)
        tables.append(np.ascontiguousarray(np.column_stack([k, v])))
    return tables


_made = {}


def grid_repeats(cell, rows, repeat):
    """grid_arrays of every repeat, kept while the next cells differ only in their stat."""
    key = (*cell[:3], cell[4], rows, repeat)
    if key not in _made:
        _made.clear()
        _made[key] = [grid_arrays(cell, rows, r) for r in range(repeat)]
    return _made[key]


def digest(result):
    """dtype and bytes of a result's values, to compare builds without carrying the arrays."""
    a = np.asarray(result)
    data = repr(a.tolist()).encode() if a.dtype == object else np.ascontiguousarray(a).tobytes()
    return f"{a.dtype.str}:{zlib.crc32(data)}"


def fit_then_transform(fit, transform, inputs):
    """R2 and map from the same calls: the best fit + transform and the best transform alone
    (the first after its fit) over the inputs, one repeat each, and the last result."""
    both = alone = float("inf")
    for fit_rows, new_rows in inputs:
        table = out = None  # the previous repeat's are freed outside the timed part
        start = time.perf_counter()
        table = fit(fit_rows)
        fitted = time.perf_counter()
        out = transform(table, new_rows)
        end = time.perf_counter()
        both, alone = min(both, end - start), min(alone, end - fitted)
    return both, alone, out


def ours_times(cell, rows, repeat):
    """Best times of ours for R1, R2 and map, and the last R1 and R2 results."""
    stat = cell[3]
    cls = getattr(featbench, STAT_CLASSES[stat])
    arrays = grid_repeats(cell, rows, repeat)
    if stat == "Frequency":  # the key column alone, as the appliers hand it
        arrays = [(np.ascontiguousarray(X[:, :1]), np.ascontiguousarray(Y[:, :1])) for X, Y in arrays]

    def fitted(X):
        g = cls()
        g.fit(X)
        return g

    fresh = iter(arrays)
    t_r1, same = ratio_table.best_time(lambda xy: fitted(xy[0]).transform(xy[0]), repeat=repeat, prepare=fresh.__next__)
    t_r2, t_map, new = fit_then_transform(fitted, lambda g, Y: g.transform(Y), arrays)
    return {"R1": t_r1, "R2": t_r2, "map": t_map}, {"R1": same, "R2": new}


def pandas_times(cell, rows, repeat):
    """Best times of R1, R2 and map, and the last R1 and R2 results."""
    stat = cell[3].lower()
    columns = [tuple(pd.Series(np.ascontiguousarray(a)) for a in (X[:, 0], X[:, 1], Y[:, 0]))
               for X, Y in grid_repeats(cell, rows, repeat)]
    if stat == "frequency":
        def r1(k, s): return k.map(k.value_counts())
        def table(ks): return ks[0].value_counts()
    else:
        def r1(k, s): return s.groupby(k).transform(stat)
        def table(ks): return ks[1].groupby(ks[0]).agg(stat)
    fresh = iter(columns)
    t_r1, res_r1 = ratio_table.best_time(lambda c: r1(*c[:2]), repeat=repeat, prepare=fresh.__next__)
    t_r2, t_map, res_r2 = fit_then_transform(table, lambda t, new_k: new_k.map(t),
                                             [((k, s), new_k) for k, s, new_k in columns])
    return {"R1": t_r1, "R2": t_r2, "map": t_map}, {"R1": res_r1, "R2": res_r2}


def compare(ours, theirs):
    """'ok', or how our result differs from pandas' one."""
    a, b = np.asarray(ours), np.asarray(theirs)
    if digest(a) == digest(b):
        return "ok"
    if a.dtype != b.dtype:
        return f"dtype {a.dtype} (pandas {b.dtype})"
    if a.dtype.kind == "f" and np.array_equal(a, b, equal_nan=True):
        return "zero signs or NaN bits differ"
    return f"{int(np.sum(~((a == b) | ((a != a) & (b != b)))))} values differ"


def grid_worker():
    """A build's side, one cell a line on stdin (JSON), its times and digests a line on stdout."""
    print(json.dumps(featbench.__file__), flush=True)
    for line in sys.stdin:
        cell, rows, repeat = json.loads(line)
        times, results = ours_times(tuple(cell), rows, repeat)
        print(json.dumps([times, {ref: digest(res) for ref, res in results.items()}]), flush=True)


def target(ref, record):
    """The ratio a cell must reach against a reference (or a build, where ref names a build)."""
    if ref == "map":
        return 1.0
    if ref not in ("R1", "R2"):
        return 0.9  # an older build: no slower beyond noise
    return 2.0 if record["key_order"] == "sorted" else 1.5 if record["card"] in ("2", "10", "1000") else 1.0


def cell_label(rec):
    stat = rec["stat"] if rec["value_order"] == "random" else f"{rec['stat']}/{rec['value_order']}"
    return f"{stat:<26s} {rec['dtype']:<13s} {rec['card']:>8s} {rec['key_order']:<9s}"


def grid_summary(records, builds):
    """The slowest cell against each reference and build, the cells below their targets, and
    the ratios by axis (geometric mean and least over the cells holding that value)."""
    columns = [(ref, f"{ref}:pandas/ours") for ref in REFERENCES]
    columns += [(b, f"{ref}:{b}/ours") for b in builds for ref in REFERENCES]
    print("\nslowest cell against each reference (ratio reference/ours; above 1: ours faster)")
    for ref, col in columns:
        rated = [r for r in records if r.get(col) not in (None, "")]
        if rated:
            worst = min(rated, key=lambda r: float(r[col]))
            print(f"  {col:<24s} {float(worst[col]):6.2f}  {cell_label(worst)}")
    print("\ncells below their target (fit+transform: 1.0x R1 and R2, 1.5x at <= 1,000 keys, 2x on "
          "sorted keys; transform alone: 1.0x map; 0.9x of an older build)")
    for ref, col in columns:
        rated = [r for r in records if r.get(col) not in (None, "")]
        low = sorted((r for r in rated if float(r[col]) < target(ref, r)), key=lambda r: float(r[col]) / target(ref, r))
        print(f"  {col}: {len(low)} of {len(rated)} cells")
        for r in low[:12]:
            print(f"      {float(r[col]):6.2f} (target {target(ref, r):.1f})  {cell_label(r)}")
        if len(low) > 12:
            print(f"      ... {len(low) - 12} more (the CSV has every cell)")
    mismatched = [r for r in records if any(r[c] != "ok" for c in r if c.startswith("check"))]
    print(f"\ncells whose result differs from pandas: {len(mismatched)}")
    for r in mismatched[:20]:
        print(f"  {cell_label(r)}  " + "; ".join(f"{c} {r[c]}" for c in r if c.startswith("check") and r[c] != "ok"))
    print("\nratios by axis: geometric mean / least over the cells with that value")
    for axis in ("dtype", "card", "key_order", "stat", "value_order"):
        print(f"  {axis:<14s}" + "".join(f" {col:>22s}" for _, col in columns))
        for value in dict.fromkeys(r[axis] for r in records):
            cells = [r for r in records if r[axis] == value]
            line = f"  {value:<14s}"
            for _, col in columns:
                ratios = [float(r[col]) for r in cells if r.get(col) not in (None, "")]
                line += f" {math.exp(np.mean(np.log(ratios))):10.2f} / {min(ratios):9.2f}" if ratios else f" {'':>22s}"
            print(line)


def grid(args):
    # Every build, ours too, is timed in a worker process of its own, started alike and fed the
    # same cells: timed here, ours would run after pandas in a process that holds pandas'
    # arrays and results, and two cells timed both ways differed by up to a quarter.
    import kestrom_libs
    builds = dict(b.split("=", 1) for b in args.build)
    workers = {}
    for name, path in {"ours": os.path.dirname(os.path.dirname(kestrom_libs.__file__)), **builds}.items():
        env = dict(os.environ, PYTHONPATH=path)
        workers[name] = subprocess.Popen([sys.executable, __file__, "grid", "--worker"], env=env, text=True,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        print(f"build {name}: {json.loads(workers[name].stdout.readline())}")
    print(f"pandas {pd.__version__}; {args.rows:,} rows; best of {args.repeat}, each on new arrays")
    names = ["ours", *builds, "pandas"]
    print(f"{'stat':<26s} {'key dtype':<13s} {'keys':>8s} {'order':<9s} {'ref':<4s}"
          + "".join(f" {n[:10]:>10s}" for n in names) + " pandas/ours" + "".join(f" {b[:8]:>8s}/ours" for b in builds))
    fields = ["dtype", "card", "key_order", "stat", "value_order"]
    for ref in REFERENCES:
        fields += [f"{ref}:{n}" for n in names] + [f"{ref}:pandas/ours"] + [f"{ref}:{b}/ours" for b in builds]
    fields += ["check R1", "check R2"] + [f"check {b}" for b in builds]
    out = open(args.csv, "w", newline="") if args.csv else None
    writer = csv.DictWriter(out, fields) if out else None
    if writer:
        writer.writeheader()
    records = []
    refs = [ref for ref in REFERENCES if MODE_OF[ref] in args.mode]
    for cell in grid_cells(args):
        theirs, pandas_results = pandas_times(cell, args.rows, args.repeat)
        times = {"pandas": theirs}
        rec = dict(zip(fields, map(str, cell)))
        digests = {}
        for name, worker in workers.items():
            worker.stdin.write(json.dumps([cell, args.rows, args.repeat]) + "\n")
            worker.stdin.flush()
            times[name], digests[name] = json.loads(worker.stdout.readline())
        for r in ("R1", "R2"):
            # our result itself only where its digest differs, to say how
            rec[f"check {r}"] = ("ok" if digests["ours"][r] == digest(pandas_results[r])
                                 else compare(ours_times(cell, args.rows, args.repeat)[1][r], pandas_results[r]))
        del pandas_results
        for name in builds:
            rec[f"check {name}"] = "ok" if digests[name] == digests["ours"] else "differs from ours"
        for ref in refs:
            for name in names:
                rec[f"{ref}:{name}"] = f"{times[name][ref]:.6f}"
            for name in ["pandas", *builds]:
                rec[f"{ref}:{name}/ours"] = f"{times[name][ref] / times['ours'][ref]:.3f}"
            print(f"{cell_label(rec)} {ref:<4s}" + "".join(f" {times[n][ref]:10.4f}" for n in names)
                  + "".join(f" {rec[f'{ref}:{n}/ours']:>{11 if n == 'pandas' else 13}s}" for n in ["pandas", *builds])
                  + "".join(f"  {c}: {rec[c]}" for c in rec if c.startswith("check") and rec[c] != "ok"), flush=True)
        records.append(rec)
        if writer:
            writer.writerow(rec)
            out.flush()
    for worker in workers.values():
        worker.stdin.close()
        worker.wait()
    if out:
        out.close()
    grid_summary(records, builds)


SECTIONS = {"thousand": thousand_keys, "kind": by_key_kind, "order": by_value_order,
            "cardinality": by_key_cardinality}


def listed(kind, axis):
    return lambda text: tuple(kind(v) for v in text.split(",")) if text else axis


def main(argv):
    """`python bench_featbench.py [section ...]` runs some of the sections alone, in this order;
    the grid runs only when named."""
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("sections", nargs="*", default=[], help=", ".join([*SECTIONS, "grid"]))
    p.add_argument("--build", action="append", default=[], metavar="NAME=PATH",
                   help="run our side of each grid cell also with PYTHONPATH=PATH (repeatable)")
    p.add_argument("--dtype", type=listed(str, GRID_DTYPES), default=GRID_DTYPES, help=",".join(GRID_DTYPES))
    p.add_argument("--card", type=listed(lambda v: v if v == "distinct" else int(v), GRID_CARDS),
                   default=GRID_CARDS, help="key counts, or distinct")
    p.add_argument("--order", type=listed(str, KEY_ORDERS), default=KEY_ORDERS, help=",".join(KEY_ORDERS))
    p.add_argument("--stat", type=listed(str, GRID_STATS), default=GRID_STATS, help=",".join(GRID_STATS))
    p.add_argument("--vorder", type=lambda t: tuple(t.split(",")), default=VALUE_ORDERS,
                   help="Median's value orders: " + ",".join(VALUE_ORDERS))
    p.add_argument("--mode", type=listed(str, ("fit+transform", "transform")), default=("fit+transform", "transform"),
                   help="fit+transform (R1, R2), transform (map)")
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--rows", type=int, default=ROWS)
    p.add_argument("--csv", help="one line per cell with every time and ratio")
    p.add_argument("--summary", metavar="CSV", help="only the closing summary, of a grid run's CSV")
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    unknown = set(args.sections) - {*SECTIONS, "grid"}
    if unknown:
        p.error(f"no section {', '.join(sorted(unknown))}")
    if args.worker:
        return grid_worker()
    if args.summary:
        with open(args.summary, newline="") as f:
            records = list(csv.DictReader(f))
        return grid_summary(records, [c[len("check "):] for c in records[0] if c.startswith("check ")
                                      and c not in ("check R1", "check R2")])
    rng = np.random.default_rng(0)
    for name, section in SECTIONS.items():
        if name in (args.sections or SECTIONS):
            section(rng)
    if "grid" in args.sections:
        grid(args)


if __name__ == "__main__":
    main(sys.argv[1:])
