// The hash tables of the kernels, open addressing with linear probing, and the placement
// (Placement, RunLengths) that every one of them shares:
// - ProbeTable keeps ids (0, 1, ... in order of insertion) of entries the caller keeps in its
//   own arrays (any values: texts, objects); a slot is -1 or an id, and a probe compares the
//   caller's entry. The groupings of kernels/unique.h use it; its load stays at most 1/2.
// - KeyTable keeps 64-bit keys beside their ids in its slots (numbers): a probe reads one
//   slot. The group statistics group keys in it (kernels/group_keys.h; too many keys for the
//   cache are sorted there instead); its load stays at most 1/8, 1/4 or 1/2 by the number of
//   keys. The fitted tables' lookups (kernels/key_lookup.h) keep a key's value beside it
//   instead of its id, filled by the same rule.
// - the set of distinct keys in kernels/distinct.h keeps keys alone, at most a quarter full.
// Probe runs stay short, and an absent key ends at an empty slot soon. Only placement depends
// on the process's key: callers never read slots in order, so no result changes from one
// process to the next.
#pragma once
#include "kernels/hash.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kernels {

// The process's placement key: from the system's entropy source, else from the clock and an
// address (a failing entropy source must not stop a table from being built). Always odd.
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

// Where a hash goes among 2**(64 - shift) slots. First by the high bits of its product with
// the process's odd key (multiply-shift): one multiplication, and keys in arithmetic
// progression (the common integer keys) spread evenly. With a fixed multiplier keys could be
// chosen offline (numbers spaced by its inverse) to share one home and make every insert
// walk the whole run; drawn per process, any two keys share a home with probability at most
// 2/slots. Still, a few multipliers in a hundred crowd some progressions into long runs, so
// a table whose probe run passes kLongRun turns `mixed` and places every hash by a full
// avalanche of it with the key instead (fmix64: a few more instructions per probe), which
// spreads any keys that were not chosen knowing the key.
struct Placement {
    std::uint64_t key = placement_seed();
    bool mixed = false;
    std::size_t home(std::uint64_t h, int shift) const {
        return static_cast<std::size_t>((mixed ? fmix64(h + key) : h * key) >> shift);
    }
};

// The probe runs of the inserts into one table: the placement is crowding the keys when one
// run passes kLongRun steps, or when the runs average more than one step (keys spread at
// random average under one up to load 1/2; a progression spread by a good multiplier, a
// quarter).
constexpr std::size_t kLongRun = 32;
struct RunLengths {
    std::size_t inserts = 0, steps = 0, longest = 0;
    // Notes one insert's run; true when the placement now crowds the keys.
    bool note(std::size_t run) {
        ++inserts;
        steps += run;
        if (run > longest) longest = run;
        return longest > kLongRun || steps > inserts + 64;
    }
};

// Slot is the id type: int32 halves the table for fewer than 2**31 entries.
template <class Slot>
class ProbeTable {
public:
    // Room for `entries` ids at load at most 1/2, never fewer than 16 slots. A table that
    // grows (see `grow`) starts at 16 slots, so a column of few labels stays in cache.
    explicit ProbeTable(std::size_t entries = 0, Placement place = {}) : place_(place) {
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
        std::size_t steps = 0;
        for (std::size_t s = home(h);; s = (s + 1) & mask_, ++steps) {
            const Slot id = slots_[s];
            if (id < 0) {
                slots_[s] = fresh;
                note_run(steps);
                return fresh;
            }
            if (same(static_cast<std::int64_t>(id))) return id;
        }
    }

    // Puts an id known to be absent.
    void insert(std::uint64_t h, Slot id) {
        std::size_t s = home(h), steps = 0;
        for (; slots_[s] >= 0; ++steps) s = (s + 1) & mask_;
        slots_[s] = id;
        note_run(steps);
    }

    // True when `entries` ids fill more than half the slots, or when a run grew too long for
    // the multiplicative placement: either way the caller calls `grow`.
    bool over_half(std::size_t entries) const { return entries * 2 > mask_ + 1 || crowded_; }

    // Puts ids 0..entries-1 back, hash_of(id) giving each one's hash: into twice the slots,
    // or into as many placed `mixed` when a run grew too long.
    template <class HashOf>
    void grow(std::size_t entries, HashOf hash_of) {
        if (crowded_) {
            place_.mixed = true;
            crowded_ = false;
        }
        resize(entries * 2 > mask_ + 1 ? bits_ + 1 : bits_);
        for (std::size_t q = 0; q < entries; ++q) insert(hash_of(q), static_cast<Slot>(q));
    }

private:
    void resize(int bits) {
        runs_ = RunLengths{};
        bits_ = bits;
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot(-1));
    }
    std::size_t home(std::uint64_t h) const { return place_.home(h, shift_); }
    void note_run(std::size_t steps) {
        if (!place_.mixed && runs_.note(steps)) crowded_ = true;
    }
    Placement place_;
    RunLengths runs_;
    bool crowded_ = false;
    int bits_ = 0, shift_ = 64;
    std::size_t mask_ = 0;
    std::vector<Slot> slots_;
};

