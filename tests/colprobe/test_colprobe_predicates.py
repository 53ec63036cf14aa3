"""The feature-constraint predicates: answers, the exact kind of each answer, what raises,
the diagnostics of a failed distinct-value count, and names looked up at call time."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import colprobe as FC
from kestrom_libs.utils.typeshelf import TypeShelf

BOOL_PREDICATES = [
    "is_not_all_non_negative", "is_categorical", "is_lt80pc_unique_int", "is_constant",
    "is_categorical_mult_cats", "is_not_categorical", "is_string_in_datetime_format",
    "is_epoch", "is_longitude", "is_latitude", "is_distance"]


def test_module_namespace():
    names = [k for k in vars(FC) if not k.startswith("__")]
    assert names[:3] == ["TypeShelf", "np", "pd"] and FC.TypeShelf is TypeShelf
    assert names[3:] == ["is_positive", "is_non_negative", "is_not_all_non_negative", "is_categorical",
                         "is_lt80pc_unique_int", "is_constant", "is_categorical_mult_cats",
                         "is_not_categorical", "is_string_in_datetime_format", "is_epoch",
                         "is_longitude", "is_latitude", "is_distance"]
    assert FC.__doc__ is None
    assert all(getattr(FC, n).__doc__ is None for n in names[3:])


# ---------------------------------------------------------------- positivity

@pytest.mark.parametrize("fn,values,expected", [
    ("is_positive", [1, 2, 3], True),
    ("is_positive", [0, 1], False),
    ("is_positive", [0.5, np.nan], False),      # numpy's min of an array is NaN
    ("is_non_negative", [0, 1], True),
    ("is_non_negative", [-1, 1], False),
])
def test_positivity_on_arrays_is_a_numpy_boolean(fn, values, expected):
    r = getattr(FC, fn)(np.array(values))
    assert type(r) is np.bool_ and bool(r) is expected


def test_positivity_on_pandas():
    r = FC.is_positive(pd.Series([0.5, np.nan]))   # pandas skips NaN
    assert type(r) is np.bool_ and r
    r = FC.is_positive(pd.DataFrame({"a": [0, 1]}))
    assert isinstance(r, pd.Series) and r.tolist() == [False] and list(r.index) == ["a"]
    r = FC.is_non_negative(pd.DataFrame({"a": [0, 1], "b": [-1, 3]}))
    assert r.tolist() == [True, False]


@pytest.mark.parametrize("fn", ["is_positive", "is_non_negative"])
def test_positivity_errors(fn):
    with pytest.raises(ValueError):
        getattr(FC, fn)(np.array([]))
    with pytest.raises(TypeError):
        getattr(FC, fn)(np.array(["a", "b"], dtype=object))


@pytest.mark.parametrize("column,expected", [
    (pd.DataFrame({"a": [-1, 2]}), True),
    (pd.DataFrame({"a": [0, 2]}), False),
    (np.array([-1, 2]), True),
    (np.array([1, 2]), False),
    (pd.Series([-1, 2]), True),
])
def test_is_not_all_non_negative_takes_one_boolean(column, expected):
    assert FC.is_not_all_non_negative(column) is expected


def test_is_not_all_non_negative_refuses_several_answers():
    with pytest.raises(ValueError, match="truth value of a Series is ambiguous"):
        FC.is_not_all_non_negative(pd.DataFrame({"a": [1], "b": [2]}))


# ---------------------------------------------------------------- distinct values

def _cycle(n, distinct):
    return np.arange(n) % distinct


@pytest.mark.parametrize("n,distinct,categorical,mult", [
    (100, 2, True, False),
    (3, 2, True, False),        # two values: categorical whatever the length
    (100, 9, True, True),       # ratio 0.09
    (50, 9, False, False),      # ratio 0.18
    (1000, 20, False, False),   # 20 distinct values is not fewer than 20
    (1000, 19, True, True),
    (10, 1, False, False),      # ratio exactly 0.1
    (11, 1, True, False),
])
def test_categorical_family(n, distinct, categorical, mult):
    col = _cycle(n, distinct)
    assert FC.is_categorical(col) is categorical
    assert FC.is_not_categorical(col) is (not categorical)
    assert FC.is_categorical_mult_cats(col) is mult


@pytest.mark.parametrize("column,expected", [
    (np.array([0, 1, 2, 3, 4, 5, 6, 7, 7, 7]), False),               # ratio exactly 0.8
    (np.array([0, 1, 2, 3, 4, 5, 6, 6, 6, 6]), True),
    (np.array([0.5, 1.5, 2, 3, 4, 5, 6, 6, 6, 6]), True),
    (pd.Series(list("abcdefgggg")), True),
    (pd.Series(list("abcdefghij")), False),
])
def test_is_lt80pc_unique_int_ignores_the_type(column, expected):
    assert FC.is_lt80pc_unique_int(column) is expected


@pytest.mark.parametrize("column,expected", [
    (np.array([]), False),
    (np.array([4, 4, 4]), True),
    (pd.Series(["x", "x"]), True),
    (np.array([1, 2]), False),
])
def test_is_constant(column, expected):
    assert FC.is_constant(column) is expected


@pytest.mark.parametrize("fn", ["is_categorical", "is_lt80pc_unique_int", "is_not_categorical",
                                "is_categorical_mult_cats"])
def test_empty_column_divides_by_zero(fn):
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        getattr(FC, fn)(np.array([]))


# ---------------------------------------------------------------- distinct-value counts

def _distinct_answers(column):
    """The five answers as numpy's unique count gives them, or the error class."""
    count, n = len(np.unique(column)), len(column)
    if n == 0:
        return {"is_categorical": ZeroDivisionError, "is_lt80pc_unique_int": ZeroDivisionError,
                "is_constant": False, "is_categorical_mult_cats": ZeroDivisionError,
                "is_not_categorical": ZeroDivisionError}
    categorical = (count < 20 and count / n < 0.1) or count == 2
    return {"is_categorical": categorical, "is_lt80pc_unique_int": count / n < 0.8,
            "is_constant": count == 1, "is_categorical_mult_cats": categorical and count > 2,
            "is_not_categorical": not categorical}


