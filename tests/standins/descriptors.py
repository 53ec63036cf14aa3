"""Candidate search-space descriptors as the appliers hand them to the candidate reduction:
`get_size()` counts candidates and `get_candidate(index)` maps an index to one, without
listing the space. These stand in until the transform module provides its own."""


class PairSpace:
    """Ordered tuples of distinct column positions, one list of positions per dimension
    (one or two dimensions). Candidates are ordered as the transform module orders them:
    for two dimensions A and B, first the pairs whose b is not in A, then those whose b is;
    b runs fastest within each group."""

    def __init__(self, *dimensions):
        self.matching_colids_by_arg = {i: list(d) for i, d in enumerate(dimensions)}
        self.size_calls = 0
        self.candidate_calls = []

    def _groups(self):
        a = sorted(self.matching_colids_by_arg[0])
        b = sorted(self.matching_colids_by_arg[1])
        outside = [x for x in b if x not in a]
        inside = [x for x in b if x in a]
        return a, outside, inside

    def get_size(self):
        self.size_calls += 1
        dims = self.matching_colids_by_arg
        if not dims or not dims[0]:
            return 0
        if len(dims) == 1:
            return len(dims[0])
        a, outside, inside = self._groups()
        return len(a) * (len(outside) + len(inside)) - len(inside)

    def get_candidate(self, index):
        self.candidate_calls.append(index)
        dims = self.matching_colids_by_arg
        if len(dims) == 1:
            return sorted(dims[0])[index]
        a, outside, inside = self._groups()
        first = len(a) * len(outside)
        if 0 <= index < first:
            return a[index // len(outside)], outside[index % len(outside)]
        rest = index - first
        if not 0 <= rest < (len(a) - 1) * len(inside):
            raise KeyError(index)
        b = inside[rest % len(inside)]
        others = [x for x in a if x != b]
        return others[rest // len(inside)], b


class HugeSpace:
    """A space far too large to list: candidate i is (i // width, i % width)."""

    def __init__(self, size, width=10**6):
        self.size = size
        self.width = width
        self.size_calls = 0
        self.candidate_calls = []

    def get_size(self):
        self.size_calls += 1
        return self.size

    def get_candidate(self, index):
        if not 0 <= index < self.size:
            raise KeyError(index)
        self.candidate_calls.append(index)
        return index // self.width, index % self.width
