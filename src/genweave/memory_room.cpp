// The memory that the process can still get (see memory_room.h).
#include "genweave/memory_room.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace genweave {

namespace {
constexpr std::uint64_t kNoLimit = UINT64_MAX;

[[maybe_unused]] std::uint64_t left_under(std::uint64_t limit, std::uint64_t used) {
    return limit > used ? limit - used : 0;
}

#if defined(__linux__)
// A cgroup limit this high is no limit (cgroup v1 writes "no limit" as about 2**63).
constexpr std::uint64_t kHugeLimit = std::uint64_t(1) << 60;

// A file longer than this is taken as unreadable: the mountinfo of tens of thousands of
// mounts is shorter, and a folder standing for / may hold a file that is not.
constexpr std::size_t kLongestFile = std::size_t(16) << 20;

// The whole of a regular file of at most `longest` bytes; false when it cannot be opened or
// read, is longer, or is no regular file (the kernel's /proc and cgroup files are regular; a
// device or a pipe in a folder standing for / might never end or never answer). Read with
// the system's own calls: a size check runs before every listing, and a stream's set-up
// costs more than these small files.
bool read_file(const std::string& path, std::string& text, std::size_t longest = kLongestFile) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // where the file tells its size (the kernel's files tell none), the first read goes
    // straight into the text, asking a byte more, which shows a file longer than `longest`
    if (ok && st.st_size > 0) {
        text.resize(std::min(static_cast<std::uint64_t>(st.st_size), std::uint64_t(longest)) + 1);
        const ssize_t n = read(fd, &text[0], text.size());
        text.resize(static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) ok = errno == EINTR;  // interrupted: read on below
        else if (text.size() > longest) ok = false;
    }
    char buffer[4096];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ok = errno == EINTR;  // interrupted: read again
        } else if (n == 0) {
            break;
        } else if (static_cast<std::size_t>(n) > longest - text.size()) {
            ok = false;
        } else {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return ok;
}

// Calls `line(text of one line, without its newline)` for each line of `text` in turn, until
// a call returns true.
template <class Line>
void each_line(std::string_view text, Line line) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (line(text.substr(0, end))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// A count written in decimal digits alone. Anything else is none: "max", a sign, a space,
// text after the digits, nothing at all, or a count past 2**64 - 1.
bool decimal(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return false;
        const auto digit = static_cast<std::uint64_t>(ch - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A file that holds one count and its newline, as the kernel writes memory.max and its kin
// (a count has at most 20 digits: a longer file holds none).
bool count_file(const std::string& path, std::uint64_t& value) {
    std::string text;
    if (!read_file(path, text, 32)) return false;
    std::string_view count(text);
    if (!count.empty() && count.back() == '\n') count.remove_suffix(1);
    return decimal(count, value);
}

// The text after `key` and `separator` on the first line of `text` that starts so.
bool field_of(std::string_view text, std::string_view key, char separator, std::string_view& value) {
    bool found = false;
    each_line(text, [&](std::string_view line) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != separator)
            return false;
        value = line.substr(key.size() + 1);
        found = true;
        return true;
    });
    return found;
}

// The figure of `key` in a file of "Key:   figure kB" lines (/proc/meminfo, /proc/self/status),
// in bytes.
bool kb_field(const std::string& path, std::string_view key, std::uint64_t& bytes) {
    std::string text;
    std::string_view value;
    if (!read_file(path, text) || !field_of(text, key, ':', value)) return false;
    const std::size_t start = value.find_first_not_of(" \t");
    constexpr std::string_view kUnit = " kB";
    if (start == std::string_view::npos || value.size() - start <= kUnit.size() ||
        value.substr(value.size() - kUnit.size()) != kUnit)
        return false;
    std::uint64_t kb = 0;
    if (!decimal(value.substr(start, value.size() - kUnit.size() - start), kb) || kb > UINT64_MAX / 1024) return false;
    bytes = kb * 1024;
    return true;
}

// The figure of `key` in a cgroup's memory.stat ("key figure" lines); 0 when the file or the
// figure cannot be read, so that the whole usage counts.
std::uint64_t stat_field(const std::string& path, std::string_view key) {
    std::string text;
    std::string_view value;
    std::uint64_t figure = 0;
    if (!read_file(path, text) || !field_of(text, key, ' ', value) || !decimal(value, figure)) return 0;
    return figure;
}

// A path of mountinfo as it names it: a space, a tab, a newline and a backslash are written
// as three octal digits after a backslash.
std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t k, char highest) { return text[k] >= '0' && text[k] <= highest; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// An absolute path with no "." or ".." among its parts: what the kernel writes for a mount
// point, and for a cgroup that the process's cgroup namespace shows (one outside it is
// written from the namespace's root with ".." parts).
bool plain_absolute(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    // a part that is "." or "..": a dot just after a slash, then a second dot or not, then a
    // slash or the end (found by the dots, which most paths have few of)
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', dot + 1)) {
        if (path[dot - 1] != '/') continue;
        std::size_t end = dot + 1;
        if (end < path.size() && path[end] == '.') ++end;
        if (end == path.size() || path[end] == '/') return false;
    }
    return true;
}