def _exactly_distinct(n, distinct, dtype=np.int64, seed=0):
    """n values with exactly `distinct` different ones, spread over the whole 64-bit range."""
    rng = np.random.default_rng(seed)
    keys = np.unique(rng.integers(np.iinfo(np.int64).min, np.iinfo(np.int64).max, size=distinct * 2))[:distinct]
    return rng.permutation(np.concatenate([keys, rng.choice(keys, n - distinct)])).astype(dtype)


def _misaligned(values):
    """A float column whose cells start one byte into a buffer."""
    raw = np.zeros(len(values) * 8 + 1, dtype=np.uint8)
    column = raw[1:].view(np.float64)
    column[:] = values
    assert not column.flags.aligned
    return column


NAN, INF = float("nan"), float("inf")
DISTINCT_COLUMNS = {
    "int-two": np.array([3, 7] * 50),
    "int-three": np.array([3, 7, -1] * 40),
    "int-nineteen": np.arange(300) % 19,
    "int-twenty": np.arange(300) % 20,
    "int-constant": np.full(5, 4),
    "int8": (np.arange(200) % 7 - 3).astype(np.int8),
    "uint64-high": np.array([2 ** 64 - 1, 2 ** 63, 1, 2 ** 63] * 30, dtype=np.uint64),
    "uint8": np.arange(256, dtype=np.uint8),
    "int32-strided": np.arange(600, dtype=np.int32).reshape(200, 3)[:, 1] % 5,
    "int-reversed": (np.arange(500) % 11)[::-1],
    "int-80pc": _exactly_distinct(10_000, 8_000),
    "int-just-under-80pc": _exactly_distinct(10_000, 7_999),
    "float-nans": np.array([NAN] * 50 + [1.0] * 50),
    "float-all-nan": np.full(30, NAN),
    "float-signed-zeros": np.array([0.0, -0.0] * 50),
    "float-zeros-nan": np.array([0.0, -0.0, NAN, -NAN] * 30),
    "float-infinities": np.array([INF, -INF, INF, 1.5] * 30),
    "float32": np.array([0.5, -0.0, 0.0, NAN, INF] * 30, dtype=np.float32),
    "float16": np.array([0.5, -0.0, 0.0, NAN, -INF, 65504.0] * 30, dtype=np.float16),
    "float-strided": np.array([[1.5, NAN], [2.5, -0.0], [1.5, 0.0]] * 40)[:, 1],
    "float-misaligned": _misaligned([1.5, 2.5, NAN, -0.0, 0.0] * 40),
    "float-80pc": _exactly_distinct(5_000, 4_000, np.float64, seed=1),
    "bool": np.array([True, False] * 40),
    "bool-constant": np.ones(40, dtype=bool),
    "bool-bytes": np.array([1, 2, 0, 255] * 10, dtype=np.uint8).view(bool),
    "empty-int": np.array([], dtype=np.int64),
    "empty-float": np.array([], dtype=np.float64),
    "empty-bool": np.array([], dtype=bool),
    "longdouble": np.array([1.5, NAN, NAN, -0.0, 0.0] * 30, dtype=np.longdouble),
    "complex": np.array([1 + 1j, 1, NAN, 1 + 1j] * 30),
    "text": np.array(["a", "b"] * 50),
    "datetime": np.array(["2020-01-01", "NaT"] * 50, dtype="M8[s]"),
    "big-endian": np.array([1.5, 2.5, NAN, NAN] * 30, dtype=">f8"),
    "series": pd.Series([1.0, NAN, 2.0] * 40),
    # long enough for the block test of a few values, with NaN, strided, misaligned, and a
    # fifth value only near the end
    "float-three-with-nan-long": np.tile([2.5, -0.0, NAN, 0.0, 7.0], 400),
    "float-nan-first-then-zeros": np.concatenate([[NAN], np.zeros(300), [1.0]]),
    "float32-nan-first-then-one-value": np.concatenate([[NAN], np.full(300, 4.0)]).astype(np.float32),
    "float32-two-strided-long": np.array([[1.0, 0.0], [2.0, 1.0]] * 300, dtype=np.float32)[:, 1],
    "float-four-misaligned-long": _misaligned([1.5, 2.5, 3.5, 4.5] * 300),
    "int64-fifth-value-late": np.concatenate([np.tile(np.array([5, 6, 7, 8]), 500), [9, 5]]),
    "uint32-two-long": np.tile(np.array([0, 2 ** 32 - 1], dtype=np.uint32), 500),
    # more distinct values than a hash pass keeps: counted on a sorted copy
    "float-many-nan-zeros": np.concatenate([np.arange(40_000) / 3.0, [NAN, -NAN, -0.0, 0.0] * 10]),
    "float32-many-strided": (np.arange(90_000, dtype=np.float32).reshape(-1, 2)[:, 0] - 20_000.5),
    "int64-many-reversed": (np.arange(50_000, dtype=np.int64) * -7 + 3)[::-1],
    "uint64-many": np.arange(40_000, dtype=np.uint64) * (2 ** 40) + 2 ** 63,
    "int32-many-repeats": np.tile(np.arange(36_000, dtype=np.int32), 2),
}


