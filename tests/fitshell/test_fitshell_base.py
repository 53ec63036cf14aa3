"""QuarvisTransformer: parameters read from the instance, representation text, refusal of
set_params, cloning, and random candidate reduction through the `random` module."""
import copy
import pathlib
import pickle
import random
import sys

import numpy as np
import pytest
from sklearn.base import TransformerMixin
from sklearn.preprocessing import StandardScaler

from kestrom_libs.quarvis.transforms import fitshell
from kestrom_libs.quarvis.transforms.fitshell import QuarvisTransformer

TESTS = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(TESTS))
from standins.descriptors import HugeSpace, PairSpace  # noqa: E402
from helpers.fresh import answers_by_key, run_fresh, under_asan  # noqa: E402

PATH = "kestrom_libs.quarvis.transforms.fitshell.QuarvisTransformer"


class Inner(QuarvisTransformer):
    def __init__(self, k=1):
        self.k = k


class Demo(QuarvisTransformer):
    def __init__(self, fun, name, inner, flag):
        super().__init__()
        self.fun = fun
        self.name = name
        self.inner = inner
        self.flag = flag


class Pair(QuarvisTransformer):
    def __init__(self, a, b=2):
        self.a = a
        self.b = b


@pytest.fixture
def in_pkg(monkeypatch):
    for cls in (Inner, Demo):
        monkeypatch.setattr(cls, "__module__", "pkg")


# ---------------------------------------------------------------- class shape

def test_class_shape():
    assert QuarvisTransformer.__bases__ == (TransformerMixin,)
    assert QuarvisTransformer.__doc__ is None
    # scikit-learn's own hooks (wrapping keys, tags) are not part of the described class
    own = [k for k in vars(QuarvisTransformer) if "sklearn" not in k]
    assert own == ["__module__", "__init__", "get_params", "set_params", "__repr__", "_get_repr",
                   "reduce_count_of_candidates",
                   "reduce_count_of_candidates_from_search_space_descriptor",
                   "get_obj_clone_or_new_class_obj", "__doc__"]
    assert [k for k in vars(fitshell) if not k.startswith("__")] == [
        "inspect", "TransformerMixin", "random", "copy", "numpy", "QuarvisTransformer"]
    assert fitshell.__doc__ is None
    doc = QuarvisTransformer.reduce_count_of_candidates_from_search_space_descriptor.__doc__
    assert [line for line in doc.splitlines() if line.strip()] == [
        "        :param tree_desc:",
        "        :param max_feature_generate_one_node:",
        "        :return: returns list of candidates or None of this list should be generated "
        "explicitly by iterating through all combinations"]


def test_init_is_cooperative_and_fit_transform_is_inherited():
    calls = []

    class Base:
        def __init__(self):
            calls.append("base")

    class Both(QuarvisTransformer, Base):
        def fit(self, X, y=None):
            self.mean_ = np.mean(X)
            return self

        def transform(self, X):
            return X - self.mean_

    obj = Both()
    assert calls == ["base"]
    assert vars(obj) == {}
    np.testing.assert_allclose(obj.fit_transform(np.array([1.0, 3.0])), [-1.0, 1.0])


# ---------------------------------------------------------------- get_params / set_params

def test_plain_instance():
    q = QuarvisTransformer()
    assert q.get_params() == {}
    assert repr(q) == str(q) == PATH + "()"


def test_get_params_reads_the_instance_dictionary_in_declaration_order():
    scaler = StandardScaler()
    obj = Pair(scaler)
    obj.b = [1]
    params = obj.get_params()
    assert list(params) == ["a", "b"]
    assert params["a"] is scaler and params["b"] is obj.b
    assert obj.get_params(False) == obj.get_params(deep=False) == params
    params["a"] = None
    assert obj.a is scaler  # a new dict each time


