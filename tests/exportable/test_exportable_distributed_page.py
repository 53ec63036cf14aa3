"""The recipe of docs/distributed.md, run as written: its sketch and its profiling lines, with
stand-ins for the Spark calls they make, over batches as mapInPandas hands them, give the
single-process result."""
import pathlib
import pickle
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.pipeline import FeatureUnion, Pipeline

from kestrom_libs.transformers import exportable as E
from kestrom_libs.utils.arraykit import numpy_whatis

PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "distributed.md"
MARKERS = ["?", "", "-"]


def code_blocks():
    """The page's code: the sketch, then the profiling lines (collecting, then the union)."""
    blocks = re.findall(r"```python\n(.*?)```", PAGE.read_text(encoding="utf-8"), re.S)
    assert len(blocks) == 3
    return blocks


def sketch():
    return code_blocks()[0]


def exported_pipeline():
    """The page's four features: two numbers, numbers stored as text, a text label."""
    num = Pipeline([
        ("select", E.ColumnSelector([0, 1, 2])),
        ("floats", E.FloatStr2Float(["float_num", "float_num", "float_str"])),
        ("impute", E.NumImputer("mean", np.nan)),
        ("scale", E.OptStandardScaler()),
    ])
    cat = Pipeline([
        ("select", E.ColumnSelector([3])),
        ("markers", E.NumpyReplaceMissingValues(MARKERS)),
        ("compress", E.CompressStrings("string", ["char_str"], [MARKERS])),
        ("unknown", E.NumpyReplaceUnknownValues()),
        ("impute", E.CatImputer("most_frequent", np.nan)),
        ("encode", E.CatEncoder("ordinal", None, np.float64, "error")),
    ])
    return FeatureUnion([("num", num), ("cat", cat)])


def batches():
    """Batches as Spark hands them: an integer column is int64 in a batch without nulls and
    float64 in one with them; a batch may be empty."""
    rng = np.random.default_rng(0)
    out, start = [], 0
    for size, age_null in ((40, False), (0, False), (35, True), (25, False)):
        ids = np.arange(start, start + size)
        start += size
        age = rng.integers(18, 90, size)
        frame = pd.DataFrame({
            "id": ids,
            "age": np.where(ids % 7 == 0, np.nan, age) if age_null else age,
            "income": np.where(ids % 5 == 0, np.nan, rng.normal(5e4, 1e4, size)),
            "price_text": np.array([None if i % 11 == 0 else ["", "?"][i % 2] if i % 6 == 0 else f"{i * 1.25:g}"
                                    for i in ids], dtype=object),
            "city": np.array([None if i % 9 == 0 else ["north side", "south", "east end", "west"][i % 4] for i in ids],
                             dtype=object),
        })
        out.append(frame)
    return out


class Broadcast:
    def __init__(self, value):
        self.value = value


class SparkStandIn:
    class sparkContext:
        broadcast = Broadcast


class SchemaStandIn:
    """A frame's schema: its field names."""

    def __init__(self, names):
        self.names = names


class FrameStandIn:
    """sample(...).toPandas() gives every third row; select keeps the named columns; mapInPandas
    runs the function over the batches and checks the frames it yields against the schema's
    names (a text schema or a frame's schema)."""

    def __init__(self, parts):
        self.parts = parts

    def sample(self, fraction, seed):
        return FrameStandIn([pd.concat(self.parts, ignore_index=True).iloc[::3]])

    def select(self, *names):
        return FrameStandIn([part[list(names)] for part in self.parts])

    @property
    def schema(self):
        return SchemaStandIn(list(self.parts[0].columns))

    def toPandas(self):
        return pd.concat(self.parts, ignore_index=True)

    def mapInPandas(self, fn, schema):
        names = [field.split()[0] for field in schema.split(",")] if isinstance(schema, str) else schema.names
        yielded = list(fn(iter([part.copy() for part in self.parts])))
        assert all(list(frame.columns) == names for frame in yielded)
        return FrameStandIn([pd.concat(yielded, ignore_index=True)])


def run_page(parts, replace=()):
    """The sketch run on `parts`, each (old, new) text of `replace` filled in first."""
    code = sketch()
    for old, new in replace:
        assert old in code
        code = code.replace(old, new)
    namespace = {"spark": SparkStandIn, "sdf": FrameStandIn(parts), "pipe": exported_pipeline()}
    exec(compile(code, str(PAGE), "exec"), namespace)
    return namespace


def test_sketch_gives_the_single_process_result_joined_by_key():
    parts = batches()
    page = run_page(parts)
    result = page["result"].toPandas()
    whole = pd.concat(parts, ignore_index=True)
    fitted = pickle.loads(page["shipped"].value)
    expected = fitted.transform(whole[page["FEATURES"]].astype(page["DTYPES"]).to_numpy(dtype=object))
    assert sorted(result["id"]) == list(whole["id"])
    joined = whole[["id"]].merge(result, on="id", how="left")
    np.testing.assert_array_equal(joined[page["OUT_NAMES"]].to_numpy(dtype=np.float64), expected)
    assert not np.isnan(expected).any()


def test_text_as_nullable_strings_gives_the_same_result():
    parts = batches()
    plain = run_page(parts)["result"].toPandas()
    strings = run_page(parts, [('"price_text": object', '"price_text": "string"'),
                               ('"city": object', '"city": "string"')])["result"].toPandas()
    pd.testing.assert_frame_equal(strings, plain)


def test_an_empty_batch_is_why_the_skip_stays():
    page = run_page(batches())
    fitted = pickle.loads(page["shipped"].value)
    empty = batches()[1]
    assert empty.empty
    with pytest.raises(ValueError):
        fitted.transform(empty[page["FEATURES"]].astype(page["DTYPES"]).to_numpy(dtype=object))


def test_profile_of_the_union_is_the_profile_of_the_whole_column():
    parts = [part for part in batches() if not part.empty]
    page = run_page(parts)
    whole = pd.concat(parts, ignore_index=True)
    collect, union = code_blocks()[1:]
    for column, dtype in page["DTYPES"].items():
        # what the sketch defined (pd, DTYPES) and the stand-ins; the lines import the rest
        lines = {"pd": pd, "DTYPES": page["DTYPES"], "column": column, "sdf": FrameStandIn(parts)}
        exec(collect, lines)
        # every distinct value came back once, as an object
        values = lines["per_partition_values"][0]
        assert values.dtype == object and len(values) == len(whole[column].drop_duplicates())
        exec(union, lines)
        assert (lines["found"], lines["kind"]) == numpy_whatis(whole[column].astype(dtype).to_numpy(), MARKERS)