// The whitespace-separated words of `text`.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string_view::npos) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

// Whether `list` (comma-separated) holds `name`.
bool lists(std::string_view list, std::string_view name) {
    for (std::size_t at = 0;;) {
        const std::size_t end = list.find(',', at);
        if (list.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at) == name) return true;
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
}

// The memory cgroup of this process in one hierarchy: the hierarchy's mount point (empty for
// one mounted at /), where the walk up to the limits stops, and the cgroup's path under it
// (empty for the mount itself), a view of the text of /proc/self/cgroup.
struct CgroupDir {
    std::string mount;
    std::string_view path;
    bool v2 = false;
};

// The path under the mount of its hierarchy of `cgroup_path` (from /proc/self/cgroup). A mount
// shows the hierarchy from its `root`; a path outside that root (a container that sees its own
// cgroup as the root of the mount), or one that the process's namespace shows only from
// outside, is taken as the mount itself.
std::string_view under_mount(const std::string& root, std::string_view cgroup_path) {
    if (!plain_absolute(cgroup_path)) return {};
    if (root == "/") return cgroup_path == "/" ? std::string_view() : cgroup_path;
    if (cgroup_path.compare(0, root.size(), root) == 0 &&
        (cgroup_path.size() == root.size() || cgroup_path[root.size()] == '/'))
        return cgroup_path.substr(root.size());
    return {};
}

// The memory cgroups of this process: version 2 (the "0::path" line of /proc/self/cgroup under
// the cgroup2 mount) and version 1 (the line naming the memory controller under the cgroup
// mount with the memory option); a hybrid system has both, of which only one sets limits.
// `text` receives /proc/self/cgroup, which the paths view.
std::vector<CgroupDir> memory_cgroups(const std::string& root, std::string& text) {
    std::vector<CgroupDir> found;
    if (!read_file(root + "/proc/self/cgroup", text)) return found;
    std::string_view v1_path, v2_path;
    bool have_v1 = false, have_v2 = false;
    each_line(text, [&](std::string_view line) {
        const std::size_t a = line.find(':'), b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) return false;
        const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        const std::string_view path = line.substr(b + 1);
        if (id == "0" && controllers.empty()) {
            v2_path = path;
            have_v2 = true;
        }
        if (lists(controllers, "memory")) {
            v1_path = path;
            have_v1 = true;
        }
        return false;
    });
    if (!have_v1 && !have_v2) return found;
    // the paths view `text`: the mounts are read into a text of their own
    std::string mounts;
    if (!read_file(root + "/proc/self/mountinfo", mounts)) return found;
    bool v1_found = false, v2_found = false;
    each_line(mounts, [&](std::string_view line) {
        // "id parent major:minor root mount options [optional fields] - type source super-options"
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) return false;
        const std::vector<std::string_view> head = words(line.substr(0, dash)), tail = words(line.substr(dash + 3));
        if (head.size() < 5 || tail.size() < 3) return false;
        const std::string_view type = tail[0];
        const bool v2 = type == "cgroup2" && have_v2 && !v2_found;
        const bool v1 = type == "cgroup" && have_v1 && !v1_found && lists(tail[2], "memory");
        if (!v1 && !v2) return false;
        const std::string hierarchy_root = unescaped(head[3]), mount_point = unescaped(head[4]);
        if (!plain_absolute(mount_point)) return false;
        found.push_back(CgroupDir{mount_point == "/" ? std::string() : mount_point,
                                  under_mount(hierarchy_root, v2 ? v2_path : v1_path), v2});
        (v2 ? v2_found : v1_found) = true;
        return v1_found == have_v1 && v2_found == have_v2;
    });
    return found;
}

