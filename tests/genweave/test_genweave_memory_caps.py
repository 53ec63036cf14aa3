"""Listings under address-space caps: every run ends in success or MemoryError, never a signal
(issue 40, items 2 and 3).

Each cap is the child's own size plus 100 MiB, 200 MiB, ... 1 GiB. Under each, one child runs
`TA2.fit`, `TGen.fit` and `TGen.get_candidates` (arity 3 and 4), `TA1.fit` and `TB1.fit` on a
space just below what the process can still get and on one just above. Below, the whole call
needs 90 % of that room: it lists or meets MemoryError, and the size check never refuses it.
Above, what the call lists after its count (the count that the size check judges) needs 105 %
of it: the size check refuses it with its message, before any of that is listed (a listing
begun would end in a plain MemoryError instead), and the process's resident peak grows by less
than half of what the listing needs. For TA2 and TGen that is the whole call; TA1 and TB1 hold
the descriptor's own scan of ids before the count, a third of what they need, which may take
memory the process already holds.

What a listing needs is the measured figure per candidate in KINDS (CPython 3.11). What the
process can still get is the cap less its size (VmSize), or the memory available now where
that is less. A space whose listing would take longer than the test can afford (TA2 pairs past
80 MiB, TA1/TB1 ids past 12 MiB) is met with a ballast: an untouched mapping that takes the
rest of the cap's room, so the space is still just below or above what is left. The child
prints each run before it starts, so a run that kills it is named.

Fits called as the README calls them (datatypes "numeric", no `col_as_json_objects`) build a
description of every column before they list. Over 1,000,000 columns under a cap of the
child's size + 84 MiB the descriptions (at least 272 bytes each) cannot be held: `TA1.fit` and
`TB1.fit` count their candidates before building them and refuse with the size check's
message, as they do when the descriptions are passed; so do `TA2.fit` and `TGen.fit` over
200,000 columns under 40 MiB. No description is built before the refusal (the fit records
none), and the resident peak grows by what the count holds, well under what the descriptions
would take. A table of no admissible column has nothing to list and is never refused. How
long a refusal takes, against building the descriptions, is measured in
bench/bench_refusals.py, not here: a busy machine may stretch any time.

Two more children list spaces well inside memory (no false refusal): TGen of arity 4 over 60
columns under a 4 GiB cap, and TA2.fit over 3,000 columns (8,997,000 pairs) without a cap.
The children run side by side; the whole takes about 35 s on 8 cores."""
import concurrent.futures
import os
import pathlib
import re
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from helpers.fresh import run_fresh, under_asan  # noqa: E402

pytestmark = pytest.mark.skipif(under_asan(), reason="AddressSanitizer runs without a memory cap")

CAPS_MIB = list(range(100, 1001, 100))
REFUSAL = "candidates cannot be listed in memory; a limit on the candidates"

# What every child script starts with: its imports, the process's size, an object TB1 fits, a
# table of w float64 columns with its names and dtypes, and TGen of arity k over them.
COMMON = r'''
import gc, mmap, resource, sys, time
import numpy as np
from kestrom_libs.quarvis.transforms.genweave import TA1, TA2, TB1, TGen

MIB = 2 ** 20

def kb_field(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024

def size():
    return kb_field("/proc/self/status", "VmSize")

def peak():
    # the most memory the process has held resident: its growth over a call is what the call
    # took at most (an untouched ballast is never resident)
    return kb_field("/proc/self/status", "VmHWM")

class Keep:
    __slots__ = ()
    def fit(self, X, y=None):
        return self
    def transform(self, X):
        return X

def data(w):
    return np.zeros((2, w)), ["c%d" % i for i in range(w)], ["float64"] * w

def tgen(k):
    return TGen(lambda *c: c[0], "f", k, [["float64"]] * k, [[]] * k)
'''

