"""Frequency, the group-by statistics, NXOR and Pair: the tables they fit, their lookups
(native for numpy integer, boolean and float columns, pandas otherwise: both must give the
pandas steps' Series), unseen values, errors, and the module's own namespace."""
import pickle

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import featbench as fb

from helpers.fresh import run_fresh

GROUP_BY = {"mean": fb.GroupByMean, "std": fb.GroupByStd, "median": fb.GroupByMedian,
            "min": fb.GroupByMin, "max": fb.GroupByMax}


def assert_same(a, b):
    pd.testing.assert_series_equal(a, b, check_exact=True, check_index_type=True, check_series_type=True)
    assert a.index.name == b.index.name and a.name == b.name


def expected_lookup(table, keys):
    """The label lookup of the pandas steps, with NaN for labels the table lacks."""
    try:
        return table[keys]
    except KeyError:
        out = table.reindex(keys)
        out.index.name = table.index.name
        return out


def test_module_namespace_in_order():
    import category_encoders
    import sklearn.impute
    from kestrom_libs.quarvis.transforms import genweave
    names = [n for n in vars(fb) if not n.startswith("__")]
    assert names == ["pd", "np", "FC", "uuid", "Imputer", "TypeShelf", "ce", "LabelEncoder",
                     "QuarvisTransformer", "KNeighborsClassifier", "DBSCAN", "StandardScaler",
                     "IsolationForest", "ImputerWrapper", "StringLabeler", "Frequency", "Pair",
                     "GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMin", "GroupByMax", "NXOR",
                     "ClusterDBSCAN", "IsolationForestAnomaly", "ToValues", "StringLabeler2"]
    assert fb.Imputer is sklearn.impute.SimpleImputer
    assert fb.TypeShelf is genweave.TypeShelf
    assert fb.ce is category_encoders
    assert fb.ToValues.__bases__ == (fb.QuarvisTransformer,)


def test_import_runs_genweave_first_and_genweave_never_loads_featbench():
    code = ("import sys; import kestrom_libs.quarvis.transforms.genweave; "
            "assert 'kestrom_libs.quarvis.transforms.featbench' not in sys.modules; "
            "import kestrom_libs.quarvis.transforms.featbench")
    done = run_fresh(code)
    assert done.returncode == 0, done.stderr
    code = ("import sys; import kestrom_libs.quarvis.transforms.featbench; "
            "assert 'kestrom_libs.quarvis.transforms.genweave' in sys.modules")
    done = run_fresh(code)
    assert done.returncode == 0, done.stderr


# ------------------------------------------------------------------ Frequency

def test_frequency_counts_and_lookup():
    f = fb.Frequency()
    assert f.fit(np.array([[3], [1], [3], [3], [2]])) is None
    assert f.hsh_.to_dict() == {1: 1, 2: 1, 3: 3}
    out = f.transform(np.array([[3], [2], [3]]))
    assert out.tolist() == [3, 1, 3] and out.index.tolist() == [3, 2, 3]
    f.fit(np.array([[1.0], [np.nan], [1.0]]))
    assert f.hsh_.to_dict() == {1.0: 2}


def _columns(kind, n, rng):
    if kind == "int":
        return rng.integers(-5, 40, size=n)
    if kind == "wide":   # integers too far apart for a table indexed by value
        pool = np.array([np.iinfo(np.int64).min, np.iinfo(np.int64).max, -1, 0, 3, 2**40, -2**62])
        return pool[rng.integers(0, len(pool), size=n)]
    if kind == "whole":   # whole-number floats in a short range, some missing
        col = rng.integers(-5, 40, size=n).astype(float)
        col[rng.random(n) < 0.1] = np.nan
        return col
    if kind == "float":
        pool = np.array([0.0, -0.0, np.nan, np.inf, -np.inf, 1.5, -2.25, 1e300, 7.0, 3.0])
        return pool[rng.integers(0, len(pool), size=n)]
    return rng.choice(np.array(["a", "b", None, "c"], dtype=object), size=n)


@pytest.mark.parametrize("kind", ["int", "wide", "whole", "float", "object"])
@pytest.mark.parametrize("layout", ["array", "strided", "frame"])
def test_frequency_matches_pandas_steps(kind, layout):
    rng = np.random.default_rng(len(kind) + len(layout))
    col = _columns(kind, 500, rng)
    if layout == "array":
        X = col[:, None]
    elif layout == "strided":   # a column of a wider C-ordered array
        X = np.c_[col, col[::-1]]
    else:
        X = pd.DataFrame({"lbl": col, "other": 1})
    f = fb.Frequency()
    f.fit(X)
    frame = pd.DataFrame(X)
    first = frame.columns[0]
    assert_same(f.hsh_, frame.groupby([first])[first].count())
    new = pd.DataFrame(X).iloc[::-1].reset_index(drop=True)
    if kind != "object":
        new.iloc[0, 0] = 12345   # a value unseen at fit
    got = f.transform(new)
    assert_same(got, expected_lookup(f.hsh_, new.iloc[:, 0]))


