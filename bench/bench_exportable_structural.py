"""The structural exportable transformers against the plain numpy expression that does the same
work on the same data. Prints: operation, ours (s), reference (s), ratio = reference / ours
(above 1: ours is faster). Best of a few runs each."""
import functools

import numpy as np

from kestrom_libs.transformers import exportable as ex
import ratio_table
from ratio_table import header, row

REPEAT = 5


best_time = functools.partial(ratio_table.best_time, repeat=REPEAT)


def apply_reference(X, func, index_list):
    Y = X.copy()
    Y[:, index_list] = np.apply_along_axis(func, 0, X[:, index_list])
    return Y


def main():
    rng = np.random.default_rng(0)
    tall = rng.normal(size=(2_000_000, 10))
    wide = rng.normal(size=(2_000, 2_000))
    flags = rng.random((2_000_000, 10)) < 0.5
    order = list(rng.permutation(10))
    chosen = [7, 2, 5]
    rows = [0, 10, 500, 1999]
    cases = [
        ("float32_transform 2M x 10", ex.float32_transform().transform, (tall,),
         lambda X: X.astype("float32"), (tall,)),
        ("boolean2float 2M x 10", ex.boolean2float().transform, (flags,),
         lambda X: X.astype(float), (flags,)),
        ("ColumnSelector 3 of 10, 2M rows", ex.ColumnSelector(chosen).transform, (tall,),
         lambda X: X[:, chosen], (tall,)),
        ("NumpyColumnSelector 1 of 10, 2M rows", ex.NumpyColumnSelector([4]).transform, (tall,),
         lambda X: X[:, 4].copy(), (tall,)),
        ("NumpyPermuteArray columns, 2M x 10", ex.NumpyPermuteArray(order).transform, (tall,),
         lambda X: X[:, np.argsort(order)], (tall,)),
        ("NumpyApplyAlongAxis sort 3 columns, 2M x 10",
         ex.NumpyApplyAlongAxis(np.sort, 0, [2, 5, 7]).transform, (tall,),
         apply_reference, (tall, np.sort, [2, 5, 7])),
        ("NumpyApplyAlongAxis sort 4 rows, 2000 x 2000",
         ex.NumpyApplyAlongAxis(np.sort, 1, rows).transform, (wide,),
         lambda X: np.vstack([np.sort(r) if i in rows else r for i, r in enumerate(X)]), (wide,)),
    ]
    header("structural exportable transformers against numpy")
    for label, ours, ours_args, ref, ref_args in cases:
        t_ours, got = best_time(ours, *ours_args)
        t_ref, want = best_time(ref, *ref_args)
        np.testing.assert_array_equal(got, want)
        row(label, t_ours, t_ref)


if __name__ == "__main__":
    main()