CHILD = COMMON + r'''
cap = None
if sys.argv[1] != "none":
    cap = size() + int(sys.argv[1]) * MIB
    resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

def room():
    got = kb_field("/proc/meminfo", "MemAvailable")
    return got if cap is None else min(got, cap - size())

# kind: (bytes a candidate needs from the call's start, and after the count that the size check
# judges by; the count of a space of w columns; the applier; the call; the largest room to
# list in below and above, MiB, or None for the whole room)
def fit(t, X, names, dtypes):
    return t.fit(X, None, names, dtypes, names)

def listing(t, X, names, dtypes):
    return t.get_candidates(X, names, dtypes)

def pairs(w):
    return w * (w - 1)

def triples(w):
    return w * (w - 1) * (w - 2)

def quadruples(w):
    return w * (w - 1) * (w - 2) * (w - 3)

def ids(w):
    return w

KINDS = {
    "ta2-fit": (148, 148, pairs, lambda: TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], None), fit, (80, None)),
    "tgen3-fit": (84, 84, triples, lambda: tgen(3), fit, (None, None)),
    "tgen4-fit": (99, 99, quadruples, lambda: tgen(4), fit, (None, None)),
    "tgen3-list": (75, 75, triples, lambda: tgen(3), listing, (None, None)),
    "tgen4-list": (91, 91, quadruples, lambda: tgen(4), listing, (None, None)),
    "ta1-fit": (170, 84, ids, lambda: TA1(np.log, "log", ["float64"], None), fit, (12, 12)),
    "tb1-fit": (130, 84, ids, lambda: TB1(Keep, "keep", ["float64"], None), fit, (12, 12)),
}

def width_for(count_of, need, target, above):
    """The fewest columns whose listing needs at least `target` bytes (above), or the most
    whose listing needs at most that (below)."""
    lo, hi = 1, 2
    while count_of(hi) * need < target:
        hi *= 2
    while lo < hi:
        mid = (lo + hi) // 2
        if count_of(mid) * need < target:
            lo = mid + 1
        else:
            hi = mid
    return lo if above else lo - 1

def run(kind, side):
    whole, after_count, count_of, make, call, (largest_below, largest_above) = KINDS[kind]
    # below: the whole call needs 90 % of the room; above: what follows the count needs 105 %
    if side == "above":
        need, ratio, largest = after_count, 1.05, largest_above
    else:
        need, ratio, largest = whole, 0.90, largest_below
    budget = room() - 4 * MIB
    if largest is not None:
        budget = min(budget, largest * MIB)
    w = width_for(count_of, need, ratio * budget, side == "above")
    needed = count_of(w) * need
    X, names, dtypes = data(w)
    t = make()
    # a ballast takes what the space should not have: the room left is what it needs / ratio
    # (a mapping of its own, never touched: malloc could hand back memory the process holds)
    ballast_bytes = int(room() - needed / ratio) // mmap.PAGESIZE * mmap.PAGESIZE
    ballast = mmap.mmap(-1, ballast_bytes, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS) if ballast_bytes > 0 else None
    left = room()
    print("start", kind, side, w, count_of(w), needed, left, flush=True)
    before = peak()
    try:
        call(t, X, names, dtypes)
        outcome, message = "ok", ""
    except MemoryError as e:
        outcome, message = "MemoryError", str(e)
    grown = peak() - before
    if ballast is not None:
        ballast.close()
    del t, X, names, dtypes, ballast
    gc.collect()
    print("done", kind, side, outcome, grown, needed, "%.3f" % (needed / left), repr(message[:120]), flush=True)

for arg in sys.argv[2:]:
    kind, side = arg.split(":")
    run(kind, side)
print("end", flush=True)
'''

# TA2 first, in a process as its imports left it (the failing case), then the bare ids,
# whose room is the smallest: the larger listings leave the process holding memory of its own
# that later allocations may take without growing its size
KINDS = ["ta2-fit", "ta1-fit", "tb1-fit", "tgen3-fit", "tgen4-fit", "tgen3-list", "tgen4-list"]
RUNS = [f"{kind}:{side}" for kind in KINDS for side in ("above", "below")]

