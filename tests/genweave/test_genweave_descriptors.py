"""Candidate search-space descriptors: exact counts past 64 bits, the index order of the
candidates, the two tree layouts, KeyError outside the space, and the caller's dimension
lists left as they were."""
import itertools
import random

import pytest

from kestrom_libs.quarvis.transforms import genweave as g

from helpers.fresh import run_fresh, under_asan


def space(*dims):
    d = g.CandidatesSpaceDescriptor()
    for dim in dims:
        d.add_dimension_spec(dim)
    return d


def brute_force(dims):
    return [t for t in itertools.product(*[sorted(d) for d in dims]) if len(set(t)) == len(t)]


def all_candidates(d):
    return [d.get_candidate(i) for i in range(d.get_size())]


@pytest.mark.parametrize("dims,expected", [
    (([0, 1, 2], [1, 2]), [(0, 1), (0, 2), (2, 1), (1, 2)]),
    (([0, 1, 2], [1, 2], [0, 3]), [(0, 1, 3), (0, 2, 3), (2, 1, 3), (1, 2, 3), (2, 1, 0), (1, 2, 0)]),
    (([3, 1, 2],), [1, 2, 3]),
    (([0, 1], [2, 3]), [(0, 2), (0, 3), (1, 2), (1, 3)]),
    (([0, 1], [0, 1, 2]), [(0, 2), (1, 2), (1, 0), (0, 1)]),
    (([0, 1, 2],) * 3, [(2, 1, 0), (2, 0, 1), (1, 0, 2), (1, 2, 0), (0, 2, 1), (0, 1, 2)]),
])
def test_index_order_of_worked_examples(dims, expected):
    d = space(*[list(x) for x in dims])
    assert d.get_size() == len(expected)
    assert all_candidates(d) == expected
    # the public trees give the same candidates, step by step
    tree = d.get_tree_desc()
    cumul = d.compute_cumul_left_tree_size(tree)
    assert [d._get_candidate(cumul, tree, i) for i in range(len(expected))] == expected
    assert d._get_size() == len(expected)


def test_tree_layouts_of_three_dimensions():
    d = space([0, 1, 2], [1, 2], [0, 3])
    tree = d.get_tree_desc()
    assert list(tree.items()) == [
        ((0,), (3, 3, [[0, 1, 2]], (3,))),
        ((0, 1), (2, 4, [[0, 1, 2], [1, 2]], (2, 2))),
        ((0, 1, 0), (1, 4, [[0, 1, 2], [1, 2], [3]], (2, 2, 1))),
        ((0, 1, 2), (1, 2, [[0, 1, 2], [1, 2], [0]], (1, 2, 1))),
    ]
    cumul = d.compute_cumul_left_tree_size(tree)
    assert list(cumul.items()) == [((0, 1, 0), (0, 4)), ((0, 1, 2), (4, 2)), ((0, 1), (0, 6)),
                                   ((0,), (0, 6)), ((), (0, 6))]
    assert d._get_node_id(cumul, (), 5) == (0, 1, 2)
    assert d._get_node_id(cumul, (), 6) is None
    assert list(space([0, 1, 2], [0, 1, 2], [0, 1, 2]).get_tree_desc()) == [(0,), (0, 1), (0, 1, 3)]


def test_building_a_subtree_from_a_given_parent():
    d = space([0, 1, 2], [1, 2], [0, 3])
    tree = {(0, 1): (2, 4, [[0, 1, 2], [1, 2]], (2, 2))}
    out = d._build_tree_desc(2, [[0, 1, 2], [1, 2]], tree, (0, 1))
    assert out is tree
    assert list(tree)[1:] == [(0, 1, 0), (0, 1, 2)]
    assert d._build_tree_desc(3, [], tree, (0, 1)) is tree  # no such dimension: unchanged
    cumul = {}
    assert d._compute_cumul_left_tree_size(tree, (0, 1), cumul, 10) is cumul
    assert cumul == {(0, 1, 0): (10, 4), (0, 1, 2): (14, 2), (0, 1): (10, 6)}


def test_counts_past_64_bits_are_exact():
    r = list(range(10000))
    d = space(r, r, r, r, r)
    assert d.get_size() == 99900034995000240000 == 10000 * 9999 * 9998 * 9997 * 9996
    assert d.get_candidate(12345678901234567890) == (1235, 3088, 4691, 9382, 7890)
    last = d.get_candidate(d.get_size() - 1)
    assert len(set(last)) == 5
    with pytest.raises(KeyError):
        d.get_candidate(d.get_size())


