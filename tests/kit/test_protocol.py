"""Every public function and class of the built modules behaves like plain Python code:
readable signatures, module and qualified names, pickling and copying by reference,
interpreter-worded argument errors, and one module object per process."""
import copy
import importlib
import inspect
import multiprocessing
import pickle
import sys
import types

import pytest

from _cases import BOUND_ROWS, INSTANCE_ROWS, MODULES, SIGNATURE_ROWS, resolve

ids = [f"{m.rsplit('.', 1)[1]}:{q}" for m, q, _ in SIGNATURE_ROWS]


@pytest.mark.parametrize("module_name,qualname,expected", SIGNATURE_ROWS, ids=ids)
def test_signature_names_and_pickling(module_name, qualname, expected):
    obj = resolve(module_name, qualname)
    assert str(inspect.signature(obj)) == expected
    assert obj.__module__ == module_name
    assert obj.__qualname__ == qualname
    assert obj.__name__ == qualname.rsplit(".", 1)[-1]
    # a class method is reached bound to its class: a new bound method on every access
    same = (lambda a: a == obj) if inspect.ismethod(obj) else (lambda a: a is obj)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert same(pickle.loads(pickle.dumps(obj, protocol)))
    assert same(copy.deepcopy(obj))
    assert same(copy.copy(obj))


def _python_twin(qualname, sig):
    ns = {}
    # annotations stay unevaluated: they may name modules (numpy.ndarray) the twin cannot see
    # a default shown as `nan` (np.nan) needs that name to build the twin
    exec(f"from __future__ import annotations\ndef _twin{sig.split(' -> ')[0]}: pass",
         {"nan": float("nan")}, ns)
    twin = ns["_twin"]
    twin.__qualname__ = qualname
    return twin


def _error_text(fn, *args, **kwargs):
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    return str(info.value)


# A class's arity is its __init__'s, which has a row of its own.
CALLABLE_ROWS = [r for r in SIGNATURE_ROWS if not inspect.isclass(resolve(r[0], r[1]))]


@pytest.mark.parametrize("module_name,qualname,expected", CALLABLE_ROWS,
                         ids=[f"{m.rsplit('.', 1)[1]}:{q}" for m, q, _ in CALLABLE_ROWS])
def test_wrong_arity_uses_interpreter_text(module_name, qualname, expected):
    obj = resolve(module_name, qualname)
    # scikit-learn's set_output wraps `transform` of transformer classes in a Python
    # function of its own (self, X, *args, **kwargs); the arity is the wrapped method's
    obj = inspect.unwrap(obj)
    sig = inspect.signature(obj)
    if any(p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD) for p in sig.parameters.values()):
        too_many = None
    else:
        too_many = tuple(range(len(sig.parameters) + 1))
    # a static or plain function: its twin is the function itself; a method via the class too
    twin = _python_twin(qualname, str(sig))
    if inspect.ismethod(obj):
        # bound to its class: the interpreter counts the class among the arguments
        twin = types.MethodType(_python_twin(qualname, str(inspect.signature(obj.__func__))),
                                obj.__self__)
    if too_many is not None:
        assert _error_text(obj, *too_many) == _error_text(twin, *too_many)
    assert _error_text(obj, no_such_parameter_here=1) == _error_text(twin, no_such_parameter_here=1)


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_name_is_in_the_table(module_name):
    mod = importlib.import_module(module_name)
    listed = {q for m, q, _ in SIGNATURE_ROWS if m == module_name}
    for name, value in vars(mod).items():
        if name.startswith("_") or getattr(value, "__module__", None) != module_name:
            continue
        if not callable(value):
            continue
        assert name in listed, f"{name} has no row"
        if inspect.isclass(value):
            for member, raw in vars(value).items():
                fn = getattr(raw, "__func__", raw)
                if member.startswith("__") and member != "__init__":
                    continue
                if getattr(fn, "__module__", None) == module_name and callable(fn):
                    assert f"{name}.{member}" in listed, f"{name}.{member} has no row"


@pytest.mark.parametrize("module_name", MODULES)
def test_reimport_gives_the_same_module(module_name):
    first = importlib.import_module(module_name)
    del sys.modules[module_name]
    try:
        again = importlib.import_module(module_name)
    finally:
        sys.modules[module_name] = first
    assert again is first


@pytest.mark.parametrize("module_name,label,factory", INSTANCE_ROWS, ids=[r[1] for r in INSTANCE_ROWS])
def test_instances_pickle_and_deepcopy(module_name, label, factory):
    obj = factory()
    for clone in (pickle.loads(pickle.dumps(obj)), copy.deepcopy(obj)):
        assert type(clone) is type(obj)
        assert sorted(vars(clone)) == sorted(vars(obj))


@pytest.mark.parametrize("module_name,label,factory,name", BOUND_ROWS, ids=[r[1] for r in BOUND_ROWS])
def test_bound_methods_pickle(module_name, label, factory, name):
    method = getattr(factory(), name)
    again = pickle.loads(pickle.dumps(method))
    assert again.__func__ is method.__func__
    assert type(again.__self__) is type(method.__self__)


def test_spawn_pool_round_trip():
    import spawn_worker
    objects = [resolve(m, q) for m, q, _ in SIGNATURE_ROWS]
    objects += [getattr(f(), n) for _, _, f, n in BOUND_ROWS]
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(2) as pool:
        described = pool.map(spawn_worker.describe, objects)
    pool.join()
    assert described == [spawn_worker.describe(o) for o in objects]
