"""Module body, error raising and the scalar tests of arraykit."""
import logging
import random
import sys

import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak

from helpers.fresh import run_fresh


def test_module_names_and_marker_list():
    import collections, hashlib, numbers, six, time, traceback
    from kestrom_libs.utils import colprobe
    assert ak.FC is colprobe
    assert ak.numbers is numbers and ak.time is time and ak.traceback is traceback
    assert ak.Counter is collections.Counter and ak.six is six and ak.hashlib is hashlib
    assert ak.np is np and ak.logging is logging
    markers = ak.global_missing_values_reference_list
    assert markers[:3] == ["?", "", "-"] and len(markers) == 4
    assert markers[3] is np.nan
    assert np.nan in markers and float("nan") not in markers
    assert ak.logger is logging.getLogger()


def test_annotations_and_docs():
    assert ak.indicator_mask.__annotations__ == {"reference_set": "set"}
    assert ak.get_unique_values.__annotations__ == {"y": np.ndarray}
    assert ak.isint.__doc__ == ("\n    Returns true if argument is integer/float or a string representing an"
                                " integer/float\n\n    :param value: value to be tested\n"
                                "    :return: true or false\n    ")
    assert ak.isfloat.__doc__.startswith("\n    Returns true if argument is float or a string representing an float\n\n")
    assert ak.setValueOrDefault.__doc__ is None
    with pytest.raises(TypeError):
        ak.isint(value=1)


# ---------------------------------------------------------------- TRELM_raise_exception

@pytest.mark.parametrize("name,expected", [
    ("ValueError", ValueError), ("TypeError", TypeError), ("FileNotFoundError", FileNotFoundError),
    ("valueerror", Exception), ("KeyError", Exception), ("Exception", Exception),
    (ValueError, Exception), (None, Exception),
])
def test_raise_type_by_fixed_table(name, expected, caplog):
    with caplog.at_level(logging.ERROR):
        with pytest.raises(Exception) as info:
            ak.TRELM_raise_exception("boom", exception_type=name)
    assert type(info.value) is expected
    assert info.value.args == ("boom",)
    assert [r.getMessage() for r in caplog.records] == ["boom"]
    assert caplog.records[0].levelno == logging.ERROR and caplog.records[0].name == "root"


def test_raise_defaults_and_flags(caplog):
    with caplog.at_level(logging.ERROR):
        with pytest.raises(Exception) as info:
            ak.TRELM_raise_exception()
    assert type(info.value) is Exception and info.value.args == ("Exception raised!\n",)
    assert caplog.records[-1].getMessage() == "Exception raised!\n"
    caplog.clear()
    with caplog.at_level(logging.ERROR):
        with pytest.raises(ValueError) as info:
            ak.TRELM_raise_exception("", "ValueError", logger_error_flag=0)
    assert info.value.args == ("",) and caplog.records == []


def test_raise_with_trace():
    try:
        raise KeyError("inner")
    except KeyError as e:
        inner = e
    with pytest.raises(Exception) as info:
        ak.TRELM_raise_exception(exception_obj=inner, exception_trace_flag=True, logger_error_flag=False)
    text = info.value.args[0]
    assert text.startswith("Exception raised!\nTraceback (most recent call last):\n")
    assert text.endswith("KeyError: 'inner'\n\nExiting ...")
    assert info.value.__cause__ is None
    # never raised: the exception line alone
    with pytest.raises(Exception) as info:
        ak.TRELM_raise_exception("m:", exception_obj=ValueError("x"), exception_trace_flag=True,
                                 logger_error_flag=False)
    assert info.value.args[0] == "m:ValueError: x\n\nExiting ..."
    # flag off, or no object: the message is untouched
    with pytest.raises(Exception) as info:
        ak.TRELM_raise_exception("m", exception_obj=inner, logger_error_flag=False)
    assert info.value.args[0] == "m"
    with pytest.raises(Exception) as info:
        ak.TRELM_raise_exception("m", exception_trace_flag=True, logger_error_flag=False)
    assert info.value.args[0] == "m"


def test_raise_with_trace_failures_propagate(caplog):
    with caplog.at_level(logging.ERROR):
        with pytest.raises(AttributeError):
            ak.TRELM_raise_exception("m", exception_obj="not an exception", exception_trace_flag=True)
        with pytest.raises(TypeError):
            ak.TRELM_raise_exception(5, exception_obj=ValueError("x"), exception_trace_flag=True)
    assert caplog.records == []


