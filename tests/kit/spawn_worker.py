"""Runs in a spawned worker: receives pickled callables and instances and reports them back."""


def describe(obj):
    return getattr(obj, "__module__", None), getattr(obj, "__qualname__", type(obj).__qualname__)


def call_bound(method, args):
    return method(*args)
