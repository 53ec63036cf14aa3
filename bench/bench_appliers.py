"""TA2 with np.add over every ordered pair of 100 numeric columns (9,900 new columns), fit +
transform, against a plain numpy double loop that builds the same matrix (X followed by the
pair sums). Then the pool mode with 4 workers against the sequential mode.

Prints both timings (best of a few runs) and the ratio reference time / our time (above 1:
ours is faster). The full matrix of 100,000 rows takes about 8 GB (the numpy loop holds it
twice while it joins), so the default is 20,000 rows; set KESTROM_BENCH_ROWS=100000 where
memory allows.
"""
import functools
import os
import pathlib
import sys

import numpy as np

from kestrom_libs.quarvis.transforms import genweave as g

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

import ratio_table
from ratio_table import header, row

ROWS = int(os.environ.get("KESTROM_BENCH_ROWS", "20000"))
COLS = 100
REPEAT = 2


def numpy_pairs(X):
    parts = [X]
    for i in range(X.shape[1]):
        for j in range(X.shape[1]):
            if i != j:
                parts.append(np.add(X[:, i], X[:, j])[:, np.newaxis])
    return np.concatenate(parts, axis=1)


def applier(X, names, dtypes, tgraph=None, n_jobs=1):
    t = g.TA2(np.add, "sum", ["numeric"], None, ["numeric"], None, tgraph=tgraph)
    t.fit(X, None, names, dtypes)
    return t.transform(X, n_jobs=n_jobs)


best_time = functools.partial(ratio_table.best_time, repeat=REPEAT)


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, COLS))
    names = [f"c{i}" for i in range(COLS)]
    dtypes = ["float64"] * COLS
    header(f"TA2 np.add over all ordered pairs: {ROWS:,} rows x {COLS} columns -> "
           f"{COLS * (COLS - 1):,} new columns, best of {REPEAT}")
    t_ours, ours = best_time(applier, X, names, dtypes)
    del ours
    t_np, ref = best_time(numpy_pairs, X)
    del ref
    row("sequential fit+transform vs numpy loop", t_ours, t_np)
    t_pool, pooled = best_time(applier, X, names, dtypes, tgraph=TGraph(multiprocessing=True), n_jobs=4)
    del pooled
    row("pool mode, 4 workers vs sequential", t_pool, t_ours)


if __name__ == "__main__":
    main()
