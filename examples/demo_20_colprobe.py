"""Feature constraints judging the columns of the wine data"""
import numpy as np
import pandas as pd
from sklearn.datasets import load_wine

from kestrom_libs.utils import colprobe as FC

PREDICATES = [
    "is_positive", "is_non_negative", "is_not_all_non_negative", "is_categorical",
    "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats", "is_not_categorical",
    "is_string_in_datetime_format", "is_epoch", "is_longitude", "is_latitude", "is_distance",
]


def run():
    data = load_wine(as_frame=True).frame
    np.random.seed(0)   # the coordinate predicates sample through numpy's global generator
    rows = {}
    for name in data.columns:
        column = data[name]
        answers = {}
        for predicate in PREDICATES:
            # is_not_all_non_negative takes the one-column frame the profilers hand it
            arg = data[[name]] if predicate == "is_not_all_non_negative" else column
            answers[predicate] = "yes" if getattr(FC, predicate)(arg) else "."
        rows[name] = answers
    table = pd.DataFrame.from_dict(rows, orient="index")
    table.columns = [p.replace("is_", "", 1) for p in PREDICATES]
    with pd.option_context("display.width", 250, "display.max_columns", 20):
        print(table.to_string())
    print()
    print("is_positive keeps numpy's answer:", repr(FC.is_positive(data["alcohol"].to_numpy())))
    print("and a frame's answer per column:",
          FC.is_positive(data[["alcohol", "target"]]).to_dict())
    # The wine data has no coordinates, times or distances: a few made-up columns with
    # telling names show those predicates at work.
    rng = np.random.default_rng(0)
    extra = {
        "pickup_latitude": pd.Series(rng.uniform(40.5, 41.0, 200), name="pickup_latitude"),
        "pickup_longitude": pd.Series(rng.uniform(-74.1, -73.7, 200), name="pickup_longitude"),
        "trip_distance": pd.Series(rng.gamma(2.0, 1.5, 200), name="trip_distance"),
        "signup_date__dt": pd.Series(rng.integers(1.5e9, 1.7e9, 200), name="signup_date__dt"),
        "visit_day": pd.Series(["2024-01-0%d" % (i % 9 + 1) for i in range(200)], name="visit_day"),
    }
    for name, column in extra.items():
        hits, refused = [], []
        for predicate in PREDICATES:
            if predicate == "is_not_all_non_negative":
                continue
            try:
                if getattr(FC, predicate)(column):
                    hits.append(predicate)
            except TypeError:
                refused.append(predicate)   # the positivity tests cannot order text with 0
        note = f"  (TypeError from {', '.join(refused)})" if refused else ""
        print(f"{name:>17}: {', '.join(hits)}{note}")


if __name__ == "__main__":
    run()
