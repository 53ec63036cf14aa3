"""Column type discovery: the native text routes agree with the interpreter-rule routes.

A text column without statistics is answered from its grouped distinct values without sorting
them; with statistics it is sorted and tagged natively; with a rebound `isint`, `isfloat` or
`get_unique_values` it goes through the general scan. All of them must give the same answer,
and the same answer as a plain model of the ascending scan, on columns built to hit the
order-dependent parts: number texts before and after plain texts, empty and one-character
non-alphanumeric texts on both sides of the first number text, duplicates, nulls and
non-ASCII texts.
"""
import collections

import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak

from helpers.equal import assert_same_items

nan = np.nan
DEFAULT = ["?", "", "-", np.nan]

NUMBERS = ["0", "1", "2", "10", "-3", "+4", "007", "1.5", "-0.5", ".5", "5.", "+.25", "1e5", "1_000",
           " 7 ", "\u0663", "\uff11\uff12", "2.5e-3", "1e+05", "2E-3", " 3e2 ", "1_0e1_0", "Infinity", "-NaN",
           "nan", "inf", "-inf", "1" * 700, "1" * 5000,
           "1." + "2" * 700, "1.2.3", "0x10", "--1", "1-", "١.٥"]
SHORT = ["", "-", "?", ".", "+", "!", "#", "*", "~", " ", "\t", "\u00b7", "\u2014", "\u00a0", "_", "/"]
WORDS = ["a", "abc", "Z", "zz", "\u00e9", "stra\u00dfe", "\u65e5\u672c", "\U0001f600", "\u00bd", "x1", "1a",
         "-a", "?x", "a b", "\ud800", "NaN text", "9z", "\u00e91"]
POOL = NUMBERS + SHORT + WORDS

MARKER_LISTS = [None, [], DEFAULT, ["?"], ["-", nan], ["abc", "1"], [nan]]


def _int_ok(v):
    try:
        int(v)
        return True
    except ValueError:
        return False


def _float_ok(v):
    try:
        float(v)
        return True
    except ValueError:
        return False


def reference(values, use_decided=True):
    """The ascending scan, written plainly, for a column of texts and nulls without markers."""
    texts = [v for v in values if isinstance(v, str)]
    counts = collections.Counter(texts)
    uniq = sorted(counts)
    running = "Unknown" if len(values) else "missing"
    cnt = collections.Counter()
    start, weird = [], []
    found_num = found_int = found_float = found_str = False
    for i, v in enumerate(uniq):
        if found_num and (v == "" or (len(v) == 1 and not v.isalnum())):
            weird.append(v)
            break
        kind = running = "char_str"
        if _int_ok(v) and "." not in v:
            kind = running = "int_str"
            if not found_int and not found_float and found_str:
                start = list(uniq[:i])
            found_int = found_num = True
        if _float_ok(v) and ("." in v or "e" in v or "E" in v):
            kind = running = "float_str"
            if not found_int and not found_float and found_str:
                start = list(uniq[:i])
            found_float = found_num = True
        if kind == "char_str":
            found_str = True
            if (found_int or found_float) and v not in start:
                start.append(v)
        cnt[kind] += 1
    if found_int and found_float:
        running = "float_str"
    order = ["char_str", "int_str", "float_str"]
    found = [k for k in order if cnt[k] > 0]
    moved = False
    if not found:
        decided = "Unknown"
    elif len(found) == 1:
        decided = found[0]
    elif "char_str" in found:
        decided = "char_str"
        if cnt["char_str"] == 1 or weird:
            if "float_str" in found:
                decided, moved = "float_str", True
            elif "int_str" in found:
                decided, moved = "int_str", True
    else:
        decided = "float_str"
    markers = (start if (not use_decided or moved) else []) + weird
    return markers, decided if use_decided else running


def column_from(rng, size, null_share=0.0, pool=POOL):
    values = [pool[j] for j in rng.integers(0, len(pool), size)]
    # equal texts held by different objects: the answer must not depend on which one is met
    values = [v if rng.random() < 0.5 else "".join(list(v)) for v in values]
    for i in range(size):
        if rng.random() < null_share:
            values[i] = nan if rng.random() < 0.5 else None
    return np.array(values, dtype=object)


