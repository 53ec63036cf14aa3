"""DatasetS: frame held by reference, derived columns through withColumn, target type."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import genweave as g


class Frame:
    """A frame in the withColumn style: every call returns a new frame."""

    def __init__(self, cols, log):
        self.cols, self.log = dict(cols), log

    @property
    def columns(self):
        return list(self.cols)

    def __getitem__(self, label):
        return self.cols[label]

    def withColumn(self, name, values):
        self.log.append((name, values, self))
        return Frame({**self.cols, name: values}, self.log)


def test_holds_the_frame_itself():
    frame = pd.DataFrame({"a": [1]})
    assert g.DatasetS(frame).df is frame


def test_add_new_columns_chains_frames_and_skips_added_ones():
    log = []
    first = Frame({"a": 1, "b": 2}, log)
    ds = g.DatasetS(first)
    assert ds.AddNewColumns(lambda v: v * 10) is None
    assert [(n, v) for n, v, _ in log] == [("loga", 10), ("logb", 20)]
    assert log[0][2] is first and log[1][2] is not first   # second step works on the new frame
    assert ds.df.columns == ["a", "b", "loga", "logb"]


class GrowingFrame:
    """A frame that hands out its own label list and grows (and rewrites) it in withColumn."""

    def __init__(self):
        self.columns, self.seen = ["a", "b", "c"], []

    def __getitem__(self, label):
        return label

    def withColumn(self, name, values):
        self.seen.append(name)
        self.columns[1:2] = ["z"]                                 # rewrites a label not yet visited
        self.columns.extend(f"x{i}" for i in range(1000))         # and moves the list's storage
        return self


def test_add_new_columns_lists_the_labels_once_into_its_own_list():
    frame = GrowingFrame()
    g.DatasetS(frame).AddNewColumns(lambda v: v)
    assert frame.seen == ["loga", "logb", "logc"]


def test_add_new_columns_without_columns_calls_nothing():
    frame = Frame({}, [])
    ds = g.DatasetS(frame)
    ds.AddNewColumns(lambda v: pytest.fail("called"))
    assert ds.df is frame


def test_add_new_columns_failures_leave_last_frame():
    frame = pd.DataFrame({"a": [1.0]})
    ds = g.DatasetS(frame)
    with pytest.raises(AttributeError):
        ds.AddNewColumns(lambda v: pytest.fail("called before withColumn was found"))
    assert ds.df is frame
    with pytest.raises(TypeError):
        g.DatasetS(Frame({3: 1}, [])).AddNewColumns(lambda v: v)

    def fail_on_b(v):
        if v == 2:
            raise KeyError("b")
        return v
    ds = g.DatasetS(Frame({"a": 1, "b": 2}, []))
    with pytest.raises(KeyError):
        ds.AddNewColumns(fail_on_b)
    assert ds.df.columns == ["a", "b", "loga"]


@pytest.mark.parametrize("y,expected", [
    (np.array([0, 1, 1, 0] * 10), "classification"),
    (np.linspace(0.0, 1.0, 100), "regression"),
])
def test_get_target_type(y, expected):
    assert g.DatasetS.GetTargetType(y) == expected
    assert g.DatasetS(None).GetTargetType(y) == expected


def test_get_target_type_looks_fc_up_at_call_time(monkeypatch):
    class FC:
        @staticmethod
        def is_not_categorical(y):
            return np.True_
    monkeypatch.setattr(g, "FC", FC)
    assert g.DatasetS.GetTargetType([0, 1]) == "regression"
