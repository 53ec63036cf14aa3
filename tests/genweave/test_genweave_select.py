"""Feature selectors: FS1 (F scores), FS2 (model importances), FS3 (fixed removal), and the
k_ rule and greedy choice they share."""
import copy
import re

import numpy as np
import pytest
from sklearn.datasets import load_breast_cancer
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_selection import f_classif

from kestrom_libs.quarvis.transforms import genweave as g

UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"


@pytest.fixture(scope="module")
def cancer():
    data = load_breast_cancer()
    return data.data, data.target


def chosen(selector, scores, must=(), k=1):
    selector.cols_ids_must_keep, selector.k_ = list(must), k
    selector.find_k_top_indices(scores)
    return selector.cols_to_keep_final_


# ------------------------------------------------------------------ shared greedy choice

@pytest.mark.parametrize("cls", [g.FS1, g.FS2])
@pytest.mark.parametrize("scores,must,k,expected", [
    ([3, 5, 5, 1], [], 1, [1]),                  # tie goes to the lower position
    ([3, 5, 5, 1], [2], 2, [0, 1, 2]),           # must-keep is never chosen again
    ([3, 5, 5, 1], [0], 10, [0, 1, 2, 3]),       # more asked than left: all, no error
    ([1, 2, 3], [1, 1], 1, [1, 1, 2]),           # a must-keep given twice stays twice
    ([1, 2, 3], [-1], 1, [-1, 1]),               # negative entries address from the end
    ([1, 2, 3], [], 0, []),
    ([1, 2, 3], [], -2, []),
    ([np.nan, 1.0, 2.0], [], 3, [0, 1, 2]),      # a NaN first in line is never beaten
    (np.array([0.5, 0.25, 0.75]), [], 2, [0, 2]),
    ([1, 2.5, np.float32(7)], [], 1, [2]),       # mixed number types compare as Python does
])
def test_find_k_top_indices(cls, scores, must, k, expected):
    selector = cls.__new__(cls)
    original = copy.copy(scores)
    assert chosen(selector, scores, must, k) == expected
    assert list(map(str, scores)) == list(map(str, original))   # the caller's scores stay


def test_find_k_top_indices_keeps_entries_unconverted():
    selector = g.FS1(np.array([2]), 1, None)
    selector.k_ = 1
    selector.find_k_top_indices([1.0, 3.0, 2.0])
    assert selector.cols_to_keep_final_ == [1, 2]
    assert type(selector.cols_to_keep_final_[1]) is np.int64


@pytest.mark.parametrize("must,k,error", [
    ([5], 1, IndexError), ([1.0], 1, TypeError), ([], 2.0, TypeError)])
def test_find_k_top_indices_errors(must, k, error):
    with pytest.raises(error):
        chosen(g.FS1.__new__(g.FS1), [1.0, 2.0], must, k)


def test_find_k_top_indices_on_no_scores():
    assert chosen(g.FS1.__new__(g.FS1), [], k=0) == []
    with pytest.raises(ValueError, match="empty"):       # max() of nothing, as asked
        chosen(g.FS1.__new__(g.FS1), [], k=1)


def test_find_k_top_indices_looks_max_and_operator_up_at_call_time(monkeypatch):
    import operator
    import types
    keys = []

    def itemgetter(i):
        keys.append(i)
        return operator.itemgetter(i)
    monkeypatch.setattr(g, "operator", types.SimpleNamespace(itemgetter=itemgetter))
    assert chosen(g.FS1.__new__(g.FS1), [3.0, 5.0, 1.0], k=2) == [0, 1]
    assert keys == [1, 1]

    picks = []

    def smallest(items, key):
        picks.append(1)
        return min(items, key=key)
    monkeypatch.setattr(g, "max", smallest, raising=False)
    assert chosen(g.FS1.__new__(g.FS1), [3.0, 5.0, 1.0], k=1) == [2]
    assert picks == [1]


def test_find_k_top_indices_reads_only_real_floats_natively(monkeypatch):
    # a rebound numpy whose float64 is int must not make ints be read as doubles
    import types
    monkeypatch.setattr(g, "np", types.SimpleNamespace(inf=np.inf, float64=int))
    assert chosen(g.FS1.__new__(g.FS1), [-1, -(2 ** 40), 0], k=1) == [2]


# ------------------------------------------------------------------ k_ rule (through FS1)

def fixed_scores(monkeypatch, scores):
    calls = []

    def score(X, y):
        calls.append(score)
        return np.asarray(scores, dtype=float), np.zeros(len(scores))
    monkeypatch.setattr(g, "f_classif", score)
    monkeypatch.setattr(g, "f_regression", score)
    return calls


