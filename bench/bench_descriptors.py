"""The candidate-space descriptor on four dimensions, as the registry builds it for a
four-argument function (every dimension the columns of one kind): get_size, and the draws
that the reduction makes through get_candidate, against listing the same tuples with
itertools (what the descriptor exists to avoid).

Two layouts: four dimensions of the same 30 columns, and four partly overlapping dimensions
of 30 columns drawn from 45. Prints both timings (best of a few runs) and the ratio
reference time / our time (above 1: ours is faster).
"""
import functools
import itertools
import random

from kestrom_libs.quarvis.transforms import genweave as g

import ratio_table
from ratio_table import header, row

REPEAT = 3
DRAWS = 200

best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def space(dims):
    d = g.CandidatesSpaceDescriptor()
    for ids in dims:
        d.add_dimension_spec(list(ids))
    return d


def listed(dims):
    return [t for t in itertools.product(*dims) if len(set(t)) == len(t)]


def main():
    rng = random.Random(0)
    layouts = {
        "same 30 columns": [list(range(30))] * 4,
        "30 of 45, partly overlapping": [sorted(rng.sample(range(45), 30)) for _ in range(4)],
    }
    header(f"candidate-space descriptor, four dimensions, best of {REPEAT}")
    for label, dims in layouts.items():
        d = space(dims)
        every = listed(dims)
        assert d.get_size() == len(every)
        picks = sorted(rng.sample(range(len(every)), DRAWS))
        # the descriptor numbers the tuples in its own order: the same tuples, each once
        drawn = [d.get_candidate(i) for i in picks]
        assert len(set(drawn)) == DRAWS and set(drawn) <= set(every)
        row(f"get_size, {label} vs listing", best_time(d.get_size), best_time(lambda: len(listed(dims))))
        row(f"{DRAWS} get_candidate, {label} vs listing",
            best_time(lambda: [d.get_candidate(i) for i in picks]),
            best_time(lambda: [listed(dims)[i] for i in picks[:1]]))


if __name__ == "__main__":
    main()
