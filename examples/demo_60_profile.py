"""Column profiling with numpy_whatis and FCplus on the Titanic passenger list"""
import gzip
import importlib.resources
import io

import numpy as np
import pandas as pd

from kestrom_libs.utils import arraykit as ak

F = ak.FCplus
# scikit-learn ships a copy of the OpenML Titanic table (1309 passengers) as a test fixture.
SOURCE = ("sklearn.datasets.tests.data.openml.id_40945", "data-v1-dl-16826755.arff.gz")


def load_titanic():
    raw = importlib.resources.files(SOURCE[0]).joinpath(SOURCE[1]).read_bytes()
    lines = gzip.decompress(raw).decode("utf-8").splitlines()
    names = [line.split()[1].strip("'") for line in lines if line.lower().startswith("@attribute")]
    start = next(i for i, line in enumerate(lines) if line.lower().startswith("@data")) + 1
    # "?" marks a missing cell in this format; pandas reads it as NaN.
    return pd.read_csv(io.StringIO("\n".join(lines[start:])), header=None, names=names,
                       na_values=["?"], keep_default_na=False)


def answers(test, frame):
    try:
        return bool(test(frame))
    except TypeError:       # np.unique cannot order text against NaN (is_column_constant)
        return False


def detectors(frame, name):
    one = frame[[name]]
    found = [label for label, test in [
        ("positive", F.is_column_positive), ("age", F.is_column_age), ("height", F.is_column_height),
        ("weight", F.is_column_weight), ("sex", F.is_column_sex), ("constant", F.is_column_constant),
    ] if answers(test, one)]
    column = frame[name]
    if pd.api.types.is_string_dtype(column.dtype) and F.is_column_datetime(column.dropna().to_numpy()[:50]):
        found.append("dates")
    return ", ".join(found) or "-"


def run():
    try:
        data = load_titanic()
    except (ModuleNotFoundError, FileNotFoundError):
        print("the Titanic copy that scikit-learn ships is not installed here; nothing to profile")
        return
    X = data.to_numpy(dtype=object)
    print(f"{len(data)} passengers, {data.shape[1]} columns; missing cells read as NaN\n")
    rows = []
    for j, name in enumerate(data.columns):
        column = data[name].to_numpy()
        markers, type_name, stats = ak.numpy_whatis(column, ak.global_missing_values_reference_list,
                                                    return_stats_flag=True)
        shown = ["NaN" if isinstance(m, float) and np.isnan(m) else repr(m) for m in markers]
        rows.append({
            "column": name,
            "dtype": str(column.dtype),
            "type": type_name,
            "markers": " ".join(shown) or "-",
            "missing": int(stats["missing_mask"].sum()),
            "distinct": len(stats["unique_values"]),
            "categorical": "yes" if F.is_column_categorical(X[:, j]) else "no",
            "text": "yes" if F.is_column_string(X[:, j]) else "no",
            "detectors": detectors(data, name),
        })
    print(pd.DataFrame(rows).to_string(index=False))

    print()
    print("categorical columns:", [data.columns[j] for j in F.find_categorical_columns(X)])
    print("columns with missing values:", [data.columns[j] for j in F.get_dataset_missing_columns(X)])
    print("numeric dataset:", F.is_dataset_numeric(X), "  preprocessed:", F.is_dataset_preprocessed(X))
    survived = data["survived"].to_numpy()
    print("classification target 'survived':", F.is_dataset_for_classification(survived),
          " classes:", [(int(k), n) for k, n in F.getClasses(survived)])
    embarked = data[["embarked"]].to_numpy(dtype=object)
    print("ports of embarkation:", ak.numpy_get_categories(embarked, [0], ak.global_missing_values_reference_list))
    names = data["home.dest"].to_numpy(dtype=object)[:3].copy()
    print("home.dest compressed:", ak.compress_str_column(names.copy(), ["?"]).tolist())
    print("home.dest hashed:    ", ak.compress_str_column(names.copy(), ["?"], "hash").tolist()[:2], "...")


if __name__ == "__main__":
    run()