@pytest.mark.parametrize("x, expected", [
    (3, 3), (99, np.nan), ([3, 99], pd.Series([3.0, np.nan], index=pd.Index([3, 99], name=0), name=0)),
])
def test_lookup_of_value_list_and_unseen(x, expected):
    f = fb.Frequency()
    f.fit(np.array([[3], [3], [3], [1]]))
    got = f.get_hsh(x)
    if isinstance(expected, pd.Series):
        assert_same(got, expected)
    elif np.isnan(expected):
        assert np.isnan(got)
    else:
        assert got == expected


def test_boolean_values_are_looked_up_as_labels_not_as_a_mask():
    X = pd.DataFrame({"flag": [True, True, False]})
    f = fb.Frequency()
    f.fit(X)
    out = f.transform(pd.DataFrame({"flag": [False, True, True, False]}))
    assert out.tolist() == [1, 2, 2, 1] and out.index.tolist() == [False, True, True, False]
    assert f.get_hsh(np.True_) == 2


def test_frequency_empty_column_and_transform_through_get_hsh():
    f = fb.Frequency()
    f.fit(np.empty((0, 1)))
    assert_same(f.hsh_, pd.DataFrame(np.empty((0, 1))).groupby([0])[0].count())

    class Marked(fb.Frequency):
        def get_hsh(self, x):
            return ("looked up", len(x))
    m = Marked()
    m.fit(np.array([[1.0], [2.0]]))
    assert m.transform(np.array([[1.0], [5.0], [2.0]])) == ("looked up", 3)


# ------------------------------------------------------------------ group-by classes

def test_group_by_documented_values():
    X = np.array([[1, 10], [1, 20], [2, 5]])
    expected = {"mean": {1: 15.0, 2: 5.0}, "min": {1: 10, 2: 5}, "max": {1: 20, 2: 5},
                "median": {1: 15.0, 2: 5.0}}
    for stat, cls in GROUP_BY.items():
        g = cls()
        assert g.fit(X) is None
        if stat == "std":
            assert g.aggs[1] == np.sqrt(50) and np.isnan(g.aggs[2])
        else:
            assert g.aggs.to_dict() == expected[stat]
        assert g.aggs.name == 1 and g.aggs.index.name == 0
    g = fb.GroupByMean()
    g.fit(X)
    assert g.transform(np.array([[2, 999], [1, -1], [1, 0]])).tolist() == [5.0, 15.0, 15.0]


@pytest.mark.parametrize("stat", list(GROUP_BY))
@pytest.mark.parametrize("keys, values", [("int", "int"), ("int", "float"), ("float", "int"),
                                          ("float", "float"), ("object", "float"), ("wide", "int"),
                                          ("whole", "float")])
def test_group_by_matches_pandas_steps(stat, keys, values):
    rng = np.random.default_rng(7)
    n = 3000
    k = _columns(keys, n, rng)
    v = rng.integers(-1000, 1000, size=n) if values == "int" else rng.normal(size=n) * 1e4
    if values == "float":
        v[rng.random(n) < 0.1] = np.nan
        v[np.asarray(k == 7.0)] = np.nan          # a key whose values are all missing
    # one dtype: a 2-D array, as the appliers pass; mixed dtypes: a frame
    X = np.c_[k, v] if keys == values or keys == "wide" else pd.DataFrame({"key": k, "value": v})
    g = GROUP_BY[stat]()
    g.fit(X)
    frame = pd.DataFrame(X)
    c0, c1 = frame.columns[:2]
    assert_same(g.aggs, getattr(frame.groupby(c0), stat)()[c1])
    new = frame.iloc[::-1].reset_index(drop=True)
    if keys != "object":
        new.iloc[:3, 0] = -777          # keys unseen at fit give NaN
    assert_same(g.transform(new), expected_lookup(g.aggs, new.iloc[:, 0]))


@pytest.mark.parametrize("stat", ["mean", "max"])
def test_group_by_fits_sharing_a_key_column_stay_exact(stat):
    # pairs that share a key column are fitted one after another; any change of the keys counts
    rng = np.random.default_rng(3)
    k = rng.integers(0, 50, size=2000).astype(float)
    v1, v2 = rng.normal(size=2000), rng.normal(size=2000)
    k2 = k.copy()
    k2[-1] = 77.0
    k3 = k.copy()
    k3[0] = -0.0 if k[0] == 0 else 0.0
    for keys, values in [(k, v1), (k, v2), (k2, v1), (k, v1), (k3, v2), (k[:-1], v1[:-1])]:
        X = np.c_[keys, values]
        g = _fitted(GROUP_BY[stat], X)
        assert_same(g.aggs, getattr(pd.DataFrame(X).groupby(0), stat)()[1])


