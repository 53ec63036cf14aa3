"""What importing genweave leaves behind: names in order, identities of the imported
objects, genweave's own TypeShelf, and call-time lookup of module names."""
import inspect

import pytest

from kestrom_libs.quarvis.transforms import elemcalc, fitshell, genweave as g
from kestrom_libs.utils import colprobe, typeshelf

from helpers.fresh import run_fresh

IMPORTED = ["pd", "np", "uuid", "scipy", "SelectKBest", "f_classif", "f_regression", "operator",
            "OneHotEncoder", "StandardScaler", "MinMaxScaler", "PCA", "FastICA", "Nystroem",
            "FeatureAgglomeration", "inspect", "random", "multiprocessing", "copy",
            "QuarvisTransformer", "FC", "KBinsDiscretizer", "Elemcalc", "TypeShelf", "ABC",
            "abstractmethod", "resolve_basic_datatypes"]
# the module's class order; classes not built yet are simply absent
CLASS_ORDER = ["AbstractCandidatesSpaceDescriptor", "SingletonCandidateSpaceDescriptor",
               "CandidatesSpaceDescriptor", "DatasetS", "MakeDFReady", "FS1", "FS2", "FS3",
               "Tproxy", "TypeShelf", "TNoOp", "TA1", "TA2", "TGen", "TB1", "TB2", "TAM",
               "DropTransform", "TransformBase", "PreprocessDF"]


def test_names_are_bound_in_order():
    # private helpers (the appliers' pool workers) stand outside the public order
    names = [n for n in vars(g) if not n.startswith("_")]
    assert names[:len(IMPORTED)] == IMPORTED
    # TypeShelf keeps its first slot when genweave's own class replaces the import
    present = [c for c in CLASS_ORDER if c in vars(g) and c != "TypeShelf"]
    assert names[len(IMPORTED):] == present


def test_imported_objects_are_the_originals():
    import numpy, pandas, scipy, sklearn.feature_selection as fs, sklearn.preprocessing as pp
    assert g.np is numpy and g.pd is pandas and g.scipy is scipy
    assert g.SelectKBest is fs.SelectKBest and g.f_classif is fs.f_classif
    assert g.KBinsDiscretizer is pp.KBinsDiscretizer
    assert g.QuarvisTransformer is fitshell.QuarvisTransformer
    assert g.FC is colprobe and g.Elemcalc is elemcalc


def test_typeshelf_is_genweaves_own_class():
    assert g.TypeShelf is not typeshelf.TypeShelf
    assert g.TypeShelf.__module__ == g.__name__
    statics = [k for k, v in vars(g.TypeShelf).items() if isinstance(v, staticmethod)]
    assert statics == ["NumericDataTypes", "IntDataTypes", "FloatDataTypes", "get_basic_types",
                       "replace_nan_and_inf", "all_feats_numeric", "get_unique_column_name",
                       "get_json_for_name", "build_json_objects"]


@pytest.mark.parametrize("name,bases", [
    ("DatasetS", (object,)), ("MakeDFReady", (object,)), ("TypeShelf", (object,)),
    ("FS1", ("Q",)), ("FS2", ("Q",)), ("FS3", ("Q",)), ("Tproxy", ("Q",)), ("TNoOp", ("Q",)),
    ("DropTransform", ("Q",)), ("PreprocessDF", ("Q",)), ("TA1", ("Q",)), ("TA2", ("Q",)),
    ("SingletonCandidateSpaceDescriptor", ("A",)), ("CandidatesSpaceDescriptor", ("A",))])
def test_class_bases(name, bases):
    known = {"Q": g.QuarvisTransformer, "A": g.AbstractCandidatesSpaceDescriptor}
    expected = tuple(known.get(b, b) for b in bases)
    assert getattr(g, name).__bases__ == expected


def test_importing_does_not_load_featbench():
    code = ("import sys; import kestrom_libs.quarvis.transforms.genweave; "
            "print(any('featbench' in m for m in sys.modules))")
    out = run_fresh(code)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "False"


def test_methods_see_a_rebound_typeshelf(monkeypatch):
    class Other:
        @staticmethod
        def get_basic_types(cat):
            return ["seen-" + cat]
    monkeypatch.setattr(g, "TypeShelf", Other)
    assert g.resolve_basic_datatypes(["numeric"]) == ["seen-numeric"]


def test_static_methods_called_without_instance():
    assert g.TypeShelf.get_json_for_name("a") == {"name": "$a"}
    assert g.DatasetS.GetTargetType([0, 1, 0, 1]) == "classification"


@pytest.mark.parametrize("call", [
    lambda: g.FS3([]).transform([[1]], n_jobs=1),
    lambda: g.Tproxy(g.TNoOp(len, "n", [], None)).fit(1, 2),
    lambda: g.TNoOp(len, "n", [])])
def test_argument_rules(call):
    with pytest.raises(TypeError):
        call()


# scikit-learn wraps `transform` of TransformerMixin subclasses unless the class opts out; the
# wrapper takes X by position only and rebuilds tuples, so each class must keep its own.
@pytest.mark.parametrize("name", ["FS1", "FS2", "FS3", "Tproxy", "TNoOp", "DropTransform",
                                  "PreprocessDF"])
def test_transform_is_the_class_own_function(name):
    cls = getattr(g, name)
    transform = vars(cls)["transform"]
    assert type(transform) is type(g.TypeShelf.get_json_for_name)     # not a wrapper
    defaults = [p.default for p in inspect.signature(transform).parameters.values()
                if p.default is not inspect.Parameter.empty]
    assert transform.__defaults__ == (tuple(defaults) or None)


def test_transform_takes_its_argument_by_keyword_and_returns_it_unchanged():
    import pandas as pd
    frame = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    empty = ()
    assert g.TNoOp(len, "n", [], None).transform(df=empty) is empty
    assert g.TNoOp(len, "n", [], None).transform(empty) is empty
    assert list(g.DropTransform("b").transform(df=frame).columns) == ["a"]
    assert list(g.PreprocessDF().transform(df=frame).columns) == ["a", "b"]
