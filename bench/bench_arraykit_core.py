"""arraykit's per-element column functions against the pandas or numpy way, 1,000,000 rows.

The column is an object array mixing numbers (floats and ints), numeric strings and the
missing-value markers "?", "", "-" and NaN. Prints both timings (best of a few runs) and the
ratio reference time / arraykit time (above 1: arraykit is faster).
"""
import functools
import logging

import numpy as np
import pandas as pd

from kestrom_libs.utils import arraykit as ak

import ratio_table
from ratio_table import header, row

ROWS = 1_000_000
REPEAT = 5
MARKERS = ["?", "", "-", np.nan]


def make_column(rng):
    kind = rng.integers(0, 10, ROWS)
    values = np.empty(ROWS, dtype=object)
    floats = np.round(rng.normal(50, 20, ROWS), 2)
    ints = rng.integers(0, 1000, ROWS)
    pool_markers = np.array(MARKERS, dtype=object)
    for i in range(ROWS):
        k = kind[i]
        if k < 3:
            values[i] = float(floats[i])
        elif k < 4:
            values[i] = int(ints[i])
        elif k < 7:
            values[i] = repr(float(floats[i]))
        elif k < 8:
            values[i] = str(int(ints[i]))
        else:
            values[i] = pool_markers[ints[i] % 4]
    return values


best_time = functools.partial(ratio_table.best_time, repeat=REPEAT)


def report(label, t_ours, t_ref, ref_name):
    row(f"{label} vs {ref_name}", t_ours, t_ref)


def main():
    logging.getLogger().setLevel(logging.ERROR)   # the mixed-column warning is expected
    rng = np.random.default_rng(0)
    col = make_column(rng)
    text_col = np.array([str(v) if isinstance(v, (int, float)) and v == v else v for v in col],
                        dtype=object)
    text_col[pd.isnull(text_col)] = "?"
    header(f"arraykit core, {ROWS:,}-row object column (numbers, numeric strings, markers), "
           f"best of {REPEAT}")

    t_ours, mask = best_time(ak.numpy_isin, col, MARKERS)
    t_ref, ref = best_time(lambda: pd.Series(col).isin(MARKERS).to_numpy())
    assert np.array_equal(mask, ref)
    report("numpy_isin(col, markers)", t_ours, t_ref, "pd.Series.isin")

    floats = rng.normal(50, 20, ROWS)
    floats[rng.random(ROWS) < 0.02] = np.nan
    t_ours, mask = best_time(ak.numpy_isin, floats, MARKERS)
    t_ref, ref = best_time(lambda: pd.Series(floats).isin(MARKERS).to_numpy())
    assert np.array_equal(mask, ref | np.isnan(floats))   # NaN is a marker here, not to pandas
    report("numpy_isin(float64 column, markers)", t_ours, t_ref, "pd.Series.isin")

    t_ours, out = best_time(ak.numpy_floatstr2float, col, MARKERS)
    t_ref, ref = best_time(pd.to_numeric, col, errors="coerce")
    assert np.array_equal(out, np.asarray(ref, dtype=float), equal_nan=True)
    report("numpy_floatstr2float(col, markers)", t_ours, t_ref, 'pd.to_numeric("coerce")')

    t_ours, out = best_time(ak.get_unique_values, text_col)
    t_ref, ref = best_time(np.unique, text_col)
    assert out.tolist() == ref.tolist()
    report("get_unique_values(text column)", t_ours, t_ref, "np.unique")

    t_ours, out = best_time(ak.get_unique_values, text_col, return_counts=True)
    t_ref, ref = best_time(np.unique, text_col, return_counts=True)
    assert out[0].tolist() == ref[0].tolist() and out[1].tolist() == ref[1].tolist()
    report("get_unique_values(text column, counts)", t_ours, t_ref, "np.unique(counts)")

    t_ours, out = best_time(ak.get_unique_values, col, ["?", "", "-", np.nan])
    t_ref, ref = best_time(lambda: np.unique(col[~pd.Series(col).isin(MARKERS).to_numpy()].astype(str)))
    assert out.tolist() == ref.tolist()
    report("get_unique_values(mixed column, markers out)", t_ours, t_ref, "np.unique(astype(str))")

    t_ours, out = best_time(ak.numpy_compute_missing_indicator, col, MARKERS)
    t_ref, _ = best_time(lambda: [ak.numpy_isin(col, [m]) for m in MARKERS])
    report("numpy_compute_missing_indicator (4 markers)", t_ours, t_ref, "numpy_isin per marker")


if __name__ == "__main__":
    main()
