"""What the size check of a listing reads of the memory the process can get
(`genweave._memory_room`), over a folder standing for / whose /proc/self/cgroup names a cgroup
path of 100,000, 400,000 and 4,000,000 parts ("/a" each; one part for the reader's fixed cost): the walk up the path to the limits
against the time to read that file into Python bytes (the least any reader of it spends).
Only the mount's folder and the path's first part are there, with a limit each; the reader
stops at the first folder that is not.

Ratio = time to read the file / time of `_memory_room(root)` (1: the walk costs no more than
the reading; the reader also reads /proc/meminfo, /proc/self/status and mountinfo). Best of
a few runs.
"""
import functools
import pathlib
import sys
import tempfile

from kestrom_libs.quarvis.transforms import genweave

import ratio_table
from ratio_table import header, row

PARTS = [1, 100_000, 400_000, 4_000_000]
REPEAT = 7

best_time = functools.partial(ratio_table.best_seconds, repeat=REPEAT)


def tree(root, parts):
    """A v2 tree: the process in /a/a/.../a (`parts` of them); limits on the mount and /a."""
    (root / "proc/self").mkdir(parents=True)
    (root / "proc/meminfo").write_text("MemAvailable:    8388608 kB\n")
    (root / "proc/self/status").write_text("VmSize:\t  102400 kB\n")
    (root / "proc/self/mountinfo").write_text("30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n")
    (root / "proc/self/cgroup").write_text("0::" + "/a" * parts + "\n")
    for folder, limit in (("sys/fs/cgroup", 16), ("sys/fs/cgroup/a", 8)):
        (root / folder).mkdir(parents=True)
        (root / folder / "memory.max").write_text(f"{limit << 30}\n")
        (root / folder / "memory.current").write_text(f"{1 << 30}\n")
    return root


def main():
    if sys.platform != "linux":
        print("the files are read on Linux only")
        return
    header("memory reader over a deep cgroup path, best of %d" % REPEAT)
    with tempfile.TemporaryDirectory() as tmp:
        for parts in PARTS:
            root = tree(pathlib.Path(tmp) / str(parts), parts)
            assert genweave._memory_room(str(root))["cgroup"] == 7 << 30
            cgroup = root / "proc/self/cgroup"
            size = cgroup.stat().st_size
            ours = best_time(lambda: genweave._memory_room(str(root)))
            read = best_time(lambda: cgroup.read_bytes())
            row(f"_memory_room, a path of {parts:,} parts vs reading its file", ours, read,
                f"{size:,} bytes, {ours * 1e3:.3f} ms against {read * 1e3:.3f} ms")


if __name__ == "__main__":
    main()
