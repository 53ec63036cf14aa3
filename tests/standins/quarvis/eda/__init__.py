"""Stand-in for `quarvis.eda`: EDATools records each exploration call and answers with the
frame that a test put in RESULT (columns "Column_id" and "Best")."""
import pandas as pd

CALLS = []
RESULT = pd.DataFrame({"Column_id": [], "Best": []})


class EDATools:
    def __init__(self):
        pass

    def explore_numeric_representations_for_discreet_variables(self, X, y, estimator, scorer, verbose=False,
                                                                X_bigger=None):
        CALLS.append({"X": X, "y": y, "estimator": estimator, "scorer": scorer, "verbose": verbose,
                      "X_bigger": X_bigger})
        return RESULT.copy()
