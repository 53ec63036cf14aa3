"""Stand-in for the sibling package's composite scorer: the mean of several named
scikit-learn scorers, called like any scorer (estimator, X, y)."""
from sklearn.metrics import get_scorer


class CompositeScorer:
    def __init__(self, scorers=("r2", "neg_mean_absolute_error"), use_cache=True):
        self.scorers = tuple(scorers)
        self.use_cache = use_cache

    def __call__(self, estimator, X, y_true, sample_weight=None):
        values = [get_scorer(name)(estimator, X, y_true) for name in self.scorers]
        return sum(values) / len(values)