// The least of limit less working set over the process's memory cgroups and the cgroups above
// them (a limit set on a parent bounds its children too); kNoLimit when none is set or
// readable. The working set is the usage less the inactive file cache, as container runtimes
// count it: cache the kernel reclaims at once is no memory taken.
std::uint64_t cgroup_room(const std::string& root) {
    std::uint64_t room = kNoLimit;
    std::string text;
    for (const CgroupDir& cg : memory_cgroups(root, text)) {
        const char* limit_file = cg.v2 ? "/memory.max" : "/memory.limit_in_bytes";
        const char* usage_file = cg.v2 ? "/memory.current" : "/memory.usage_in_bytes";
        // a v1 cgroup's own inactive_file leaves out its children's, which its usage holds
        const std::string_view inactive = cg.v2 ? "inactive_file" : "total_inactive_file";
        // The levels are the cgroup's folder and each one above it up to the mount: the mount
        // and the cgroup's path up to each of its slashes, and the path whole. Their files are
        // named in one text that holds a level's folder and then the file's name, cut back or
        // grown from one level to the next, so that the walk costs the path's length once,
        // not at every level. What the kernel does with a path bounds the levels worth reading:
        // it reads a path only up to its first NUL byte (a fake tree may write one), so that
        // the whole path names the file that the path up to there names; it refuses a path of
        // PATH_MAX bytes or more; and a folder that is not there has no folder below it.
        std::string path = root + cg.mount;
        const std::size_t top = path.size(), whole = top + cg.path.size();
        const std::size_t nul = std::min(path.find('\0'), top + std::min(cg.path.find('\0'), cg.path.size()));
        const std::size_t readable = std::min(nul, std::size_t(PATH_MAX - 1) - std::strlen(limit_file));
        std::size_t built = top;  // the text holds this much of root, mount and path
        const auto file = [&](std::size_t level, std::string_view name) -> const std::string& {
            const std::size_t seen = std::min(level, nul);
            if (seen > built) {
                path.resize(built);
                path.append(cg.path, built - top, seen - built);
            } else {
                path.resize(seen);
            }
            built = seen;
            if (level <= nul) path.append(name);
            return path;
        };
        const auto folder_there = [&](std::size_t level) {
            const std::string& folder = file(level, "");
            struct stat st;
            return stat(folder.empty() ? "/" : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        };
        const auto read_level = [&](std::size_t level) {
            std::uint64_t limit = 0, usage = 0;
            if (count_file(file(level, limit_file), limit) && limit < kHugeLimit &&
                count_file(file(level, usage_file), usage)) {
                const std::uint64_t working = left_under(usage, stat_field(file(level, "/memory.stat"), inactive));
                room = std::min(room, left_under(limit, working));
            }
        };
        std::vector<std::size_t> levels;
        if (top <= readable) {
            for (std::size_t slash = cg.path.find('/'); slash != std::string_view::npos && top + slash <= readable;
                 slash = cg.path.find('/', slash + 1))
                levels.push_back(top + slash);
            if (whole <= readable) levels.push_back(whole);
        }
        // the levels whose folder is there, found by halves where the deepest one is not
        std::size_t there = levels.size();
        if (there > 0 && !folder_there(levels.back())) {
            std::size_t lo = 0, hi = there - 1;  // levels[hi] is not there; those above lo may be
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (folder_there(levels[mid])) lo = mid + 1;
                else hi = mid;
            }
            there = lo;
        }
        for (std::size_t i = 0; i < there; ++i) read_level(levels[i]);
        // the whole path beyond a NUL byte names a file below the deepest folder
        if (whole > nul && there == levels.size()) read_level(whole);
    }
    return room;
}
#endif

}  // namespace