@pytest.mark.parametrize("how", ["missing", "class attribute", "property"])
def test_parameter_missing_from_instance_dictionary_raises_keyerror(how):
    class Partial(QuarvisTransformer):
        if how == "class attribute":
            b = 5
        elif how == "property":
            b = property(lambda self: 5)

        def __init__(self, a, b):
            self.a = a

    obj = Partial(1, 2)
    for action in (obj.get_params, lambda: repr(obj)):
        with pytest.raises(KeyError) as info:
            action()
        assert info.value.args == ("b",)


def test_set_params_is_refused():
    obj = Pair(1)
    with pytest.raises(NotImplementedError, match="^set_params not implemented yet$"):
        obj.set_params(a=2)
    with pytest.raises(NotImplementedError):
        obj.set_params()
    with pytest.raises(TypeError):
        obj.set_params(2)
    assert obj.a == 1


# ---------------------------------------------------------------- representation

def test_repr_of_the_documented_example(in_pkg):
    obj = Demo(np.log, "log", Inner(), None)
    assert repr(obj) == "pkg.Demo(fun = numpy.log, name = 'log', inner=pkg.Inner(k = 1), flag = None)"


@pytest.mark.parametrize("value,piece", [
    (np.add, "p = numpy.add"),
    ("log", "p = 'log'"),
    (np.str_("log"), "p = log"),              # subclasses of str are not quoted
    (["numeric"], "p = ['numeric']"),
    (None, "p = None"),
    (5.0, "p = 5.0"),
    (StandardScaler, "p = <class 'sklearn.preprocessing._data.StandardScaler'>"),
    (Inner, "p = <class '" + __name__ + ".Inner'>"),
    (StandardScaler(with_mean=False),
     "p=sklearn.preprocessing._data.StandardScaler(copy = True, with_mean = False, with_std = True)"),
])
def test_repr_pieces(value, piece):
    obj = Pair(value)
    assert repr(obj) == f"{__name__}.Pair(a{piece[1:]}, b = 2)"


def test_numpy_function_that_is_not_a_ufunc_is_shown_plainly():
    assert repr(Pair(np.sum)).startswith(__name__ + ".Pair(a = <function sum at ")


def test_repr_ignores_overrides_in_subclasses_and_nested_values():
    class Loud(Inner):
        @classmethod
        def _get_repr(cls, instance):
            return "overridden"

        def __repr__(self):
            return "overridden too"

    path = str(Loud).split("'")[1]
    assert repr(Loud()) == "overridden too"
    assert QuarvisTransformer.__repr__(Loud()) == path + "(k = 1)"
    assert repr(Pair(Loud())) == f"{__name__}.Pair(a={path}(k = 1), b = 2)"


def test_repr_treats_failing_get_params_lookup_as_absent_but_lets_interrupts_through():
    class Grumpy:
        def __init__(self, error):
            self.error = error

        def __getattr__(self, name):
            raise self.error

        def __str__(self):
            return "grumpy"

    assert repr(Pair(Grumpy(RuntimeError("no")))) == f"{__name__}.Pair(a = grumpy, b = 2)"
    with pytest.raises(KeyboardInterrupt):
        repr(Pair(Grumpy(KeyboardInterrupt())))


def test_repr_errors_propagate():
    class BadStr:
        def __str__(self):
            raise ValueError("cannot show")

    with pytest.raises(ValueError, match="cannot show"):
        repr(Pair(BadStr()))

    class NoItems(QuarvisTransformer):
        def get_params(self, deep=True):
            return [("a", 1)]

    with pytest.raises(AttributeError):
        repr(NoItems())


def test_repr_reaches_the_class_through_the_module_name(monkeypatch):
    class Other:
        @classmethod
        def _get_repr(cls, instance):
            return "via module name"

    monkeypatch.setattr(fitshell, "QuarvisTransformer", Other)
    assert repr(Pair(1)) == "via module name"


# ---------------------------------------------------------------- candidate reduction

