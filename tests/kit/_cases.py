"""Collects the protocol tables that each module's test folder declares.

A folder tests/<module>/ may hold protocol_cases.py with
    MODULE = "kestrom_libs.<path>"
    SIGNATURES = {"qualname": "(text of inspect.signature)", ...}   every public callable
    INSTANCES = {"label": factory}   optional: zero-argument callables making instances
    BOUND = {"label": (factory, "method name")}   optional: bound methods to pickle
"""
import importlib
import importlib.util
import pathlib

TESTS = pathlib.Path(__file__).resolve().parent.parent


def load_tables():
    tables = []
    for path in sorted(TESTS.glob("*/protocol_cases.py")):
        found = importlib.util.spec_from_file_location(f"_protocol_{path.parent.name}", path)
        mod = importlib.util.module_from_spec(found)
        found.loader.exec_module(mod)
        tables.append(mod)
    return tables


def resolve(module_name, qualname):
    obj = importlib.import_module(module_name)
    for part in qualname.split("."):
        obj = getattr(obj, part)
    return obj


TABLES = load_tables()
SIGNATURE_ROWS = [(t.MODULE, q, s) for t in TABLES for q, s in t.SIGNATURES.items()]
INSTANCE_ROWS = [(t.MODULE, label, f) for t in TABLES for label, f in getattr(t, "INSTANCES", {}).items()]
BOUND_ROWS = [(t.MODULE, label, f, name) for t in TABLES
              for label, (f, name) in getattr(t, "BOUND", {}).items()]
MODULES = [t.MODULE for t in TABLES]
