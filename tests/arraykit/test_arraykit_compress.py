"""String compression (whitespace removal and MD5 hashing) and category discovery."""
import hashlib

import numpy as np
import pandas as pd
import pytest

from kestrom_libs.utils import arraykit as ak

nan = np.nan
DEFAULT = ["?", "", "-", np.nan]


def md5_int(text):
    return int(hashlib.md5(text.encode()).hexdigest(), 16)


def obj(*values):
    return np.array(values, dtype=object)


@pytest.mark.parametrize("text", ["", "a", "abc", "New York", "ü ß €", "x" * 55, "y" * 56, "z" * 64,
                                  "w" * 119, "v" * 120, "\U0001f600 emoji", "tab\there" * 40])
def test_hash_equals_md5_of_utf8(text):
    got = ak.compress_string(text, "hash")
    assert type(got) is int and got == md5_int(text)
    assert 0 <= got < 2 ** 128
    # any mode other than "string" hashes
    assert ak.compress_string(text, compress_type="md5") == got


@pytest.mark.parametrize("text,expected", [
    (" New  York\t", "NewYork"), ("NoSpace", "NoSpace"), ("a\x1cb\x1fc\u00a0d\u2003e", "abcde"),
    ("\n\r\v\f", ""), ("a-b", "a-b")])
def test_whitespace_removal(text, expected):
    assert ak.compress_string(text) == expected
    assert ak.compress_string(text) == "".join(text.split())


def test_compress_string_needs_text():
    with pytest.raises(AttributeError):
        ak.compress_string(5)
    with pytest.raises(AttributeError):
        ak.compress_string(5, "hash")
    with pytest.raises(UnicodeEncodeError):
        ak.compress_string("\ud800", "hash")


def test_column_string_mode_in_place():
    X = obj("New York", "?", "abc", "a-b", None, nan, 2.5, -1, 7)
    out = ak.compress_str_column(X, ["?"])
    assert out is X
    assert X[:4].tolist() == ["NewYork", "?", "abc", "a-b"]
    assert X[4] is None and np.isnan(X[5])
    assert X[6:].tolist() == ["2.5", "-1", 7] and type(X[8]) is int


def test_column_hash_mode():
    X = obj("New York", "?", "abc", "a-b", None, nan)
    out = ak.compress_str_column(X, ["?"], "hash")
    assert out is X
    assert X[0] == md5_int("New York") and X[2] == md5_int("abc") and X[3] == md5_int("a-b")
    assert X[1] is np.nan and X[4] is np.nan and X[5] is np.nan


def test_other_mode_hashes_only_non_alphanumeric():
    X = obj("New York", "?", "abc", None)
    ak.compress_str_column(X, ["?"], "md5")
    assert X.tolist()[:3] == [md5_int("New York"), "?", "abc"] and X[3] is None


def test_fixed_width_text_is_never_truncated():
    U = np.array(["New York", "?", "abc"])
    hashed = ak.compress_str_column(U, ["?"], "hash")
    assert hashed.dtype == object and hashed is not U
    assert hashed[0] == md5_int("New York") and hashed[1] is np.nan and hashed[2] == md5_int("abc")
    assert U.tolist() == ["New York", "?", "abc"]          # the caller's column is left as it was
    same = ak.compress_str_column(U, ["?"])                 # string mode: in place, texts only shrink
    assert same is U and U.tolist() == ["NewYork", "?", "abc"]
    S = np.array([b"a b", b"?"])
    hashed = ak.compress_str_column(S, ["?"], "hash")
    assert hashed.dtype == object and hashed[0] == md5_int("a b") and hashed[1] is np.nan


def test_list_and_non_text_columns():
    words = ["a b", "c"]
    out = ak.compress_str_column(words, ["?"])
    assert isinstance(out, np.ndarray) and out.tolist() == ["ab", "c"] and words == ["a b", "c"]
    numbers = np.array([1.5, 2.0])
    for mode in ("string", "hash"):
        assert ak.compress_str_column(numbers, ["?"], mode) is numbers
    assert numbers.tolist() == [1.5, 2.0]


def test_column_errors():
    with pytest.raises(TypeError):
        ak.compress_str_column(obj("a b"), None)
    # a null first element is not tested against the marker list
    X = obj(None, "a b")
    with pytest.raises(TypeError):
        ak.compress_str_column(X, None)
    with pytest.raises(ValueError):
        ak.compress_str_column(obj("a b", "c d").reshape(1, 2), [])


def test_column_uses_rebound_compress_string(monkeypatch):
    seen = []
    monkeypatch.setattr(ak, "compress_string", lambda s, compress_type="string": seen.append(s) or "X")
    X = obj("a b", "c")
    ak.compress_str_column(X, [])
    assert seen == ["a b"] and X.tolist() == ["X", "c"]


def test_categories_of_text_column():
    X = obj("Paris", "New York", "?", "Paris")
    assert ak.numpy_get_categories(X, [0], DEFAULT) == [["NewYork", "Paris"]]
    assert ak.numpy_get_categories(X, [1], DEFAULT) == []


