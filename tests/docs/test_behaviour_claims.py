"""What docs/behaviour.md says of big-endian columns in Frequency and the group-by fits, tried on
the installed pandas line: every case the page's rule covers is refused exactly where the page
says, by pandas' own steps and by the fits, so a change of either shows here first."""
import contextlib
import io
import itertools

import numpy as np
import pandas as pd

from kestrom_libs.quarvis.transforms import featbench as fb

PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3
GROUP_BY = {"mean": fb.GroupByMean, "std": fb.GroupByStd, "median": fb.GroupByMedian,
            "min": fb.GroupByMin, "max": fb.GroupByMax}
NAN = np.nan
KEY_ORDERS = {"ascending": [1, 2, 2, 3], "descending": [3, 2, 2, 1], "equal": [2, 2, 2],
              "unordered": [3, 1, 2, 3], "one row": [5], "NaN first": [NAN, 1, 2],
              "NaN last": [1, 2, NAN], "NaN inside": [2, NAN, 1]}


def _page_says_refused(stat, keys, key_dtype, value_dtype):
    known = [k for k in keys if k == k]
    ascend = all(a <= b for a, b in zip(known, known[1:]))
    descend = all(a >= b for a, b in zip(known, known[1:]))
    nan_before = all(k != k for k in keys[:len(keys) - len(known)])
    if np.dtype(key_dtype).byteorder == ">":
        keys_taken = PANDAS_3 and len(keys) >= 2 and len(known) == len(keys) and (ascend or descend)
        if not keys_taken:
            return True
    value = np.dtype(value_dtype)
    if stat == "count" or value.byteorder != ">":
        return False
    if PANDAS_3 and ascend and nan_before:
        return stat in ("std", "median") and value == np.dtype(">f8")
    if stat in ("min", "max"):
        return True
    if stat == "mean":
        return value.kind == "f"
    return value == np.dtype(">f8")


def _refused(step):
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            step()
    except ValueError as e:
        assert "Big-endian buffer not supported" in str(e)
        return True
    return False


def _steps(stat, keys, value_dtype):
    """pandas' own step of the fit (the described group-by) and the fit itself."""
    if stat == "count":
        frame = pd.DataFrame({"k": keys})
        return (lambda: frame.groupby(["k"])["k"].count()), (lambda: fb.Frequency().fit(frame))
    frame = pd.DataFrame({"k": keys, "v": np.arange(len(keys)).astype(value_dtype)})
    return (lambda: getattr(frame.groupby("k"), stat)()["v"]), (lambda: GROUP_BY[stat]().fit(frame))


def test_big_endian_columns_are_refused_where_the_page_says():
    wrong = []
    for (order, keys), key_dtype, value_dtype, stat in itertools.product(
            KEY_ORDERS.items(), ["<f8", ">f8", ">i8", ">i4"], ["<f8", ">f8", ">f4", ">i8", ">i4"],
            ["count", *GROUP_BY]):
        if (np.dtype(key_dtype).kind == "i" and any(k != k for k in keys)) or (
                stat == "count" and value_dtype != "<f8"):
            continue
        pandas_step, fit = _steps(stat, np.array(keys, dtype=key_dtype), value_dtype)
        said = _page_says_refused(stat, keys, key_dtype, value_dtype)
        if (_refused(pandas_step), _refused(fit)) != (said, said):
            wrong.append((order, key_dtype, value_dtype, stat, said))
    assert wrong == []
