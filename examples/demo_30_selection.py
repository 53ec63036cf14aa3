"""Feature selection on the breast-cancer data: F scores (FS1) and forest importances (FS2)"""
import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import RandomForestClassifier
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

from kestrom_libs.quarvis.transforms.genweave import FS1, FS2


def _score(X, y):
    model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000))
    return cross_val_score(model, X, y, cv=5).mean()


def run():
    data = load_breast_cancer()
    X, y, names = data.data, data.target, np.array(data.feature_names)
    # "mean radius" (column 0) is kept whatever the scores say
    selectors = [
        FS1([0], 5, "classification"),
        FS2([0], 5, "classification", RandomForestClassifier),
        FS2([0], 0, "classification", RandomForestClassifier(n_estimators=200, random_state=0)),
    ]
    print(f"all {X.shape[1]} columns: 5-fold accuracy {_score(X, y):.3f}")
    for sel in selectors:
        kept = sel.fit(X, y).transform(X)
        rule = "above-mean importance" if sel.additional_col_count_to_keep <= 0 else \
            f"top {sel.additional_col_count_to_keep}"
        print(f"{sel.name} ({rule}, k_={sel.k_}): {kept.shape[1]} columns, "
              f"5-fold accuracy {_score(kept, y):.3f}")
        print("   ", ", ".join(names[sel.cols_to_keep_final_]))


if __name__ == "__main__":
    run()
