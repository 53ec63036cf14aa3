"""Scorer registration: what importing gaugeset and constructing GaugeSet put into
scikit-learn's registry and sklearn.metrics, what they leave alone (scikit-learn's own
objects), and the optional CompositeScorer of the sibling package, in fresh processes."""
import pathlib

import numpy as np
import pytest
import sklearn.metrics as me
from sklearn.datasets import load_diabetes
from sklearn.linear_model import Ridge
from sklearn.metrics import get_scorer, get_scorer_names, make_scorer
from sklearn.metrics._scorer import _SCORERS
from sklearn.model_selection import KFold, cross_val_score

from kestrom_libs.sklearn import gaugeset
from kestrom_libs.sklearn.gaugeset import GaugeSet

from helpers.fresh import run_fresh

STANDINS = pathlib.Path(__file__).resolve().parent.parent / "standins"
SKLEARN_OWN = {"neg_root_mean_squared_error": "root_mean_squared_error",
               "neg_root_mean_squared_log_error": "root_mean_squared_log_error"}


def foreign_metric(y_true, y_pred):
    return 0.0


def test_import_registers_the_gini_scorer():
    assert gaugeset.SCORERS is _SCORERS
    assert "normalized_gini_coefficient" in get_scorer_names()
    scorer = _SCORERS["normalized_gini_coefficient"]
    assert scorer._score_func is GaugeSet.normalized_gini_coefficient
    assert scorer._sign == 1
    assert me.normalized_gini_coefficient is GaugeSet.normalized_gini_coefficient
    from sklearn.metrics import normalized_gini_coefficient
    assert normalized_gini_coefficient is GaugeSet.normalized_gini_coefficient


def test_scikit_learn_own_objects_stay():
    before = {key: _SCORERS[key] for key in SKLEARN_OWN}
    functions = {name: getattr(me, name) for name in SKLEARN_OWN.values()}
    GaugeSet()
    for key, name in SKLEARN_OWN.items():
        assert _SCORERS[key] is before[key]
        assert _SCORERS[key]._score_func.__module__.startswith("sklearn.")
        assert getattr(me, name) is functions[name]
        assert getattr(me, name).__module__.startswith("sklearn.")


def test_new_construction_replaces_our_entries():
    first = _SCORERS["normalized_gini_coefficient"]
    GaugeSet()
    second = _SCORERS["normalized_gini_coefficient"]
    assert second is not first
    assert second._score_func is GaugeSet.normalized_gini_coefficient
    assert me.normalized_gini_coefficient is GaugeSet.normalized_gini_coefficient


def test_foreign_entries_under_our_names_are_replaced(monkeypatch):
    monkeypatch.setitem(_SCORERS, "normalized_gini_coefficient", "someone else's")
    monkeypatch.setitem(_SCORERS, "neg_root_mean_squared_error",
                        make_scorer(foreign_metric, greater_is_better=False))
    monkeypatch.setattr(me, "root_mean_squared_error", foreign_metric)
    GaugeSet()
    assert _SCORERS["normalized_gini_coefficient"]._score_func is GaugeSet.normalized_gini_coefficient
    assert _SCORERS["neg_root_mean_squared_error"]._score_func is GaugeSet.root_mean_squared_error
    assert _SCORERS["neg_root_mean_squared_error"]._sign == -1
    assert me.root_mean_squared_error is GaugeSet.root_mean_squared_error


def test_public_scorer_dictionary_is_filled_where_it_exists(monkeypatch):
    legacy = {}
    monkeypatch.setattr(me, "SCORERS", legacy, raising=False)
    GaugeSet()
    assert set(legacy) == {"normalized_gini_coefficient"}
    assert legacy["normalized_gini_coefficient"] is _SCORERS["normalized_gini_coefficient"]


def test_registration_failure_propagates(monkeypatch):
    def broken(*args, **kwargs):
        raise RuntimeError("no scorers today")

    monkeypatch.setattr(gaugeset, "make_scorer", broken)
    with pytest.raises(RuntimeError, match="no scorers today"):
        GaugeSet()


