"""The five distinct-value predicates of colprobe on 1,000,000-row columns of every dtype they
count natively, from 2 distinct values to all distinct (float columns once with whole-number
values, once with fractions, once with fractions and a tenth of the values missing), against
the same answer computed from numpy's unique count (what a caller would write:
`len(np.unique(col))` and the predicate's formula). Answers are checked equal first. Every
timed call gets a copy of the column of its own, made outside the timing, so that no call
finds the column in the cache where the one before left it.

A predicate counts only as far as its answer needs: is_constant stops at 2 values,
is_categorical (and is_not_categorical) at 20, is_categorical_mult_cats at 3 after
is_categorical, is_lt80pc_unique_int where the ratio reaches 0.8. The "continuous" rows
(all distinct) of is_not_categorical and is_constant show that.

Prints the best of a few runs and the ratio reference time / our time (above 1: ours is faster).
"""
import functools
import sys

import numpy as np

from kestrom_libs.utils import colprobe

import ratio_table
from ratio_table import header, row

ROWS = 1_000_000
CARDINALITIES = [2, 50, 5_000, 100_000, None]   # None: every value distinct
INTEGER_TYPES = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]
FLOAT_TYPES = ["float16", "float32", "float64"]
PREDICATES = ["is_categorical", "is_not_categorical", "is_lt80pc_unique_int", "is_constant",
              "is_categorical_mult_cats"]


def answer_from_unique(name, col):
    count, n = len(np.unique(col)), len(col)
    categorical = (count < 20 and count / n < 0.1) or count == 2
    return {"is_categorical": categorical,
            "is_not_categorical": not categorical,
            "is_lt80pc_unique_int": count / n < 0.8,
            "is_constant": count == 1,
            "is_categorical_mult_cats": categorical and count > 2}[name]


def representable(dtype, distinct):
    """Whether the dtype holds `distinct` different values (None: ROWS of them)."""
    want = ROWS if distinct is None else distinct
    if dtype == "bool":
        return want == 2
    if dtype == "float16":
        return want <= 2048   # whole numbers float16 keeps exactly; fractions have about as many
    if np.dtype(dtype).kind in "iu":
        return want <= np.iinfo(dtype).max - max(np.iinfo(dtype).min, 0) + 1
    return True


def columns(rng):
    """(label, column) for every dtype and cardinality."""
    for distinct in CARDINALITIES:
        size = "all distinct" if distinct is None else f"{distinct:,} values"
        draw = rng.permutation(ROWS) if distinct is None else rng.integers(0, distinct, ROWS)
        if distinct == 2:
            yield f"bool, {size}", draw.astype(bool)
        for dtype in INTEGER_TYPES:
            if representable(dtype, distinct):
                info = np.iinfo(dtype)
                yield f"{dtype}, {size}", (draw + max(info.min, -(ROWS // 2))).astype(dtype)
        for dtype in FLOAT_TYPES:
            if not representable(dtype, distinct):
                continue
            yield f"{dtype} whole numbers, {size}", draw.astype(dtype)
            yield f"{dtype} fractions, {size}", (draw / 7.0 + 0.25).astype(dtype)
            if dtype != "float16":
                missing = (draw / 7.0 + 0.25).astype(dtype)
                missing[rng.random(ROWS) < 0.1] = np.nan
                yield f"{dtype} fractions, a tenth missing, {size}", missing


def main():
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    best_time = functools.partial(ratio_table.best_seconds, repeat=repeat)
    rng = np.random.default_rng(0)
    header(f"colprobe distinct-value predicates vs numpy unique, {ROWS:,} rows, best of {repeat}")
    for label, col in columns(rng):
        for name in PREDICATES:
            fn = getattr(colprobe, name)
            assert fn(col) == answer_from_unique(name, col), (label, name)
            row(f"{name}: {label}", best_time(fn, prepare=col.copy),
                best_time(lambda c: answer_from_unique(name, c), prepare=col.copy))


if __name__ == "__main__":
    main()
