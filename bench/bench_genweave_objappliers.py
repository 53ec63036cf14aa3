"""The transformer-object and n-ary appliers against doing the same work directly with
scikit-learn and numpy, 200,000 rows.

TB1 with StandardScaler over 20 float columns against a per-column StandardScaler loop and
one concatenation; TAM with PCA(n_components=5) against PCA.fit_transform and a
concatenation; TGen with elemcalc's distance over 4 columns (24 ordered candidates) against
the same arithmetic in numpy. Timings are fit + transform, best of a few runs; the ratio is
reference time / applier time (above 1: the applier is faster, below 1: its overhead).
"""
import functools
from itertools import permutations

import numpy as np

from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from kestrom_libs.quarvis.transforms import elemcalc
from kestrom_libs.quarvis.transforms import genweave as g

import ratio_table
from ratio_table import header, row

ROWS = 200_000
REPEAT = 3


best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def report(label, t_ours, t_ref, ref_name):
    row(f"{label} vs {ref_name}", t_ours, t_ref)


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, 20))
    names = [f"c{i}" for i in range(20)]
    dtypes = ["float64"] * 20
    header(f"transformer-object and n-ary appliers, {ROWS} rows")

    def tb1():
        g.TB1(StandardScaler, "stdscaler", ["numeric"], None).fit(X, None, names, dtypes).transform(X)

    def scalers():
        cols = [StandardScaler().fit(X[:, [i]]).transform(X[:, [i]]) for i in range(20)]
        np.concatenate([X] + cols, axis=1)

    report("TB1 StandardScaler, 20 columns", best_time(tb1), best_time(scalers), "per-column StandardScaler")

    def tam():
        g.TAM(PCA(n_components=5), "pca").fit(X, None, names, dtypes).transform(X)

    def pca():
        np.concatenate([X, PCA(n_components=5).fit(X).transform(X)], axis=1)

    report("TAM PCA(5), 20 columns", best_time(tam), best_time(pca), "PCA fit + transform")

    X4 = X[:, :4]

    def tgen():
        g.TGen(elemcalc.distance, "distance", 4, [["float"]] * 4, [[], [], [], []]).fit(
            X4, None, names[:4], dtypes[:4]).transform(X4)

    def direct():
        # the same arithmetic as elemcalc.distance, on the same 24 ordered column tuples
        cols = [(((X4[:, a] - X4[:, c]) * (X4[:, a] - X4[:, c]) + (X4[:, b] - X4[:, d]) * (X4[:, b] - X4[:, d]))
                 ** 0.5)[:, None] for a, b, c, d in permutations(range(4))]
        np.concatenate([X4] + cols, axis=1)

    report("TGen distance, 24 candidates", best_time(tgen), best_time(direct), "numpy arithmetic")


if __name__ == "__main__":
    main()