@pytest.mark.parametrize("fn", ["is_categorical", "is_lt80pc_unique_int", "is_constant",
                                "is_categorical_mult_cats", "is_not_categorical"])
@pytest.mark.parametrize("column", DISTINCT_COLUMNS)
def test_distinct_value_predicates_count_as_numpy_unique(fn, column):
    values = DISTINCT_COLUMNS[column]
    expected = _distinct_answers(values)[fn]
    if isinstance(expected, type):
        with pytest.raises(expected):
            getattr(FC, fn)(values)
    else:
        assert getattr(FC, fn)(values) is expected


def _first_count_at_ratio(bound, n):
    """The least count c with not (c / n < bound) in double arithmetic."""
    c = int(bound * n)
    while c > 0 and not (c - 1) / n < bound:
        c -= 1
    while c / n < bound:
        c += 1
    return c


def _cap_edge_columns():
    """Columns at each count where a predicate's answer turns: 1/2/3 values, 19/20/21, and the
    count where the ratio reaches 0.8, one below and one above, at several lengths."""
    for dtype in (np.int64, np.float64, np.float32, np.uint16):
        for distinct in (1, 2, 3, 19, 20, 21):
            yield f"{np.dtype(dtype).name}-{distinct}-of-1000", _exactly_distinct(1000, distinct, dtype, seed=distinct)
    for n in (10, 11, 997, 1000, 50_000):
        edge = _first_count_at_ratio(0.8, n)
        for distinct in (edge - 1, edge, edge + 1):
            for dtype in (np.int64, np.float64):
                column = (np.arange(n) % distinct).astype(dtype) - 3
                yield f"{np.dtype(dtype).name}-{distinct}-of-{n}", column


CAP_EDGE_COLUMNS = dict(_cap_edge_columns())