@pytest.mark.parametrize("a,must,ncols,scores,k", [
    (1, [], 4, [1, 2, 3, 4], 1),
    (3, [], 4, [1, 2, 3, 4], 3),
    (0.75, [], 4, [1, 2, 3, 4], 3),
    (0.5, [0, 9], 10, range(10), 4),
    (0.05, [0, 9], 10, range(10), 0),            # 0.4 truncated
    (0, [], 4, [1, 2, 3, 10], 1),                # mean rule: mean 4
    (-3, [], 3, [1, 1, 1], 0),
    (float("nan"), [], 4, [1, 2, 3, 10], 1),     # NaN fails both comparisons: mean rule
    (0, [], 4, [np.nan, 1, 2, 3], 2),            # NaN counts as 0: mean 1.5
    (0, [], 4, [np.inf, 1, 2, 3], 2),            # +inf is above the mean of the others
    (0, [], 3, [np.finfo(float).max] * 2 + [1.0], 2),   # no overflow of the mean
])
def test_k_rule(monkeypatch, a, must, ncols, scores, k):
    fixed_scores(monkeypatch, list(scores))
    fs = g.FS1(must, a, "regression").fit(np.ones((5, ncols)), np.arange(5))
    assert fs.k_ == k and type(fs.k_) is type(k)


@pytest.mark.parametrize("a,error", [(2.0, TypeError), (2.5, TypeError), (None, TypeError),
                                     ("3", TypeError)])
def test_k_rule_errors(monkeypatch, a, error):
    fixed_scores(monkeypatch, [1, 2, 3])
    with pytest.raises(error):
        g.FS1([], a, None).fit(np.ones((5, 3)), np.arange(5))


@pytest.mark.parametrize("ptype,used", [("classification", "f_classif"), ("Classification", "f_regression"),
                                        ("regression", "f_regression"), (None, "f_regression")])
def test_ptype_picks_the_score_function(monkeypatch, ptype, used):
    seen = []
    for name in ("f_classif", "f_regression"):
        monkeypatch.setattr(g, name, lambda X, y, name=name: (seen.append(name), np.ones(X.shape[1]))[1])
    g.FS1([], 1, ptype).fit(np.ones((4, 2)), [0, 1, 0, 1])
    assert seen == [used]


# ------------------------------------------------------------------ FS1

def test_fs1_identity_and_params():
    fs = g.FS1([0], 2, "classification")
    assert re.fullmatch("FS1-" + UUID, fs.long_name) and fs.uid == fs.long_name and fs.name == "FS1"
    assert fs.get_params() == {"cols_ids_must_keep": [0], "additional_col_count_to_keep": 2,
                               "ptype": "classification"}
    assert repr(fs) == ("kestrom_libs.quarvis.transforms.genweave.FS1(cols_ids_must_keep = [0], "
                        "additional_col_count_to_keep = 2, ptype = 'classification')")


@pytest.mark.parametrize("must", [[], [0, 1]])
def test_fs1_breast_cancer_top_five(cancer, must):
    X, y = cancer
    fs = g.FS1(must, 5, "classification").fit(X, y)
    scores, _ = f_classif(X, y)
    masked = scores.copy()
    masked[must] = -np.inf
    expected = sorted(must + list(np.argsort(-masked, kind="stable")[:5]))
    assert fs.k_ == 5 and fs.cols_to_keep_final_ == expected
    out = fs.transform(X)
    assert np.array_equal(out, X[:, expected])
    assert np.array_equal(fs.transform(X, n_jobs=16), out)


def test_fs1_constant_column_keeps_the_mean_rule_working():
    rng = np.random.default_rng(1)
    y = np.repeat([0, 1], 20)
    X = np.column_stack([np.ones(40), y + rng.normal(scale=0.3, size=40), rng.normal(size=40),
                         y + rng.normal(scale=0.3, size=40)])
    with np.errstate(invalid="ignore"), pytest.warns(UserWarning, match="constant"):
        assert np.isnan(f_classif(X, y)[0][0])
        fs = g.FS1([], 0, "classification").fit(X, y)
    assert fs.k_ == 2 and fs.cols_to_keep_final_ == [1, 3]


def test_fs1_nan_score_competes_as_zero(monkeypatch):
    fixed_scores(monkeypatch, [np.nan, -1.0, 2.0])
    fs = g.FS1([], 3, None).fit(np.ones((5, 3)), np.arange(5))
    assert fs.cols_to_keep_final_ == [0, 1, 2]
    fs = g.FS1([], 2, None).fit(np.ones((5, 3)), np.arange(5))
    assert fs.cols_to_keep_final_ == [0, 2]      # 0 beats -1


def test_fs1_empty_selection():
    fs = g.FS1([], 1, None)
    fs.k_, fs.cols_ids_must_keep = 0, []
    fs.find_k_top_indices([1.0, 2.0])
    assert fs.transform(np.ones((3, 2))).shape == (3, 0)


def test_fs_transform_failure_prints_three_lines(capsys):
    fs = g.FS1([], 1, None)
    fs.cols_to_keep_final_ = [0, 4]
    with pytest.raises(IndexError) as info:
        fs.transform(np.ones((2, 3)))
    assert capsys.readouterr().out == (f"Error in executing FS{info.value}\n"
                                       "columns to keep[0, 4]\n# of columns in df : 3\n")


