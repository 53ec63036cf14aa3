"""Keys built to crowd a hash table, against random keys of the same dtype and count.

Frequency and GroupByMean (fit + transform, 1,000,000 rows, each key on as many rows) over key
sets that a table placing keys by a fixed function of their bits would pile into few slots:
multiples of the inverse of 2**64/phi (one home slot under the usual multiplicative hash),
multiples of 2**32 and of 2**20 (low bits all zero), keys differing only in their top bits,
floats one unit in the last place apart, floats differing only in their exponent and top ten bits, and, for
uint64, keys above 2**63 a multiple of 2**32 apart. Each is timed against random keys of the
same dtype and count; the ratio crafted / random is the cost a crafted key adds, and stays
small when the placement cannot be predicted from outside the process.

Prints our time on random keys, on crafted keys, and the ratio crafted / random (above 1: the
crafted keys are slower); each repeat on new rows (the key set shuffled anew).
"""
import argparse
import time

import numpy as np

from kestrom_libs.quarvis.transforms.featbench import Frequency, GroupByMean

ROWS = 1_000_000
INV_PHI = pow(0x9E3779B97F4A7C15, -1, 2**64)


def crafted_sets(count):
    """name -> (dtype, crafted keys, random keys): `count` distinct keys each."""
    i = np.arange(1, count + 1, dtype=np.uint64)
    rng = np.random.default_rng(count)
    wide = np.unique(rng.integers(-2**62, 2**62, size=count * 2, dtype=np.int64))
    wide = rng.permutation(wide)[:count]
    floats = rng.permutation(np.unique(rng.random(count * 2)))[:count]
    top = np.unique(rng.integers(2**63, 2**64 - 1, size=count * 2, dtype=np.uint64))
    top = rng.permutation(top)[:count]
    one = np.float64(1.0).view(np.uint64)
    return {
        "int64 multiples of 2**64/phi inverse": (np.int64, (i * np.uint64(INV_PHI)).view(np.int64), wide),
        "int64 multiples of 2**32": (np.int64, (i << np.uint64(32)).view(np.int64), wide),
        "int64 multiples of 2**20": (np.int64, (i << np.uint64(20)).view(np.int64), wide),
        "int64 top bits only": (np.int64, (i << np.uint64(64 - int(count).bit_length())).view(np.int64), wide),
        "float64 one ulp apart": (np.float64, (one + i).view(np.float64), floats),
        "float64 exponent and top bits only": (np.float64, np.ldexp(1 + (np.arange(count) // 2000) / 1024,
                                                                     np.arange(count) % 2000 - 1000), floats),
        "uint64 above 2**63, 2**32 apart": (np.uint64, np.uint64(2**63) + (i << np.uint64(32)), top),
    }


def rows_of(rng, keys, dtype):
    """ROWS rows over the keys, each key on about as many rows, in random order; values random."""
    k = keys[rng.permutation(np.arange(ROWS) % len(keys))].astype(dtype)
    return np.ascontiguousarray(np.column_stack([k, rng.random(ROWS).astype(dtype)]))


def best(cls, keys, dtype, repeat, seed):
    """Best fit + transform of `repeat` runs, each on new rows."""
    rng = np.random.default_rng(seed)
    times = []
    for _ in range(repeat):
        X = rows_of(rng, keys, dtype)
        if cls is Frequency:
            X = np.ascontiguousarray(X[:, :1])
        start = time.perf_counter()
        g = cls()
        g.fit(X)
        g.transform(X)
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--counts", default="1000,65536,1000000", help="distinct keys per set")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"crafted keys against random keys, fit + transform, {ROWS:,} rows, best of {args.repeat}")
    print(f"{'keys':48s} {'class':12s} {'count':>9s} {'random (s)':>11s} {'crafted (s)':>12s} {'ratio':>6s}")
    worst = 0.0
    for count in (int(c) for c in args.counts.split(",")):
        for name, (dtype, crafted, spread) in crafted_sets(count).items():
            assert len(np.unique(crafted)) == count, name
            for cls in (Frequency, GroupByMean):
                t_random = best(cls, spread, dtype, args.repeat, 1)
                t_crafted = best(cls, crafted, dtype, args.repeat, 2)
                worst = max(worst, t_crafted / t_random)
                print(f"{name:48s} {cls.__name__:12s} {count:9,d} {t_random:11.4f} {t_crafted:12.4f} "
                      f"{t_crafted / t_random:6.2f}")
    print(f"worst ratio crafted / random: {worst:.2f}")


if __name__ == "__main__":
    main()