def test_categories_column_order_and_given_list():
    X = obj(["a b", "x", "c d"], ["e", "y", "f"])
    given = [["old"]]
    out = ak.numpy_get_categories(X, [2, 0], None, given)
    assert out is given
    assert given == [["old"], ["ab", "e"], ["cd", "f"]]
    assert ak.numpy_get_categories(X, range(1, 2), None) == [["x", "y"]]


def test_categories_keep_markers_of_numeric_text():
    # an "int_str" column is not compressed; the discovered "-" stays a label
    assert ak.numpy_get_categories(obj("-", "1", "2"), [0], None) == [["-", "1", "2"]]


def test_categories_nan_stays_a_label_without_null_marker():
    labels = ak.numpy_get_categories(np.array([1.0, nan, 2.0]), [0], ["?"])[0]
    assert labels[:2] == [1.0, 2.0] and np.isnan(labels[2])
    assert ak.numpy_get_categories(np.array([1.0, nan, 2.0]), [0], DEFAULT) == [[1.0, 2.0]]


# RFC 1321, appendix A.5
RFC1321 = {
    "": "d41d8cd98f00b204e9800998ecf8427e",
    "a": "0cc175b9c0f1b6a831c399e269772661",
    "abc": "900150983cd24fb0d6963f7d28e17f72",
    "message digest": "f96b697d7cb7938d525a2f31aaf161d0",
    "abcdefghijklmnopqrstuvwxyz": "c3fcd3d76192e4007dfb496cca67e13b",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789": "d174ab98d277d9f5a5611c2c9f419d9f",
    "1234567890" * 8: "57edf4a22be3c955ac49da2e2107b67a",
}


@pytest.mark.parametrize("text", list(RFC1321))
def test_hash_matches_rfc1321_vectors(text):
    assert ak.compress_string(text, "hash") == int(RFC1321[text], 16) == md5_int(text)


def test_fixed_width_column_keeps_a_longer_replacement(monkeypatch):
    # a caller's compress_string may lengthen a text: the column is then handed back as an
    # object copy instead of cutting the text to the column's width
    monkeypatch.setattr(ak, "compress_string", lambda s, compress_type="string": s + " and more")
    U = np.array(["a b", "c"])
    out = ak.compress_str_column(U, [])
    assert out is not U and out.dtype == object
    assert out.tolist() == ["a b and more", "c"] and U.tolist() == ["a b", "c"]
    S = np.array([b"a b", b"c"])
    out = ak.compress_str_column(S, [])
    assert out.dtype == object and out[0] == "a b and more" and S.tolist() == [b"a b", b"c"]
    labels = ak.numpy_get_categories(np.array(["a b", "c"]), [0], None)
    assert labels == [["a b and more", "c"]]


def test_bytes_column_string_mode_in_place():
    S = np.array([b"a b", b"?", b"c d e"])
    out = ak.compress_str_column(S, ["?"])
    assert out is S and S.dtype.kind == "S" and S.tolist() == [b"ab", b"?", b"cde"]


def test_read_only_text_column():
    U = np.array(["abc", "?", "x1"])
    U.flags.writeable = False
    assert ak.compress_str_column(U, ["?"]) is U          # nothing to change: no write
    V = np.array(["a b"])
    V.flags.writeable = False
    out = ak.compress_str_column(V, [])
    assert out is not V and out.tolist() == ["ab"] and V.tolist() == ["a b"]


# A read-only column (pandas 3 hands out read-only views of a frame's data) is compressed
# in a copy; the caller's array is never written.
@pytest.mark.parametrize("mode,expected", [
    ("string", ["ab", np.nan, "cd"]),
    ("hash", [ak.compress_string("a b", "hash"), np.nan, ak.compress_string("c d", "hash")]),
])
def test_read_only_object_column(mode, expected):
    ro = obj("a b", np.nan, "c d")
    ro.flags.writeable = False
    out = ak.compress_str_column(ro, ["?"], mode)
    assert out is not ro and out.flags.writeable
    assert pd.Series(out, dtype=object).equals(pd.Series(expected, dtype=object))
    assert ro[0] == "a b" and ro[2] == "c d"
    column = pd.DataFrame({"t": ["a b", np.nan, "c d"]}, dtype=object)["t"].to_numpy()
    assert pd.Series(ak.compress_str_column(column, ["?"], mode), dtype=object).equals(pd.Series(expected, dtype=object))


# Text in pandas' text dtypes ("string" on every line, the default "str" on pandas 3) can
# hold neither hashes nor NaN: hash mode hands back an object copy.
@pytest.mark.parametrize("text_dtype", [object, "string", None])
def test_text_series_in_hash_mode(text_dtype):
    s = pd.Series(["a b", "c"], dtype=text_dtype)
    out = ak.compress_str_column(s, ["?"], "hash")
    assert out.tolist() == [ak.compress_string("a b", "hash"), ak.compress_string("c", "hash")]
    assert out.dtype == object
    assert ak.compress_str_column(pd.Series(["a b", "c"], dtype=text_dtype), ["?"]).tolist() == ["ab", "c"]
