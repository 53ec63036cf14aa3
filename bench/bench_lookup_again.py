"""The transform alone of Frequency and the group statistics, over the narrow key dtypes where the
fitted table's labels (and an extreme's values) are stored narrower than the lookup reads them:
the first transform after the fit (which lays out the lookup) and a transform again (which checks
the kept lookup against the table and reads it), each against pandas' map onto the fitted table.

Each repeat fits on new arrays (bench_featbench's grid arrays: 1,000,000 rows, the new table's
keys a tenth unseen) and transforms new ones; best of --repeat. `--build NAME=PATH` times the
same cells under another build of the package, in the same run, a cell at a time for each build
in turn, and prints the ratio of its time to ours (above 1: ours is faster).

    taskset -c 4,5 python bench/bench_lookup_again.py --build main=PATH [--dtype ...] [--card ...]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
DTYPES = ("int32", "uint32", "uint64", "float32")
CARDS = (10, 65_536, 524_288, "distinct")
ORDERS = ("random", "runs")
STATS = ("Max", "Std", "Mean", "Frequency")


def child(folder, stats, repeat, with_pandas):
    """Best times of each stat's first transform and transform again (and of pandas' map), from
    the arrays in `folder`; printed as JSON."""
    from kestrom_libs.quarvis.transforms import featbench
    import bench_featbench
    out = {}
    for stat in stats:
        cls = getattr(featbench, bench_featbench.STAT_CLASSES[stat])
        first = again = mapped = float("inf")
        for r in range(repeat):
            X, Y = np.load(os.path.join(folder, f"X{r}.npy")), np.load(os.path.join(folder, f"Y{r}.npy"))
            if stat == "Frequency":
                X, Y = np.ascontiguousarray(X[:, :1]), np.ascontiguousarray(Y[:, :1])
            g = cls()
            g.fit(X)
            Y2 = Y.copy()
            res = None
            start = time.perf_counter()
            res = g.transform(Y)
            first = min(first, time.perf_counter() - start)
            res = None
            start = time.perf_counter()
            res = g.transform(Y2)
            again = min(again, time.perf_counter() - start)
            if with_pandas:
                table = g.hsh_ if stat == "Frequency" else g.aggs
                keys = pd.Series(Y[:, 0].copy())
                start = time.perf_counter()
                keys.map(table)
                mapped = min(mapped, time.perf_counter() - start)
            del res
        out[stat] = [first, again, mapped]
    print(json.dumps(out))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", action="append", default=[], metavar="NAME=PATH")
    p.add_argument("--dtype", default=",".join(DTYPES))
    p.add_argument("--card", default=",".join(map(str, CARDS)))
    p.add_argument("--order", default=",".join(ORDERS))
    p.add_argument("--stat", default=",".join(STATS))
    p.add_argument("--repeat", type=int, default=7)
    p.add_argument("--rows", type=int, default=1_000_000)
    p.add_argument("--child", help=argparse.SUPPRESS)
    p.add_argument("--pandas", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    stats = args.stat.split(",")
    if args.child:
        return child(args.child, stats, args.repeat, args.pandas)
    import bench_featbench
    builds = {"ours": os.environ.get("PYTHONPATH", "")} | dict(b.split("=", 1) for b in args.build)
    others = [b for b in builds if b != "ours"]
    print(f"pandas {pd.__version__}; {args.rows:,} rows; best of {args.repeat}, each on new arrays; "
          "times in ms; ratios: the other's time / ours")
    print(f"{'dtype':<8s} {'keys':>9s} {'order':<7s} {'stat':<9s} {'first':>7s} {'again':>7s} {'map':>7s}"
          f" {'map/again':>9s}" + "".join(f" {b[:6] + ' first':>14s} {b[:6] + ' again':>14s}" for b in others))
    for dtype in args.dtype.split(","):
        for card in args.card.split(","):
            card = card if card == "distinct" else int(card)
            for order in args.order.split(","):
                with tempfile.TemporaryDirectory() as folder:
                    for r in range(args.repeat):
                        X, Y = bench_featbench.grid_arrays((dtype, card, order, None, "random"), args.rows, r)
                        np.save(os.path.join(folder, f"X{r}.npy"), X)
                        np.save(os.path.join(folder, f"Y{r}.npy"), Y)
                    times = {}
                    for name, path in builds.items():
                        env = dict(os.environ, PYTHONPATH=os.pathsep.join([path, HERE]))
                        cmd = [sys.executable, __file__, "--child", folder, "--stat", args.stat, "--repeat",
                               str(args.repeat)] + (["--pandas"] if name == "ours" else [])
                        times[name] = json.loads(subprocess.run(cmd, env=env, check=True, text=True,
                                                                stdout=subprocess.PIPE).stdout)
                for stat in stats:
                    first, again, mapped = times["ours"][stat]
                    line = (f"{dtype:<8s} {str(card):>9s} {order:<7s} {stat:<9s} {first * 1e3:7.2f} {again * 1e3:7.2f}"
                            f" {mapped * 1e3:7.2f} {mapped / again:9.2f}")
                    for b in others:
                        line += f" {times[b][stat][0] / first:14.2f} {times[b][stat][1] / again:14.2f}"
                    print(line, flush=True)


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    main(sys.argv[1:])
