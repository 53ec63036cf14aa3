"""numpy_whatis on float64/int64 columns without statistics takes one pass over the buffer;
its answers must equal those of the general route (the one statistics go through)."""
import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak

COLUMNS = {
    "fractions": np.array([0.5, 1.0, -2.25, 3.0]),
    "whole floats": np.array([1.0, -0.0, 0.0, 7.0]),
    "nan and inf": np.array([np.nan, 1.0, np.inf, -np.inf]),
    "all nan": np.array([np.nan, np.nan]),
    "marker values": np.array([-1.0, 2.0, -1.0, np.nan, 0.5]),
    "empty float": np.array([], dtype=float),
    "int64": np.array([3, -1, 0, 2**62], dtype=np.int64),
    "int64 all markers": np.array([-1, -1], dtype=np.int64),
    "empty int64": np.array([], dtype=np.int64),
    "strided": np.arange(10, dtype=float)[::3] / 2,
}
MARKERS = {
    "none": None,
    "empty": [],
    "default": ak.global_missing_values_reference_list,
    "number and nan": [-1, np.nan],
    "float marker": [0.5, "?"],
    "none marker": [None],
    "bool marker": [True],
    "duplicates": [np.nan, -1.0, np.nan],
}


@pytest.mark.parametrize("use_decided", [True, False])
@pytest.mark.parametrize("markers", MARKERS.values(), ids=MARKERS.keys())
@pytest.mark.parametrize("col", COLUMNS.values(), ids=COLUMNS.keys())
def test_one_pass_equals_general_route(col, markers, use_decided):
    fast = ak.numpy_whatis(col, markers, use_dtype_str1_flag=use_decided)
    general = ak.numpy_whatis(col, markers, use_dtype_str1_flag=use_decided, return_stats_flag=True)[:2]
    assert fast[1] == general[1]
    assert len(fast[0]) == len(general[0]) and all(a is b for a, b in zip(fast[0], general[0]))


def test_stop_at_one_marker_keeps_its_answer():
    col = np.array([-1.0, np.nan, 2.5])
    fast = ak.numpy_whatis(col, [np.nan, -1], stop_at_one_missing_value_flag=True)
    general = ak.numpy_whatis(col, [np.nan, -1], stop_at_one_missing_value_flag=True, return_stats_flag=True)[:2]
    assert fast[0] == general[0] and fast[1] == general[1]


def test_read_only_column_with_nan_marker():
    col = np.arange(200_000, dtype=float)
    col[::7] = np.nan
    col.flags.writeable = False
    markers = ak.global_missing_values_reference_list
    found, type_name = ak.numpy_whatis(col, markers)
    assert type_name == "float_int_num"
    assert len(found) == 1 and found[0] is markers[3]