@pytest.mark.parametrize("column", CAP_EDGE_COLUMNS)
def test_counts_stop_where_the_answer_is_known(column):
    """Every predicate answers as the full count does at the counts where its answer turns."""
    values = CAP_EDGE_COLUMNS[column]
    expected = _distinct_answers(values)
    for fn in expected:
        assert getattr(FC, fn)(values) is expected[fn], fn


def test_distinct_counts_go_through_a_rebound_unique(monkeypatch):
    """While the module's np.unique is not numpy's own, every column is counted by it."""
    calls = []

    class Numpy:
        def __getattr__(self, name):
            return getattr(np, name)

        def unique(self, values):
            calls.append(values)
            return np.arange(2)

    monkeypatch.setattr(FC, "np", Numpy())
    column = np.arange(100)
    assert FC.is_categorical(column) is True and FC.is_constant(column) is False
    assert FC.is_categorical_mult_cats(column) is False
    assert len(calls) == 4 and all(c is column for c in calls)   # mult_cats: two counts


@pytest.mark.parametrize("fn", ["is_categorical", "is_lt80pc_unique_int"])
def test_unorderable_series_prints_four_lines_and_reraises(fn, capsys):
    col = pd.Series(["a", None, "b"])
    with pytest.raises(TypeError, match="not supported between"):
        getattr(FC, fn)(col)
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("exception ") and "not supported between" in out[0]
    assert out[1] == str(type(col))
    assert out[-1] == "True"          # col.isnull().any()
    assert out[2:-1] == str(col).splitlines()


def test_unorderable_array_reraises_the_original_error(capsys):
    # an array has no isnull: the last line comes from pandas' isnull instead, and the
    # caller sees the error of the distinct-value count, not a missing attribute
    col = np.array(["a", None, 1.5], dtype=object)
    with pytest.raises(TypeError, match="not supported between"):
        FC.is_categorical(col)
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("exception ")
    assert out[1] == "<class 'numpy.ndarray'>"
    assert out[-1] == "True"


class _Interrupting:
    def __array__(self, *args, **kwargs):
        raise KeyboardInterrupt

    def __len__(self):
        return 1


def test_interrupts_are_not_caught(capsys):
    with pytest.raises(KeyboardInterrupt):
        FC.is_categorical(_Interrupting())
    assert capsys.readouterr().out == ""


# ---------------------------------------------------------------- date strings and epochs

@pytest.mark.parametrize("text_dtype", [object, "string", None])   # None: pandas' default
@pytest.mark.parametrize("values,expected", [
    (["2020-01-01", "2021-03-04"], True),
    (["2020-01-01", "03/04/2021 10:00", "5 May 2019"], True),   # each value parsed alone
    (["cat", "dog"], False),
    (["2020-01-01", "dog"], False),
    (["3000-01-01"], False),                      # beyond nanosecond dates: stays text
])
def test_is_string_in_datetime_format_text_series(values, expected, text_dtype, recwarn):
    assert FC.is_string_in_datetime_format(pd.Series(values, dtype=text_dtype)) is expected
    assert len(recwarn) == 0


@pytest.mark.parametrize("column,expected", [
    (np.array(["2020-01-01", "2021-03-04"], dtype=object), True),
    (pd.Series([1, 2]), False),
    (pd.Series(pd.to_datetime(["2020-01-01"])), False),   # already dates, not text
    (pd.Series(["2020-01-01"], dtype="category"), False),
    (np.array(["2020-01-01"]), False),            # fixed-width text is not "object"
])
def test_is_string_in_datetime_format(column, expected, recwarn):
    assert FC.is_string_in_datetime_format(column) is expected
    assert len(recwarn) == 0


def _obj(*cells):
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    return column


class _UncomparableFloat(np.float32):
    def __ne__(self, other):
        raise ValueError("no comparison")


# pandas' parser reads a number as nanoseconds since 1970: a column of numbers and missing
# values parses, yet holds no date text.
@pytest.mark.parametrize("column,expected", [
    (_obj(1.5, 2.25, 3.75), False),
    (_obj(1, 2, 3), False),
    (_obj(np.int64(5), np.float32(1.5), np.uint8(7)), False),
    (_obj(np.float32("nan"), np.longdouble(2.5), np.float16(1)), False),
    (_obj(True, 2, 3.5), False),
    (_obj(1.5, None, float("nan"), pd.NA, pd.NaT), False),
    (pd.Series([1.5, 2.5, None], dtype=object), False),
    # missing values alone, text among the numbers, or text only: the parser decides as before
    (_obj(None, float("nan")), True),
    (_obj("2020-01-01", 5, None), True),
    (_obj(5, "2020-01-01"), True),
    (_obj("2020-01-01", None), True),
    (_obj("1.5", "2.5"), False),
    (_obj(_UncomparableFloat(1)), False),       # a number by its type; the failure is not raised
])
def test_numbers_are_not_date_text(column, expected, recwarn):
    assert FC.is_string_in_datetime_format(column) is expected
    assert len(recwarn) == 0


