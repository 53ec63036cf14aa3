"""arraykit's own DatasetS: a class of this module that reaches colprobe through arraykit."""
import numpy as np
import pandas as pd
import pytest

from kestrom_libs.quarvis.transforms import genweave
from kestrom_libs.utils import arraykit as ak


def test_own_class_defined_last():
    assert ak.DatasetS is not genweave.DatasetS
    assert ak.DatasetS.__module__ == "kestrom_libs.utils.arraykit"
    assert list(vars(ak))[-1] == "DatasetS"
    assert list(vars(ak)).index("numpy_is_column_datetime") == list(vars(ak)).index("FCplus") + 1
    frame = pd.DataFrame({"a": [1.0]})
    assert ak.DatasetS(frame).df is frame


def test_target_type_reads_arraykit_fc(monkeypatch):
    assert ak.DatasetS.GetTargetType(np.array([0, 1] * 50)) == "classification"
    assert ak.DatasetS.GetTargetType(np.linspace(0, 1, 100)) == "regression"
    monkeypatch.setattr(ak, "FC", type("Stub", (), {"is_not_categorical": staticmethod(lambda y: True)}))
    assert ak.DatasetS.GetTargetType(np.array([0, 1])) == "regression"


def test_add_new_columns_needs_with_column():
    with pytest.raises(AttributeError):
        ak.DatasetS(pd.DataFrame({"a": [1.0]})).AddNewColumns(np.log)
