"""What the size check of a listing reads of the memory the process can still get
(`genweave._memory_room`), over fake trees that stand for / and on this machine.

A tree holds /proc/meminfo, /proc/self/status, /proc/self/cgroup, /proc/self/mountinfo and the
cgroup files under the mount points that mountinfo names. Each case gives the files that differ
from a plain tree and the figures it expects: "available" from MemAvailable, "cgroup" the least
of limit less working set (usage less the inactive file cache) over the process's memory
cgroup and those above it. A file that cannot be read, or whose figure is not a plain count,
sets no limit: the broken files sit in the process's own cgroup, whose parent sets a looser
limit (7 GiB of room) that still counts, so a broken figure read as a number would show.
"""
import os
import pathlib
import resource
import sys

import pytest

from kestrom_libs.quarvis.transforms import genweave

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from helpers.fresh import run_fresh, under_asan  # noqa: E402

KIB, MIB, GIB = 2 ** 10, 2 ** 20, 2 ** 30
KEYS = ["physical", "available", "cgroup", "address_space", "least"]

# special contents: what a folder standing for / may hold in place of a file
UNREADABLE, FOLDER, PIPE, DEVICE = object(), object(), object(), object()


class Link(str):
    """A symbolic link to the path it holds, in place of a file."""

MEMINFO = "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    8388608 kB\nBuffers: 1 kB\n"
STATUS = "Name:\tpython\nVmPeak:\t  300000 kB\nVmSize:\t  102400 kB\nVmRSS:\t   50000 kB\n"
OTHER_MOUNTS = ("22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
                "23 22 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
                "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n")
