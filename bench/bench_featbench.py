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
"""
import functools
import sys

import numpy as np
import pandas as pd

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


SECTIONS = {"thousand": thousand_keys, "kind": by_key_kind, "order": by_value_order,
            "cardinality": by_key_cardinality}


def main(sections=tuple(SECTIONS)):
    """`python bench_featbench.py [section ...]` runs some of the sections alone, in this order."""
    rng = np.random.default_rng(0)
    for name, section in SECTIONS.items():
        if name in sections:
            section(rng)


if __name__ == "__main__":
    main(sys.argv[1:] or tuple(SECTIONS))
