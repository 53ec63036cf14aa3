"""Module initialisation: a failed body leaves nothing cached, a later import succeeds."""
from helpers.fresh import run_fresh

SCRIPT = r"""
import sys
sys.modules["scipy"] = None          # makes the module body's `import scipy` fail
try:
    import kestrom_libs.quarvis.transforms.elemcalc
except ImportError:
    print("first import failed")
assert "kestrom_libs.quarvis.transforms.elemcalc" not in sys.modules
del sys.modules["scipy"]
import kestrom_libs.quarvis.transforms.elemcalc as e
import importlib
del sys.modules["kestrom_libs.quarvis.transforms.elemcalc"]
again = importlib.import_module("kestrom_libs.quarvis.transforms.elemcalc")
print("second import", e.cube(2), again is e)
"""


def test_failed_initialisation_caches_nothing():
    out = run_fresh(SCRIPT)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split("\n")[:2] == ["first import failed", "second import 8 True"]


def test_binding_errors_match_python_functions():
    from kestrom_libs.utils.typeshelf import TypeShelf

    def get_unique_column_name(proposed_name, existing_name_list):
        pass
    get_unique_column_name.__qualname__ = "TypeShelf.get_unique_column_name"
    cases = [((), {}), (("a",), {}), (("a", [], 1), {}), (("a",), {"proposed_name": "b"}),
             (("a", []), {"other": 1})]
    for args, kwargs in cases:
        texts = []
        for fn in (TypeShelf.get_unique_column_name, get_unique_column_name):
            try:
                fn(*args, **kwargs)
            except TypeError as e:
                texts.append(str(e))
        assert len(texts) == 2 and texts[0] == texts[1]


def test_keyword_binding_and_repr():
    from kestrom_libs.utils.typeshelf import TypeShelf
    f = TypeShelf.get_unique_column_name
    assert f(existing_name_list=[], proposed_name="q") == "q"
    assert repr(f).startswith("<function TypeShelf.get_unique_column_name at 0x")
    assert vars(f)["__qualname__"] == "TypeShelf.get_unique_column_name"


def test_static_and_class_method_wrappers_carry_the_function_metadata():
    from kestrom_libs.quarvis.transforms.fitshell import QuarvisTransformer
    from kestrom_libs.utils.typeshelf import TypeShelf
    wrapper = vars(TypeShelf)["get_basic_types"]
    assert isinstance(wrapper, staticmethod)
    assert wrapper.__doc__ is None and wrapper.__name__ == "get_basic_types"
    assert wrapper.__wrapped__ is TypeShelf.get_basic_types
    cm = vars(QuarvisTransformer)["_get_repr"]
    assert isinstance(cm, classmethod) and cm.__doc__ is None
