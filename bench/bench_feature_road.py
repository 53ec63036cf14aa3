"""The whole road of feature generation on 100,000 rows x 20 numeric columns, with a limit of
50 candidates per node: for every name of the full transform list, registry lookup + fit +
transform, and the share of that time spent outside the transform functions and objects
themselves (bookkeeping: column scan, constraints, candidates, naming, descriptions, clean-up,
joining).

The transform functions and objects are timed by wrapping them; the reference column is the time
inside them, so ratio = reference / ours is the fraction of the time that is real work (1.0: no
bookkeeping at all). Target: bookkeeping under 20 % of the total.
"""
import pathlib
import sys
import time
import warnings

import numpy as np

from kestrom_libs.quarvis.transforms.genweave import TransformBase
from ratio_table import header, row

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402

ROWS, COLS, LIMIT = 100_000, 20, 50
inside = [0.0]


def timed_function(fn):
    def run(*args, **kwargs):
        start = time.perf_counter()
        try:
            return fn(*args, **kwargs)
        finally:
            inside[0] += time.perf_counter() - start
    run.__name__ = getattr(fn, "__name__", "fn")
    return run


def timed_class(cls):
    """A subclass whose fit and transform are timed (a class stays a class, an instance keeps
    its parameters)."""
    ns = {}
    for method in ("fit", "transform"):
        ns[method] = (lambda m: lambda self, *a, **k: timed_function(getattr(super(sub, self), m))(*a, **k))(method)
    sub = type(cls.__name__, (cls,), ns)
    return sub


def instrument(applier):
    for attr in ("fun", "tans_class"):
        obj = getattr(applier, attr, None)
        if obj is None:
            continue
        if isinstance(obj, type):
            setattr(applier, attr, timed_class(obj))
        elif hasattr(obj, "fit") and hasattr(obj, "transform"):
            obj.__class__ = timed_class(type(obj))
        else:
            setattr(applier, attr, timed_function(obj))


def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(ROWS, COLS))
    X[:, :10] = np.abs(X[:, :10]) + 0.1               # positive, for log and sqrt
    X[:, 15:] = rng.integers(1, 200, size=(ROWS, 5))   # integer keys, for freq and group-by
    dtypes = ["float64"] * 15 + ["int64"] * 5
    return X, [f"c{i}" for i in range(COLS)], dtypes


def main():
    warnings.simplefilter("ignore")
    np.random.seed(0)
    X, names, dtypes = data()
    header(f"feature road, {ROWS:,} rows x {COLS} columns, at most {LIMIT} candidates per node "
           "(reference: the time inside the transform functions and objects)")
    total = work = 0.0
    slowest = ("", 0.0, 0.0)
    # one graph for the node, as the engine has: constraint results are shared
    graph = TGraph(max_feature_generate_one_node=LIMIT)
    for name in TransformBase.GetAllTransformNames():
        inside[0] = 0.0
        start = time.perf_counter()
        applier = TransformBase.GetTransformObj(name, graph)
        instrument(applier)
        applier.fit(X, None, names, dtypes)
        out = applier.transform(X, return_new_cols_only=True)
        spent = time.perf_counter() - start
        total += spent
        work += inside[0]
        if spent > slowest[1]:
            slowest = (name, spent, inside[0])
        row("road " + name, spent, inside[0], f"new columns: {out.shape[1]}")
    row("road, all names", total, work)
    rest, rest_work = total - slowest[1], work - slowest[2]
    row("road, all but " + slowest[0], rest, rest_work)
    print(f"bookkeeping share: {100 * (1 - work / total):.1f} % of the total (target: under 20 %); "
          f"{100 * (1 - rest_work / rest):.1f} % without {slowest[0]}")


if __name__ == "__main__":
    main()