def columns(count, seed):
    rng = np.random.default_rng(seed)
    for _ in range(count):
        size = int(rng.integers(1, 40))
        pool = [POOL, NUMBERS + SHORT, NUMBERS + WORDS, NUMBERS[:12] + SHORT[:4] + WORDS[:3]][rng.integers(0, 4)]
        yield column_from(rng, size, null_share=float(rng.choice([0.0, 0.2])), pool=pool)


def same(a, b):
    """Equal answers: the same type name and the same markers (NaN equal to NaN)."""
    assert a[1] == b[1]
    assert_same_items(a[0], b[0], same_type=True)


def answers(column, markers, use_decided, stop=False):
    fast = ak.numpy_whatis(column, markers, stop, use_dtype_str1_flag=use_decided)
    full = ak.numpy_whatis(column, markers, stop, use_dtype_str1_flag=use_decided, return_stats_flag=True)
    same(fast, full[:2])
    return fast, full


@pytest.mark.parametrize("use_decided", [True, False])
def test_text_routes_agree_with_the_plain_scan(use_decided):
    for column in columns(400, seed=11):
        fast, _ = answers(column, None, use_decided)
        same(fast, reference(list(column), use_decided))


@pytest.mark.parametrize("rebind", ["isint", "isfloat", "get_unique_values"])
@pytest.mark.parametrize("use_decided", [True, False])
def test_text_routes_agree_with_the_interpreter_rules(monkeypatch, rebind, use_decided):
    cases = [(column, MARKER_LISTS[i % len(MARKER_LISTS)], i % 3 == 0)
             for i, column in enumerate(columns(150, seed=23))]
    native = [answers(column, markers, use_decided, stop) for column, markers, stop in cases]
    original = getattr(ak, rebind)
    monkeypatch.setattr(ak, rebind, lambda *args, **kwargs: original(*args, **kwargs))
    for (column, markers, stop), (fast, full) in zip(cases, native):
        general = ak.numpy_whatis(column, markers, stop, use_dtype_str1_flag=use_decided, return_stats_flag=True)
        same(fast, general[:2])
        assert general[2]["dtypes_cnt"] == full[2]["dtypes_cnt"]
        assert general[2]["dtypes_weighted_cnt_dict"] == full[2]["dtypes_weighted_cnt_dict"]
        assert general[2]["unique_values"].tolist() == full[2]["unique_values"].tolist()


@pytest.mark.parametrize("values,expected", [
    # the marker is the smallest short text after the first number text, wherever it sits
    (["b", "1", "-", "?", "2.5", "#"], (["#", "-", "?"], "float_str")),
    (["!", "#", "5", "abc", "\u00b7", "~"], (["!", "#", "abc", "~"], "int_str")),
    # short texts sorted before the first number text are plain texts
    (["!", "#", "5"], ([], "char_str")),
    (["", "5", "x"], ([], "char_str")),
    (["5", ""], ([""], "int_str")),
    (["5", "", "\u00b7"], (["", "\u00b7"], "int_str")),
    # a number text of 5000 digits is not an integer text (int() refuses it), 700 digits is
    (["1" * 5000, "2"], (["1" * 5000], "int_str")),
    (["1" * 700, "2", "1." + "5" * 700], ([], "float_str")),
    # non-ASCII digits and number words go through the interpreter's own tests
    (["\u0663", "\uff11", "x", "x"], (["x"], "int_str")),
    (["nan", "inf", "1.5", "\u2014"], (["inf", "nan", "\u2014"], "float_str")),
])
@pytest.mark.parametrize("repeat", [1, 3])
def test_adversarial_text_columns(values, expected, repeat):
    column = np.array(values * repeat, dtype=object)
    fast, full = answers(column, None, True)
    same(fast, expected)
    same(fast, reference(values))


def test_large_text_columns_agree():
    # thousands of distinct values: the sorted route takes the radix order there
    rng = np.random.default_rng(3)
    numbers = np.round(rng.normal(size=6000) * 1e3, 2).astype(str).astype(object)
    words = np.array([f"w{i}" for i in range(300)] + SHORT + ["\u00e9t\u00e9", "-"], dtype=object)
    for share in [0.0, 0.001, 0.05, 0.5]:
        column = numbers.copy()
        pick = rng.random(column.size) < share
        column[pick] = words[rng.integers(0, words.size, int(pick.sum()))]
        for markers in [None, DEFAULT]:
            for use_decided in [True, False]:
                fast, _ = answers(column, markers, use_decided)
                if markers is None:
                    same(fast, reference(list(column), use_decided))


