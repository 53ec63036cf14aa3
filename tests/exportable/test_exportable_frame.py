"""The module body (imports, globals, flags) and the start and end lines that every logging
method prints while `debug` is on."""
import re

import numpy as np
import pytest
import sklearn

from kestrom_libs.utils import arraykit

ARRAYKIT_NAMES = ["numpy_flatten_column", "numpy_replace_values", "numpy_permute_array",
                  "numpy_floatstr2float", "setValueOrDefault", "numpy_boolean2float",
                  "compress_string", "convert_float32", "numpy_whatis", "numpy_select_columns",
                  "compress_str_column"]


def test_module_names_in_order(ex):
    from sklearn.impute import SimpleImputer
    from sklearn.preprocessing import StandardScaler
    names = [n for n in vars(ex) if not n.startswith("__")]
    head = ["time", "np", "pd", "sklearn", "BaseEstimator", "TransformerMixin", "StandardScaler",
            "Imputer", *ARRAYKIT_NAMES, "global_missing_values_reference_list",
            "sklearn_version_list", "global_sklearn_version_family", "debug", "debug_timings",
            "debug_catnum", "debug_date_transformer"]
    assert names[:len(head)] == head
    classes = names[len(head):]
    assert classes == sorted(classes, key=ORDER.index)
    import time
    assert ex.time is time.time and ex.np is np and ex.sklearn is sklearn
    assert ex.Imputer is SimpleImputer and ex.StandardScaler is StandardScaler
    for name in ARRAYKIT_NAMES:
        assert getattr(ex, name) is getattr(arraykit, name)


# The fifteen classes, in the module's order (those built so far must keep it).
ORDER = ["ColumnSelector", "NumpyColumnSelector", "NumpyApplyAlongAxis",
         "NumpyReplaceMissingValues", "NumpyReplaceUnknownValues", "NumpyPermuteArray",
         "OptStandardScaler", "CatImputer", "CatEncoder", "NumImputer",
         "AllPassPreprocessingTransformer", "CompressStrings", "FloatStr2Float",
         "float32_transform", "boolean2float"]


def test_globals(ex):
    markers = ex.global_missing_values_reference_list
    assert markers[:3] == ["?", "", "-"] and len(markers) == 4
    assert markers[3] is np.nan
    assert ex.sklearn_version_list == sklearn.__version__.split(".")
    # the minor number on today's scikit-learn ("9" on 1.9.1), kept as text
    assert ex.global_sklearn_version_family == sklearn.__version__.split(".")[1]
    assert isinstance(ex.global_sklearn_version_family, str)
    for flag in ("debug", "debug_timings", "debug_catnum", "debug_date_transformer"):
        assert getattr(ex, flag) is False


def test_arraykit_names_bound_once_and_looked_up_per_call(ex, monkeypatch):
    X = np.ones((2, 2))
    # a change to arraykit does not reach the module ...
    monkeypatch.setattr(arraykit, "convert_float32", lambda X: "arraykit's")
    assert ex.float32_transform().transform(X).dtype == np.float32
    # ... a change to the module's own name does, at the next call
    monkeypatch.setattr(ex, "convert_float32", lambda X: "rebound")
    assert ex.float32_transform().transform(X) == "rebound"


def _lines(name, method, start, end, close=")"):
    """The printed lines; a close of ")\n" leaves an empty line after the end line."""
    return [f"{name}: Starting {method}({start})", *f"{name}: Ending {method}({end}{close}".split("\n")]


def _allpass(ex):
    return ex.AllPassPreprocessingTransformer()


def _f32(ex):
    return ex.float32_transform()


def _b2f(ex):
    return ex.boolean2float()


def _cs(ex):
    return ex.ColumnSelector([0, 2])


def _ncs(ex):
    return ex.NumpyColumnSelector([1])


def _apply(ex):
    return ex.NumpyApplyAlongAxis(np.negative, 0, [0])


def _perm(ex):
    return ex.NumpyPermuteArray([1, 0])


def _missing(ex):
    return ex.NumpyReplaceMissingValues(["?"])


def _unknown(ex):
    return ex.NumpyReplaceUnknownValues(["a"])


def _scaler_off(ex):
    return ex.OptStandardScaler(False)


def _cat_imputer_off(ex):
    return ex.CatImputer("most_frequent", np.nan, activate_flag=False)


def _cat_encoder_off(ex):
    return ex.CatEncoder("ordinal", None, float, "error", activate_flag=False)


def _num_imputer(ex):
    return ex.NumImputer("mean", np.nan)


def _compress(ex):
    return ex.CompressStrings("string", ["char_str"] * 2, [[], []])


def _floatstr(ex):
    return ex.FloatStr2Float(["float_str"])


TEXTS = np.array([["a b", "?"], ["c", "d"], ["e", "f"]], dtype=object)