ROOMY = COMMON + r'''
what = sys.argv[1]
if what == "tgen4-60-cap-4gib":
    resource.setrlimit(resource.RLIMIT_AS, (4 * 2 ** 30, 4 * 2 ** 30))
    X, names, dtypes = data(60)
    t = tgen(4)
    print("listing", len(t.get_candidates(X, names, dtypes)), flush=True)
    print("fit", len(t.fit(X, None, names, dtypes).candidates_), flush=True)
else:
    X, names, dtypes = data(3000)
    t = TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], None)
    print("fit", len(t.fit(X, None, names, dtypes).colid_pairs_), flush=True)
'''
ROOMY_CASES = {"tgen4-60-cap-4gib": {"listing": 11703240, "fit": 11703240},
               "ta2-3000-no-cap": {"fit": 8997000}}


# Memory taken while a listing runs, after its size check has let it through: a feature
# constraint, at its n-th call, maps a ballast that leaves `left` bytes of the cap's room, so the
# listing runs out part-way (TA2 while it lists its pairs, or while fit lists them again; TA1
# and TB1 in the listing's scan or in the scan that checks it; TGen before a level, whose own
# check then refuses it). A reduction (fitshell's draws through the descriptor's get_candidate)
# is left a small room from the start. Each run ends in success or MemoryError.
SQUEEZED = COMMON + r'''
cap = size() + 300 * MIB
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
held = []

def squeeze(left):
    room = cap - size() - left
    if room > mmap.PAGESIZE:
        held.append(mmap.mmap(-1, room // mmap.PAGESIZE * mmap.PAGESIZE, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS))

def hog(at, left):
    calls = [0]
    def constraint(column):
        calls[0] += 1
        if calls[0] == at:
            squeeze(left)
        return True
    return constraint

class Graph:
    multiprocessing = False
    def __init__(self, limit):
        self.max_feature_generate_one_node = limit

def run(kind, at, left):
    if kind == "ta2-fit":
        # 600 columns: each pair asks constraint 2 once (359,400 calls, the last one just before
        # the listing's last pair); then fit lists the pairs again
        X, names, dtypes = data(600)
        TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], [hog(at, left)]).fit(X, None, names, dtypes)
    elif kind in ("ta1-fit", "tb1-fit"):
        # 200,000 columns, scanned three times: the descriptor, the listing, the listing's check
        X, names, dtypes = data(200000)
        t = (TA1(np.log, "log", ["float64"], [hog(at, left)]) if kind == "ta1-fit"
             else TB1(Keep, "keep", ["float64"], [hog(at, left)]))
        t.fit(X, None, names, dtypes, names)
    elif kind == "tgen3-fit":
        # 120 columns; the third position's scans: the descriptor's (calls 1-120), then the
        # listing's count (121-240) and its last level (241-360)
        X, names, dtypes = data(120)
        TGen(lambda *c: c[0], "f", 3, [["float64"]] * 3, [[], [], [hog(at, left)]]).fit(X, None, names, dtypes)
    elif kind == "reduce":
        # 20,000 of the 39,800 pairs of 200 columns drawn through the descriptor, after the
        # room is squeezed to `left`
        X, names, dtypes = data(200)
        t = TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], None, tgraph=Graph(20000))
        squeeze(left)
        t.fit(X, None, names, dtypes)

kind, at, left = sys.argv[1].split(":")
try:
    run(kind, int(at), int(left))
    outcome, message = "ok", ""
except MemoryError as e:
    outcome, message = "MemoryError", str(e)
print(outcome, repr(message[:200]), flush=True)
'''
# One fresh child a run: memory that an earlier run freed inside the process would let a
# squeezed listing go on without growing the process.
SQUEEZES = {
    "ta2-fit": [f"ta2-fit:{at}:{left}" for at in (100000, 359400) for left in (0, 2 ** 20)],
    "ta1-fit": [f"ta1-fit:{at}:{left}" for at in (250000, 450000) for left in (0, 2 ** 20)],
    "tb1-fit": [f"tb1-fit:{at}:{left}" for at in (250000, 450000) for left in (0, 2 ** 20)],
    "tgen3-fit": [f"tgen3-fit:{at}:0" for at in (200, 300)],
    "reduce": [f"reduce:0:{left}" for left in (0, 256 * 1024, 2 ** 20)],
}


