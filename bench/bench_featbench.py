"""Frequency and GroupByMean on 1,000,000 rows with 1,000 keys: fit + transform against the
pandas way (value_counts + map; groupby().transform("mean") on the fit rows + map on new rows).
Each gets the array that the appliers hand it: Frequency one column, GroupByMean a pair.

Prints both timings (best of a few runs) and the ratio pandas time / our time (above 1: ours
is faster).
"""
import functools

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms.featbench import Frequency, GroupByMean

import ratio_table
from ratio_table import header, row

ROWS = 1_000_000
KEYS = 1_000
REPEAT = 5


best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def ours_frequency(fit, new):
    f = Frequency()
    f.fit(fit[:, [0]])
    return f.transform(new[:, [0]])


def pandas_frequency(fit, new):
    counts = pd.Series(fit[:, [0]][:, 0]).value_counts()
    return pd.Series(new[:, [0]][:, 0]).map(counts)


def ours_group_mean(fit, new):
    g = GroupByMean()
    g.fit(fit)
    return g.transform(new)


def pandas_group_mean(fit, new):
    frame = pd.DataFrame(fit)
    on_fit = frame.groupby(0)[1].transform("mean")
    means = on_fit.groupby(frame[0]).first()
    return pd.Series(new[:, 0]).map(means)


def main():
    rng = np.random.default_rng(0)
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
                                 ("GroupByMean", ours_group_mean, pandas_group_mean)):
            np.testing.assert_allclose(ours(fit, new).to_numpy(), ref(fit, new).to_numpy(), rtol=1e-12)
            t_ours = best_time(lambda: ours(fit, new))
            t_ref = best_time(lambda: ref(fit, new))
            row(f"{label} {dtype} vs pandas", t_ours, t_ref)


if __name__ == "__main__":
    main()
