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

// Whether `bytes` may be allocated now: no more than the least that the process can still get
// (memory_room), and a mapping of that size is granted (the kernel's overcommit rule may
// refuse it). Up to 1 MiB is granted without either question: reading the files costs a small
// fit more than its listing (memory_room.cpp says why that is sound).
bool memory_can_hold(std::uint64_t bytes);

// The private `_memory_room(root=None)`: memory_room as a dict of bytes ("physical",
// "available", "cgroup", "address_space", "least"; None where no limit was read).
void define_memory_room(kit::Module& m);

}  // namespace genweave