// 64-bit keys with an id each (0, 1, ... in order of insertion), the keys kept in the slots
// beside their ids: a probe reads one slot, where the probe table would also read the
// caller's entry, so grouping and looking up numbers touch one cache line per row. Placed as
// the probe table places, and turned `mixed` in the same way when a run grows too long. The
// table keeps its keys in id order too, to rebuild from them.
class KeyTable {
public:
    // Room for `expected` keys from the start (a fitted key list), or a table that grows from
    // 16 slots.
    explicit KeyTable(std::size_t expected = 0, Placement place = {}) : place_(place) {
        int bits = 4;
        while (crowded_at(expected, std::size_t{1} << bits)) ++bits;
        resize(bits);
        keys_.reserve(expected);
    }

    // The id of `key`, put in with the next id when it is absent.
    std::int64_t find_or_insert(std::uint64_t key) {
        const std::size_t home = place_.home(key, shift_);
        if (const std::int64_t id = near_home(home, key); id >= 0) return id;
        std::size_t steps = 0;
        for (std::size_t s = home;; s = (s + 1) & mask_, ++steps) {
            const Slot at = slots_[s];
            if (at.id < 0) return insert_at(s, key, steps);
            if (at.key == key) return at.id;
        }
    }

    // The id of `key`, or -1.
    std::int64_t find(std::uint64_t key) const {
        const std::size_t home = place_.home(key, shift_);
        if (const std::int64_t id = near_home(home, key); id >= 0) return id;
        for (std::size_t s = home;; s = (s + 1) & mask_) {
            const Slot at = slots_[s];
            if (at.id < 0 || at.key == key) return at.id;
        }
    }

    // The slots a lookup of `key` reads past its home: how far the placement put it.
    std::size_t steps_to(std::uint64_t key) const {
        std::size_t steps = 0;
        for (std::size_t s = place_.home(key, shift_); slots_[s].id >= 0 && slots_[s].key != key; s = (s + 1) & mask_) ++steps;
        return steps;
    }

    const Placement& placement() const { return place_; }

private:
    struct Slot {
        std::uint64_t key;
        std::int64_t id;   // -1: empty
    };

    // The id of a key that lies in its home slot or the next one, chosen without a branch
    // (most keys lie there, and a branch per slot would mispredict for the few that do not);
    // -1 when neither holds it. An empty slot's id is -1 whatever key it shows.
    std::int64_t near_home(std::size_t home, std::uint64_t key) const {
        const Slot a = slots_[home], b = slots_[(home + 1) & mask_];
        return a.key == key ? a.id : (b.key == key ? b.id : -1);
    }

    // Whether `keys` keys crowd `slots` slots. A key found a step past its home costs a
    // mispredicted branch, and the rows of a column ask for their keys in no order: a table of
    // up to 4,096 keys stays at most an eighth full (measured: a fifth less time a row than a
    // quarter full, on random 64-bit keys), one of up to 16,384 a quarter. A larger one misses
    // the cache whatever it does, and half full it takes half the memory to clear and to miss.
    static bool crowded_at(std::size_t keys, std::size_t slots) {
        if (keys > (std::size_t{1} << 14)) return keys * 2 > slots;
        return keys > (std::size_t{1} << 12) ? keys * 4 > slots : keys * 8 > slots;
    }
    // Out of line: the loops that call find_or_insert keep only the probe.
    [[gnu::noinline]] std::int64_t insert_at(std::size_t s, std::uint64_t key, std::size_t steps) {
        const auto id = static_cast<std::int64_t>(keys_.size());
        slots_[s] = Slot{key, id};
        keys_.push_back(key);
        const bool crowded = !place_.mixed && runs_.note(steps);
        if (crowded) place_.mixed = true;
        if (crowded_at(keys_.size(), mask_ + 1)) rebuild(64 - shift_ + 1);
        else if (crowded) rebuild(64 - shift_);
        return id;
    }
    void resize(int bits) {
        runs_ = RunLengths{};
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot{0, -1});
    }
    // Every key put again into 2**bits slots, as the placement now places them.
    void rebuild(int bits) {
        resize(bits);
        for (std::size_t id = 0; id < keys_.size(); ++id) {
            std::size_t s = place_.home(keys_[id], shift_);
            while (slots_[s].id >= 0) s = (s + 1) & mask_;
            slots_[s] = Slot{keys_[id], static_cast<std::int64_t>(id)};
        }
    }

    Placement place_;
    RunLengths runs_;
    int shift_ = 64;
    std::size_t mask_ = 0;
    std::vector<Slot> slots_;
    std::vector<std::uint64_t> keys_;
};

}  // namespace kernels
