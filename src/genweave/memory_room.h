// The memory that the process can still get, as the size check of a listing reads it
// (refuse_unlistable in appliers.h), and the private module function `_memory_room` that
// shows what it reads. The reader knows files and system calls only, no Python object.
#pragma once
#include "genweave/genweave.h"

#include <cstdint>
#include <string>

namespace genweave {

// The memory that the process can still get, in bytes, by each source the size check reads;
// UINT64_MAX where a source sets no limit or cannot be read (POSIX only; elsewhere none is).
struct MemoryRoom {
    std::uint64_t physical;       // the machine's memory
    std::uint64_t available;      // MemAvailable in /proc/meminfo, now
    // limit less working set (usage less the inactive file cache) of the process's memory
    // cgroup (v2 or v1) and of each one above it, the least of them
    std::uint64_t cgroup;
    std::uint64_t address_space;  // the address-space cap (RLIMIT_AS) less the process's size (VmSize)
    std::uint64_t least() const;
};

// What memory_room reads. `root` is put before every file's absolute path (empty: the files
// themselves); what comes from system calls (the machine's memory, the address-space cap) is
// always the process's own.
MemoryRoom memory_room(const std::string& root = std::string());

// Up to this many bytes an allocation is small enough not to check: memory_can_hold grants it
// unasked, and a fit builds descriptions this small before it counts its candidates
// (applier::ListingFit). Reading what the process can get (a few files under /proc, tens of
// microseconds, and a fit asks more than once) costs a small fit more than its whole listing;
// a listing this small takes about a millisecond, and where even this much is not left the
// interpreter's own next steps would not find it either. Such allocations still fail as any
// other does (MemoryError under an address-space cap).
constexpr std::uint64_t kUncheckedBytes = std::uint64_t(1) << 20;

// Whether `bytes` may be allocated now: no more than the least that the process can still get
// (memory_room), and a mapping of that size is granted (the kernel's overcommit rule may
// refuse it); granted unasked up to kUncheckedBytes.
bool memory_can_hold(std::uint64_t bytes);

// The private `_memory_room(root=None)`: memory_room as a dict of bytes ("physical",
// "available", "cgroup", "address_space", "least"; None where no limit was read).
void define_memory_room(kit::Module& m);

}  // namespace genweave
