"""Comparing results in which NaN stands for a missing value. NaN is unequal to itself, so a plain
== fails on the very values the modules produce; each helper here takes NaN as equal to NaN and
says how strict it is beyond that."""
import numpy as np


def is_nan(value):
    """A float NaN (numpy's float64 is a float)."""
    return isinstance(value, float) and value != value


def equal_or_nan(x, y):
    """x == y, or both are a float NaN."""
    return x == y or (is_nan(x) and is_nan(y))


def same_values(a, b):
    """Two arrays (or nested lists) of one shape whose elements, read as Python objects, are
    pairwise equal_or_nan: 1, 1.0 and True count as one value."""
    a, b = np.asarray(a, dtype=object), np.asarray(b, dtype=object)
    return a.shape == b.shape and all(equal_or_nan(x, y) for x, y in zip(a.ravel(), b.ravel()))


def same_reprs(a, b):
    """Two arrays of one shape whose elements have the same repr: the strictest test here, it
    tells 1 from 1.0 and True, and -0.0 from 0.0."""
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and [repr(x) for x in a.ravel().tolist()] == \
        [repr(x) for x in b.ravel().tolist()]


def assert_same_items(got, expected, *, same_object=False, same_type=False):
    """Two sequences of one length, item by item equal_or_nan; with same_object an item may also
    be the expected object itself (pd.NA and NaT are unequal to themselves), with same_type each
    item must also be of the expected item's type."""
    assert len(got) == len(expected), (got, expected)
    for g, e in zip(got, expected):
        if same_type:
            assert type(g) is type(e), (g, e)
        assert (same_object and g is e) or equal_or_nan(g, e), (g, e)


def assert_same_array(got, expected):
    """One dtype, one shape and the same elements as Python objects (an object array's NaN only
    as the same object)."""
    assert got.dtype == expected.dtype and got.shape == expected.shape and got.tolist() == expected.tolist()


def assert_same_output(got, expected):
    """A transform's output: the same type; an array of one dtype whose elements are equal, NaN
    equal to NaN; anything else equal."""
    assert type(got) is type(expected)
    if isinstance(got, np.ndarray):
        assert got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected)
    else:
        assert got == expected
