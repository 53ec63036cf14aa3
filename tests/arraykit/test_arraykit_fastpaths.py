"""Native fast paths against the routes they stand in for: numeric columns tested on their
buffer, the shared sort of distinct values, and the tagged text scan of numpy_whatis."""
import numpy as np
import pytest

from kestrom_libs.utils import arraykit as ak

NAN = float("nan")
BIG = 2 ** 62 + 1            # an int no double holds exactly
rng = np.random.default_rng(7)

NUMERIC_COLUMNS = {
    "float64": np.array([1.0, -0.0, 0.0, NAN, 2.5, 1e300, -np.inf, 3.0, float(2 ** 53), NAN]),
    "float32": np.array([1.0, 0.5, NAN, -3.0, 0.1], dtype=np.float32),
    "int8": np.array([-128, 0, 1, 3, 127], dtype=np.int8),
    "int64": np.array([BIG, -1, 0, 1, 3, 2 ** 63 - 1, -2 ** 63], dtype=np.int64),
    "uint8": np.array([0, 1, 3, 255], dtype=np.uint8),
    "uint64": np.array([0, 1, 3, 2 ** 64 - 1, 2 ** 63], dtype=np.uint64),
    "bool": np.array([True, False, True]),
    "strided": np.arange(20, dtype=np.float64)[::3],
    "big-endian": np.array([1.0, NAN, 3.0], dtype=">f8"),
}

MARKER_LISTS = [
    ["?", "", "-", NAN],
    [1, "1", None],
    [3.0, NAN],
    [True, 0.5],
    [BIG, float(BIG), 2 ** 63 - 1],
    [0, -0.0],
    [float(2 ** 63), 2 ** 63, 255],
    [0.1, np.float32(0.1).item(), 1e300],
    [2 ** 64 - 1, float(2 ** 64)],
    ["?"],
    (1, 3.0),                # not a list: a container of values
    [NAN],
]


@pytest.mark.parametrize("markers", MARKER_LISTS, ids=repr)
@pytest.mark.parametrize("name", list(NUMERIC_COLUMNS))
def test_numeric_isin_equals_the_object_route(name, markers):
    col = NUMERIC_COLUMNS[name]
    expected = ak.numpy_isin(col.astype(object), markers)
    got = ak.numpy_isin(col, markers)
    assert got.dtype == bool and got.shape == col.shape
    assert got.tolist() == expected.tolist()


@pytest.mark.parametrize("markers", [m for m in MARKER_LISTS if isinstance(m, list)], ids=repr)
@pytest.mark.parametrize("name", list(NUMERIC_COLUMNS))
def test_numeric_missing_indicator_equals_the_object_route(name, markers):
    col = NUMERIC_COLUMNS[name]
    for stop in (False, True):
        cum, masks, found = ak.numpy_compute_missing_indicator(col, markers, stop)
        e_cum, e_masks, e_found = ak.numpy_compute_missing_indicator(col.astype(object), markers, stop)
        assert cum.tolist() == e_cum.tolist()
        assert [m.tolist() for m in masks] == [m.tolist() for m in e_masks]
        assert len(found) == len(e_found) and all(a is b for a, b in zip(found, e_found))


def test_numeric_two_dimensional_column_keeps_its_shape():
    X = np.array([[1.0, NAN], [3.0, 1.0]])
    got = ak.numpy_isin(X, [1, NAN])
    assert got.shape == (2, 2)
    assert got.tolist() == ak.numpy_isin(X.astype(object), [1, NAN]).tolist()


def test_numeric_column_with_an_exotic_marker_keeps_the_object_route():
    class Anything:
        def __eq__(self, other):
            return True

        def __hash__(self):
            return hash(1.0)

    got = ak.numpy_isin(np.array([1.0, 2.0]), [Anything()])
    assert got.tolist() == [True, False]   # hash(2.0) differs: the set never compares


def texts(n, alphabet, max_len):
    lengths = rng.integers(0, max_len + 1, n)
    return [''.join(rng.choice(alphabet, k)) for k in lengths]


TEXT_CASES = {
    "number texts": [repr(round(x, 3)) for x in rng.normal(size=3000) * 1e4],
    "long shared prefixes": ["prefix-common-" + t for t in texts(2000, list("ab"), 6)],
    "nul and latin-1": texts(2000, ["\x00", "a", "\xe9", "\xff", " "], 10),
    "wide": texts(1500, ["a", "\u20ac", "\U0001F600", "z", "\x00"], 6),
    "few labels": list(rng.choice(["b", "a", "", "ab", "a\x00"], 5000)),
}