# (factory, method, input, expected lines with debug on and debug_timings off)
DEBUG_CASES = [
    (_cs, "fit", np.zeros((5, 3)), _lines("ColumnSelector", "fit", "5x3", "5x3")),
    (_cs, "fit", list("abcde"), _lines("ColumnSelector", "fit", "5x1", "5x1")),
    (_cs, "transform", np.zeros((5, 3)), _lines("ColumnSelector", "transform", "5x3", "5x2")),
    # a list is counted as it came in, also in the end line
    (_cs, "transform", list("abcde"), _lines("ColumnSelector", "transform", "5x1", "5x1")),
    (_cs, "transform", np.zeros((2, 3, 4)), _lines("ColumnSelector", "transform", "2x12", "2x8")),
    (_cs, "transform", np.zeros((0, 3)), _lines("ColumnSelector", "transform", "0x3", "0x2")),
    (_ncs, "fit", np.zeros((4, 3)), []),
    (_ncs, "transform", np.zeros((4, 3)), _lines("NumpyColumnSelector", "transform", "4x3", "4x1")),
    (_ncs, "transform", np.zeros(6), _lines("NumpyColumnSelector", "transform", "6x1", "6x1")),
    (_ncs, "transform", np.zeros((0, 3)), _lines("NumpyColumnSelector", "transform", "0x3", "0x1")),
    (_apply, "fit", np.zeros((4, 3)), []),
    (_apply, "transform", np.zeros((4, 3)), _lines("NumpyApplyAlongAxis", "transform", "4x3", "4x3")),
    (_apply, "transform", np.zeros((0, 3)), _lines("NumpyApplyAlongAxis", "transform", "0x3", "0x3")),
    (_perm, "fit", np.zeros((4, 3)), []),
    # sizes of the input in both lines, and an empty line after the end line
    (_perm, "transform", np.zeros((4, 3)), _lines("NumpyPermuteArray", "transform", "4x3", "4x3", ")\n")),
    (_perm, "transform", np.zeros(4), _lines("NumpyPermuteArray", "transform", "4x1", "4x1", ")\n")),
    (_perm, "transform", np.zeros((2, 2, 3)),
     _lines("NumpyPermuteArray", "transform", "2x6", "2x6", ")\n")),
    (_perm, "transform", np.zeros((0, 2)), _lines("NumpyPermuteArray", "transform", "0x2", "0x2", ")\n")),
    (_missing, "transform", TEXTS, _lines("NumpyReplaceMissingValues", "transform", "3x2", "3x2")),
    (_missing, "fit", TEXTS, []),
    # the untimed end line of this one is followed by an empty line
    (_unknown, "transform", TEXTS[:, 0], _lines("NumpyReplaceUnknownValues", "transform", "3x1", "3x1", ")\n")),
    (_unknown, "fit", TEXTS, []),
    (_scaler_off, "fit", np.zeros((2, 2)), []),
    (_scaler_off, "transform", np.zeros((4, 2, 5)), _lines("OptStandardScaler", "transform", "4x10", "4x10")),
    (_cat_imputer_off, "fit", TEXTS, _lines("CatImputer", "fit", "3x2", "3x2")),
    (_cat_imputer_off, "transform", TEXTS[:, 0], _lines("CatImputer", "transform", "3x1", "3x1")),
    (_cat_encoder_off, "fit", TEXTS, _lines("CatEncoder", "fit", "3x2", "3x2")),
    (_cat_encoder_off, "transform", TEXTS[:, 0], _lines("CatEncoder", "transform", "3x1", "3x1")),
    (_num_imputer, "fit", np.zeros((4, 2)), _lines("NumImputer", "fit", "4x2", "4x2")),
    (_compress, "fit", TEXTS, _lines("CompressStrings", "fit", "3x2", "3x2")),
    (_compress, "transform", TEXTS, _lines("CompressStrings", "transform", "3x2", "3x2")),
    (_floatstr, "fit", TEXTS, _lines("FloatStr2Float", "fit", "3x2", "3x2")),
    (_floatstr, "transform", np.array(["1", "2"], dtype=object), _lines("FloatStr2Float", "transform", "2x1", "2x1")),
    (_allpass, "fit", np.zeros((100, 3)),
     _lines("AllPassPreprocessingTransformer", "fit", "100x3", "100x3")),
    (_allpass, "transform", np.zeros(7),
     _lines("AllPassPreprocessingTransformer", "transform", "7x1", "7x1")),
    (_allpass, "transform", np.zeros((4, 2, 5)),
     _lines("AllPassPreprocessingTransformer", "transform", "4x10", "4x10")),
    (_allpass, "transform", np.zeros((0, 3)),
     _lines("AllPassPreprocessingTransformer", "transform", "0x3", "0x3")),
    (_allpass, "fit", np.zeros((0, 2, 5)),
     _lines("AllPassPreprocessingTransformer", "fit", "0x10", "0x10")),
    (_allpass, "fit", np.zeros(0), _lines("AllPassPreprocessingTransformer", "fit", "0x1", "0x1")),
    (_f32, "fit", np.zeros(5), _lines("float32_transform", "fit", "5x1", "5x1")),
    (_f32, "transform", np.zeros((4, 2, 5)), _lines("float32_transform", "transform", "4x10", "4x10")),
    (_f32, "transform", np.zeros((0, 2)), _lines("float32_transform", "transform", "0x2", "0x2")),
    (_b2f, "fit", np.zeros((3, 2), bool), _lines("boolean2float", "fit", "3x2", "3x2")),
    (_b2f, "transform", np.zeros(3, bool), _lines("boolean2float", "transform", "3x1", "3x1")),
    (_b2f, "transform", np.zeros((0, 4), bool), _lines("boolean2float", "transform", "0x4", "0x4")),
]