@pytest.mark.parametrize("dims", [(), ([],), ([], [0]), ([0, 1], []), ([0], [0]), ([0, 1], [1], [0])])
def test_empty_spaces(dims):
    d = space(*dims)
    assert d.get_size() == 0
    for index in (0, 1, -1):
        with pytest.raises(KeyError):
            d.get_candidate(index)


@pytest.mark.parametrize("index", [-1, 4, 2**64, -(2**70)])
def test_index_outside_the_space_raises_keyerror(index):
    with pytest.raises(KeyError):
        space([0, 1, 2], [1, 2]).get_candidate(index)


def test_every_candidate_once_for_random_dimensions():
    rng = random.Random(5)
    for _ in range(200):
        dims = [rng.sample(range(7), rng.randint(0, 5)) for _ in range(rng.randint(1, 4))]
        d = space(*dims)
        got = all_candidates(d)
        if len(dims) == 1:
            got = [(x,) for x in got]
        expected = brute_force(dims)
        assert d.get_size() == len(expected)
        assert sorted(got) == expected


def test_ids_other_than_ints_are_the_lists_own_objects():
    a, b = ("x",), ("y",)
    d = space(["q", "p"], ["p", "r"])
    assert all_candidates(d) == [("p", "r"), ("q", "r"), ("q", "p")]
    t = space([a, b])
    assert t.get_candidate(0) is a and t.get_candidate(1) is b
    big = 2**70
    assert space([big, 1]).get_candidate(1) == big


def test_dimension_lists_are_held_and_never_changed():
    first, second = [2, 0, 1], [1, 0]
    d = space(first, second)
    assert d.matching_colids_by_arg == {0: first, 1: second}
    assert d.matching_colids_by_arg[0] is first
    all_candidates(d)
    tree = d.get_tree_desc()
    tree[(0,)][2][0].append(99)  # the trees are new objects
    assert first == [2, 0, 1] and second == [1, 0]
    # a dimension added later counts from then on
    d.add_dimension_spec([5])
    assert d.get_size() == 4


def test_numpy_integer_index():
    np = pytest.importorskip("numpy")
    assert space([0, 1, 2], [1, 2]).get_candidate(np.int64(2)) == (2, 1)
    with pytest.raises(TypeError):
        space([0, 1]).get_candidate(1.0)


def test_singleton_and_abstract_descriptors():
    t = (0, 1, 2)
    s = g.SingletonCandidateSpaceDescriptor(t)
    assert s.get_size() == 1 and s.candidate is t
    assert s.get_candidate(0) is t and s.get_candidate(0.0) is t and s.get_candidate(False) is t
    for index in (1, -1):
        with pytest.raises(IndexError):
            s.get_candidate(index)
    with pytest.raises(TypeError):
        g.AbstractCandidatesSpaceDescriptor()

    class Half(g.AbstractCandidatesSpaceDescriptor):
        def get_size(self):
            return 0

    with pytest.raises(TypeError):
        Half()

    class Whole(Half):
        def get_candidate(self, index):
            return index

    assert Whole().get_candidate(3) == 3


def test_reduction_draws_from_a_space_past_64_bits():
    r = list(range(10000))
    d = space(r, r, r, r, r)
    random.seed(1)
    got = g.QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(d, 3)
    assert len(got) == 3 and len(set(got)) == 3
    assert all(len(set(c)) == 5 and all(0 <= x < 10000 for x in c) for c in got)
    random.seed(1)
    assert g.QuarvisTransformer().reduce_count_of_candidates_from_search_space_descriptor(d, 3) == got


def test_size_and_candidates_of_a_deep_overlapping_space_in_little_memory():
    # eleven dimensions of 20 ids drawn from 40: the counting tree has millions of nodes; the
    # answers come from walking it one path at a time (run apart, under a memory cap)
    code = (
        "import random, resource\n"
        "from kestrom_libs.quarvis.transforms import genweave as g\n"
        "rng = random.Random(1)\n"
        "d = g.CandidatesSpaceDescriptor()\n"
        "for _ in range(11):\n"
        "    d.add_dimension_spec(sorted(rng.sample(range(40), 20)))\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "n = d.get_size()\n"
        "last = d.get_candidate(n - 1)\n"
        "grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
        "assert len(set(last)) == 11, last\n"
        "print(n, grown)\n")
    done = run_fresh(code, timeout=600, memory_cap=4 * 2**30)
    assert done.returncode == 0, done.stderr[-2000:]
    size, grown_kb = done.stdout.split()
    assert size == "47721638931544"
    # AddressSanitizer keeps up to 256 MB of freed memory in quarantine
    assert int(grown_kb) < (400 if under_asan() else 100) * 1024
