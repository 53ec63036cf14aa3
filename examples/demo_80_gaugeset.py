"""Scoring by registered name: Gini and root errors in cross-validation on the diabetes data"""
import numpy as np
from sklearn.datasets import load_diabetes
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import Ridge
from sklearn.metrics import get_scorer_names
from sklearn.model_selection import KFold, cross_validate

from kestrom_libs.sklearn.gaugeset import GaugeSet

SCORING = ["normalized_gini_coefficient", "neg_root_mean_squared_error",
           "neg_root_mean_squared_log_error"]


def run():
    X, y = load_diabetes(return_X_y=True)
    print("registered:", "normalized_gini_coefficient" in get_scorer_names())
    folds = KFold(5, shuffle=True, random_state=0)
    models = {
        "ridge": Ridge(alpha=0.1),
        "random forest": RandomForestRegressor(n_estimators=100, min_samples_leaf=5, random_state=0),
    }
    print(f"{'model':14s}" + "".join(f"{name:>34s}" for name in SCORING))
    for label, model in models.items():
        scores = cross_validate(model, X, y, cv=folds, scoring=SCORING)
        print(f"{label:14s}" + "".join(
            f"{np.mean(scores['test_' + name]):>26.4f} ± {np.std(scores['test_' + name]):5.3f}"
            for name in SCORING))

    # The same functions called directly, on one split.
    train, test = next(folds.split(X))
    pred = models["ridge"].fit(X[train], y[train]).predict(X[test])
    print("one split, ridge: gini %.4f of at most %.4f, normalised %.4f, rmse %.2f, rmsle %.4f" % (
        GaugeSet.gini(y[test], pred), GaugeSet.gini(y[test], y[test]),
        GaugeSet.normalized_gini_coefficient(y[test], pred),
        GaugeSet.root_mean_squared_error(y[test], pred),
        GaugeSet.root_mean_squared_log_error(y[test], np.clip(pred, 0, None))))


if __name__ == "__main__":
    run()
