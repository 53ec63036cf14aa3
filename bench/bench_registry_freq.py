"""The registry's "freq" route on an int64 frame of 1,000,000 rows, one column per key count
from 50 to 5,000 distinct keys: registry lookup + fit + transform, timed from the frame
(`to_numpy()` included), against a pandas loop doing the same features (value_counts + map
per column). Values are checked equal first. Then the same five key columns beside ten
continuous float64 columns: `to_numpy()` of such a frame gives float64 keys (the float
columns are passed over by their dtype).

The second table shows where the route's time goes: the feature constraint the registry
gives "freq" (is_lt80pc_unique_int, which counts each column's distinct values) against
numpy's unique of the same columns, and its share of the whole route.

Prints the best of a few runs and the ratio reference time / our time (above 1: ours is
faster).
"""
import functools
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms.genweave import TransformBase
from kestrom_libs.utils import colprobe

import ratio_table
from ratio_table import header, row, time_row

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

ROWS = 1_000_000
DISTINCT = [50, 200, 1_000, 2_500, 5_000]
REPEAT = 5
GRAPH_LIMIT = 10_000

best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def frame():
    rng = np.random.default_rng(0)
    return pd.DataFrame({f"k{k}": rng.integers(0, k, size=ROWS) * 7 - 3 * k for k in DISTINCT})


def mixed_frame(df):
    rng = np.random.default_rng(1)
    values = pd.DataFrame(rng.normal(size=(ROWS, 10)), columns=[f"v{i}" for i in range(10)])
    return pd.concat([df, values], axis=1)


def ours(df):
    X = df.to_numpy()
    names = list(df.columns)
    applier = TransformBase.GetTransformObj("freq", TGraph(max_feature_generate_one_node=GRAPH_LIMIT))
    applier.fit(X, None, names, [str(t) for t in df.dtypes])
    return applier.transform(X, return_new_cols_only=True)


def pandas_freq(df):
    return [df[k].map(df[k].value_counts()) for k in df.columns if df[k].dtype.kind == "i"]


def constraint_scans(X):
    return [colprobe.is_lt80pc_unique_int(X[:, j]) for j in range(X.shape[1])]


def numpy_unique_scans(X):
    return [len(np.unique(X[:, j])) / len(X) < 0.8 for j in range(X.shape[1])]


def main():
    warnings.simplefilter("ignore")
    df = frame()
    header(f'registry "freq" from an int64 frame, {ROWS:,} rows, {len(DISTINCT)} columns of '
           f"{DISTINCT[0]:,}-{DISTINCT[-1]:,} distinct keys, best of {REPEAT}")
    np.testing.assert_array_equal(ours(df), np.column_stack(pandas_freq(df)))
    route = best_time(ours, df)
    row("freq, fit + transform vs pandas value_counts + map", route, best_time(pandas_freq, df))
    X = df.to_numpy()
    assert constraint_scans(X) == numpy_unique_scans(X)
    scans = best_time(constraint_scans, X)
    row("  its constraint scans vs numpy unique per column", scans, best_time(numpy_unique_scans, X))
    time_row(f"  share of the route in constraint scans: {100 * scans / route:.0f} %", scans)
    mixed = mixed_frame(df)
    np.testing.assert_array_equal(ours(mixed), np.column_stack(pandas_freq(mixed)))
    row(f"freq, the {len(DISTINCT)} key columns beside 10 float64 columns", best_time(ours, mixed),
        best_time(pandas_freq, mixed))


if __name__ == "__main__":
    main()