@pytest.mark.parametrize("factory,method,X,expected", DEBUG_CASES,
                         ids=[f"{c[0].__name__}.{c[1]}{np.shape(c[2])}" for c in DEBUG_CASES])
def test_debug_lines(ex, debug_lines, factory, method, X, expected):
    getattr(factory(ex), method)(X)
    assert debug_lines() == expected


@pytest.mark.parametrize("factory,method,X,expected", DEBUG_CASES,
                         ids=[f"{c[0].__name__}.{c[1]}{np.shape(c[2])}" for c in DEBUG_CASES])
def test_flags_off_print_nothing_and_leave_the_clock(ex, capsys, factory, method, X, expected):
    def no_clock():
        raise AssertionError("clock read")
    ex.time = no_clock
    for debug_timings in (False, True):
        ex.debug, ex.debug_timings = False, debug_timings
        getattr(factory(ex), method)(X)
    assert capsys.readouterr().out == ""


def test_timed_end_line_uses_the_module_clock(ex, debug_lines):
    ticks = iter([10.0, 12.5])
    ex.time = lambda: next(ticks)
    ex.debug_timings = True
    X = np.zeros((100, 3))
    assert ex.AllPassPreprocessingTransformer().transform(X) is X
    assert debug_lines() == ["AllPassPreprocessingTransformer: Starting transform(100x3)",
                             "AllPassPreprocessingTransformer: Ending transform(100x3), "
                             "elapsed_time (s): 2.5"]


def test_timed_line_with_the_real_clock(ex, debug_lines):
    ex.debug_timings = True
    ex.float32_transform().fit(np.zeros((2, 2)))
    start, end = debug_lines()
    assert start == "float32_transform: Starting fit(2x2)"
    assert re.fullmatch(r"float32_transform: Ending fit\(2x2\), elapsed_time \(s\): \S+", end)
    float(end.rsplit(" ", 1)[1])


# debug on from the start and debug_timings switched on in the work; or both switched on there
@pytest.mark.parametrize("debug_at_start,printed", [(True, 2), (False, 1)])
def test_flag_switched_on_mid_call_gives_the_untimed_end_line(ex, capsys, monkeypatch,
                                                             debug_at_start, printed):
    ex.debug, ex.debug_timings = debug_at_start, False

    def cast(X):
        ex.debug = ex.debug_timings = True
        return X
    monkeypatch.setattr(ex, "convert_float32", cast)
    ex.float32_transform().transform(np.zeros((3, 2)))
    out = capsys.readouterr().out.split("\n")[:-1]
    assert len(out) == printed and out[-1] == "float32_transform: Ending transform(3x2)"


def test_fit_transform_prints_fit_then_transform_lines(ex, debug_lines):
    X = np.zeros((4, 2))
    assert ex.AllPassPreprocessingTransformer().fit_transform(X) is X
    assert debug_lines() == (_lines("AllPassPreprocessingTransformer", "fit", "4x2", "4x2")
                             + _lines("AllPassPreprocessingTransformer", "transform", "4x2", "4x2"))


def test_input_without_shape_fails_in_the_start_line(ex, debug_lines):
    with pytest.raises(AttributeError):
        ex.AllPassPreprocessingTransformer().transform([1, 2])
    assert debug_lines() == []


def test_permute_timed_end_line_has_no_empty_line(ex, debug_lines):
    ex.debug_timings = True
    ex.NumpyPermuteArray([1, 0]).transform(np.zeros((2, 2)))
    out = debug_lines()
    assert len(out) == 2 and out[1].startswith("NumpyPermuteArray: Ending transform(2x2), elapsed_time (s): ")


def test_apply_along_axis_is_never_timed(ex, debug_lines):
    def no_clock():
        raise AssertionError("clock read")
    ex.time, ex.debug_timings = no_clock, True
    ex.NumpyApplyAlongAxis(np.negative, 0, [0]).transform(np.zeros((2, 2)))
    assert debug_lines() == _lines("NumpyApplyAlongAxis", "transform", "2x2", "2x2")


@pytest.mark.parametrize("X", [None, [1, 2], "text", np.zeros((2, 2))])
def test_all_pass_returns_its_input_itself(ex, X):
    obj = ex.AllPassPreprocessingTransformer()
    assert obj.fit(X, y=[1, 2]) is obj and obj.transform(X) is X and obj.fit_transform(X) is X
    assert vars(obj) == {} and obj.get_params() == {}
