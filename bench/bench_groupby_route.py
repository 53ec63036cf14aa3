"""The group-by and frequency route through the registry on 1,000,000 rows: "groupbymean"
(TGen, one GroupByMean per ordered pair: 5 integer key columns, each with the 14 other
columns, 70 pairs)
and "freq" (TB1, one Frequency per key column), registry lookup + fit + transform, against
plain pandas per pair: groupby(key)[col].transform("mean"), and map(value_counts) per column
(the frame built outside the timed part). Values are checked equal first.

Then Frequency (fit + transform) on 32,000 distinct wide int64 keys against value_counts + map
on them: keys spread at random, and keys crafted so that a fixed multiplicative hash sends
them all to one slot (multiples of the inverse of 2**64/phi). The two ratios stay close when
no key set can be crafted against the table.

Last, "groupbymean" fresh (a new applier: fit + transform) on a smaller frame, 300,000 rows of
3 int64 key columns and 5 float64 value columns, against the same pandas loop over its pairs.

Prints both timings (best of a few runs) and the ratio pandas time / our time (above 1: ours
is faster).
"""
import functools
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms.featbench import Frequency
from kestrom_libs.quarvis.transforms.genweave import TransformBase

import ratio_table
from ratio_table import header, row

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

ROWS, KEYS, VALUES, DISTINCT = 1_000_000, 5, 10, 1_000
REPEAT = 3
GRAPH_LIMIT = 10_000  # above the pair count: every pair is generated

best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def data():
    rng = np.random.default_rng(0)
    keys = rng.integers(0, DISTINCT, size=(ROWS, KEYS)).astype(np.float64)
    values = rng.normal(size=(ROWS, VALUES))
    # Fortran order, as DataFrame.to_numpy() gives for a frame built from columns
    X = np.asfortranarray(np.c_[keys, values])
    names = [f"k{i}" for i in range(KEYS)] + [f"v{i}" for i in range(VALUES)]
    return X, names, ["int64"] * KEYS + ["float64"] * VALUES


def small_frame():
    rng = np.random.default_rng(2)
    keys = {f"k{i}": rng.integers(0, n, size=300_000) for i, n in enumerate((20, 300, 3_000))}
    values = {f"v{i}": rng.normal(size=300_000) for i in range(5)}
    return pd.DataFrame({**keys, **values})


def ours_from_frame(name, df):
    return ours(name, df.to_numpy(), list(df.columns), [str(t) for t in df.dtypes])


def ours(name, X, names, dtypes):
    applier = TransformBase.GetTransformObj(name, TGraph(max_feature_generate_one_node=GRAPH_LIMIT))
    applier.fit(X, None, names, dtypes)
    return applier.transform(X, return_new_cols_only=True)


def pandas_group_mean(df, pairs):
    return [df[k].groupby(df[k]).transform("mean") if k == v else df.groupby(k)[v].transform("mean")
            for k, v in pairs]


def pandas_freq(df, keys):
    return [df[k].map(df[k].value_counts()) for k in keys]


CRAFTED = 32_000
INV_PHI = pow(0x9E3779B97F4A7C15, -1, 2**64)


def wide_keys():
    """Random wide keys, and keys that one fixed multiplicative hash puts in one home slot."""
    rng = np.random.default_rng(1)
    spread = rng.integers(-2**62, 2**62, size=CRAFTED, dtype=np.int64)
    crafted = (np.arange(1, CRAFTED + 1, dtype=np.uint64) * np.uint64(INV_PHI)).view(np.int64)
    return {"random": spread, "crafted": crafted}


def ours_frequency(keys):
    f = Frequency()
    f.fit(keys[:, None])
    return f.transform(keys[:, None])


def pandas_frequency(keys):
    s = pd.Series(keys)
    return s.map(s.value_counts())


def main():
    warnings.simplefilter("ignore")
    X, names, dtypes = data()
    df = pd.DataFrame(X, columns=names)
    header(f"group-by route through the registry, {ROWS:,} rows, {KEYS} key and {VALUES} value columns, "
           f"best of {REPEAT}")
    applier = TransformBase.GetTransformObj("groupbymean", TGraph(max_feature_generate_one_node=GRAPH_LIMIT))
    applier.fit(X, None, names, dtypes)
    pairs = [tuple(names[i] for i in ids) for ids in applier.candidates_]
    got = applier.transform(X, return_new_cols_only=True)
    np.testing.assert_allclose(got, np.column_stack(pandas_group_mean(df, pairs)), rtol=1e-12)
    row(f"groupbymean, {len(pairs)} pairs vs pandas groupby.transform", best_time(ours, "groupbymean", X, names, dtypes),
        best_time(pandas_group_mean, df, pairs))
    keys = names[:KEYS]
    got = ours("freq", X, names, dtypes)
    np.testing.assert_array_equal(got, np.column_stack(pandas_freq(df, keys)))
    row(f"freq, {len(keys)} columns vs pandas map(value_counts)", best_time(ours, "freq", X, names, dtypes),
        best_time(pandas_freq, df, keys))
    small = small_frame()
    applier = TransformBase.GetTransformObj("groupbymean", TGraph(max_feature_generate_one_node=GRAPH_LIMIT))
    applier.fit(small.to_numpy(), None, list(small.columns), [str(t) for t in small.dtypes])
    small_pairs = [tuple(small.columns[i] for i in ids) for ids in applier.candidates_]
    np.testing.assert_allclose(ours_from_frame("groupbymean", small),
                               np.column_stack(pandas_group_mean(small, small_pairs)), rtol=1e-12)
    row(f"groupbymean fresh, {len(small):,} rows, {len(small_pairs)} pairs vs pandas groupby.transform",
        best_time(ours_from_frame, "groupbymean", small), best_time(pandas_group_mean, small, small_pairs))
    for label, wide in wide_keys().items():
        np.testing.assert_array_equal(ours_frequency(wide).to_numpy(), pandas_frequency(wide).to_numpy())
        row(f"Frequency, {CRAFTED:,} {label} wide keys vs value_counts + map", best_time(ours_frequency, wide),
            best_time(pandas_frequency, wide))


if __name__ == "__main__":
    main()