NUMBER_VALUES = [0, 1, -7, 12, 10**18, 10**30, True, False, 0.0, -0.0, 1.5, -2.25, 100.0, 1e20, 1e-7, 3e16,
                 float("inf"), float("-inf"), 5, 2.0]
MIXED_TEXTS = ["1", "12", "1.5", "-7", "True", "inf", "1e+20", "100.0", "?", "", "-", "#", "~", "a", "b",
               "abc", "\u00e9", "\u00b7", "\U0001f600", "x\x00y"]


def mixed_columns(count, seed):
    rng = np.random.default_rng(seed)
    for _ in range(count):
        size = int(rng.integers(2, 40))
        values = []
        for _ in range(size):
            r = rng.random()
            if r < 0.45:
                values.append(MIXED_TEXTS[rng.integers(0, len(MIXED_TEXTS))])
            elif r < 0.9:
                values.append(NUMBER_VALUES[rng.integers(0, len(NUMBER_VALUES))])
            else:
                values.append(nan if rng.random() < 0.5 else None)
        yield np.array(values, dtype=object)


def log_lines(caplog, call):
    caplog.clear()
    try:
        result = call()
    except Exception as e:   # a null no marker covers makes numpy's unique fail on its own
        result = (type(e), str(e))
    return result, [r.getMessage() for r in caplog.records]


@pytest.mark.parametrize("use_decided", [True, False])
def test_mixed_columns_answer_as_their_text_forms(caplog, use_decided):
    # A column mixing texts and numbers is read through its values' text forms by the
    # distinct-value service, which logs why; the answer without statistics (found in one pass)
    # must be the one the sorted text forms give, markers of the same types included, and
    # with the same log lines.
    cases = 0
    with caplog.at_level("WARNING"):
        for i, column in enumerate(mixed_columns(300, seed=5)):
            for markers in (None, DEFAULT, ["?", 1, None], ["-", True], [-7.0, nan, "a"]):
                fast, fast_log = log_lines(caplog, lambda: ak.numpy_whatis(
                    column, markers, use_dtype_str1_flag=use_decided))
                full, full_log = log_lines(caplog, lambda: ak.numpy_whatis(
                    column, markers, use_dtype_str1_flag=use_decided, return_stats_flag=True))
                if isinstance(fast[0], type):
                    assert fast == full
                else:
                    same(fast, full[:2])
                assert fast_log == full_log
                cases += bool(full_log)
    assert cases > 300   # the mixed reading was met often


def test_mixed_column_with_a_trailing_nul_and_big_integers():
    for column in (np.array(["a\x00", 1.5, "b"], dtype=object), np.array(["a", 10**30, 2**64, "?"], dtype=object)):
        fast = ak.numpy_whatis(column, DEFAULT)
        full = ak.numpy_whatis(column, DEFAULT, return_stats_flag=True)
        same(fast, full[:2])


@pytest.mark.parametrize("use_decided", [True, False])
def test_fixed_width_text_columns_answer_as_object_columns(use_decided):
    # A 'U' column is scanned from its cells; its answer and statistics are those of the same
    # texts held as str objects (markers kept from a 'U' column are numpy's own str elements).
    for i, column in enumerate(columns(200, seed=31)):
        texts = [v for v in column if isinstance(v, str)]
        if not texts:
            continue
        fixed = np.array(texts)
        markers = MARKER_LISTS[i % len(MARKER_LISTS)]
        plain = ak.numpy_whatis(np.array(texts, dtype=object), markers, use_dtype_str1_flag=use_decided,
                                return_stats_flag=True)
        got = ak.numpy_whatis(fixed, markers, use_dtype_str1_flag=use_decided, return_stats_flag=True)
        assert got[1] == plain[1]
        assert len(got[0]) == len(plain[0])
        for g, p in zip(got[0], plain[0]):
            assert g == p or (g != g and p != p)
            assert isinstance(g, (str, float))
        for key in ("dtypes_cnt", "dtypes_weighted_cnt_dict", "unique_values_column_flag", "constant_column_flag"):
            assert got[2][key] == plain[2][key], key
        assert got[2]["unique_values"].tolist() == plain[2]["unique_values"].tolist()
        assert ak.numpy_whatis(fixed, markers, use_dtype_str1_flag=use_decided)[1] == plain[1]
