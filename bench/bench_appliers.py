"""The function appliers' transform against what a user would write instead, on a
Fortran-ordered X (what DataFrame.to_numpy() gives for a frame built from columns):

- "sum", "divide", "product" (TA2 over every ordered pair) and "square", "sin", "log" (TA1
  over every column), at 1,000,000 x 8, 100,000 x 20 and 100,000 x 40, against
  (a) numpy computing the same columns and joining them with one np.concatenate,
  (b) a plain pandas loop df[name] = op(df[a], df[b]) (or op(df[a])) over the same candidates.
  Each operation label also gives our time per new column (flat as the width grows when the
  join costs the same per column) and our peak memory during transform as a multiple of the
  returned block (tracemalloc, which numpy reports its buffers to).
- TA2 np.add over all ordered pairs of 100 columns, fit + transform, against a numpy double
  loop (C-ordered X), and the pool mode with 4 workers against the sequential mode.

Fit happens outside the timed part of the transform rows; values are checked equal to the
numpy reference once. Ratio = reference time / our time (above 1: ours is faster), best of
a few runs. KESTROM_BENCH_ROWS scales the all-pairs case (default 20,000 rows).
"""
import functools
import os
import pathlib
import sys
import tracemalloc
import warnings

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms import genweave as g

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

import ratio_table
from ratio_table import header, row

PAIR_ROWS = int(os.environ.get("KESTROM_BENCH_ROWS", "20000"))
PAIR_COLS = 100
REPEAT = 3
SHAPES = [(1_000_000, 8), (100_000, 20), (100_000, 40)]
BINARY = {"sum": np.add, "divide": np.divide, "product": np.multiply}
UNARY = {"square": np.square, "sin": np.sin, "log": np.log}

best_time = functools.partial(ratio_table.best_time, repeat=REPEAT)


def fitted(name, X, names, dtypes):
    if name in BINARY:
        t = g.TA2(BINARY[name], name, ["numeric"], None, ["numeric"], None)
    else:
        t = g.TA1(UNARY[name], name, ["numeric"], None)
    return t.fit(X, None, names, dtypes)


def candidates(name, width):
    if name in BINARY:
        return [(a, b) for a in range(width) for b in range(width) if a != b]
    return [(a,) for a in range(width)]


def numpy_join(name, X):
    op = BINARY.get(name) or UNARY[name]
    cols = [op(*(X[:, i] for i in cand))[:, np.newaxis] for cand in candidates(name, X.shape[1])]
    return np.concatenate([X] + cols, axis=1)


def pandas_loop(df, name):
    op = BINARY.get(name) or UNARY[name]
    for cand in candidates(name, df.shape[1]):
        df[name + "(" + "__".join(str(i) for i in cand) + ")"] = op(*(df[i] for i in cand))
    return df


def peak_ratio(t, X):
    """Peak memory allocated during transform, as a multiple of the returned block."""
    tracemalloc.start()
    tracemalloc.reset_peak()
    out = t.transform(X)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return peak / out.nbytes


def feature_rows():
    rng = np.random.default_rng(0)
    for rows, width in SHAPES:
        # positive values: log and divide stay finite, so the references need no clean-up
        X = np.asfortranarray(rng.uniform(0.5, 2.0, size=(rows, width)))
        names = list(range(width))
        dtypes = ["float64"] * width
        for name in list(BINARY) + list(UNARY):
            t = fitted(name, X, names, dtypes)
            t_ours, ours = best_time(t.transform, X)
            t_np, ref = best_time(numpy_join, name, X)
            assert np.array_equal(ours, ref)
            del ours, ref
            t_pd, _ = best_time(pandas_loop, name, prepare=lambda: pd.DataFrame(X.copy(order="F")))
            new = len(candidates(name, width))
            peak = peak_ratio(t, X)
            label = f"{name} {rows:,}x{width}: {1e3 * t_ours / new:.3f} ms/col, peak {peak:.2f}x"
            row(label + " vs numpy", t_ours, t_np)
            row(label + " vs pandas", t_ours, t_pd)


def all_pairs(X, names, dtypes, tgraph=None, n_jobs=1):
    t = g.TA2(np.add, "sum", ["numeric"], None, ["numeric"], None, tgraph=tgraph)
    t.fit(X, None, names, dtypes)
    return t.transform(X, n_jobs=n_jobs)


def numpy_pairs(X):
    parts = [X]
    for i in range(X.shape[1]):
        for j in range(X.shape[1]):
            if i != j:
                parts.append(np.add(X[:, i], X[:, j])[:, np.newaxis])
    return np.concatenate(parts, axis=1)


def pair_rows():
    X = np.random.default_rng(0).normal(size=(PAIR_ROWS, PAIR_COLS))
    names = [f"c{i}" for i in range(PAIR_COLS)]
    dtypes = ["float64"] * PAIR_COLS
    t_ours, ours = best_time(all_pairs, X, names, dtypes, repeat=2)
    del ours
    t_np, ref = best_time(numpy_pairs, X, repeat=2)
    del ref
    row(f"TA2 sum all pairs {PAIR_ROWS:,}x{PAIR_COLS}, fit+transform vs numpy", t_ours, t_np)
    t_pool, pooled = best_time(all_pairs, X, names, dtypes, tgraph=TGraph(multiprocessing=True), n_jobs=4,
                               repeat=2)
    del pooled
    row("  pool mode, 4 workers vs sequential", t_pool, t_ours)


def main():
    warnings.simplefilter("ignore")  # pandas' fragmentation warning in the reference loop
    header(f"appliers' transform on a Fortran-ordered X, best of {REPEAT}")
    feature_rows()
    pair_rows()


if __name__ == "__main__":
    main()