def test_list_reduction_keeps_input_order_and_matches_random_sample():
    candidates = [f"c{i}" for i in range(10)]
    random.seed(7)
    got = QuarvisTransformer().reduce_count_of_candidates(candidates, 3)
    random.seed(7)
    expected = [candidates[i] for i in sorted(random.sample(range(10), 3))]
    assert got == expected and len(set(got)) == 3
    assert candidates == [f"c{i}" for i in range(10)]


def test_descriptor_reduction_matches_random_sample_without_listing():
    space = HugeSpace(10**12)
    random.seed(11)
    got = QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(space, 5)
    random.seed(11)
    picks = sorted(random.sample(range(10**12), 5))
    assert got == [(i // 10**6, i % 10**6) for i in picks]
    assert space.size_calls == 2
    assert space.candidate_calls == picks


def test_descriptor_reduction_over_ordered_pairs():
    space = PairSpace([0, 1], [0, 1, 2])
    assert [space.get_candidate(i) for i in range(space.get_size())] == [(0, 2), (1, 2), (1, 0), (0, 1)]
    random.seed(3)
    got = QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(space, 2)
    random.seed(3)
    assert got == [space.get_candidate(i) for i in sorted(random.sample(range(4), 2))]


@pytest.mark.parametrize("limit", [None, 5.0, True, np.int64(5), "5"])
def test_limits_that_are_not_int_never_reduce(limit):
    candidates = list(range(10))
    q = QuarvisTransformer()
    assert q.reduce_count_of_candidates(candidates, limit) is candidates
    space = HugeSpace(10)
    assert q.reduce_count_of_candidates_from_search_space_descriptor(space, limit) is None
    assert space.size_calls == 0


@pytest.mark.parametrize("n,limit", [(3, 3), (2, 3), (0, 0), (0, 5)])
def test_no_reduction_when_the_space_fits(n, limit):
    candidates = list(range(n))
    q = QuarvisTransformer()
    assert q.reduce_count_of_candidates(candidates, limit) is candidates
    space = HugeSpace(n)
    assert q.reduce_count_of_candidates_from_search_space_descriptor(space, limit) is None
    assert space.size_calls == 1 and space.candidate_calls == []


def test_limit_zero_gives_an_empty_new_list():
    q = QuarvisTransformer()
    assert q.reduce_count_of_candidates([1, 2], 0) == []
    assert q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(4), 0) == []


def test_negative_limit_raises_valueerror():
    q = QuarvisTransformer()
    with pytest.raises(ValueError):
        q.reduce_count_of_candidates([1, 2, 3], -1)
    with pytest.raises(ValueError):
        q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(3), -1)


def test_reduction_of_other_sequences_gives_a_list():
    random.seed(0)
    got = QuarvisTransformer().reduce_count_of_candidates("abcdef", 2)
    assert isinstance(got, list) and len(got) == 2 and got == sorted(got)


def test_reductions_draw_through_the_random_module_at_call_time(monkeypatch):
    drawn = []

    class FakeRandom:
        @staticmethod
        def sample(population, k):
            drawn.append((population, k))
            return list(population)[-k:][::-1]

    monkeypatch.setattr(fitshell, "random", FakeRandom)
    q = QuarvisTransformer()
    assert q.reduce_count_of_candidates(list("abcde"), 2) == ["d", "e"]
    assert q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(5, width=10), 2) == [(0, 3), (0, 4)]
    assert drawn == [(range(5), 2), (range(5), 2)]


def test_errors_of_the_descriptor_propagate():
    class Broken:
        def get_size(self):
            return 10

        def get_candidate(self, index):
            raise LookupError(index)

    with pytest.raises(LookupError):
        QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(Broken(), 2)


# ---------------------------------------------------------------- clone or new