def test_whole_number_float_table_finds_equal_keys():
    f = _fitted(fb.Frequency, np.array([[0.0], [0.0], [3.0], [np.nan], [7.0]]))
    keys = pd.Series([-0.0, 0.0, 3.0, 3.5, np.nan, 7.0, 1e300, -np.inf])
    got = f.get_hsh(keys)
    np.testing.assert_array_equal(got.to_numpy(), [2, 2, 1, np.nan, np.nan, 1, np.nan, np.nan])


@pytest.mark.parametrize("X", [np.array([[1.0], [2.0]]),
                               pd.DataFrame({"k": [1, 1], "v": ["x", "y"]})],
                         ids=["one column", "text values"])
def test_group_by_failure_prints_columns_and_keeps_earlier_table(X, capsys):
    g = fb.GroupByMean()
    g.fit(np.array([[1, 2.0], [1, 4.0]]))
    before = g.aggs
    with pytest.raises(Exception):
        g.fit(X)
    assert capsys.readouterr().out == str(pd.DataFrame(X).columns) + "\n"
    assert g.aggs is before


def test_group_by_wider_frames_take_the_pandas_route():
    X = pd.DataFrame({"k": [1, 1, 2], "v": [1.0, 3.0, 5.0], "w": [0.0, 0.0, 1.0]})
    g = fb.GroupByMax()
    g.fit(X)
    assert_same(g.aggs, X.groupby("k").max()["v"])


# ------------------------------------------------------------------ lookups always by label

def _fitted(cls, X):
    obj = cls()
    obj.fit(X)
    return obj


def _by_label(table, keys):
    out = table.reindex(pd.Index(keys))
    out.index.name = table.index.name
    return out


TEXT_TABLE = np.array([["a"], ["b"], ["b"]], dtype=object)
BOOL_TABLE = np.array([[True], [False], [True]], dtype=object)


@pytest.mark.parametrize("fit_X, keys", [
    (TEXT_TABLE, [0, 1]),                       # integers against a text table: not positions
    (TEXT_TABLE, [7]),
    (BOOL_TABLE, [False, True]),                # object booleans: not a row mask
    (BOOL_TABLE, [True, True, None]),
    (np.array([[1.5], [2.5]]), ["x", 2.5]),
], ids=["ints on text", "int past the end", "object booleans", "booleans and None", "text on floats"])
def test_frequency_looks_every_key_up_by_label(fit_X, keys):
    f = _fitted(fb.Frequency, fit_X)
    column = pd.Series(np.array(keys, dtype=object))
    got = f.transform(column.to_frame())
    assert len(got) == len(keys)
    assert_same(got, _by_label(f.hsh_, column))
    for k in keys:
        want = _by_label(f.hsh_, [k]).iloc[0]
        assert (np.isnan(want) and np.isnan(f.get_hsh(k))) or f.get_hsh(k) == want


def test_scalar_lookups_by_label():
    f = _fitted(fb.Frequency, TEXT_TABLE)
    assert np.isnan(f.get_hsh(0)) and np.isnan(f.get_hsh(1)) and f.get_hsh("b") == 2
    g = _fitted(fb.GroupByMax, np.array([["a", 1], ["b", 5]], dtype=object))
    assert np.isnan(g.get_val(0)) and g.get_val("b") == 5


@pytest.mark.parametrize("stat", list(GROUP_BY))
def test_group_by_all_missing_object_keys_give_nan(stat):
    g = _fitted(GROUP_BY[stat], np.array([[None, 1.0], [np.nan, 2.0]], dtype=object))
    assert len(g.aggs) == 0
    out = g.transform(np.array([[None, 0.0], [np.nan, 0.0], ["z", 0.0]], dtype=object))
    assert len(out) == 3 and out.isna().all()


class ShortValues(pd.Series):
    """A Series whose values come out shorter than its index."""

    @property
    def _constructor(self):
        return ShortValues

    def to_numpy(self, *args, **kwargs):
        return super().to_numpy(*args, **kwargs)[:1]


@pytest.mark.parametrize("cls", [fb.Frequency, fb.GroupByMean])
def test_lookup_never_reads_past_a_short_table(cls):
    obj = _fitted(cls, np.c_[np.arange(50) % 10, np.arange(50.0)])
    table = obj.hsh_ if cls is fb.Frequency else obj.aggs
    short = ShortValues(table.to_numpy(), index=table.index, name=table.name)
    if cls is fb.Frequency:
        obj.hsh_ = short
    else:
        obj.aggs = short
    keys = pd.Series(np.arange(10) if cls is fb.Frequency else np.arange(10.0))
    got = obj.get_hsh(keys) if cls is fb.Frequency else obj.get_val(keys)
    np.testing.assert_array_equal(np.asarray(got.values), np.asarray(table.reindex(keys).values))


