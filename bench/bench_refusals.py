"""The size check's refusal of a listing that memory cannot hold, against building the column
descriptions that the fit would otherwise build first, in the same process.

Fits called without `col_as_json_objects` describe every column (TypeShelf.get_json_for_name)
before they list. Over 1,000,000 columns (TA1, TB1) or 200,000 (TA2, TGen of arity 3) under an
address-space cap a little above the process's size, the fit counts its candidates first and
refuses them with the size check's MemoryError. The row's "ours" is that refusal (best of a few
runs, the cap lifted between them); the reference is the list of descriptions of the same
column names, built without a cap. Ratio = descriptions / refusal (above 1: the refusal costs
less than what it spares). Linux only (the cap is RLIMIT_AS).
"""
import functools
import resource

import numpy as np

from kestrom_libs.quarvis.transforms.genweave import TA1, TA2, TB1, TGen, TypeShelf

import ratio_table
from ratio_table import header, row

MIB = 2 ** 20
REPEAT = 3

best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


class Keep:
    __slots__ = ()

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X


def vm_size():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024


# label: (columns, room above the process's size in MiB, the applier)
CASES = {
    "TA1.fit, 1,000,000 columns": (1_000_000, 84, lambda: TA1(np.log, "log", ["numeric"], None)),
    "TB1.fit, 1,000,000 columns": (1_000_000, 84, lambda: TB1(Keep, "keep", ["numeric"], None)),
    "TA2.fit, 200,000 columns": (200_000, 40, lambda: TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], None)),
    "TGen(3).fit, 200,000 columns": (200_000, 40, lambda: TGen(lambda *c: c[0], "f", 3, [["float64"]] * 3, [[]] * 3)),
}


def refused(make, X, names, dtypes, room):
    """One fit under a cap of the process's size + room; the cap is lifted again after it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    t = make()
    resource.setrlimit(resource.RLIMIT_AS, (vm_size() + room, hard))
    try:
        t.fit(X, None, names, dtypes)
    except MemoryError as e:
        if "cannot be listed in memory" not in str(e):
            raise
    else:
        raise AssertionError("the fit was not refused")
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def main():
    header(f"size check: refusal (under a cap) against building the descriptions, best of {REPEAT}")
    for label, (width, room_mib, make) in CASES.items():
        X = np.zeros((2, width))
        names = ["c%d" % i for i in range(width)]
        dtypes = ["float64"] * width
        t_refusal = best_time(lambda: refused(make, X, names, dtypes, room_mib * MIB))
        t_describe = best_time(lambda: [TypeShelf.get_json_for_name(n) for n in names])
        row(label, t_refusal, t_describe)


if __name__ == "__main__":
    main()
