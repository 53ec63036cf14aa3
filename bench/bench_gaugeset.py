"""Normalised Gini on 10 million rows: GaugeSet against a plain numpy implementation.

Prints both timings (best of a few runs) and the ratio numpy time / our time (above 1: ours
is faster), on continuous predictions and on predictions with many ties.
"""
import functools

import numpy as np

from kestrom_libs.sklearn.gaugeset import GaugeSet

import ratio_table
from ratio_table import header, row

ROWS = 10_000_000
REPEAT = 3


def numpy_gini(actual, pred):
    n = len(actual)
    table = np.asarray(np.c_[actual, pred, np.arange(n)], dtype=float)
    table = table[np.lexsort((table[:, 2], -1 * table[:, 1]))]
    total = table[:, 0].sum()
    gini_sum = table[:, 0].cumsum().sum() / total
    gini_sum -= (n + 1) / 2.0
    return gini_sum / n


def numpy_normalized_gini(a, p):
    return numpy_gini(a, p) / numpy_gini(a, a)


best_time = functools.partial(ratio_table.best_time, repeat=REPEAT)


def main():
    rng = np.random.default_rng(0)
    actual = rng.exponential(size=ROWS) * (rng.random(ROWS) < 0.3)
    cases = {
        "continuous predictions": actual + rng.normal(scale=2.0, size=ROWS),
        "predictions with ties": np.round(actual + rng.normal(scale=2.0, size=ROWS), 1),
    }
    header(f"normalised Gini, {ROWS:,} rows, best of {REPEAT}")
    for label, pred in cases.items():
        t_ours, ours = best_time(GaugeSet.normalized_gini_coefficient, actual, pred)
        t_np, ref = best_time(numpy_normalized_gini, actual, pred)
        assert np.isclose(ours, ref, rtol=1e-9, atol=0), (ours, ref)
        row(f"{label} vs numpy", t_ours, t_np)


if __name__ == "__main__":
    main()
