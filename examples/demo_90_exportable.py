"""Exported preprocessing: a pipeline of exportable steps fitted on mixed wine rows, pickled, and run on new rows in a fresh process"""
import pathlib
import pickle
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
from sklearn.datasets import load_wine
from sklearn.pipeline import FeatureUnion, Pipeline

from kestrom_libs.transformers import exportable as E

MARKERS = ["?", "", "-"]


def mixed_rows():
    """Wine measurements as a user's export sees them: numbers, numbers written as text, text
    labels, markers for missing values."""
    data = load_wine()
    X, y = data.data, data.target
    rows = np.empty((len(X), 5), dtype=object)
    rows[:, 0:2] = X[:, 0:2]
    rows[:, 2] = [f"{v:g}" for v in X[:, 4]]
    rows[:, 3] = np.where(X[:, 9] < 3.5, "low tone", np.where(X[:, 9] < 6, "mid  tone", "high tone"))
    rows[:, 4] = ["cultivar " + "ABC"[t] for t in y]
    rows[3::17, 0] = "?"
    rows[5::19, 2] = ""
    rows[7::23, 3] = np.nan
    return rows


def pipeline():
    num = Pipeline([
        ("select", E.ColumnSelector([0, 1, 2])),
        ("markers", E.NumpyReplaceMissingValues(MARKERS)),
        ("floats", E.FloatStr2Float(["float_num", "float_num", "float_str"])),
        ("impute", E.NumImputer("mean", "NaN")),
        ("scale", E.OptStandardScaler()),
        ("float32", E.float32_transform()),
    ])
    cat = Pipeline([
        ("select", E.ColumnSelector([3, 4])),
        ("markers", E.NumpyReplaceMissingValues(MARKERS)),
        ("compress", E.CompressStrings("string", ["char_str"] * 2, [MARKERS, MARKERS])),
        ("unknown", E.NumpyReplaceUnknownValues()),
        ("impute", E.CatImputer("most_frequent", np.nan)),
        ("encode", E.CatEncoder("ordinal", None, np.float64, "error")),
        ("float32", E.float32_transform()),
    ])
    return FeatureUnion([("num", num), ("cat", cat)])


FRESH = """
import pickle, sys
import numpy as np
with open(sys.argv[1], "rb") as f:
    pipe = pickle.load(f)
rows = np.load(sys.argv[2], allow_pickle=True)
out = pipe.transform(rows)
np.save(sys.argv[3], out)
np.set_printoptions(precision=3, suppress=True, linewidth=100)
print(out)
"""


def run():
    rows = mixed_rows()
    train, new = rows[::2], rows[1::2][:6].copy()
    new[0, 4] = "cultivar Z"                       # a label never seen at fit
    new[1, 2] = "-"
    pipe = pipeline().fit(train)
    print("new rows:")
    for row in new:
        print("   ", list(row))
    with tempfile.TemporaryDirectory() as tmp:
        saved, data, out = (pathlib.Path(tmp, name) for name in ("pipeline.pkl", "rows.npy", "out.npy"))
        saved.write_bytes(pickle.dumps(pipe))
        np.save(data, new, allow_pickle=True)
        print(f"pickled pipeline: {saved.stat().st_size} bytes; transformed in a fresh process:")
        fresh = subprocess.run([sys.executable, "-c", FRESH, str(saved), str(data), str(out)],
                               capture_output=True, text=True, check=True)
        print(textwrap.indent(fresh.stdout.rstrip(), "    "))
        there = np.load(out)
    print("learned labels:", pipe.transformer_list[1][1].named_steps["unknown"].known_values_list)
    print("identical to this process's rows:", np.array_equal(there, pipe.transform(new)))


if __name__ == "__main__":
    run()
