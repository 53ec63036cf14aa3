"""Unary and binary features on the wine data: TA1 (log) and TA2 (ratios, capped by a tgraph)"""
import json
import pathlib
import random
import sys

import numpy as np
from sklearn.datasets import load_wine

from kestrom_libs.quarvis.transforms.genweave import FC, TA1, TA2

# The engine hands the appliers its transformation graph; this one keeps just what they read
# (the pool switch, the per-node candidate limit, the constraint cache). It is shared with the
# tests and benchmarks.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
from standins.tgraph import TGraph  # noqa: E402


def run():
    data = load_wine()
    X = data.data[:, :6]
    X[:, 2] -= X[:, 2].mean()  # a column with negative values: "log" must leave it out
    names = [n.replace("/", "_") for n in data.feature_names[:6]]
    dtypes = [str(X.dtype)] * X.shape[1]
    graph = TGraph()

    log = TA1(np.log, "log", ["numeric"], [FC.is_positive, FC.is_not_categorical], tgraph=graph)
    out = log.fit(X, None, names, dtypes).transform(X, return_new_cols_only=True)
    print(f"log: {len(log.colids_)} of {X.shape[1]} columns admissible "
          f"(left out: {', '.join(n for i, n in enumerate(names) if i not in log.colids_)})")
    print("   ", ", ".join(log.new_column_names_))
    print(f"    first row: {np.round(out[0], 3)}")

    random.seed(0)
    graph.max_feature_generate_one_node = 4  # the same graph: its constraint cache is reused
    ratio = TA2(np.true_divide, "divide", ["numeric"], [FC.is_not_categorical],
                ["numeric"], [FC.is_positive], tgraph=graph)
    space = ratio.fit(X, None, names, dtypes).get_candidates_space_descriptor(X, names, dtypes)
    new = ratio.transform(X, return_new_cols_only=True)
    print(f"divide: {space.get_size()} ordered pairs admissible, tgraph caps them at "
          f"{graph.max_feature_generate_one_node}: {ratio.colid_pairs_}")
    for name, desc, col in zip(ratio.new_column_names_, ratio.new_column_as_json_objects_, new.T):
        print(f"    {name:32s} mean {col.mean():8.3f}   {json.dumps(desc)}")
    print(f"    constraint results cached in the tgraph: {len(graph.cache)}")


if __name__ == "__main__":
    run()