@pytest.mark.parametrize("name", list(TEXT_CASES))
def test_text_unique_equals_np_unique(name):
    col = np.array(TEXT_CASES[name] + [0], dtype=object)[:-1]
    got = ak.get_unique_values(col, return_index=True, return_inverse=True, return_counts=True)
    expected = np.unique(col, return_index=True, return_inverse=True, return_counts=True)
    for g, e in zip(got, expected):
        assert g.tolist() == e.tolist()


@pytest.mark.parametrize("dtype", ["U", "S"])
def test_fixed_width_unique_equals_np_unique(dtype):
    values = [t.encode("latin-1") if dtype == "S" else t for t in TEXT_CASES["nul and latin-1"]]
    col = np.array(values, dtype=dtype)
    got = ak.get_unique_values(col, return_inverse=True, return_counts=True)
    expected = np.unique(col, return_inverse=True, return_counts=True)
    for g, e in zip(got, expected):
        assert g.dtype == e.dtype and g.tolist() == e.tolist()


@pytest.mark.parametrize("values", [
    list(rng.normal(size=2000) * 1e6) + [-0.0, np.inf, -np.inf, 5e-324],
    [int(x) for x in rng.integers(-2 ** 63, 2 ** 63 - 1, 2000)] + [-2 ** 63, 2 ** 63 - 1, 0],
], ids=["floats", "ints"])
def test_number_unique_equals_np_unique(values):
    col = np.array(values + [None], dtype=object)[:-1]
    got = ak.get_unique_values(col, return_counts=True)
    expected = np.unique(col, return_counts=True)
    assert got[0].tolist() == expected[0].tolist() and got[1].tolist() == expected[1].tolist()


WHATIS_COLUMNS = [
    ["abc", "1", "2.5", "", "x", "-", "3", "zz"],
    ["-", "1", "2", "", "a", "b.c", "1.5"],
    ["a", "b", "c", "1.0", "2", "."],
    ["10", "9", "8.5", "?", "٣", "1_0", "1__0", " 7 ", "inf", "nan"],
    ["", "0", "00", "x", "+", "1e5", "1.e5", ".5"],
    ["a.b", "q", "r"],
]


@pytest.mark.parametrize("values", WHATIS_COLUMNS, ids=repr)
@pytest.mark.parametrize("markers", [None, ["?"], ["?", NAN]], ids=repr)
def test_whatis_tagged_scan_equals_the_interpreter_scan(monkeypatch, values, markers):
    col = np.array(values + [NAN], dtype=object)
    results = []
    for rebound in (False, True):
        if rebound:
            # Rebound tests are called one value at a time, in order: the untagged scan.
            monkeypatch.setattr(ak, "isint", lambda v, _f=ak.isint: _f(v))
            monkeypatch.setattr(ak, "isfloat", lambda v, _f=ak.isfloat: _f(v))
        for use_decided in (True, False):
            found, type_name, stats = ak.numpy_whatis(col, markers, use_dtype_str1_flag=use_decided,
                                                      return_stats_flag=True)
            results.append((found, type_name, stats["dtypes_cnt"], stats["dtypes_weighted_cnt_dict"],
                            stats["weird_new_missing_values_list"], stats["unique_values"].tolist()))
    assert results[:2] == results[2:]


@pytest.mark.parametrize("markers", [["?", ""], [1, 2.5], ["?", 1, NAN], [True], [None, "x"]], ids=repr)
def test_object_isin_skips_only_lookups_that_cannot_hit(markers):
    values = ["?", "", "1", 1, 1.0, True, 2.5, NAN, None, "x", b"?", np.float64(2.5), "nan"]
    col = np.array(values + [0], dtype=object)[:-1]
    members = {m for m in markers if m == m and m is not None}
    nulls = any(m is None or m != m for m in markers)
    expected = [(nulls and (v is None or (isinstance(v, float) and v != v))) or (v in members)
                for v in values]
    if None in markers and nulls:
        expected = [e or v is None for e, v in zip(expected, values)]
    assert ak.numpy_isin(col, markers).tolist() == expected
