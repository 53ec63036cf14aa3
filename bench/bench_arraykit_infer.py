"""Column type discovery and string compression on 1,000,000-row columns.

numpy_whatis (with the default missing-value markers) is timed against what pandas offers for
the same question, pandas.api.types.infer_dtype plus pd.to_numeric(errors="coerce");
compress_str_column (whitespace mode) against a pandas str.replace of whitespace runs, and its
hash mode against hashlib.md5 applied through Series.map. Best of a few runs; the ratio is
pandas time / our time (above 1: ours is faster). On a float64 column pandas has nothing to
do (infer_dtype reads the dtype, to_numeric returns the column), so that row shows the cost
of the marker scan alone. A text column asked for its statistics must also sort its distinct
values; the "+ statistics" row shows that cost on the column of ~1M distinct number texts.
"""
import functools
import hashlib
import logging

import numpy as np
import pandas as pd

from kestrom_libs.utils import arraykit as ak

import ratio_table
from ratio_table import header, row

ROWS = 1_000_000
REPEAT = 3
MARKERS = ak.global_missing_values_reference_list


best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def with_missing(rng, values):
    values = values.astype(object)
    r = rng.random(ROWS)
    values[r < 0.02] = "?"
    values[(r >= 0.02) & (r < 0.04)] = np.nan
    return values


def columns():
    rng = np.random.default_rng(0)
    words = np.array([f"city {i} of region {i % 37}" for i in range(1000)], dtype=object)
    yield "text, 1000 labels, ? and NaN", with_missing(rng, words[rng.integers(0, 1000, ROWS)])
    yield "float text, ~1M distinct, ? and NaN", with_missing(rng, np.round(rng.normal(size=ROWS) * 1e4, 3).astype(str))
    yield "int text, 5000 distinct, ? and NaN", with_missing(rng, rng.integers(0, 5000, ROWS).astype(str))
    yield "mixed text and numbers, ~560k distinct, ? and NaN", mixed_text(rng)
    ints = rng.integers(0, 100, ROWS).astype(object)
    ints[rng.random(ROWS) < 0.02] = np.nan
    yield "Python ints and NaN (object)", ints
    floats = rng.normal(size=ROWS)
    floats[rng.random(ROWS) < 0.02] = np.nan
    yield "float64 with NaN", floats


def mixed_text(rng):
    """Free text from 400,000 labels (the same label objects repeated, as a column read from a
    file holds them) mixed with Python floats and ints: the distinct-value service reads such a
    column through its text forms."""
    labels = np.array([f"item {i}" for i in range(400_000)], dtype=object)
    values = labels[rng.integers(0, labels.size, ROWS)]
    kind = rng.random(ROWS)
    floats = kind < 0.3
    values[floats] = np.round(rng.normal(size=int(floats.sum())) * 1000, 2).tolist()
    ints = (kind >= 0.3) & (kind < 0.35)
    values[ints] = rng.integers(0, 100_000, int(ints.sum())).tolist()
    values[(kind >= 0.35) & (kind < 0.37)] = "?"
    values[(kind >= 0.37) & (kind < 0.39)] = np.nan
    return values


def pandas_profile(col):
    pd.api.types.infer_dtype(col, skipna=True)
    pd.to_numeric(col, errors="coerce")


def main():
    logging.getLogger().setLevel(logging.ERROR)   # the mixed column's text-form notice is expected
    header(f"numpy_whatis vs infer_dtype + to_numeric, {ROWS:,} rows, best of {REPEAT}")
    for label, col in columns():
        found, type_name = ak.numpy_whatis(col, MARKERS)
        t_ours = best_time(lambda: ak.numpy_whatis(col, MARKERS))
        t_pd = best_time(lambda: pandas_profile(col))
        row(f"{label} -> {type_name}", t_ours, t_pd)
        if label.startswith("float text"):
            t_stats = best_time(lambda: ak.numpy_whatis(col, MARKERS, return_stats_flag=True))
            row("  + statistics (sorted distinct values)", t_stats, t_pd)

    # A float64 or int64 column is answered by one typed pass over its buffer; numpy's own
    # way to the same answer (which markers occur, whole or fractional values) is the reference.
    rng = np.random.default_rng(2)
    floats = rng.normal(size=ROWS)
    floats[rng.random(ROWS) < 0.02] = np.nan

    def numpy_profile(col):
        nan = np.isnan(col) if col.dtype.kind == "f" else np.zeros(col.shape, bool)
        kept = col[~nan]
        return nan.any(), (kept == np.floor(kept)).all()

    header(f"numpy_whatis typed pass vs numpy isnan + floor, {ROWS:,} rows, best of {REPEAT}")
    for label, col in [("float64 with NaN", floats), ("int64", rng.integers(0, 10**6, ROWS))]:
        t_ours = best_time(lambda: ak.numpy_whatis(col, MARKERS))
        t_np = best_time(lambda: numpy_profile(col))
        row(label, t_ours, t_np)

    rng = np.random.default_rng(1)
    words = np.array([f"  new york {i}\t" if i % 3 else f"label{i}" for i in range(5000)], dtype=object)
    text = with_missing(rng, words[rng.integers(0, 5000, ROWS)])
    series = pd.Series(text)
    header(f"compress_str_column, {ROWS:,} rows (5000 labels, ? and NaN), best of {REPEAT}")
    t_ours = best_time(lambda X: ak.compress_str_column(X, ["?"]), prepare=text.copy)
    t_pd = best_time(lambda: series.str.replace(r"\s+", "", regex=True))
    row("string mode vs pandas str.replace", t_ours, t_pd)

    def md5_map():
        series.map(lambda s: int(hashlib.md5(s.encode()).hexdigest(), 16) if isinstance(s, str) else np.nan)

    t_ours = best_time(lambda X: ak.compress_str_column(X, ["?"], "hash"), prepare=text.copy)
    t_pd = best_time(md5_map)
    row("hash mode vs pandas map(md5)", t_ours, t_pd)


if __name__ == "__main__":
    main()
