// The one hash table of the kernels: open addressing with linear probing over entry ids.
//
// The table holds only ids (0, 1, ... in order of insertion) of entries the caller keeps in
// its own arrays, so one table serves grouping (entries: the first position of each group)
// and lookups in a fitted key list (entries: the keys' positions). A slot is -1 or an id; a
// hash goes to its home slot by the high bits of a full avalanche of the hash mixed with a
// key drawn once per process: with a fixed step, keys could be chosen offline (numbers
// spaced by the step's inverse) to share one home slot and make every insert walk the whole
// run. The load stays at most 1/2, so probe runs are short and an absent key ends at an
// empty slot soon. Only placement depends on the key: callers never read slots in order, so
// no result changes from one process to the next.
#pragma once
#include "kernels/hash.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kernels {

// The process's placement key: from the system's entropy source, else from the clock and an
// address (a failing entropy source must not stop a table from being built).
inline std::uint64_t placement_seed() {
    static const std::uint64_t seed = [] {
        std::uint64_t s = 0;
        try {
            std::random_device rd;
            s = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        } catch (...) {
            s = 0;
        }
        static int anchor;
        s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        s ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&anchor));
        return fmix64(s) | 1;
    }();
    return seed;
}

// Slot is the id type: int32 halves the table for fewer than 2**31 entries.
template <class Slot>
class ProbeTable {
public:
    // Room for `entries` ids at load at most 1/2, never fewer than 16 slots. A table that
    // grows (see `grow`) starts at 16 slots, so a column of few labels stays in cache.
    explicit ProbeTable(std::size_t entries = 0) {
        int bits = 4;
        while ((std::size_t{1} << bits) < entries * 2 + 2) ++bits;
        resize(bits);
    }

    // The id along h's probe run for which same(id) holds, or -1.
    template <class Same>
    std::int64_t find(std::uint64_t h, Same same) const {
        for (std::size_t s = home(h);; s = (s + 1) & mask_) {
            const Slot id = slots_[s];
            if (id < 0) return -1;
            if (same(static_cast<std::int64_t>(id))) return id;
        }
    }

    // The id along h's probe run for which same(id) holds; where none does, `fresh` is put
    // in the run's empty slot and returned. The caller grows the table when its entries
    // pass half the slots.
    template <class Same>
    std::int64_t find_or_insert(std::uint64_t h, Same same, Slot fresh) {
        for (std::size_t s = home(h);; s = (s + 1) & mask_) {
            const Slot id = slots_[s];
            if (id < 0) {
                slots_[s] = fresh;
                return fresh;
            }
            if (same(static_cast<std::int64_t>(id))) return id;
        }
    }

    // Puts an id known to be absent.
    void insert(std::uint64_t h, Slot id) {
        std::size_t s = home(h);
        while (slots_[s] >= 0) s = (s + 1) & mask_;
        slots_[s] = id;
    }

    // True when `entries` ids fill more than half the slots.
    bool over_half(std::size_t entries) const { return entries * 2 > mask_ + 1; }

    // Doubles the slots and puts ids 0..entries-1 back, hash_of(id) giving each one's hash.
    template <class HashOf>
    void grow(std::size_t entries, HashOf hash_of) {
        resize(bits_ + 1);
        for (std::size_t q = 0; q < entries; ++q) insert(hash_of(q), static_cast<Slot>(q));
    }

private:
    void resize(int bits) {
        bits_ = bits;
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot(-1));
    }
    std::size_t home(std::uint64_t h) const { return static_cast<std::size_t>(fmix64(h + seed_) >> shift_); }
    std::uint64_t seed_ = placement_seed();
    int bits_ = 0, shift_ = 64;
    std::size_t mask_ = 0;
    std::vector<Slot> slots_;
};

}  // namespace kernels