class _Pandas:
    """Stands in for the module's `pd`, to see whether and how pandas is asked."""

    def __init__(self, error=None):
        self.calls = []
        self.error = error

    def to_datetime(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error is not None:
            raise self.error


def test_datetime_check_skips_pandas_for_other_types_and_reads_pd_at_call_time(monkeypatch):
    fake = _Pandas()
    monkeypatch.setattr(FC, "pd", fake)
    assert FC.is_string_in_datetime_format(np.array([1, 2])) is False
    assert FC.is_string_in_datetime_format(_obj(1.5, None, 2)) is False
    assert fake.calls == []
    column = np.array(["x"], dtype=object)
    assert FC.is_string_in_datetime_format(column) is True
    assert fake.calls[0][0][0] is column


@pytest.mark.parametrize("error,escapes", [(ValueError("no"), False), (OverflowError(), False),
                                           (KeyboardInterrupt(), True), (SystemExit(), True)])
def test_datetime_check_catches_the_exception_family_only(monkeypatch, error, escapes):
    monkeypatch.setattr(FC, "pd", _Pandas(error))
    column = np.array(["x"], dtype=object)
    if escapes:
        with pytest.raises(type(error)):
            FC.is_string_in_datetime_format(column)
    else:
        assert FC.is_string_in_datetime_format(column) is False


@pytest.mark.parametrize("dtype,name,expected", [
    ("int64", "signup_date__dt", True),
    ("int64", "EventTime", True),
    ("int64", "EPOCH_s", True),
    ("int64", "amount", False),
    ("int64", "amount__DT", False),
    ("int64", None, False),
    ("int32", "epoch", False),
    ("float64", "date", False),
])
def test_is_epoch(dtype, name, expected):
    assert FC.is_epoch(pd.Series([1, 2], dtype=dtype, name=name)) is expected


# A numpy column has no name to judge: the name-based predicates answer False for it (the
# appliers pass numpy columns when no constraint cache answers for them).
@pytest.mark.parametrize("fn, column", [
    ("is_epoch", np.array([1], dtype=np.int64)), ("is_epoch", np.array([1.0])),
    ("is_distance", np.array([1.0])),
    ("is_latitude", np.array([10.0, 20.0])), ("is_longitude", np.array([10.0, 20.0])),
])
def test_name_predicates_on_unnamed_arrays(fn, column):
    assert getattr(FC, fn)(column) is False


# ---------------------------------------------------------------- coordinates and distance

def _lat(name, values=None, **kw):
    values = np.linspace(-80, 80, 50) if values is None else values
    return pd.Series(values, name=name, **kw)


@pytest.mark.parametrize("column,expected", [
    (_lat("pickup_latitude"), True),
    (_lat("pickup_latitude(x)"), True),
    (_lat("f(latitude)"), False),
    (_lat("plateau"), True),                                    # "lat" occurs in it
    (_lat("plateau", np.linspace(-200, 200, 50)), False),
    (_lat("Latitude"), False),                                  # case-sensitive
    (_lat("lat", np.array([90.0, -90.0])), True),               # both ends included
    (_lat("lat", np.array([90.5])), False),
    (_lat("lat", np.array([10.0, np.nan])), False),             # NaN fails the range
    (_lat("lat", np.linspace(-80, 80, 50).astype(np.float32)), True),   # float32 by dtype
    (_lat("lat", np.array([1, 2])), False),                    # int: type test fails
    (_lat("lat", np.array([1.5, 2.5], dtype=object)), True),    # first value is a float
    (_lat("lat", index=[f"r{i}" for i in range(50)]), True),   # first value by position
])
def test_is_latitude(column, expected):
    assert FC.is_latitude(column) is expected


@pytest.mark.parametrize("column,name,expected", [
    (_lat("x", np.linspace(-170, 170, 50)), "pickup_longitude", True),
    (_lat("pickup_longitude", np.linspace(-170, 170, 50)), "x", False),  # the argument wins
    (_lat("long", np.array([180.0, -180.0])), None, True),
    (_lat("long", np.array([181.0])), None, False),
])
def test_is_longitude(column, name, expected):
    assert FC.is_longitude(column, name=name) is expected
    assert FC.is_longitude(column, name) is expected


@pytest.mark.parametrize("fn", ["is_latitude", "is_longitude"])
def test_coordinate_errors(fn):
    check = getattr(FC, fn)
    with pytest.raises(AttributeError, match="sample"):
        check(np.array([1.0]), name="latitude_longitude")
    assert check(np.array([1]), name="latitude_longitude") is False
    with pytest.raises(IndexError):
        check(pd.Series([], dtype=float, name="latitude_longitude"))
    with pytest.raises(AttributeError):
        check(_lat("x"), name=5)
    with pytest.raises(TypeError):
        check(pd.Series([1.5, "x"], name="latitude_longitude"))


@pytest.mark.parametrize("column,expected", [
    (pd.Series([1.0, 2.0], name="trip_distance"), True),
    (pd.Series([1, 2], name="distance(a,b)"), True),
    (pd.Series([1, 2], dtype="uint8", name="distance"), True),
    (pd.Series([1.0, 2.0], name="f(distance)"), False),
    (pd.Series([1.0, 2.0], dtype=object, name="trip_distance"), False),
    (pd.Series([1.0, 2.0], name="Distance"), False),
    (pd.Series([True], name="distance"), False),
    (np.array(["a"], dtype=object), False),
])
def test_is_distance(column, expected):
    assert FC.is_distance(column) is expected


# ---------------------------------------------------------------- call-time lookup, result kinds

def test_names_are_looked_up_at_call_time(monkeypatch):
    monkeypatch.setattr(FC, "is_categorical", lambda dfc: True)
    assert FC.is_not_categorical(np.arange(1000)) is False
    assert FC.is_categorical_mult_cats(np.arange(1000)) is True
    monkeypatch.setattr(FC, "is_categorical", lambda dfc: 0)
    assert FC.is_categorical_mult_cats(np.arange(3)) == 0     # the false result itself
    monkeypatch.setattr(FC, "is_non_negative", lambda dfc: np.False_)
    assert FC.is_not_all_non_negative(np.array([1])) is True

    class Shelf:
        @staticmethod
        def NumericDataTypes():
            return ["object"]

        @staticmethod
        def FloatDataTypes():
            return ["int64"]

    monkeypatch.setattr(FC, "TypeShelf", Shelf)
    assert FC.is_distance(pd.Series(["a"], dtype=object, name="distance")) is True
    assert FC.is_latitude(pd.Series([10, 20], name="lat")) is True


@pytest.mark.parametrize("fn", BOOL_PREDICATES)
def test_plain_predicates_answer_with_interpreter_booleans(fn):
    column = pd.Series(np.linspace(1.0, 2.0, 30), name="lat_long_epoch_distance")
    assert type(getattr(FC, fn)(column)) is bool


# ---------------------------------------------------------------- names of any text

@pytest.mark.parametrize("fn,column", [
    ("is_epoch", pd.Series([1, 2], name="\ud800signup_date")),
    ("is_distance", pd.Series([1.0, 2.0], name="\ud800distance(a,b)")),
    ("is_latitude", pd.Series([1.0, 2.0], name="\ud800latitude")),
    ("is_longitude", pd.Series([1.0, 2.0], name="\ud800longitude")),
])
def test_names_with_lone_surrogates_are_judged_as_text(fn, column):
    assert getattr(FC, fn)(column) is True


class _Unshowable:
    """Has no distinct values and cannot be printed, but can say whether it holds nulls."""

    def __array__(self, *args, **kwargs):
        raise TypeError("no order")

    def __len__(self):
        return 1

    def __str__(self):
        raise ValueError("cannot show")

    __repr__ = __str__

    def isnull(self):
        return pd.Series([True])


def test_a_diagnostic_line_that_fails_does_not_hide_the_next(capsys):
    with pytest.raises(TypeError, match="^no order$"):
        FC.is_categorical(_Unshowable())
    out = capsys.readouterr().out.splitlines()
    assert out == ["exception no order", f"<class '{__name__}._Unshowable'>", "True"]
