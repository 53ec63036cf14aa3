"""A caller's pair transformer as TB2 takes it: fitted on a two-column frame, transforming
two one-column frames. Module level, so that a fitted TB2 holding it pickles."""
import numpy as np


class Ratio:
    def fit(self, pair):
        self.labels_ = list(pair.columns)
        return self

    def transform(self, a, b):
        return np.asarray(a, dtype=float).ravel() / np.asarray(b, dtype=float).ravel()
