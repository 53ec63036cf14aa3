"""The one timing rule and the one output format of the benchmarks: a title, then one row per operation with our time,
the reference time (numpy, pandas or scikit-learn on the same data) and the ratio
reference / ours (above 1: ours is faster). Times in seconds."""

import time


def best_time(fn, *args, repeat=3, prepare=None, **kwargs):
    """The best wall time of `repeat` calls of fn(*args, **kwargs), and the last call's result.
    With `prepare`, every call gets a fresh prepare() value as its first argument, made outside
    the timed part (for functions that change their input)."""
    best, value = float("inf"), None
    for _ in range(repeat):
        value = None  # the previous result is freed before the next run (large outputs)
        lead = (prepare(),) if prepare else ()
        start = time.perf_counter()
        value = fn(*lead, *args, **kwargs)
        best = min(best, time.perf_counter() - start)
    return best, value


def best_seconds(fn, *args, **kwargs):
    """best_time without the result."""
    return best_time(fn, *args, **kwargs)[0]


def header(title, reference=True):
    """The title and the column names; reference=False for a table of time_row lines."""
    print(title)
    print(f"{'operation':60s} {'ours (s)':>10s}" + (f" {'reference (s)':>14s} {'ratio':>7s}" if reference else ""))


def row(operation, ours, reference, note=""):
    """One operation; `note` is free text after the ratio (a count, a size)."""
    ratio = reference / ours if ours else float("nan")
    print(f"{operation:60s} {ours:10.4f} {reference:14.4f} {ratio:7.2f}" + (f"  {note}" if note else ""))


def time_row(operation, ours):
    """Our time alone, for a breakdown with no reference of its own (where the time goes)."""
    print(f"{operation:60s} {ours:10.4f}")