@pytest.mark.parametrize("stat", list(GROUP_BY))
def test_group_by_infinite_values_as_pandas(stat):
    k = np.array([1, 1, 2, 2, 3, 3, 3, 4, 4])
    v = np.array([np.inf, 2.0, -np.inf, 5.0, np.inf, -np.inf, 1.0, np.nan, np.inf])
    X = np.c_[k, v]
    g = _fitted(GROUP_BY[stat], X)
    assert_same(g.aggs, getattr(pd.DataFrame(X).groupby(0), stat)()[1])


def test_pair_fit_reads_both_labels():
    with pytest.raises(IndexError):
        fb.Pair.fit(object(), pd.DataFrame({"a": [1]}))
    assert fb.Pair.fit(object(), pd.DataFrame({"a": [1], "b": [2]})) is None


# ------------------------------------------------------------------ text with lone surrogates

def _surrogate_keys(n, repeat):
    lone = np.array([f"k\ud800{i}" for i in range(n)] * repeat + [None], dtype=object)
    # the same texts with an ordinary character in the surrogate's place: same order, same groups
    plain = np.array([None if t is None else t.replace("\ud800", "_") for t in lone], dtype=object)
    return lone, plain


def _plain(series):
    return series.rename(index=lambda t: t.replace("\ud800", "_"))


def test_frequency_of_lone_surrogate_text_as_pandas_on_ordinary_text():
    lone, plain = _surrogate_keys(40, 3)
    f = _fitted(fb.Frequency, pd.DataFrame({"k": lone}))
    want = _fitted(fb.Frequency, pd.DataFrame({"k": plain}))
    assert len(f.hsh_) == 40
    assert_same(_plain(f.hsh_), want.hsh_)
    new = np.array([lone[5], "unseen\ud800", lone[0], None], dtype=object)
    column = pd.DataFrame({"k": new})["k"]
    got = f.transform(column.to_frame())
    pd.testing.assert_index_equal(got.index, pd.Index(column, name="k"))
    np.testing.assert_array_equal(got.to_numpy(), [3.0, np.nan, 3.0, np.nan])
    assert f.get_hsh(lone[7]) == 3 and np.isnan(f.get_hsh("x\udfff"))


@pytest.mark.parametrize("stat", list(GROUP_BY))
def test_group_by_lone_surrogate_keys_as_pandas_on_ordinary_text(stat):
    lone, plain = _surrogate_keys(25, 4)
    values = np.arange(len(lone), dtype=float) ** 1.5
    g = _fitted(GROUP_BY[stat], pd.DataFrame({"k": lone, "v": values}))
    want = getattr(pd.DataFrame({"k": plain, "v": values}).groupby("k"), stat)()["v"]
    assert_same(_plain(g.aggs), want)
    got = g.transform(pd.DataFrame({"k": lone[::-1]}))
    np.testing.assert_array_equal(got.to_numpy(), want.reindex(plain[::-1]).to_numpy())


# ------------------------------------------------------------------ NXOR and Pair

def test_nxor():
    n = fb.NXOR()
    assert n.fit(np.array([[1, 4], [2, 6], [3, 8]])) is n
    assert (n.m1, n.m2) == (2.0, 6.0)
    assert n.transform(np.array([[1, 4], [2, 6], [3, 8], [3, 4]])).tolist() == [2.0, 0.0, 2.0, -2.0]
    n.fit(np.array([[1.0, 1.0], [np.nan, 2.0]]))
    assert np.isnan(n.transform(np.array([[1.0, 1.0]]))).all()
    with pytest.raises(Exception):
        n.fit(pd.DataFrame({"a": [1.0], "b": [2.0]}))


def test_pair_cannot_be_made():
    with pytest.raises(ValueError, match="^Class def not complete$"):
        fb.Pair()


# ------------------------------------------------------------------ pickling of fitted objects

@pytest.mark.parametrize("cls", [fb.Frequency, *GROUP_BY.values(), fb.NXOR])
def test_fitted_objects_round_trip_through_pickle(cls):
    X = np.c_[np.arange(20) % 4, np.arange(20) * 1.5]
    obj = cls()
    obj.fit(X)
    again = pickle.loads(pickle.dumps(obj))
    a, b = obj.transform(X), again.transform(X)
    if isinstance(a, pd.Series):
        assert_same(a, b)
    else:
        np.testing.assert_array_equal(a, b)