# ---------------------------------------------------------------- isint / isfloat

ROWS = [
    (5, True, True), (2.7, True, True), (True, True, True), ("42", True, True),
    ("  -7 ", True, True), ("1_000", True, True), (b"12", True, True), ("2.5", False, True),
    ("1e-3", False, True), ("nan", False, True), ("inf", False, True), ("1,5", False, False),
    ("abc", False, False), ("", False, False), (float("nan"), False, True),
    ("\u0663", True, True), ("\xa0 12 \u2003", True, True), (np.float64(3.5), True, True),
    (np.str_("7"), True, True), ("1" * 5000, False, True),
]


@pytest.mark.parametrize("value,as_int,as_float", ROWS)
def test_isint_isfloat_table(value, as_int, as_float):
    assert ak.isint(value) is as_int
    assert ak.isfloat(value) is as_float


@pytest.mark.parametrize("fn,value,error", [
    (ak.isint, float("inf"), OverflowError), (ak.isint, None, TypeError), (ak.isint, [1], TypeError),
    (ak.isfloat, None, TypeError), (ak.isfloat, [1], TypeError), (ak.isfloat, 10 ** 400, OverflowError),
])
def test_isint_isfloat_other_errors_propagate(fn, value, error):
    with pytest.raises(error):
        fn(value)


def _python(conv, s):
    try:
        conv(s)
        return True
    except ValueError:
        return False


def test_text_grammar_matches_the_interpreter():
    # Random short texts over the characters that matter to int() and float().
    rng = random.Random(7)
    alphabet = "0123456789+-._eEinfatyINFATY \t\n\x0b\x0c\r\x1cx,"
    samples = ["1_0", "1__0", "_1", "1_", "1_.5", "1._5", "1e1_0", "in_f", "+nan", "-iNF",
               "infinity", "nan(1)", "1e", ".", "1.", ".5", "e5", "0x1", "1e999", "1e-400",
               "-0", "+-1", "1e+5", "1e5.5", "00012", "- 5", "5 ", "1\x1c", "4.9e-324", "2e-310"]
    samples += ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 7))) for _ in range(20000)]
    for s in samples:
        assert ak.isint(s) is _python(int, s), s
        assert ak.isfloat(s) is _python(float, s), s


def test_float_values_match_the_interpreter():
    rng = random.Random(3)
    texts = ["1e999", "-1e999", "1e-400", "4.9e-324", "2.2250738585072014e-308", "0.1", "-0.0",
             "123456789012345678901234567890", "1_000.000_1", " 7 ", "9007199254740993"]
    texts += [repr(rng.uniform(-1e6, 1e6)) for _ in range(500)]
    texts += [f"{rng.random():.{rng.randint(1, 25)}e}" for _ in range(500)]
    col = np.array(texts, dtype=object)
    out = ak.numpy_floatstr2float(col)
    expected = np.array([float(t) for t in texts])
    assert np.array_equal(out, expected) and np.array_equal(np.signbit(out), np.signbit(expected))


def test_set_value_or_default_hands_back_the_objects():
    default = ak.global_missing_values_reference_list
    assert ak.setValueOrDefault(None, default) is default
    for value in (0, False, "", [], float("nan")):
        assert ak.setValueOrDefault(value, default) is value


@pytest.mark.parametrize("blocked", ["six", "kestrom_libs.utils.colprobe"])
def test_import_fails_with_the_failing_import(blocked):
    code = ("import sys\nsys.modules[%r] = None\n"
            "try:\n    import kestrom_libs.utils.arraykit\nexcept ImportError as e:\n"
            "    print('ImportError', 'kestrom_libs.utils.arraykit' in sys.modules)\n" % blocked)
    out = run_fresh(code)
    assert out.stdout.strip() == "ImportError False", out.stderr


def test_isint_follows_the_interpreters_digit_limit():
    # int() refuses texts beyond the process's digit limit with ValueError: not an integer
    old = sys.get_int_max_str_digits()
    try:
        sys.set_int_max_str_digits(640)
        assert ak.isint("1" * 641) is False and ak.isint("1" * 640) is True
        assert ak.numpy_isintstr(np.array(["1" * 700], dtype=object)) is True
    finally:
        sys.set_int_max_str_digits(old)
    assert ak.isint("1" * 700) is True
