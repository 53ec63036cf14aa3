"""The registry's "sum" (TA2, np.add over ordered pairs of non-categorical columns) and "log"
(TA1, np.log of positive non-categorical columns) on a frame of 1,000,000 rows x 8 continuous
float64 columns: the time of a fresh fit (a new applier, no constraint cache: every column is
judged by its feature constraints) against the time of the transform it prepares.

A fit only chooses candidates, so it should cost a small part of the transform: the ratio is
transform time / fit time (above 10: the fit costs less than a tenth of the transform).

Two layouts of the same numbers: a frame built column by column (`to_numpy()` then gives
columns that lie contiguous, as for frames read from a file), and a frame made from one
row-major 2-D array (each column strided across every row). Each fit once with no graph and
once with a fresh graph (as the engine fits: the graph caches every constraint answer, so each
column is judged once). Without a graph the descriptor, the listing and its check each judge
every column: "log"'s constraint is_positive is then numpy's min of each column three times.

Prints the best of a few runs.
"""
import functools
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms.genweave import TransformBase

import ratio_table
from ratio_table import header, row

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

ROWS, COLS = 1_000_000, 8
REPEAT = 5

best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def frames():
    rng = np.random.default_rng(0)
    values = np.abs(rng.normal(size=(ROWS, COLS))) + 0.1
    names = [f"c{i}" for i in range(COLS)]
    return {"columns": pd.DataFrame({name: values[:, j] for j, name in enumerate(names)}),
            "row-major": pd.DataFrame(values, columns=names)}


def fresh_fit(name, X, names, dtypes, graph=False):
    return TransformBase.GetTransformObj(name, TGraph() if graph else None).fit(X, None, names, dtypes)


def main():
    warnings.simplefilter("ignore")
    header(f"registry fit vs transform, {ROWS:,} x {COLS} continuous float64 columns, best of {REPEAT} "
           "(reference: the transform's time)")
    for layout, df in frames().items():
        X, names, dtypes = df.to_numpy(), list(df.columns), [str(t) for t in df.dtypes]
        for name in ("sum", "log"):
            fitted = fresh_fit(name, X, names, dtypes)
            transform = best_time(lambda: fitted.transform(X, return_new_cols_only=True))
            for graph in (False, True):
                row(f'"{name}", frame of {layout}, {"a fresh" if graph else "no"} graph: fit vs transform',
                    best_time(fresh_fit, name, X, names, dtypes, graph), transform,
                    f"{len(fitted.new_column_names_)} new columns")


if __name__ == "__main__":
    main()
