"""Element-wise transforms and type names on the diabetes data"""
import random

import pandas as pd
from sklearn.datasets import load_diabetes

from kestrom_libs.quarvis.transforms import elemcalc
from kestrom_libs.utils.typeshelf import TypeShelf


def run():
    data = load_diabetes(as_frame=True).frame
    print("columns all numeric:", TypeShelf.all_feats_numeric(data))
    print("'int' stands for:", TypeShelf.get_basic_types("int"))
    random.seed(0)   # the free name's digits are drawn from `random`
    print("a free name next to 'bmi':", TypeShelf.get_unique_column_name("bmi", list(data.columns)))
    out = pd.DataFrame({
        "bmi": data["bmi"].round(3),
        "cube(bmi)": elemcalc.cube(data["bmi"]).round(5),
        "sigmoid(bp)": elemcalc.sigmoid(data["bp"]).round(4),
        "distance": elemcalc.distance(data["s1"], data["s2"], data["s3"], data["s4"]).round(4),
        "hash(sex,age)": elemcalc.hash_pair(data["sex"].round(3), data["age"].round(3)),
    })
    print(out.head(5).to_string())
    stamps = pd.Series(pd.date_range("2024-12-30 08:00", periods=4, freq="37h"))
    print(elemcalc.date_extract(stamps).assign(stamp=stamps).to_string())


if __name__ == "__main__":
    run()
