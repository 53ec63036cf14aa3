"""FCplus: column rules, semantic detectors, body measures, classes and dataset queries."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import arraykit as ak

F = ak.FCplus
nan = np.nan


def obj(*values):
    return np.array(values, dtype=object)


def frame(*values):
    return pd.DataFrame({0: list(values)})


def test_fcplus_is_a_plain_class_of_33_static_methods():
    members = [k for k in vars(F) if not k.startswith("__")]
    assert len(members) == 33
    assert members[0] == "is_column_datetime" and members[-1] == "getClasses"
    assert all(isinstance(vars(F)[k], staticmethod) for k in members)
    assert F.__bases__ == (object,)


# ---------------------------------------------------------------- counting rule

@pytest.mark.parametrize("values,kwargs,expected", [
    (np.arange(10).repeat(10).tolist() + [0], {}, True),       # ratio 10/101
    (np.arange(10).repeat(10), {}, False),                     # ratio exactly 0.1
    (np.arange(100).repeat(50), {}, False),                    # 100 is not below uni_max
    (np.arange(100).repeat(50), {"uni_max": 101}, True),
    ([1, 2], {}, True),
    (np.arange(4).repeat(8)[:29], {}, True),
    (np.arange(4).repeat(8)[:30], {}, False),
    (np.arange(5).repeat(4), {}, False),
    ([7] * 3, {}, True),
    ([7] * 50, {}, True),
])
def test_counting_rule(values, kwargs, expected):
    assert F.is_num_column_categorical(np.asarray(values), **kwargs) is expected


def test_counting_rule_errors(capsys):
    with pytest.raises(ZeroDivisionError):
        F.is_num_column_categorical(np.array([]))
    # np.unique fails: the diagnostics are printed, the line that needs isnull is skipped for
    # an array, and the original error comes back
    with pytest.raises(TypeError, match="not supported between instances"):
        F.is_num_column_categorical(obj(1, "a"))
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("exception '<' not supported")
    assert lines[1] == "<class 'numpy.ndarray'>"
    assert len(lines) == 3


def test_counting_rule_prints_isnull_line_for_frames(capsys):
    with pytest.raises(TypeError):
        F.is_num_column_categorical(pd.DataFrame({"a": [1, "a"]}))
    lines = capsys.readouterr().out.splitlines()
    assert lines[1] == str(pd.DataFrame)
    assert lines[-1] == "True"


# ---------------------------------------------------------------- categorical rules

@pytest.mark.parametrize("column,categorical", [
    (obj(*[f"w{i}" for i in range(300)]), True),           # char_str, all distinct
    (obj(*[str(i) for i in range(300)]), True),            # int_str
    (np.array([0.5, 1.5]), False),                         # float_num
    (obj("1.5", "2.5"), False),                            # float_str
    (np.array([True, False]), False),                      # boolean
    (obj("?", "?"), False),                                # missing
    (obj(1, 2.0), False),                                  # Unknown
    (np.arange(300), False),                               # int_num with many values
    (obj(1, "?", 2, 1), True),                             # markers left out: 1, 2, 1
    (np.array([1.0, nan, 2.0] * 20), True),                # NaN cells leave with the NaN marker
])
def test_column_categorical_and_its_negations(column, categorical):
    assert bool(F.is_column_categorical(column)) is categorical
    assert F.is_numerical(column) is (not categorical)
    assert F.is_column_not_categorical(column) is (not categorical)


def test_nan_cells_do_not_count_as_values():
    # 3 values in 27 rows once the NaN cells leave; kept, they would make 4 values in 32 rows
    column = np.array([1.0, 2.0, 3.0] * 9 + [nan] * 5)
    assert F.is_column_categorical(column) is True


def test_mult_cats_and_string_column():
    assert F.is_column_categorical_mult_cats(obj("a", "b", "a")) is False
    assert F.is_column_categorical_mult_cats(obj("a", "b", "c")) is True
    assert F.is_column_categorical_mult_cats(np.array([0.5, 1.5, 2.5])) is False
    assert F.is_column_string(obj("a", "b")) is True
    assert F.is_column_string(obj("1", "2")) is False


def test_rules_call_each_other_through_the_class(monkeypatch):
    monkeypatch.setattr(F, "is_column_categorical", staticmethod(lambda y, missing_values_reference_list=None: True))
    assert F.is_numerical(np.array([0.5, 1.5])) is False
    assert F.find_categorical_columns(np.array([[0.5, 1.5]])) == [0, 1]


# ---------------------------------------------------------------- dataset queries

def dataset():
    return np.array([[1.5, "a", 1], [2.5, "?", 2], [nan, "b", 3]], dtype=object)


def test_dataset_queries():
    X = dataset()
    assert F.find_categorical_columns(X) == [1, 2]
    assert F.find_numerical_columns(X) == [0]
    assert F.is_dataset_preprocessed(X) is False
    assert F.is_dataset_missing(X) is True
    assert F.get_dataset_missing_columns(X) == [0, 1]
    assert F.is_dataset_numeric(X) is False
    assert F.get_dataset_non_numeric_columns(X) == [1]
    numeric = np.array([[0.5, 1.0], [1.5, 2.0]])
    assert F.is_dataset_preprocessed(numeric) is True and F.is_dataset_numeric(numeric) is True
    assert F.is_dataset_missing(numeric) is False


def test_dataset_queries_edge_shapes():
    empty = np.empty((3, 0))
    assert F.find_categorical_columns(empty) == [] and F.get_dataset_missing_columns(empty) == []
    assert F.is_dataset_preprocessed(empty) is True and F.is_dataset_missing(empty) is False
    one = obj("a", "b")
    assert F.find_categorical_columns(one) == [0] and F.find_numerical_columns(one) == []
    assert F.get_dataset_non_numeric_columns(one) == [0]
    # an empty marker list stays empty: "?" is then found by discovery only among numbers
    assert F.is_dataset_missing(obj("a", "?"), []) is False
    assert F.is_dataset_missing(obj("a", "?"), None) is True


def test_classification_targets():
    assert F.is_dataset_for_classification(obj("yes", "no")) is True
    assert F.is_dataset_for_classification(np.array([True, False, True])) is True
    assert F.is_dataset_for_classification(np.array([True, False]), np.zeros((2, 2))) is True
    assert F.is_dataset_for_classification(np.linspace(0, 1, 50)) is False


# ---------------------------------------------------------------- wrappers and dates

def test_first_cell_text_skips_the_predicate(monkeypatch):
    def boom(dfc):
        raise AssertionError("predicate called")

    for name in ("is_positive", "is_non_negative", "is_not_all_non_negative", "is_lt80pc_unique_int"):
        monkeypatch.setattr(ak.FC, name, boom)
    df = pd.DataFrame({"a": ["12", 3]})
    for method in (F.is_column_positive, F.is_column_non_negative, F.is_column_not_all_non_negative,
                   F.is_column_lt80pc_unique_int, F.is_column_timestamp):
        assert method(df) is False
    with pytest.raises(IndexError):
        F.is_column_positive(pd.Series([1, 2]))


@pytest.mark.parametrize("values,pos,nonneg,notall", [
    ([1, 2, 3], True, True, False), ([0, 1], False, True, False), ([-1, 1], False, False, True)])
def test_sign_wrappers(values, pos, nonneg, notall):
    df = pd.DataFrame({"a": values})
    assert F.is_column_positive(df) is pos
    assert F.is_column_non_negative(df) is nonneg
    assert F.is_column_not_all_non_negative(df) is notall


def test_wrappers_look_colprobe_up_at_call_time(monkeypatch):
    monkeypatch.setattr(ak.FC, "is_constant", lambda dfc: "answer")
    assert F.is_column_constant(frame("x", "x")) == "answer"
    seen = []
    monkeypatch.setattr(ak.FC, "is_latitude", lambda column, name=None: seen.append(name) or True)
    F.is_column_latitude(pd.Series([1.0]))
    F.is_column_latitude(pd.Series([1.0]), "lat")
    assert seen == [None, "lat"]


@pytest.mark.parametrize("column,expected", [
    (pd.to_datetime(["2020-01-01"]), True),
    (pd.to_datetime(["2020-01-01"]).astype("datetime64[s]"), True),
    (pd.to_timedelta([1], unit="s"), True),
    (pd.to_timedelta([1], unit="s").astype("timedelta64[ms]"), True),
    (pd.to_datetime(["2020-01-01"]).tz_localize("UTC"), True),
    ([1], False),
])
def test_timestamp_reads_the_first_column(column, expected):
    assert F.is_column_timestamp(pd.DataFrame({"t": column, "u": [1]})) is expected


def test_datetime_and_monotonic():
    up = ["2020-01-01", "2020-02-01", "2020-02-01"]
    assert ak.numpy_is_column_monotonic_increasing(up) is True
    assert ak.numpy_is_column_monotonic_decreasing(up) is False
    assert ak.numpy_is_column_monotonic_decreasing(np.array(up[::-1], dtype=object)) is True
    assert ak.numpy_is_column_monotonic_increasing(pd.Series(up)) is True
    for fn in (ak.numpy_is_column_monotonic_increasing, ak.numpy_is_column_monotonic_decreasing):
        assert fn([]) is True and fn(["2020-01-01"]) is True
        assert fn(["2020-01-01", "abc"]) is False
        assert fn("2020-01-01") is False
    assert ak.numpy_is_column_datetime(["abc"]) is False
    # each text parsed on its own, as in older pandas
    assert ak.numpy_is_column_datetime(["2020-01-01", "01/02/2020"]) is True
    assert F.is_column_datetime(["abc"]) is False
    with pytest.raises(TypeError):
        ak.numpy_is_column_datetime(column=["2020-01-01"])


def test_datetime_lets_interrupts_through(monkeypatch):
    def interrupt(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(ak.pd, "to_datetime", interrupt)
    with pytest.raises(KeyboardInterrupt):
        ak.numpy_is_column_datetime(["2020-01-01"])
    with pytest.raises(KeyboardInterrupt):
        ak.numpy_is_column_monotonic_increasing(["2020-01-01"])


# ---------------------------------------------------------------- body measures

@pytest.mark.parametrize("method,values,expected", [
    ("is_column_height", [60, 66, 72], True),
    ("is_column_height", [170, 180], True),          # centimetres
    ("is_column_height", [54.6], False),
    ("is_column_height", [54.7], True),
    ("is_column_height", [70.0, nan], True),
    ("is_column_height", [300, 400], False),
    ("is_column_weight", [150, 200], True),
    ("is_column_weight", [80, 90], True),            # kilograms
    ("is_column_weight", [20, 30], False),
    ("is_column_weight", [800, 900], False),
    ("is_column_age", [20, 35, 80], True),
    ("is_column_age", [20, 81], False),
    ("is_column_age", [-1, 20], False),
    ("is_column_age", [20.0, 30.0], False),
])
def test_body_measures(method, values, expected):
    assert getattr(F, method)(frame(*values)) is expected


def test_measures_refuse_text_first_cell():
    for method in (F.is_column_height, F.is_column_weight, F.is_column_age):
        assert method(frame("70", 70)) is False


def test_check_statistics():
    df = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 50.0]})
    assert F.check_statistics(df, 2, 1, 0, 100, 100, [1]) is True
    assert F.check_statistics(df, 2, 1, 0, 10, 100, [1]) is False
    assert F.check_statistics(df, 2, 1, 0, 10, 100, [1, 0.1]) is True    # 50 * 0.1 passes
    assert F.check_statistics(df, 2, 1, 0, 10, 100, [1, 10]) is False    # factors multiply
    assert F.check_statistics(pd.DataFrame({"a": []}), 2, 1, 0, 10, 1, [1]) is True
    assert F.check_statistics(df, 2, 1, 0, 10, 1, []) is False
    mixed = pd.DataFrame({"a": [1, 2]}).astype(object)
    assert F.check_statistics(mixed, 1.5, 1, 0, 10, 1, [1]) is True
    with pytest.raises(TypeError, match="unsupported operand type.*-"):
        F.check_statistics(pd.DataFrame({"a": ["x"]}), 1, 1, 0, 10, 1, [1])


def test_measures_use_the_class_check(monkeypatch):
    seen = []
    monkeypatch.setattr(F, "check_statistics", staticmethod(lambda *args: seen.append(args[1:]) or "r"))
    assert F.is_column_height(frame(1.0)) == "r"
    assert seen[0][:5] == (66.4, 3.9250000000000003, 21.49, 107.08, 3) and seen[0][5] == [1, 1 / 2.54]


@pytest.mark.parametrize("values,expected", [
    (["Male", "Female", "Male"], True), (["female", "male"], True), (["M", "F"], True), (["f", "m"], True),
    (["Male", "Female", "Other"], False), (["male", "Male"], False), ([" male", "female"], False),
    (["m", nan], False), (["m", 1], False), ([1, 2], False),
])
def test_sex(values, expected):
    assert F.is_column_sex(pd.DataFrame({"sex": values})) is expected


# ---------------------------------------------------------------- missing values and classes

def test_column_missing():
    assert F.is_column_missing(obj("a", "?", "b")) is True
    assert F.is_column_missing(np.array([1, 2, 3])) is False
    assert F.is_column_missing(obj("a", "x"), ["x"]) is True


def test_get_classes():
    y = obj("a", "?", "b", "a")
    assert F.getClasses(y) == [("a", 2.0), ("b", 1.0)]
    assert F.getClasses(y, False) == [("a", 2.0), ("?", 1.0), ("b", 1.0)]
    assert F.getClasses(np.array([2, 1, 2])) == [(2, 2.0), (1, 1.0)]
    assert F.getClasses(obj("a", "b", "a", "c"), missing_values_reference_list=["a"]) == [("b", 1.0), ("c", 1.0)]
    counts = F.getClasses(np.array([1, 2, 1]))
    assert all(type(n) is float for _, n in counts)


def test_get_classes_missing_values_are_one_class_or_none():
    y = np.array([1.0, nan, 2.0, nan, nan])
    assert F.getClasses(y) == [(1.0, 1.0), (2.0, 1.0)]
    kept = F.getClasses(y, exclude_missing_class_flag=False)
    assert kept[:1] == [(1.0, 1.0)] and np.isnan(kept[1][0]) and kept[1][1] == 3.0 and kept[2] == (2.0, 1.0)
    # no null marker: nothing is left out, the NaN entries still form one class
    assert len(F.getClasses(y, True, ["?"])) == 3


@pytest.mark.parametrize("method,predicate,column", [
    ("is_column_epoch", "is_epoch", pd.Series([1, 2], name="date_x")),
    ("is_column_epoch", "is_epoch", pd.Series([1, 2], name="x")),
    ("is_column_distance", "is_distance", pd.Series([1.5, 2.5], name="distance (km)")),
    ("is_column_string_in_datetime_format", "is_string_in_datetime_format",
     pd.Series(["2020-01-01", "2020-01-02"], dtype=object)),
    ("is_column_string_in_datetime_format", "is_string_in_datetime_format", np.array(["x"], dtype=object)),
    ("is_column_constant", "is_constant", pd.DataFrame({"a": ["k", "k"]})),
    ("is_column_lt80pc_unique_int", "is_lt80pc_unique_int", pd.DataFrame({"a": [1, 1, 1, 2]})),
    ("is_column_longitude", "is_longitude", pd.Series([10.0, 20.0], name="long")),
    ("is_column_latitude", "is_latitude", pd.Series([100.0, 20.0], name="lat")),
])
def test_wrappers_answer_as_colprobe(method, predicate, column):
    assert getattr(F, method)(column) == getattr(ak.FC, predicate)(column)


def test_rules_unpack_a_pair_from_numpy_whatis(monkeypatch):
    monkeypatch.setattr(ak, "numpy_whatis", lambda *args, **kwargs: 5)
    with pytest.raises(TypeError, match="cannot unpack non-iterable int object"):
        F.is_column_categorical(np.array([1.0]))
    monkeypatch.setattr(ak, "numpy_whatis", lambda *args, **kwargs: (["?"],))
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 2, got 1\)"):
        F.is_column_missing(np.array([1.0]))


def test_byte_swapped_column_is_counted_like_any_float_column():
    column = np.array([1.0, 2.0, 1.0, 2.0], dtype=">f8")
    assert F.is_column_categorical(column) is True
    assert F.getClasses(column) == [(1.0, 2.0), (2.0, 2.0)]


@pytest.mark.parametrize("y,flag,expected", [
    (obj("a", None, nan, "a"), False, [("a", 2.0), (None, 2.0)]),
    (obj("a", None, nan, "a"), True, [("a", 2.0)]),
    (np.array([True, False, True]), True, [(True, 2.0), (False, 1.0)]),
    (np.array(["b", "?", "b"]), True, [("b", 2.0)]),
    (np.array([3, 1, 3], dtype=np.uint8)[::-1], True, [(3, 2.0), (1, 1.0)]),
])
def test_get_classes_by_column_kind(y, flag, expected):
    assert F.getClasses(y, flag) == expected


@pytest.mark.parametrize("name", ["is_column_positive", "is_column_non_negative",
                                  "is_column_not_all_non_negative"])
@pytest.mark.parametrize("dtype", ["Int64", "Float64"])
def test_all_missing_column_answers_as_the_float_column(name, dtype):
    """A comparison on an all-missing nullable column gives pd.NA where float64 gives False:
    the one-element truth rule counts the missing result as False, it never raises."""
    detector = getattr(ak.FCplus, name)
    missing = pd.DataFrame({"x": pd.array([pd.NA] * 3, dtype=dtype)})
    floats = pd.DataFrame({"x": [np.nan] * 3})
    assert detector(missing) == detector(floats)
    assert detector(missing.convert_dtypes()) == detector(floats)