MemoryRoom memory_room(const std::string& root) {
    MemoryRoom room{kNoLimit, kNoLimit, kNoLimit, kNoLimit};
#if defined(__unix__) || defined(__APPLE__)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0 && static_cast<std::uint64_t>(pages) <= UINT64_MAX / static_cast<std::uint64_t>(page))
        room.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
    struct rlimit cap;
    if (getrlimit(RLIMIT_AS, &cap) == 0 && cap.rlim_cur != RLIM_INFINITY) {
#if defined(__linux__)
        std::uint64_t size = 0;
        if (kb_field(root + "/proc/self/status", "VmSize", size))
            room.address_space = left_under(static_cast<std::uint64_t>(cap.rlim_cur), size);
#endif
    }
#endif
#if defined(__linux__)
    std::uint64_t available = 0;
    if (kb_field(root + "/proc/meminfo", "MemAvailable", available)) room.available = available;
    room.cgroup = cgroup_room(root);
#endif
    return room;
}

std::uint64_t MemoryRoom::least() const { return std::min({physical, available, cgroup, address_space}); }

bool memory_can_hold(std::uint64_t bytes) {
    if (bytes <= kUncheckedBytes) return true;
    if (bytes > SIZE_MAX) return false;
#if defined(__unix__) || defined(__APPLE__)
    if (bytes > memory_room().least()) return false;
    // the mapping is returned at once; no page of it is touched
    void* p = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, static_cast<std::size_t>(bytes));
#endif
    return true;
}

// ---------------------------------------------------------------- module function

namespace {
namespace memory_room_of {
constexpr char sig[] = "(root=None)";
enum Slot { ROOT };
constexpr char doc[] =
    "What the size check of a listing reads of the memory the process can still get, in bytes:\n"
    "\"physical\" (the machine's memory), \"available\" (MemAvailable of /proc/meminfo), \"cgroup\"\n"
    "(the least of limit less working set, the usage less the inactive file cache, over the\n"
    "process's memory cgroup and each one above it), \"address_space\" (the RLIMIT_AS cap less\n"
    "VmSize of /proc/self/status) and \"least\"; None where nothing limits.\n"
    "\n"
    "root: a folder (str or os.PathLike) that stands for / when the files are read:\n"
    "/proc/meminfo, /proc/self/cgroup, /proc/self/mountinfo, /proc/self/status and the cgroup\n"
    "files under the mount points that mountinfo names are read under it. It stands for the\n"
    "files only: the machine's memory (sysconf) and the address-space cap (getrlimit) come from\n"
    "system calls and are the process's own, so that with a root the cap is taken less the\n"
    "VmSize written under it.";

// `root` as the file system's bytes; None: no prefix (the files themselves).
std::string root_prefix(py::handle root) {
    if (root.is_none()) return std::string();
    PyObject* r = root.ptr();
    // bytes are a path to os.fspath, but not the folder this function takes
    if (!PyUnicode_Check(r) &&
        (PyBytes_Check(r) || !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(r)), "__fspath__"))) {
        PyErr_Format(PyExc_TypeError, "root must be a str or an os.PathLike, not %.200s", Py_TYPE(r)->tp_name);
        throw py::error_already_set();
    }
    // the file system's encoding; an embedded NUL byte raises ValueError
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(r, &encoded)) throw py::error_already_set();
    py::object bytes = py::reinterpret_steal<py::object>(encoded);
    return std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
}

py::object impl(kit::Call& c) {
    const MemoryRoom room = memory_room(root_prefix(c[ROOT]));
    py::dict out = kit::new_dict();
    auto put = [&](const char* key, std::uint64_t bytes) {
        py::object value = bytes == kNoLimit ? py::none() : py::object(kit::int_of(static_cast<unsigned long long>(bytes)));
        kit::check(PyDict_SetItemString(out.ptr(), key, value.ptr()));
    };
    put("physical", room.physical);
    put("available", room.available);
    put("cgroup", room.cgroup);
    put("address_space", room.address_space);
    put("least", room.least());
    return std::move(out);
}
}  // namespace memory_room_of
}  // namespace

void define_memory_room(kit::Module& m) {
    m.def("_memory_room", memory_room_of::sig, memory_room_of::impl, memory_room_of::doc);
}

}  // namespace genweave
