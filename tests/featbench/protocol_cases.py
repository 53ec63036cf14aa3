MODULE = "kestrom_libs.quarvis.transforms.featbench"
SIGNATURES = {
    "ImputerWrapper": "()",
    "ImputerWrapper.__init__": "(self)",
    "ImputerWrapper.fit": "(self, X, y)",
    "ImputerWrapper.transform": "(self, X)",
    "StringLabeler": "(drop_string_cols=True, datetime_to_epoch=True, col_names=None, col_dtypes=None)",
    "StringLabeler.__init__": "(self, drop_string_cols=True, datetime_to_epoch=True, col_names=None, col_dtypes=None)",
    "StringLabeler.fit": "(self, X, y, col_names=None, col_dtypes=None)",
    "StringLabeler.transform": "(self, X)",
    "StringLabeler.get_epochs_from_datetime": "(self, column)",
    "StringLabeler.get_labels": "(column, label_map)",
    "StringLabeler.get_label_map": "(dfc, /)",
    "Frequency": "()",
    "Frequency.fit": "(self, X, y=None)",
    "Frequency.transform": "(self, X)",
    "Frequency.get_hsh": "(self, x)",
    "Pair": "()",
    "Pair.__init__": "(self)",
    "Pair.fit": "(self, X, y=None)",
    "Pair.transform": "(self, X)",
    "Pair.get_hsh": "(self, x)",
    "NXOR": "()",
    "NXOR.fit": "(self, X, y=None)",
    "NXOR.transform": "(self, X)",
    "ClusterDBSCAN": "()",
    "ClusterDBSCAN.fit": "(self, X, y=None)",
    "ClusterDBSCAN.transform": "(self, X)",
    "IsolationForestAnomaly": "()",
    "IsolationForestAnomaly.fit": "(self, X, y=None)",
    "IsolationForestAnomaly.transform": "(self, X)",
    "ToValues": "()",
    "ToValues.__init__": "(self)",
    "ToValues.fit": "(self, X, y)",
    "ToValues.transform": "(self, X)",
    "StringLabeler2": "(method, estimator, scorer, verbose=False)",
    "StringLabeler2.__init__": "(self, method, estimator, scorer, verbose=False)",
    "StringLabeler2.fit": "(self, X, y, X_bigger=None)",
    "StringLabeler2.transform": "(self, X)",
}
for _name in ("GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMin", "GroupByMax"):
    SIGNATURES[_name] = "()"
    SIGNATURES[f"{_name}.fit"] = "(self, X, y=None)"
    SIGNATURES[f"{_name}.transform"] = "(self, X)"
    SIGNATURES[f"{_name}.get_val"] = "(self, x)"


def _fb():
    from kestrom_libs.quarvis.transforms import featbench
    return featbench


def _column():
    import numpy as np
    return np.array([[1.0, 2.0], [1.0, 4.0], [2.0, 8.0], [3.0, 1.0]])


def _frequency():
    obj = _fb().Frequency()
    obj.fit(_column())
    return obj


def _group_mean():
    obj = _fb().GroupByMean()
    obj.fit(_column())
    return obj


def _nxor():
    return _fb().NXOR().fit(_column())


def _forest():
    import numpy as np
    obj = _fb().IsolationForestAnomaly()
    obj.fit(np.random.default_rng(0).normal(size=(30, 2)))
    return obj


def _dbscan():
    import numpy as np
    return _fb().ClusterDBSCAN().fit(np.random.default_rng(0).normal(size=(30, 2)))


def _imputer():
    import pandas as pd
    obj = _fb().ImputerWrapper()
    obj.fit(pd.DataFrame({"a": [1.0, None, 3.0]}), None)
    return obj


def _labeler():
    import numpy as np
    X = np.array([["a", 1.0], ["b", 2.0], ["a", 3.0]], dtype=object)
    return _fb().StringLabeler(col_names=["s", "x"], col_dtypes=["object", "float64"]).fit(X, None)


def _labeler2():
    import pandas as pd
    X = pd.DataFrame({"s": ["a", "b", "a"], "x": [1.0, 2.0, 3.0]})
    return _fb().StringLabeler2("label", None, None).fit(X, None)


INSTANCES = {
    "Frequency fitted": _frequency,
    "GroupByMean fitted": _group_mean,
    "NXOR fitted": _nxor,
    "IsolationForestAnomaly fitted": _forest,
    "ClusterDBSCAN fitted": _dbscan,
    "ImputerWrapper fitted": _imputer,
    "ToValues": lambda: _fb().ToValues(),
    "StringLabeler fitted": _labeler,
    "StringLabeler2 fitted": _labeler2,
}
BOUND = {
    "Frequency().transform": (_frequency, "transform"),
    "GroupByMean().get_val": (_group_mean, "get_val"),
    "StringLabeler().transform": (_labeler, "transform"),
    "StringLabeler2().transform": (_labeler2, "transform"),
}