# Descriptions that memory cannot hold (see the module's docstring): one fresh child a run,
# capped once its table is made. It prints the outcome, the growth of its resident peak over
# the fit, whether the fit recorded descriptions, and the message.
UNDESCRIBED = COMMON + r'''
kind, way = sys.argv[1].split(":")
MAKE = {
    "ta1": (1000000, 84, lambda: TA1(np.log, "log", ["numeric"], None)),
    "tb1": (1000000, 84, lambda: TB1(Keep, "keep", ["numeric"], None)),
    "ta1-none-admissible": (1000000, 84, lambda: TA1(np.log, "log", ["int64"], None)),
    "ta2": (200000, 40, lambda: TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], None)),
    "tgen3": (200000, 40, lambda: tgen(3)),
}
w, mib, make = MAKE[kind]
X, names, dtypes = data(w)
t = make()
cap = size() + mib * MIB
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
before = peak()
try:
    if way == "described":
        t.fit(X, None, names, dtypes, names)
    else:
        t.fit(X, None, names, dtypes)
    outcome, message = "ok", ""
except MemoryError as e:
    outcome, message = "MemoryError", str(e)
print(outcome, w, peak() - before, "col_as_json_objects_" in vars(t), repr(message[:200]), flush=True)
'''
# The least a description of a column takes (a dict of one key, its text, its list slot)
DESCRIPTION_BYTES = 272
UNDESCRIBED_RUNS = ([f"{kind}:{way}" for kind in ("ta1", "tb1") for way in ("undescribed", "described")]
                    + ["ta2:undescribed", "tgen3:undescribed", "ta1-none-admissible:undescribed"])


def _child(task):
    kind, arg = task
    if kind == "roomy":
        return task, run_fresh(ROOMY, arg, timeout=600)
    if kind == "squeezed":
        return task, run_fresh(SQUEEZED, arg, timeout=600)
    return task, run_fresh(CHILD, arg, *RUNS, timeout=600)


