"""Native code under stress from the interpreter: deep recursion in threads with small stacks,
memory exhausted in a thread other than the importing one, and loading into a second
interpreter of the process. They run in processes of their own, so a crash shows as failed
tests rather than a lost test run."""
import importlib
import os
import sys

import pytest

from helpers.fresh import answers_by_key, run_fresh, under_asan

RECURSE_IN_THREAD = r"""
import sys, threading
from kestrom_libs.quarvis.transforms import genweave as g
selector = g.FS3([])
selector.colids_to_remove = selector          # its repr shows itself, without end
plain = []
def python_repr_loop():
    class Loop:
        def __repr__(self):
            return repr(self)
    repr(Loop())
def run(fn):
    try:
        fn()
        outcome.append("returned")
    except RecursionError:
        outcome.append("RecursionError")
for stack in sys.argv[1:]:
    outcome = []
    threading.stack_size(int(stack))
    for fn in (python_repr_loop, lambda: repr(selector)):
        t = threading.Thread(target=run, args=(fn,))
        t.start()
        t.join()
    print(stack, outcome)
"""
STACKS = [256 << 10, 1 << 20, 4 << 20]


@pytest.fixture(scope="module")
def recursion_in_threads():
    """One child for every stack size, each tried in threads of its own."""
    return run_fresh(RECURSE_IN_THREAD, *STACKS, timeout=120)


@pytest.mark.parametrize("stack", STACKS)
def test_recursion_in_small_thread_stacks_is_a_recursionerror(stack, recursion_in_threads):
    assert answers_by_key(recursion_in_threads, STACKS)[str(stack)] == "['RecursionError', 'RecursionError']"


SUBINTERPRETER = r"""
import sys
try:
    import _interpreters as si
    run = lambda i, code: si.exec(i, code)
except ImportError:
    import _xxsubinterpreters as si
    run = si.run_string
main_first = sys.argv[1] == "main-first"
if main_first:
    import kestrom_libs.quarvis.transforms.elemcalc as e
probe = '''
try:
    import kestrom_libs.quarvis.transforms.elemcalc
    print("loaded")
except ImportError as err:
    print("ImportError", "sub-interpreter" in str(err))
'''
i = si.create()
run(i, probe)
si.destroy(i)
import kestrom_libs.quarvis.transforms.elemcalc as e2
print(e2.cube(3), not main_first or e2 is e)
"""


@pytest.mark.parametrize("order", ["main-first", "sub-first"])
def test_second_interpreter_gets_importerror(order):
    pytest.importorskip("_xxsubinterpreters" if sys.version_info < (3, 13) else "_interpreters")
    done = run_fresh(SUBINTERPRETER, order, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split("\n")[:2] == ["ImportError True", "27 True"]


# A thread started after the import, whose native call comes once every allocation fails: the
# child's address space is capped at its size + 64 MiB and filled, by objects and then by the C
# allocator's blocks (in the main thread's heap and in the thread's own), down to 8 bytes. The
# call that throws raises TypeError in C++ (iterating None); the one that does not returns.
EXHAUSTED_THREAD = r"""
import _thread, ctypes, os, resource, sys, threading
from kestrom_libs.quarvis.transforms import genweave as g

first_call_before, call = sys.argv[1:3]
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
BLOCKS = [1 << 20, 1 << 16, 1 << 12, 1 << 8, 64, 32, 16, 8]
ANSWERS = {name: (name + "\n").encode() for name in ("returned", "TypeError", "MemoryError", "other")}

def exhaust_the_allocator():
    for block in BLOCKS:
        while libc.malloc(block):
            pass

def size():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

go, done = _thread.allocate_lock(), _thread.allocate_lock()
go.acquire()
done.acquire()

def worker():
    if first_call_before == "yes":
        g.resolve_basic_datatypes([])
    go.acquire()
    exhaust_the_allocator()
    try:
        g.resolve_basic_datatypes(None if call == "throws" else [])
        answer = "returned"
    except TypeError:
        answer = "TypeError"
    except MemoryError:
        answer = "MemoryError"
    except BaseException:
        answer = "other"
    os.write(1, ANSWERS[answer])   # writes without allocating
    done.release()

threading.Thread(target=worker).start()
cap = size() + 64 * 2 ** 20
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
held = []
for block in (1 << 24, 1 << 20, 1 << 16, 1 << 12, 1 << 8, 64, 16):
    try:
        while True:
            held.append(bytearray(block))
    except MemoryError:
        pass
exhaust_the_allocator()
go.release()
done.acquire()
os._exit(0)
"""


def _libstdcxx():
    """The C++ runtime that the modules load, or None."""
    importlib.import_module("kestrom_libs.quarvis.transforms.genweave")  # links the runtime
    with open("/proc/self/maps") as maps:
        for line in maps:
            if "libstdc++.so" in line:
                return line.split()[-1]
    return None


# (whether the thread's first native call comes before memory is exhausted, the call, the C++
# runtime preloaded at start-up): the answer. The one case left out ends the process: a thread
# whose first native call comes when memory is already exhausted, and throws, without the
# runtime preloaded (docs/behaviour.md).
EXHAUSTED_CASES = {
    ("yes", "throws", False): "TypeError",
    ("no", "returns", False): "returned",
    ("no", "throws", True): "TypeError",
}


@pytest.mark.skipif(under_asan(), reason="AddressSanitizer runs without a memory cap")
@pytest.mark.parametrize("case", EXHAUSTED_CASES, ids=lambda case: "first-call-before:{}-{}-preloaded:{}".format(*case))
def test_memory_exhausted_in_another_thread_ends_in_an_answer(case):
    first_call_before, call, preloaded = case
    env = None
    if preloaded:
        runtime = _libstdcxx()
        if runtime is None:
            pytest.skip("no C++ runtime loaded here to preload")
        env = dict(os.environ, LD_PRELOAD=runtime)
    done = run_fresh(EXHAUSTED_THREAD, first_call_before, call, env=env, timeout=120)
    assert done.returncode == 0, (case, done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    assert done.stdout.split() == [EXHAUSTED_CASES[case]]