def test_fs_transform_before_fit(capsys):
    with pytest.raises(AttributeError):
        g.FS2([], 1, None, None).transform(np.ones((2, 3)))
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 1 and lines[0].startswith("Error in executing FS")


# ------------------------------------------------------------------ FS2

class Fixed:
    """A model whose importances are set in advance; records what it was built with."""
    built = []

    def __init__(self, random_state=None, importances=(0.1, 0.2, 0.3, 0.4)):
        self.random_state, self.importances = random_state, importances
        Fixed.built.append(self)

    def fit(self, X, y):
        self.feature_importances_ = np.array(self.importances)
        return self


def test_fs2_with_class_builds_a_seeded_model():
    Fixed.built.clear()
    fs = g.FS2([], 0, "classification", Fixed).fit(np.ones((3, 4)), [0, 1, 0])
    assert [m.random_state for m in Fixed.built] == [7]
    assert fs.k_ == 2 and fs.cols_to_keep_final_ == [2, 3]
    assert not hasattr(fs, "eval_algo_")
    assert fs.eval_algo is Fixed


@pytest.mark.parametrize("importances,expected", [
    ((np.nan, 0.6, 0.3, 0.1), [1, 2]),        # NaN counts as 0 when choosing, as in the mean rule
    ((0.2, np.nan, np.nan, 0.1), [0, 3]),
])
def test_fs2_nan_importance_never_outranks_a_number(importances, expected):
    model = Fixed(importances=importances)
    fs = g.FS2([], 0, None, model).fit(np.ones((3, 4)), [0, 1, 0])
    assert fs.cols_to_keep_final_ == expected


def test_fs2_with_object_trains_a_copy(cancer):
    X, y = cancer
    model = RandomForestClassifier(n_estimators=10, random_state=0)
    a = g.FS2([3], 4, "classification", model).fit(X, y)
    b = g.FS2([3], 4, "anything", model).fit(X, y)
    assert not hasattr(model, "feature_importances_")   # the caller's model stays untrained
    assert a.cols_to_keep_final_ == b.cols_to_keep_final_ and 3 in a.cols_to_keep_final_
    assert len(a.cols_to_keep_final_) == 5
    assert a.transform(X).shape == (X.shape[0], 5)


def test_fs2_repeatable_with_a_class(cancer):
    X, y = cancer
    fs = g.FS2([], 3, None, RandomForestClassifier)
    first = fs.fit(X, y).cols_to_keep_final_
    assert fs.fit(X, y).cols_to_keep_final_ == first


def test_fs2_params_and_repr():
    fs = g.FS2([1], 0.5, "regression", Fixed(importances=(1,)))
    assert list(fs.get_params()) == ["cols_ids_must_keep", "additional_col_count_to_keep",
                                     "ptype", "eval_algo"]
    assert re.fullmatch("FS2-" + UUID, fs.uid) and fs.name == "FS2"
    assert repr(fs).startswith("kestrom_libs.quarvis.transforms.genweave.FS2(cols_ids_must_keep = [1]")


def test_fs2_failures_keep_the_model():
    class NoSeed:
        def __init__(self):
            pass
    fs = g.FS2([], 1, None, NoSeed)
    with pytest.raises(TypeError):
        fs.fit(np.ones((2, 2)), [0, 1])
    assert not hasattr(fs, "eval_algo_")

    class NoImportances(Fixed):
        def fit(self, X, y):
            return self
    fs = g.FS2([], 1, None, NoImportances)
    with pytest.raises(AttributeError):
        fs.fit(np.ones((2, 2)), [0, 1])
    assert isinstance(fs.eval_algo_, NoImportances)


# ------------------------------------------------------------------ FS3

@pytest.mark.parametrize("remove,expected", [([], [0, 1, 2, 3]), ([2, 0], [1, 3]),
                                             ((3,), [0, 1, 2]), ([0, 1, 2, 3], [])])
def test_fs3_transform(remove, expected):
    X = np.arange(8).reshape(2, 4)
    fs = g.FS3(remove)
    out = fs.transform(X)          # works without fit
    assert np.array_equal(out, X[:, expected]) and out.shape == (2, len(expected))
    assert not np.shares_memory(out, X)
    assert fs.fit(None, None) is fs and vars(fs) == {"colids_to_remove": remove}


def test_fs3_removes_from_a_copy_of_its_list():
    class Rewriting(int):
        """Rewrites the list it came from while the removal compares it."""
        owner = None

        def __eq__(self, other):
            if self.owner is not None:
                self.owner[1] = 3
            return int(self) == other
        __hash__ = int.__hash__

    remove = [Rewriting(0), 1]
    remove[0].owner = remove
    X = np.arange(8).reshape(2, 4)
    assert g.FS3(remove).transform(X).tolist() == X[:, [2, 3]].tolist()


@pytest.mark.parametrize("remove", [[5], [1, 1], [-1]])
def test_fs3_rejects_unknown_positions(remove, capsys):
    with pytest.raises(ValueError):
        g.FS3(remove).transform(np.ones((2, 4)))
    assert capsys.readouterr().out == ""