def test_clone_or_new():
    q = QuarvisTransformer()
    fresh = q.get_obj_clone_or_new_class_obj(Inner)
    assert type(fresh) is Inner and fresh.k == 1
    proto = Pair([1, 2])
    twin = q.get_obj_clone_or_new_class_obj(proto)
    assert type(twin) is Pair and twin is not proto
    twin.a.append(3)
    assert proto.a == [1, 2]


def test_clone_or_new_propagates_constructor_errors():
    with pytest.raises(TypeError):
        QuarvisTransformer().get_obj_clone_or_new_class_obj(Pair)  # Pair needs `a`


def test_subclass_instances_pickle_and_copy():
    obj = Pair(StandardScaler(), b="x")
    for again in (pickle.loads(pickle.dumps(obj)), copy.deepcopy(obj)):
        assert type(again) is Pair
        assert repr(again) == repr(obj)


def test_inspect_copy_and_numpy_are_looked_up_at_call_time(monkeypatch):
    import inspect as real_inspect
    seen = []

    class FakeInspect:
        @staticmethod
        def signature(fn):
            seen.append("signature")
            return real_inspect.signature(lambda b: None)

        @staticmethod
        def isclass(obj):
            seen.append("isclass")
            return False

    class FakeCopy:
        @staticmethod
        def deepcopy(obj):
            seen.append("deepcopy")
            return "copied"

    class Marker:
        def __str__(self):
            return "<ufunc 'fake'>"

    class FakeNumpy:
        ufunc = Marker

    monkeypatch.setattr(fitshell, "inspect", FakeInspect)
    monkeypatch.setattr(fitshell, "copy", FakeCopy)
    monkeypatch.setattr(fitshell, "numpy", FakeNumpy)
    marker = Marker()
    obj = Pair(1, b=marker)
    assert obj.get_params() == {"b": marker}
    assert repr(obj) == f"{__name__}.Pair(b = numpy.fake)"
    assert QuarvisTransformer().get_obj_clone_or_new_class_obj(Inner) == "copied"
    assert seen.count("deepcopy") == 1 and "isclass" in seen


# ---------------------------------------------------------------- robustness

def test_subclasses_may_reuse_the_base_constructor():
    # super() in the base constructor names the base class itself, whichever subclass
    # holds the same function as its own __init__
    class Reuse(QuarvisTransformer):
        __init__ = QuarvisTransformer.__init__

    class Deeper(Reuse):
        __init__ = QuarvisTransformer.__init__

    for cls in (Reuse, Deeper):
        obj = cls()
        assert vars(obj) == {} and obj.get_params() == {}
        assert repr(obj) == str(cls).split("'")[1] + "()"


class _Shown(str):
    def __str__(self):
        return "shown"


def test_plain_values_are_shown_through_str():
    assert repr(Pair(_Shown("raw"))) == f"{__name__}.Pair(a = shown, b = 2)"


@pytest.mark.parametrize("items,error,message", [
    ([("a", 1, 2)], ValueError, "too many values to unpack (expected 2)"),
    ([("a",)], ValueError, "not enough values to unpack (expected 2, got 1)"),
    ([5], TypeError, "cannot unpack non-iterable int object"),
])
def test_repr_unpacks_each_parameter_item_into_two(items, error, message):
    class Mapping:
        def items(self):
            return items

    class Odd(QuarvisTransformer):
        def get_params(self, deep=True):
            return Mapping()

    with pytest.raises(error) as info:
        repr(Odd())
    assert str(info.value) == message


