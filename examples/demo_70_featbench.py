"""Extra transforms on the wine data: text columns turned into numbers, per-key statistics"""
import numpy as np
import pandas as pd
from sklearn.datasets import load_wine

from kestrom_libs.quarvis.transforms.featbench import Frequency, GroupByMean, StringLabeler, StringLabeler2


def mixed_frame():
    """The wine measurements with three text columns made from them."""
    data = load_wine(as_frame=True)
    frame = data.frame[["alcohol", "malic_acid", "color_intensity"]].copy()
    frame["strength"] = pd.cut(frame["alcohol"], [0, 12.5, 13.5, 99], labels=["light", "medium", "strong"]).astype(object)
    frame["hue_band"] = np.where(data.frame["hue"] > 1.0, "pale", "deep").astype(object)
    days = pd.Timestamp("2024-03-01") + pd.to_timedelta(np.arange(len(frame)) % 40, unit="D")
    frame["bottled"] = days.strftime("%Y-%m-%d").astype(object)
    frame["lot"] = [f"lot-{i:03d}" for i in range(len(frame))]   # one value per row: left out
    return frame, data.target


def run():
    frame, target = mixed_frame()
    print(frame.head(4).to_string())

    labeler = StringLabeler(col_names=list(frame.columns), col_dtypes=list(frame.dtypes))
    out = labeler.fit(frame.to_numpy(), None).transform(frame.to_numpy())
    print("\nStringLabeler (categorical text -> codes, dates -> epoch ns, the id column dropped):")
    print(pd.DataFrame(out, columns=labeler.new_column_names_).head(4).to_string())

    gappy = frame.drop(columns=["lot", "bottled"])
    gappy.loc[::17, "hue_band"] = None   # filled with the column's most frequent value
    for method in ("label", "onehot"):
        encoded = StringLabeler2(method, None, None).fit(gappy, target).transform(gappy)
        print(f"\nStringLabeler2 '{method}': {encoded.shape[1]} numeric columns")
        print(encoded.head(4).round(3).to_string())

    pairs = np.c_[frame["strength"].map({"light": 0, "medium": 1, "strong": 2}), frame["malic_acid"]]
    freq, mean = Frequency(), GroupByMean()
    freq.fit(pairs)
    mean.fit(pairs)
    print("\nrows per strength class:", freq.hsh_.to_dict())
    print("mean malic acid per class:", mean.aggs.round(3).to_dict())
    print("for classes [2, 0, 7]:", mean.transform(np.array([[2, 0], [0, 0], [7, 0]])).round(3).tolist(),
          "(7 was never seen)")


if __name__ == "__main__":
    run()