def test_scorers_by_name_in_model_selection():
    X, y = load_diabetes(return_X_y=True)
    folds = KFold(4)
    model = Ridge(alpha=0.1)
    scores = cross_val_score(model, X, y, cv=folds, scoring="normalized_gini_coefficient")
    expected = [GaugeSet.normalized_gini_coefficient(y[test], model.fit(X[train], y[train]).predict(X[test]))
                for train, test in folds.split(X)]
    np.testing.assert_allclose(scores, expected, rtol=1e-12)
    assert 0.3 < scores.mean() < 1.0
    fitted = model.fit(X, y)
    rmse = get_scorer("neg_root_mean_squared_error")(fitted, X, y)
    assert rmse == pytest.approx(-GaugeSet.root_mean_squared_error(y, fitted.predict(X)))


# ---------------------------------------------------------------- fresh processes

def test_fresh_import_without_sibling():
    done = run_fresh("""
        import kestrom_libs.sklearn.gaugeset
        from sklearn.metrics import get_scorer
        from sklearn.metrics._scorer import _SCORERS
        print(get_scorer('normalized_gini_coefficient'))
        print('CompositeScorer' in _SCORERS)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout.splitlines() == [
        "make_scorer(normalized_gini_coefficient, response_method='predict')", "False"]


def test_scoring_name_accepted_by_modules_imported_earlier():
    done = run_fresh("""
        from sklearn.datasets import load_diabetes
        from sklearn.inspection import permutation_importance
        from sklearn.linear_model import Ridge
        from sklearn.model_selection import GridSearchCV, cross_val_score
        import kestrom_libs.sklearn.gaugeset
        X, y = load_diabetes(return_X_y=True)
        print(len(cross_val_score(Ridge(), X, y, cv=3, scoring='normalized_gini_coefficient')))
        search = GridSearchCV(Ridge(), {'alpha': [0.1, 1.0]}, cv=3, scoring='normalized_gini_coefficient')
        print(search.fit(X, y).best_params_ in ({'alpha': 0.1}, {'alpha': 1.0}))
        model = Ridge().fit(X, y)
        result = permutation_importance(model, X, y, scoring='normalized_gini_coefficient', n_repeats=2)
        print(result.importances_mean.shape)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["3", "True", "(10,)"]


def test_fresh_import_with_the_sibling_registers_composite_scorer():
    done = run_fresh("""
        import kestrom_libs.sklearn.gaugeset as gaugeset
        from kestrom_common.sklearn.composite_scorer import CompositeScorer
        from sklearn.datasets import load_diabetes
        from sklearn.linear_model import Ridge
        from sklearn.metrics._scorer import _SCORERS
        from sklearn.model_selection import cross_val_score
        scorer = _SCORERS['CompositeScorer']
        print(type(scorer) is CompositeScorer, scorer.use_cache, gaugeset.CompositeScorer is CompositeScorer)
        X, y = load_diabetes(return_X_y=True)
        print(len(cross_val_score(Ridge(), X, y, cv=3, scoring='CompositeScorer')))
        gaugeset.GaugeSet()
        print(_SCORERS['CompositeScorer'] is not scorer)
    """, path=[STANDINS])
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["True False True", "3", "True"]


BROKEN_SIBLINGS = {
    "import fails": "raise RuntimeError('broken sibling')\n",
    "name missing": "OTHER = 1\n",
    "constructor fails": "class CompositeScorer:\n    def __init__(self, **kw):\n        raise ValueError('no')\n",
    "no use_cache": "class CompositeScorer:\n    def __init__(self):\n        pass\n",
}


def make_sibling(root, source):
    package = root / "kestrom_common" / "sklearn"
    package.mkdir(parents=True)
    (root / "kestrom_common" / "__init__.py").write_text("")
    (package / "__init__.py").write_text("")
    (package / "composite_scorer.py").write_text(source)
    return root


@pytest.mark.parametrize("source", BROKEN_SIBLINGS.values(), ids=BROKEN_SIBLINGS.keys())
def test_broken_sibling_is_ignored_silently(tmp_path, source):
    done = run_fresh("""
        from sklearn.metrics._scorer import _SCORERS
        marker = object()
        _SCORERS['CompositeScorer'] = marker
        import kestrom_libs.sklearn.gaugeset as gaugeset
        print(_SCORERS['CompositeScorer'] is marker, 'normalized_gini_coefficient' in _SCORERS)
    """, path=[make_sibling(tmp_path, source)])
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout == "True True\n"


def test_interrupts_from_the_sibling_are_not_swallowed(tmp_path):
    done = run_fresh("import kestrom_libs.sklearn.gaugeset\nprint('imported')",
                     path=[make_sibling(tmp_path / "a", "raise SystemExit(3)\n")])
    assert (done.returncode, done.stdout) == (3, "")
    interrupting = "class CompositeScorer:\n    def __init__(self, **kw):\n        raise KeyboardInterrupt\n"
    done = run_fresh("""
        try:
            import kestrom_libs.sklearn.gaugeset
        except KeyboardInterrupt:
            print('interrupted')
    """, path=[make_sibling(tmp_path / "b", interrupting)])
    assert done.stdout == "interrupted\n", done.stderr


# ---------------------------------------------------------------- scikit-learn's scoring name checks

def test_only_scoring_name_sets_gain_the_new_names():
    done = run_fresh("""
        import sys, types
        import sklearn.feature_selection, sklearn.inspection, sklearn.linear_model
        import sklearn.model_selection, sklearn.metrics
        from sklearn.utils._param_validation import StrOptions

        # A set that looks like scorer names but belongs to another parameter stays as it is.
        decoy = types.ModuleType("sklearn._decoy")
        class Decoy:
            _parameter_constraints = {
                "metric": [StrOptions({"r2", "accuracy", "neg_mean_squared_error"})]}
        decoy.Decoy = Decoy
        sys.modules["sklearn._decoy"] = decoy

        def str_options():
            found = {}
            for name, module in list(sys.modules.items()):
                if not name.startswith("sklearn"):
                    continue
                for value in list(vars(module).values()):
                    if not isinstance(value, (type, types.FunctionType)):
                        continue
                    for attr in ("_skl_parameter_constraints", "_parameter_constraints"):
                        for key, choices in vars(value).get(attr, {}).items():
                            for c in choices if isinstance(choices, list) else ():
                                if isinstance(c, StrOptions):
                                    found[id(c.options)] = (key, c.options, frozenset(c.options))
            return found

        before = str_options()
        import kestrom_libs.sklearn.gaugeset
        changed = {(key, frozenset(options) - old)
                   for key, options, old in before.values() if frozenset(options) != old}
        print(sorted(changed, key=repr))
        print(sorted(Decoy._parameter_constraints["metric"][0].options))
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "[('scoring', frozenset({'normalized_gini_coefficient'}))]",
        "['accuracy', 'neg_mean_squared_error', 'r2']"]


FAILING_NAME_CHECKS = {
    "validation module gone": """
        import sys
        import sklearn.metrics
        sys.modules["sklearn.utils._param_validation"] = None
    """,
    "module name not encodable": """
        import sys
        import types
        sys.modules["sklearn.\\udcff"] = types.ModuleType("odd")
    """,
    "options that raise": """
        import sys
        import types
        from sklearn.utils._param_validation import StrOptions
        class Exploding(StrOptions):
            armed = False
            def __getattribute__(self, name):
                if name == "options" and type(self).armed:
                    raise RuntimeError("boom")
                return super().__getattribute__(name)
        odd = types.ModuleType("sklearn._odd")
        class Estimator:
            _parameter_constraints = {"scoring": [Exploding({"r2"})]}
        odd.Estimator = Estimator
        sys.modules["sklearn._odd"] = odd
        Exploding.armed = True
    """,
}


@pytest.mark.parametrize("setup", FAILING_NAME_CHECKS.values(), ids=FAILING_NAME_CHECKS.keys())
def test_failing_name_checks_never_break_the_import(setup):
    done = run_fresh(setup + """
        import kestrom_libs.sklearn.gaugeset as gaugeset
        from sklearn.metrics import get_scorer
        print(get_scorer("normalized_gini_coefficient")._score_func is gaugeset.GaugeSet.normalized_gini_coefficient)
        gaugeset.GaugeSet()
        print("constructed")
    """)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert done.stdout.splitlines() == ["True", "constructed"]
