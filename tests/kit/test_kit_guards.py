"""Native code under stress from the interpreter: deep recursion in threads with small stacks,
and loading into a second interpreter of the process. They run in processes of their own, so a
crash shows as failed tests rather than a lost test run."""
import sys

import pytest

from helpers.fresh import answers_by_key, run_fresh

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