V2_MOUNT = "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
V1_MOUNT = "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime shared:9 - cgroup cgroup rw,memory\n"
HYBRID_MOUNTS = ("32 23 0:28 / /sys/fs/cgroup ro - tmpfs tmpfs ro,mode=755\n"
                 "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                 "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n")
V1_NO_LIMIT = "9223372036854771712\n"
V2 = "sys/fs/cgroup"
V1 = "sys/fs/cgroup/memory"


def v2_files(folder, limit, usage, inactive=None):
    """A v2 cgroup's files; memory.stat holds the inactive file cache among other figures."""
    files = {f"{folder}/memory.max": limit, f"{folder}/memory.current": usage}
    if inactive is not None:
        files[f"{folder}/memory.stat"] = (f"anon 5\nfile 9\ninactive_anon 3\nactive_anon 1\n"
                                          f"inactive_file {inactive}\nactive_file 7\n")
    return files


def v1_files(folder, limit, usage, inactive=None):
    """A v1 cgroup's files; its own inactive_file (1 byte) is not what counts, the hierarchy's
    total_inactive_file is."""
    files = {f"{folder}/memory.limit_in_bytes": limit, f"{folder}/memory.usage_in_bytes": usage}
    if inactive is not None:
        files[f"{folder}/memory.stat"] = (f"cache 5\nrss 3\ninactive_file 1\nactive_file 2\n"
                                          f"total_cache 5\ntotal_inactive_file {inactive}\ntotal_active_file 2\n")
    return files


def v2_tree(own_max, parent=True, **own):
    """A v2 tree whose process sits in /app/job. The parent /app has a limit of 8 GiB with
    1 GiB in use (7 GiB of room) unless `parent` is false; the job's memory.max is `own_max`,
    its other files in `own` (memory.current: 1 GiB unless given)."""
    files = {"proc/self/cgroup": "0::/app/job\n", "proc/self/mountinfo": OTHER_MOUNTS + V2_MOUNT,
             f"{V2}/app/job/memory.max": own_max, f"{V2}/app/job/memory.current": f"{GIB}\n"}
    files.update({f"{V2}/app/job/{name.replace('_', '.')}": text for name, text in own.items()})
    if parent:
        files.update(v2_files(f"{V2}/app", f"{8 * GIB}\n", f"{GIB}\n"))
    return files


CASES = {
    # version 2: limit less (usage less inactive_file)
    "v2: the inactive file cache is no memory taken": (
        {"proc/self/cgroup": "0::/app\n", "proc/self/mountinfo": OTHER_MOUNTS + V2_MOUNT,
         **v2_files(f"{V2}/app", f"{4 * GIB}\n", f"{3 * GIB}\n", inactive=GIB)},
        {"cgroup": 2 * GIB}),
    "v2: without memory.stat the whole usage counts": (
        {"proc/self/cgroup": "0::/app\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(f"{V2}/app", f"{4 * GIB}\n", f"{3 * GIB}\n")},
        {"cgroup": GIB}),
    "v2: an inactive file cache larger than the usage leaves the whole limit": (
        {"proc/self/cgroup": "0::/app\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(f"{V2}/app", f"{4 * GIB}\n", f"{GIB}\n", inactive=3 * GIB)},
        {"cgroup": 4 * GIB}),
    "v2: a usage past the limit leaves nothing": (
        {"proc/self/cgroup": "0::/app\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(f"{V2}/app", f"{GIB}\n", f"{3 * GIB}\n", inactive=GIB)},
        {"cgroup": 0}),
    "v2: max everywhere": (
        {"proc/self/cgroup": "0::/app/job\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(f"{V2}/app/job", "max\n", f"{GIB}\n"), **v2_files(f"{V2}/app", "max\n", f"{GIB}\n")},
        {"cgroup": None}),
    "v2: the tightest of the cgroup and those above it, each with its own cache": (
        {"proc/self/cgroup": "0::/a/b/c\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(f"{V2}/a/b/c", "max\n", f"{GIB}\n"),
         **v2_files(f"{V2}/a/b", f"{2 * GIB}\n", f"{3 * GIB // 2}\n", inactive=GIB // 4),
         **v2_files(f"{V2}/a", f"{8 * GIB}\n", f"{7 * GIB}\n", inactive=5 * GIB)},
        {"cgroup": 3 * GIB // 4}),
    "v2: nothing above the mount is read": (
        {"proc/self/cgroup": "0::/a\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(f"{V2}/a", f"{8 * GIB}\n", f"{GIB}\n"), **v2_files("sys/fs", "4096\n", "0\n")},
        {"cgroup": 7 * GIB}),
    "v2: the root cgroup (no memory.max)": (
        {"proc/self/cgroup": "0::/\n", "proc/self/mountinfo": V2_MOUNT, f"{V2}/memory.current": f"{GIB}\n"},
        {"cgroup": None}),
    # version 1: limit less (usage less total_inactive_file)
    "v1: the hierarchy's inactive file cache is no memory taken": (
        {"proc/self/cgroup": "12:pids:/\n4:memory:/docker/abc\n1:cpu,cpuacct:/\n",
         "proc/self/mountinfo": OTHER_MOUNTS + V1_MOUNT,
         **v1_files(f"{V1}/docker/abc", f"{4 * GIB}\n", f"{3 * GIB}\n", inactive=GIB),
         **v1_files(f"{V1}/docker", V1_NO_LIMIT, f"{5 * GIB}\n"), **v1_files(V1, V1_NO_LIMIT, f"{9 * GIB}\n")},
        {"cgroup": 2 * GIB}),
    "v1: no limit anywhere": (
        {"proc/self/cgroup": "4:memory:/docker/abc\n", "proc/self/mountinfo": V1_MOUNT,
         **v1_files(f"{V1}/docker/abc", V1_NO_LIMIT, f"{GIB}\n"), **v1_files(V1, V1_NO_LIMIT, f"{GIB}\n")},
        {"cgroup": None}),
    "v1: a limit on an ancestor": (
        {"proc/self/cgroup": "4:memory:/a/b\n", "proc/self/mountinfo": V1_MOUNT,
         **v1_files(f"{V1}/a/b", V1_NO_LIMIT, f"{GIB}\n"),
         **v1_files(f"{V1}/a", f"{3 * GIB}\n", f"{2 * GIB}\n", inactive=GIB // 2)},
        {"cgroup": 3 * GIB // 2}),
    "v1: the memory controller named with another": (
        {"proc/self/cgroup": "4:cpu,memory:/a\n",
         "proc/self/mountinfo": "36 32 0:33 / /sys/fs/cgroup/cpu,memory rw - cgroup cgroup rw,cpu,memory\n",
         **v1_files("sys/fs/cgroup/cpu,memory/a", f"{3 * GIB}\n", f"{2 * GIB}\n")},
        {"cgroup": GIB}),
    "v1: a mount that shows the container's own cgroup as its root": (
        {"proc/self/cgroup": "4:memory:/docker/abc\n",
         "proc/self/mountinfo": "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         **v1_files(V1, f"{2 * GIB}\n", f"{GIB}\n", inactive=GIB // 2)},
        {"cgroup": 3 * GIB // 2}),
    "v1: a cgroup outside the mount's root is taken as the mount": (
        {"proc/self/cgroup": "4:memory:/\n",
         "proc/self/mountinfo": "36 32 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n",
         **v1_files(V1, f"{2 * GIB}\n", f"{GIB}\n")},
        {"cgroup": GIB}),
    # hybrid: a cgroup2 mount without the memory controller beside the v1 memory hierarchy
    "hybrid: the v1 hierarchy sets the limit": (
        {"proc/self/cgroup": "4:memory:/user.slice\n1:name=systemd:/user.slice\n0::/user.slice\n",
         "proc/self/mountinfo": HYBRID_MOUNTS,
         "sys/fs/cgroup/unified/user.slice/cgroup.procs": "1\n",
         **v1_files(f"{V1}/user.slice", f"{6 * GIB}\n", f"{2 * GIB}\n", inactive=GIB)},
        {"cgroup": 5 * GIB}),
    "hybrid: both hierarchies set limits, the tighter counts": (
        {"proc/self/cgroup": "4:memory:/user.slice\n0::/user.slice\n", "proc/self/mountinfo": HYBRID_MOUNTS,
         **v2_files("sys/fs/cgroup/unified/user.slice", f"{3 * GIB}\n", f"{GIB}\n", inactive=GIB // 2),
         **v1_files(f"{V1}/user.slice", f"{6 * GIB}\n", f"{2 * GIB}\n", inactive=GIB)},
        {"cgroup": 5 * GIB // 2}),
    # what mountinfo and /proc/self/cgroup may hold
    "a mount point with an escaped space": (
        {"proc/self/cgroup": "0::/a\n",
         "proc/self/mountinfo": "30 23 0:26 / /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n",
         **v2_files("sys/fs/my cgroup/a", f"{2 * GIB}\n", f"{GIB}\n")},
        {"cgroup": GIB}),
    "a mount point that climbs out of the tree is no mount": (
        {"proc/self/cgroup": "0::/a\n",
         "proc/self/mountinfo": "30 23 0:26 / /../outside rw - cgroup2 cgroup2 rw\n",
         **v2_files("../outside/a", f"{2 * GIB}\n", f"{GIB}\n")},
        {"cgroup": None}),
    "a cgroup shown from outside the namespace is taken as the mount": (
        {"proc/self/cgroup": "0::/../../elsewhere\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(V2, f"{2 * GIB}\n", f"{GIB}\n"), **v2_files("sys/elsewhere", "4096\n", "0\n")},
        {"cgroup": GIB}),
    "a folder on the path that links to another is followed": (
        {"proc/self/cgroup": "0::/a/b/c\n", "proc/self/mountinfo": V2_MOUNT, f"{V2}/a/b": Link("../elsewhere"),
         **v2_files(f"{V2}/elsewhere", f"{2 * GIB}\n", f"{GIB}\n")},
        {"cgroup": GIB}),
    # the kernel reads a path up to a NUL byte: no file below /a is ever named
    "a NUL byte in the cgroup's path": (
        {"proc/self/cgroup": "0::/a\0/b\n", "proc/self/mountinfo": V2_MOUNT,
         **v2_files(V2, f"{8 * GIB}\n", f"{GIB}\n"), **v2_files(f"{V2}/a", f"{2 * GIB}\n", f"{GIB}\n"),
         **v2_files(f"{V2}/a/b", f"{2 * GIB}\n", f"{GIB}\n")},
        {"cgroup": 7 * GIB}),
    "no /proc/self/cgroup": ({"proc/self/cgroup": None, "proc/self/mountinfo": V2_MOUNT}, {"cgroup": None}),
    "no mountinfo": ({"proc/self/cgroup": "0::/app/job\n", "proc/self/mountinfo": None}, {"cgroup": None}),
    "no memory hierarchy mounted": (
        {"proc/self/cgroup": "0::/app/job\n", "proc/self/mountinfo": OTHER_MOUNTS}, {"cgroup": None}),
    # figures that are not plain counts: the file sets no limit, the parent's still counts
    "a count followed by other text": (v2_tree("123456789junk\n"), {"cgroup": 7 * GIB}),
    "a count followed by a second line": (v2_tree("4096\n8192\n"), {"cgroup": 7 * GIB}),
    "a count after a space": (v2_tree(" 4096\n"), {"cgroup": 7 * GIB}),
    "a negative count": (v2_tree("-4096\n"), {"cgroup": 7 * GIB}),
    "an empty file": (v2_tree(""), {"cgroup": 7 * GIB}),
    "a count past 2**64": (v2_tree("18446744073709551616\n"), {"cgroup": 7 * GIB}),
    "a limit of 2**60 is none": (v2_tree(f"{2 ** 60}\n", parent=False), {"cgroup": None}),
    "a limit just under 2**60 is one": (v2_tree(f"{2 ** 60 - 1}\n", parent=False), {"cgroup": 2 ** 60 - 1 - GIB}),
    "a count without its newline": (v2_tree(f"{2 * GIB}", memory_current=f"{GIB}"), {"cgroup": GIB}),
    "an unreadable limit": (v2_tree(UNREADABLE), {"cgroup": 7 * GIB}),
    "a folder in place of the limit": (v2_tree(FOLDER), {"cgroup": 7 * GIB}),
    "a pipe in place of the limit": (v2_tree(PIPE), {"cgroup": 7 * GIB}),
    "a device in place of the limit": (v2_tree(DEVICE), {"cgroup": 7 * GIB}),
    "a usage followed by other text": (v2_tree(f"{2 * GIB}\n", memory_current="5junk\n"), {"cgroup": 7 * GIB}),
    "an unreadable usage": (v2_tree(f"{2 * GIB}\n", memory_current=UNREADABLE), {"cgroup": 7 * GIB}),
    "a cache figure followed by other text takes nothing off": (
        v2_tree(f"{2 * GIB}\n", memory_current=f"{3 * GIB // 2}\n", memory_stat=f"inactive_file {GIB}junk\n"),
        {"cgroup": GIB // 2}),
    "a negative cache figure takes nothing off": (
        v2_tree(f"{2 * GIB}\n", memory_current=f"{3 * GIB // 2}\n", memory_stat=f"inactive_file -{GIB}\n"),
        {"cgroup": GIB // 2}),
    "an unreadable memory.stat takes nothing off": (
        v2_tree(f"{2 * GIB}\n", memory_current=f"{3 * GIB // 2}\n", memory_stat=UNREADABLE), {"cgroup": GIB // 2}),
    # MemAvailable
    "MemAvailable missing": ({"proc/meminfo": "MemTotal: 16000000 kB\nMemFree: 1000000 kB\n"},
                             {"available": None}),
    "MemAvailable followed by other text": ({"proc/meminfo": "MemAvailable:  123456789junk kB\n"},
                                            {"available": None}),
    "MemAvailable negative": ({"proc/meminfo": "MemAvailable:  -5 kB\n"}, {"available": None}),
    "MemAvailable without its unit": ({"proc/meminfo": "MemAvailable:  5\n"}, {"available": None}),
    "MemAvailable past 2**64 bytes": ({"proc/meminfo": f"MemAvailable:  {2 ** 54} kB\n"}, {"available": None}),
    "MemAvailable as the last line, no newline": ({"proc/meminfo": "MemFree: 1 kB\nMemAvailable:\t\t 42 kB"},
                                                  {"available": 42 * KIB}),
    "a key that only begins as MemAvailable": ({"proc/meminfo": "MemAvailableX: 5 kB\nMemAvailable: 6 kB\n"},
                                               {"available": 6 * KIB}),
    "an unreadable meminfo": ({"proc/meminfo": UNREADABLE}, {"available": None}),
    "an empty meminfo": ({"proc/meminfo": ""}, {"available": None}),
}


def build(root, files):
    """The plain tree (MemAvailable 8 GiB, VmSize 100 MiB, no memory cgroup) under `root`,
    with `files` (path under root: text; None: no such file) over it."""
    layout = {"proc/meminfo": MEMINFO, "proc/self/status": STATUS, "proc/self/cgroup": "1:cpu:/\n",
              "proc/self/mountinfo": OTHER_MOUNTS}
    layout.update(files)
    for name, text in layout.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if text is None:
            continue
        if text is FOLDER:
            path.mkdir()
        elif text is PIPE:
            os.mkfifo(path)
        elif text is DEVICE:
            path.symlink_to("/dev/zero")
        elif isinstance(text, Link):
            path.symlink_to(str(text))
        elif text is UNREADABLE:
            path.write_text(f"{GIB}\n")
            path.chmod(0)
        else:
            path.write_text(text)
    return root


def unreadable_is_readable(root):
    """True when the process reads files whatever their mode (a superuser)."""
    probe = root / "probe"
    probe.write_text("x")
    probe.chmod(0)
    try:
        with open(probe):
            return True
    except PermissionError:
        return False


def physical():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")


def expected_address_space(vmsize):
    cap = resource.getrlimit(resource.RLIMIT_AS)[0]
    return None if cap == resource.RLIM_INFINITY or vmsize is None else max(cap - vmsize, 0)


@pytest.mark.skipif(sys.platform != "linux", reason="the files are read on Linux")
@pytest.mark.parametrize("case", CASES)
def test_the_figures_of_a_tree_standing_for_root(case, tmp_path):
    files, expected = CASES[case]
    if UNREADABLE in files.values() and unreadable_is_readable(tmp_path):
        pytest.skip("files without read permission are readable to this user")
    root = build(tmp_path / "root", files)
    got = genweave._memory_room(str(root))
    assert list(got) == KEYS
    want = {"physical": physical(), "available": 8 * GIB, "cgroup": None,
            "address_space": expected_address_space(100 * MIB)}
    want.update(expected)
    want["least"] = min(v for v in want.values() if v is not None)
    assert got == want


def folder_chain(top, parts, files_at=None):
    """The folders `parts` under `top`, each in the one before, made and written by their names
    alone (so that a chain may reach past PATH_MAX); `files_at`: {depth: {file name: text}}, the
    files of the folder `depth` parts below `top` (0: top itself)."""
    files_at = files_at or {}
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for depth in range(len(parts) + 1):
            for name, text in files_at.get(depth, {}).items():
                f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=fd)
                os.write(f, text.encode())
                os.close(f)
            if depth < len(parts):
                os.mkdir(parts[depth], dir_fd=fd)
                inner = os.open(parts[depth], os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
    finally:
        os.close(fd)


def file_names(files):
    """The files of v1_files or v2_files made for the folder "", by their names alone."""
    return {name.rsplit("/", 1)[1]: text for name, text in files.items()}


# A path of thousands of parts, of which only the first 300 folders are there (the reader stops
# at the first that is not; a deeper chain is more than shutil.rmtree, which clears pytest's
# old folders, can recurse into), with a limit at four depths: 8 GiB with 1 GiB in use, and
# 2 GiB at the one whose room is the least.
DEEP_LIMITS = (0, 1, 150, 300)


@pytest.mark.skipif(sys.platform != "linux", reason="the files are read on Linux")
@pytest.mark.parametrize("parts", [3000, 400_000])
@pytest.mark.parametrize("tightest", DEEP_LIMITS)
def test_a_deep_path_finds_each_limit_at_its_level(tmp_path, parts, tightest):
    root = build(tmp_path / "root", {"proc/self/cgroup": "0::" + "/p" * parts + "\n",
                                     "proc/self/mountinfo": V2_MOUNT})
    (root / V2).mkdir(parents=True)
    files_at = {depth: file_names(v2_files("", f"{(2 if depth == tightest else 8) * GIB}\n", f"{GIB}\n"))
                for depth in DEEP_LIMITS}
    folder_chain(root / V2, ["p"] * max(DEEP_LIMITS), files_at)
    assert genweave._memory_room(str(root))["cgroup"] == GIB


# The kernel refuses to open a path of PATH_MAX (4096) bytes or more: a cgroup deep enough that
# a file it needs is named in that many bytes sets no limit, and the one above it still counts
# (7 GiB of room); a byte less and its own (1 GiB) counts. The longest name a level needs:
# memory.current in v2, memory.limit_in_bytes and memory.usage_in_bytes in v1 (as long).
@pytest.mark.skipif(sys.platform != "linux", reason="the files are read on Linux")
@pytest.mark.parametrize("version", ["v1", "v2"])
@pytest.mark.parametrize("longest,counts", [(4095, True), (4096, False)])
def test_a_level_counts_while_its_files_are_named_in_fewer_than_path_max_bytes(tmp_path, version, longest,
                                                                                 counts):
    mount, files, line = (V2, v2_files, "0::") if version == "v2" else (V1, v1_files, "4:memory:")
    mount_line = V2_MOUNT if version == "v2" else V1_MOUNT
    own = file_names(files("", f"{2 * GIB}\n", f"{GIB}\n"))
    top = tmp_path / "root" / mount
    # parts of at most 200 bytes whose folder, with a slash and the longest name, is `longest` bytes
    left = longest - len(str(top)) - 1 - max(len(name) for name in own)
    count = -(-left // 201)
    parts = ["q" * (left // count - 1 + (i < left % count)) for i in range(count)]
    assert len(str(top)) + sum(1 + len(p) for p in parts) + 1 + max(map(len, own)) == longest
    root = build(tmp_path / "root", {"proc/self/cgroup": line + "/" + "/".join(parts) + "\n",
                                     "proc/self/mountinfo": mount_line,
                                     **files(mount, f"{8 * GIB}\n", f"{GIB}\n")})
    folder_chain(top, parts, {len(parts): own})
    assert genweave._memory_room(str(root))["cgroup"] == (GIB if counts else 7 * GIB)


def test_the_root_may_be_a_path_and_ends_in_a_slash_or_not(tmp_path):
    root = build(tmp_path / "root", CASES["v2: the inactive file cache is no memory taken"][0])
    got = [genweave._memory_room(r) for r in (root, str(root), str(root) + "/", pathlib.PurePosixPath(root))]
    assert all(g == got[0] for g in got) and got[0]["cgroup"] == 2 * GIB


class FsPath:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("root,error", [
    (b"/", TypeError), (3, TypeError), (["/"], TypeError), (FsPath(3), TypeError),
    ("a\0b", ValueError), (FsPath("a\0b"), ValueError),
])
def test_a_root_that_is_no_folder_name_is_refused(root, error):
    with pytest.raises(error):
        genweave._memory_room(root)


def test_an_os_pathlike_root_is_read_through_fspath(tmp_path):
    root = build(tmp_path / "root", CASES["v1: a limit on an ancestor"][0])
    assert genweave._memory_room(FsPath(str(root)))["cgroup"] == 3 * GIB // 2


def test_a_missing_root_sets_no_limit_from_files(tmp_path):
    got = genweave._memory_room(tmp_path / "nothing here")
    assert got == {"physical": physical(), "available": None, "cgroup": None, "address_space": None,
                   "least": physical()}


def meminfo_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return None


@pytest.mark.skipif(sys.platform != "linux", reason="the files are read on Linux")
def test_without_a_root_the_machine_is_read():
    got = genweave._memory_room()
    assert list(got) == KEYS
    assert got["physical"] == physical()
    # memory comes and goes meanwhile (other processes)
    available = meminfo_available()
    assert (got["available"] is None) == (available is None)
    if available is not None:
        assert abs(got["available"] - available) < max(available // 10, 512 * MIB)
    through_root = genweave._memory_room("/")
    assert (through_root["cgroup"] is None) == (got["cgroup"] is None)
    if resource.getrlimit(resource.RLIMIT_AS)[0] == resource.RLIM_INFINITY:
        assert got["address_space"] is None
    assert got["least"] == min(v for k, v in got.items() if k != "least" and v is not None)


# Under an address-space cap: the cap less VmSize, the process's own without a root and the
# tree's with one (the cap itself is the process's either way).
CAPPED = r'''
import json, sys
from kestrom_libs.quarvis.transforms import genweave
def vmsize():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
own = genweave._memory_room()
size = vmsize()
print(json.dumps({"own": own, "size": size, "trees": {r: genweave._memory_room(r) for r in sys.argv[1:]}}))
'''


@pytest.mark.skipif(sys.platform != "linux" or under_asan(), reason="an address-space cap, read on Linux")
def test_the_address_space_cap_less_the_size(tmp_path):
    import json
    cap = 4 * GIB
    trees = {"plain": build(tmp_path / "plain", {}),
             "junk": build(tmp_path / "junk", {"proc/self/status": "VmSize:\t 102400junk kB\n"}),
             "past the cap": build(tmp_path / "past", {"proc/self/status": f"VmSize:\t {8 * GIB // KIB} kB\n"}),
             "no status": build(tmp_path / "none", {"proc/self/status": None})}
    done = run_fresh(CAPPED, *[str(r) for r in trees.values()], memory_cap=cap)
    assert done.returncode == 0, done.stderr[-2000:]
    out = json.loads(done.stdout)
    own = out["own"]
    # the size grew a little between the two reads (the dict, the function's frame)
    assert 0 <= own["address_space"] - (cap - out["size"]) < 16 * MIB
    assert own["least"] == min(v for k, v in own.items() if k != "least" and v is not None)
    got = {name: out["trees"][str(root)]["address_space"] for name, root in trees.items()}
    assert got == {"plain": cap - 100 * MIB, "junk": None, "past the cap": 0, "no status": None}
    assert out["trees"][str(trees["past the cap"])]["least"] == 0


# A listing too small to be checked (at most 1 MiB) still meets an exhausted address space
# with MemoryError, never a signal: under a cap of the process's size + 64 MiB, fits of TA2
# over 80 columns (6,320 pairs, 0.95 MB as the size check counts them) or TGen of arity 2 over
# 100 columns (9,900 pairs, 0.83 MB) are kept one after another until memory runs out.
SMALL_LISTING = r'''
import resource, sys
import numpy as np
from kestrom_libs.quarvis.transforms.genweave import TA2, TGen

def size():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

if sys.argv[1] == "ta2":
    w, make = 80, lambda: TA2(lambda a, b: a, "f", ["float64"], None, ["float64"], None)
else:
    w, make = 100, lambda: TGen(lambda *c: c[0], "f", 2, [["float64"]] * 2, [[]] * 2)
X, names, dtypes = np.zeros((2, w)), ["c%d" % i for i in range(w)], ["float64"] * w
cap = size() + 64 * 2 ** 20
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
kept, message = [], ""
try:
    while True:
        kept.append(make().fit(X, None, names, dtypes))
except MemoryError as e:
    message = str(e)
fitted = len(kept)
del kept[:]
print(fitted, repr(message), flush=True)
'''


@pytest.mark.skipif(sys.platform != "linux" or under_asan(), reason="an address-space cap, read on Linux")
@pytest.mark.parametrize("applier", ["ta2", "tgen"])
def test_an_unchecked_small_listing_meets_exhausted_memory_with_memory_error(applier):
    done = run_fresh(SMALL_LISTING, applier)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    fitted, message = done.stdout.split(" ", 1)
    # the size check did not refuse the last one: it is not asked about so few bytes
    assert int(fitted) > 0 and "cannot be listed in memory" not in message, done.stdout