def test_recursion_through_the_methods_ends_in_recursionerror_in_a_fresh_process():
    # the first native error of a process raised at the recursion limit once brought the
    # interpreter down; it must come back as RecursionError
    code = ("from kestrom_libs.quarvis.transforms.fitshell import QuarvisTransformer as Q\n"
            "class P(Q):\n"
            "    get_params = Q.__repr__\n"
            "try:\n"
            "    repr(P())\n"
            "except RecursionError:\n"
            "    print('recursion')\n")
    done = run_fresh(code, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "recursion"


def test_descriptor_reduction_past_the_sample_range():
    # random.sample(range(n), k) refuses n >= 2**63; the draws still come from `random`
    q = QuarvisTransformer()
    space = HugeSpace(2**70, width=2**40)
    random.seed(5)
    got = q.reduce_count_of_candidates_from_search_space_descriptor(space, 4)
    indexes = space.candidate_calls
    assert len(got) == 4 and len(set(indexes)) == 4 and indexes == sorted(indexes)
    assert all(0 <= i < 2**70 for i in indexes) and max(indexes) >= 2**63
    random.seed(5)
    assert q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(2**70, width=2**40), 4) == got
    assert q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(2**70), 0) == []
    with pytest.raises(ValueError):
        q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(2**70), -1)
    # up to 2**63 - 1 the draw is exactly random.sample's
    random.seed(9)
    got = q.reduce_count_of_candidates_from_search_space_descriptor(HugeSpace(2**63 - 1, width=1), 3)
    random.seed(9)
    assert [i for i, _ in got] == sorted(random.sample(range(2**63 - 1), 3))


HUGE_LIMITS = [sys.maxsize + 1, 2**70]


@pytest.fixture(scope="module")
def huge_limits_refused():
    """One child, under a memory cap, tries every limit: a reduction that tried to draw that
    many would fill memory."""
    code = ("import sys\n"
            "from standins.descriptors import HugeSpace\n"
            "from kestrom_libs.quarvis.transforms.fitshell import QuarvisTransformer\n"
            "for limit in sys.argv[1:]:\n"
            "    try:\n"
            "        QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(\n"
            "            HugeSpace(2**200), int(limit))\n"
            "    except OverflowError:\n"
            "        print(limit, 'overflow')\n")
    return run_fresh(code, *HUGE_LIMITS, path=[TESTS], timeout=120, memory_cap=3 * 2**30)


@pytest.mark.parametrize("limit", HUGE_LIMITS)
def test_descriptor_reduction_refuses_a_limit_no_list_can_hold(limit, huge_limits_refused):
    assert answers_by_key(huge_limits_refused, HUGE_LIMITS)[str(limit)] == "overflow"


# Limits a list of indices could hold in principle but memory cannot: the draw past the
# sample range must fail before it grows (AddressSanitizer's allocator refuses the first two
# by aborting, not by returning nothing, so under it only the last is tried).
UNMET_LIMITS = [2**40, 2**50, sys.maxsize]


@pytest.fixture(scope="module")
def unmet_limits_refused():
    """One child, under a memory cap, tries every limit on a space past 2**63 and reports
    the error and the peak of what it allocated meanwhile (in MiB)."""
    code = ("import sys, tracemalloc\n"
            "from standins.descriptors import HugeSpace\n"
            "from kestrom_libs.quarvis.transforms.fitshell import QuarvisTransformer\n"
            "tracemalloc.start()\n"
            "for limit in sys.argv[1:]:\n"
            "    tracemalloc.reset_peak()\n"
            "    try:\n"
            "        QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(\n"
            "            HugeSpace(2**200), int(limit))\n"
            "    except MemoryError:\n"
            "        print(limit, 'memory', tracemalloc.get_traced_memory()[1] // 2**20)\n")
    limits = UNMET_LIMITS[-1:] if under_asan() else UNMET_LIMITS
    return limits, run_fresh(code, *limits, path=[TESTS], timeout=120, memory_cap=3 * 2**30)


@pytest.mark.parametrize("limit", UNMET_LIMITS)
def test_descriptor_reduction_fails_at_once_when_memory_cannot_hold_the_draw(limit, unmet_limits_refused):
    limits, done = unmet_limits_refused
    if limit not in limits:
        pytest.skip("AddressSanitizer aborts on an allocation this large")
    error, grown_mib = answers_by_key(done, limits)[str(limit)].split()
    assert error == "memory" and int(grown_mib) < 64