@pytest.fixture(scope="module")
def children():
    # the longest first: the 9M pairs of TA2, then the caps from the largest down
    tasks = [("roomy", "ta2-3000-no-cap"), ("roomy", "tgen4-60-cap-4gib")]
    tasks += [("cap", str(mib)) for mib in reversed(CAPS_MIB)]
    tasks += [("squeezed", arg) for args in SQUEEZES.values() for arg in args]
    workers = max(2, min(len(tasks), os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return dict(pool.map(_child, tasks))


def _runs(done):
    """{(kind, side): (outcome, resident peak grown, bytes needed, needed/room, message)} of a
    capped child, after
    checking that it ended by itself (a signal shows as a negative return code)."""
    assert done.returncode == 0, (done.returncode, done.stdout[-3000:], done.stderr[-3000:])
    lines = done.stdout.splitlines()
    assert lines[-1] == "end", lines[-5:]
    found = {}
    for line in lines:
        if line.startswith("done "):
            _, kind, side, outcome, grown, needed, ratio, message = line.split(" ", 7)
            found[(kind, side)] = (outcome, int(grown), int(needed), float(ratio), message)
    return found


@pytest.mark.parametrize("mib", CAPS_MIB)
def test_listing_under_a_cap_ends_in_success_or_memory_error(mib, children):
    runs = _runs(children[("cap", str(mib))])
    assert sorted(runs) == sorted(tuple(r.split(":")) for r in RUNS)
    for (kind, side), (outcome, grown, needed, ratio, message) in runs.items():
        where = (mib, kind, side, outcome, grown, needed, ratio, message)
        assert outcome in ("ok", "MemoryError"), where
        if side == "above":
            assert ratio > 1.0, where
            assert outcome == "MemoryError" and REFUSAL in message, where
            # refused before the listing took what it needs
            assert grown < needed / 2, where
        else:
            assert ratio < 1.0, where
            # a space inside the room is never refused by the size check
            assert REFUSAL not in message, where


@pytest.mark.parametrize("case", ROOMY_CASES)
def test_spaces_well_inside_memory_are_listed(case, children):
    done = children[("roomy", case)]
    assert done.returncode == 0, (done.returncode, done.stdout[-3000:], done.stderr[-3000:])
    got = {k: int(v) for k, v in (line.split() for line in done.stdout.splitlines())}
    assert got == ROOMY_CASES[case]


@pytest.mark.parametrize("kind", SQUEEZES)
def test_memory_taken_while_listing_ends_in_memory_error(kind, children):
    outcomes = []
    for arg in SQUEEZES[kind]:
        done = children[("squeezed", arg)]
        assert done.returncode == 0, (arg, done.returncode, done.stdout[-3000:], done.stderr[-3000:])
        outcome, message = done.stdout.split(" ", 1)
        outcomes.append((arg, outcome, message.strip()))
    assert {o for _, o, _ in outcomes} <= {"ok", "MemoryError"}, outcomes
    # the listing itself ran out (TGen's levels are refused by their own check instead)
    ran_out = [o for o in outcomes if o[1] == "MemoryError" and (kind == "tgen3-fit") == (REFUSAL in o[2])]
    assert ran_out, outcomes


@pytest.fixture(scope="module")
def undescribed(children):
    # after the other children, and one a core pair: what is timed is a scan of 1,000,000
    # columns, which the listings running beside it would slow down
    workers = max(1, min(len(UNDESCRIBED_RUNS), (os.cpu_count() or 2) // 2))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return dict(zip(UNDESCRIBED_RUNS, pool.map(lambda run: run_fresh(UNDESCRIBED, run, timeout=600),
                                                   UNDESCRIBED_RUNS)))


@pytest.mark.parametrize("run", UNDESCRIBED_RUNS)
def test_descriptions_memory_cannot_hold_meet_the_size_check(run, undescribed):
    done = undescribed[run]
    assert done.returncode == 0, (run, done.returncode, done.stdout[-3000:], done.stderr[-3000:])
    outcome, width, grown, described, message = done.stdout.strip().split(" ", 4)
    where = (run, outcome, width, grown, described, message)
    if run.startswith("ta1-none-admissible"):
        # nothing to list: the descriptions are built, or run out of memory, as before
        assert outcome in ("ok", "MemoryError") and REFUSAL not in message, where
        return
    assert outcome == "MemoryError" and REFUSAL in message, where
    if run.split(":")[0] in ("ta1", "tb1"):
        assert message[1:].startswith("1000000 candidates"), where
    if run.endswith(":undescribed"):
        # refused before a description was built: the fit recorded none, and the process grew
        # by what the count holds, less than the descriptions would take
        assert described == "False", where
        assert int(grown) < DESCRIPTION_BYTES * int(width), where


# pybind11's own constructors of these objects report a failed allocation through
# pybind11_fail (an abort where assertions are compiled in, a RuntimeError where not); the
# sources that list candidates and build results make them through the kit (kit/ops.h), which
# raises the MemoryError. A small int literal (0 to 3) is the interpreter's cached object.
LISTING_SOURCES = ["genweave/appliers.cpp", "genweave/appliers.h", "genweave/binary.cpp", "genweave/nary.cpp",
                   "genweave/unary.cpp", "genweave/objappliers.cpp", "genweave/descriptors.cpp",
                   "genweave/memory_room.cpp", "fitshell/module.cpp"]
PYBIND11_ALLOCATING = re.compile(
    r"py::make_tuple\("                                    # a tuple of the items
    r"|py::(?:list|dict|set|str)\s+\w+\s*[;,]"               # a variable made empty
    # a variable made with arguments (not a function whose parameters read `type name`)
    r"|py::(?:tuple|int_|list|str)\s+\w+\((?![^)]*\b(?:std|py|kit|ks)::\w+[&*]?\s+\w+)"
    r"|py::(?:list|dict|set)\(\)|py::str\(\"|py::int_\((?![0-3]\))")


def test_listing_sources_make_their_objects_through_the_kit():
    src = pathlib.Path(__file__).resolve().parents[2] / "src"
    if not src.is_dir():
        pytest.skip("no source tree")
    offenders = []
    for name in LISTING_SOURCES:
        text = (src / name).read_text()
        for m in PYBIND11_ALLOCATING.finditer(text):
            offenders.append(f"{name}:{text.count(chr(10), 0, m.start()) + 1}: {m.group(0)}")
    assert offenders == []
