// The hash tables of the kernels, open addressing with linear probing, and the placement
// (Placement, RunLengths, Crowding) that every one of them shares:
// - ProbeTable keeps ids (0, 1, ... in order of insertion) of entries the caller keeps in its
//   own arrays (any values: texts, objects); a slot is -1 or an id, and a probe compares the
//   caller's entry. The groupings of kernels/unique.h use it; its load stays at most 1/2.
// - KeyTable keeps keys (64 bits, or 32 where the keys have no more) beside their ids in its
//   slots (numbers): a probe reads one slot. The group statistics group keys in it (kernels/group_keys.h; past a table the cache
//   holds, the rows of new keys are split into parts there); its load stays at most 1/8, 1/4
//   or 1/2 by the number of keys. The fitted tables' lookups (kernels/key_lookup.h) keep a
//   key's value beside it instead of its id, filled by the same rule.
// - the set of distinct keys in kernels/distinct.h keeps keys alone, at most a quarter full.
// Probe runs stay short, and an absent key ends at an empty slot soon; one rule (Crowding)
// says when a table's placement crowds its keys and what it does then. Only placement depends
// on the process's key: callers never read slots in order, so no result changes from one
// process to the next.
#pragma once
#include "kernels/hash.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <type_traits>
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
// a table with a probe run longer than random keys leave (RunLengths) turns `mixed` and
// places every hash by a full avalanche of it with the key instead (fmix64: a few more
// instructions per probe), which spreads any keys that were not chosen knowing the key.
struct Placement {
    std::uint64_t key = placement_seed();
    bool mixed = false;
    std::size_t home(std::uint64_t h, int shift) const {
        return static_cast<std::size_t>((mixed ? fmix64(h + key) : h * key) >> shift);
    }
};

// The probe runs of the inserts into one table: the placement is crowding the keys when one
// run passes long_run_at(the table's size) steps, or when the runs average more than one step
// (keys spread at random average under one up to load 1/2; a progression spread by a good
// multiplier, a quarter).
//
// The longest run random keys leave grows with the table, by about four slots each time it
// doubles: filling tables half full with random 64-bit keys under 200 drawn multipliers, the
// longest insert run passed 32 steps in 7 of the 200 tables of 2**15 slots, 63 of 2**18 and
// 190 of 2**21, passed 48 in 0 to 18 of them, and never passed 60. A fixed limit of 32 turned
// a third to a half of large tables of ordinary keys to the mixed placement, by the draw of
// the process (their lookups then took 1.4 times as long); the limit is 32 or four steps a
// bit of the table's size, whichever is more (60 at 2**15 slots, 72 at 2**18, 84 at 2**21).
constexpr std::size_t kLongRun = 32;
inline std::size_t long_run_at(int bits) { return std::max<std::size_t>(kLongRun, 4 * static_cast<std::size_t>(bits)); }
struct RunLengths {
    std::size_t most = kLongRun, inserts = 0, steps = 0, longest = 0;
    RunLengths() = default;
    // for a table of 2**bits slots
    explicit RunLengths(int bits) : most(long_run_at(bits)) {}
    // Notes one insert's run; true when the placement now crowds the keys.
    bool note(std::size_t run) {
        ++inserts;
        steps += run;
        if (run > longest) longest = run;
        return longest > most || steps > inserts + 64;
    }
};

// The one crowding rule of every table (ProbeTable, KeyTable, and the set of
// kernels/distinct.h). A lookup reads a key's home slot and the next without a branch, and a
// key two or more slots past its home costs a mispredicted one; keys spread at random lie so
// far about 0.47 of keys * load**2 (one in forty at a quarter full). But a multiplier drawn at
// random crowds a set of keys in arithmetic progression now and then (integers 0..49, or the
// whole numbers among floats, for about one multiplier in ten: a third of the keys or more
// then lie that far, in a table of any size), and so short a run never shows as a long one.
// Where more keys lie that far than twice and two as many as at random (`crowded`), the
// table draws another multiplier from its own (unknown outside the process, as the first)
// and places every key again, up to kRedraws times for each size the keys fill; a long run
// (RunLengths) turns the placement `mixed` as before. A table's lookups then cost the same
// whichever multiplier the process drew, for keys in any progression.
class Crowding {
public:
    static constexpr int kRedraws = 3;

    // Notes a key put `steps` slots past its home, by an insert or by placing every key
    // again; an insert's run also counts towards a long run: true when there is one.
    void placed(std::size_t steps) {
        far_ += steps >= 2;
        displaced_ += steps >= 1;
    }
    bool long_run(std::size_t steps) { return runs_.note(steps); }
    // More keys two or more slots past their homes than twice and two as many as a table of
    // `slots` slots holding `keys` keys puts there where the keys are spread at random.
    bool crowded(std::size_t keys, std::size_t slots) const {
        if (far_ <= 2) return false;
        const double k = static_cast<double>(keys), sl = static_cast<double>(slots);
        return static_cast<double>(far_ - 2) * sl * sl > k * k * k;
    }
    // Whether another multiplier may still be drawn for the size the keys fill.
    bool may_redraw(const Placement& place) const { return redraws_ < kRedraws && !place.mixed; }
    // Another multiplier, drawn from the last (the caller places every key again).
    void redraw(Placement& place) {
        ++redraws_;
        place.key = fmix64(place.key + static_cast<std::uint64_t>(redraws_)) | 1;
    }
    // Every key is about to be placed again into 2**bits slots (counts start over); `grown`
    // for a larger table, which may draw kRedraws multipliers of its own.
    void restart(bool grown, int bits) {
        runs_ = RunLengths(bits);
        far_ = 0;
        displaced_ = 0;
        if (grown) redraws_ = 0;
    }
    std::size_t far() const { return far_; }
    std::size_t displaced() const { return displaced_; }
    int redraws() const { return redraws_; }

private:
    RunLengths runs_;
    std::size_t far_ = 0;         // keys two or more slots past their homes
    std::size_t displaced_ = 0;   // keys past their homes
    int redraws_ = 0;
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

    // True when `entries` ids fill more than half the slots, or when the placement crowds the
    // keys (Crowding): either way the caller calls `grow`.
    bool over_half(std::size_t entries) const { return entries * 2 > mask_ + 1 || crowded_; }

    // Puts ids 0..entries-1 back, hash_of(id) giving each one's hash: into twice the slots,
    // or into as many placed by another multiplier (or `mixed`, after a long run) where the
    // placement crowded the keys.
    template <class HashOf>
    void grow(std::size_t entries, HashOf hash_of) {
        const bool larger = entries * 2 > mask_ + 1;
        if (crowded_ && long_run_) place_.mixed = true;
        else if (crowded_ && !larger) crowding_.redraw(place_);
        crowded_ = long_run_ = false;
        resize(larger ? bits_ + 1 : bits_, larger);
        for (std::size_t q = 0; q < entries; ++q) insert(hash_of(q), static_cast<Slot>(q));
    }

private:
    void resize(int bits, bool grown = true) {
        crowding_.restart(grown, bits);
        bits_ = bits;
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot(-1));
        placed_ = 0;
    }
    std::size_t home(std::uint64_t h) const { return place_.home(h, shift_); }
    void note_run(std::size_t steps) {
        ++placed_;
        if (place_.mixed) return;
        crowding_.placed(steps);
        if (crowding_.long_run(steps)) crowded_ = long_run_ = true;
        else if (crowding_.may_redraw(place_) && crowding_.crowded(placed_, mask_ + 1)) crowded_ = true;
    }
    Placement place_;
    Crowding crowding_;
    bool crowded_ = false, long_run_ = false;
    int bits_ = 0, shift_ = 64;
    std::size_t mask_ = 0, placed_ = 0;
    std::vector<Slot> slots_;
};

// Keys of type Code (std::uint64_t, or std::uint32_t) with an id each (0, 1, ... in order of
// insertion), the keys kept in the slots beside their ids: a probe reads one slot, where the
// probe table would also read the caller's entry, so grouping and looking up numbers touch one
// cache line per row. Keys of 32 bits take slots of 8 bytes with ids of 32 bits: half the
// memory, so twice the keys stay in a core's cache, and a table past it misses in half the
// pages (1,000,000 rows of random int32 keys counted through the grouping: 65,536 keys 15.4
// ms against 18.5 with 64-bit slots, 200,000 keys 44.5 against 47.3). Placed as the probe
// table places, by the same crowding rule (Crowding). The table keeps its keys in id order
// too, to rebuild from them.
template <class Code>
class KeyTableOf {
    static_assert(std::is_same<Code, std::uint64_t>::value || std::is_same<Code, std::uint32_t>::value,
                  "keys of 64 or 32 bits");
    using Id = std::conditional_t<sizeof(Code) == 4, std::int32_t, std::int64_t>;
    struct Slot {
        Code key;
        Id id;   // -1: empty
    };

public:
    // Room for `expected` keys from the start (a fitted key list), or a table that grows from
    // 16 slots. Ids of 32 bits name fewer than 2**31 keys: the caller holds no more.
    explicit KeyTableOf(std::size_t expected = 0, Placement place = {}) : place_(place) {
        int bits = 4;
        while (crowded_at(expected, std::size_t{1} << bits)) ++bits;
        resize(bits);
        keys_.reserve(expected);
    }

    // The id of `key`, put in with the next id when it is absent.
    std::int64_t find_or_insert(Code key) {
        const std::size_t home = place_.home(key, shift_);
        if (const std::int64_t id = near_home(home, key); id >= 0) return id;
        std::size_t steps = 0;
        for (std::size_t s = home;; s = (s + 1) & mask_, ++steps) {
            const Slot at = slots_[s];
            if (at.id < 0) return insert_at(s, key, steps);
            if (at.key == key) return at.id;
        }
    }

    // What a lookup of a held key reads, copied out of the table for a loop over rows to keep
    // in registers (the table's own fields are read again at every row: the loop's rarer
    // paths call out, and the compiler cannot tell which of them write the table). Good until
    // the next insert: find_or_insert may then have placed every key again.
    class Near {
    public:
        // The id of `key` where it lies in its home slot or the next, else -1 (absent, or
        // further on: find_or_insert tells which).
        std::int64_t find(Code key) const {
            const std::size_t home = place_.home(key, shift_);
            const Slot a = slots_[home], b = slots_[(home + 1) & mask_];
            return a.key == key ? a.id : (b.key == key ? b.id : -1);
        }

    private:
        friend class KeyTableOf;
        const Slot* slots_;
        std::size_t mask_;
        Placement place_;
        int shift_;
    };
    Near near() const {
        Near at;
        at.slots_ = slots_.data();
        at.mask_ = mask_;
        at.place_ = place_;
        at.shift_ = shift_;
        return at;
    }

    // The id of `key`, or -1.
    std::int64_t find(Code key) const {
        const std::size_t home = place_.home(key, shift_);
        if (const std::int64_t id = near_home(home, key); id >= 0) return id;
        for (std::size_t s = home;; s = (s + 1) & mask_) {
            const Slot at = slots_[s];
            if (at.id < 0 || at.key == key) return at.id;
        }
    }

    // Asks the memory for the home slot of `key`, ahead of its lookup: a table larger than
    // the cache then has its misses of several rows under way at once.
    void prefetch(Code key) const { __builtin_prefetch(&slots_[place_.home(key, shift_)]); }

    // The slots a lookup of `key` reads past its home: how far the placement put it.
    std::size_t steps_to(Code key) const {
        std::size_t steps = 0;
        for (std::size_t s = place_.home(key, shift_); slots_[s].id >= 0 && slots_[s].key != key; s = (s + 1) & mask_) ++steps;
        return steps;
    }

    const Placement& placement() const { return place_; }

    // Empty again, with room for `expected` keys, keeping its memory and placement.
    void clear(std::size_t expected = 0) {
        keys_.clear();
        int bits = 4;
        while (crowded_at(expected, std::size_t{1} << bits)) ++bits;
        resize(bits);
    }

private:
    // The id of a key that lies in its home slot or the next one, chosen without a branch
    // (most keys lie there, and a branch per slot would mispredict for the few that do not);
    // -1 when neither holds it. An empty slot's id is -1 whatever key it shows.
    std::int64_t near_home(std::size_t home, Code key) const {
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
    [[gnu::noinline]] std::int64_t insert_at(std::size_t s, Code key, std::size_t steps) {
        const auto id = static_cast<std::int64_t>(keys_.size());
        slots_[s] = Slot{key, static_cast<Id>(id)};
        keys_.push_back(key);
        bool long_run = false;
        if (!place_.mixed) {
            crowding_.placed(steps);
            long_run = crowding_.long_run(steps);
        }
        const std::size_t slots = mask_ + 1;
        if (crowded_at(keys_.size(), slots)) {
            if (long_run) place_.mixed = true;
            rebuild(64 - shift_ + 1, true);
        } else if (long_run) {
            place_.mixed = true;
            rebuild(64 - shift_, false);
        } else if (crowding_.may_redraw(place_) && crowding_.crowded(keys_.size(), slots)) {
            crowding_.redraw(place_);
            rebuild(64 - shift_, false);
        }
        return id;
    }
    void resize(int bits, bool grown = true) {
        crowding_.restart(grown, bits);
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot{0, -1});
    }
    // Every key put again into 2**bits slots, as the placement now places them.
    void rebuild(int bits, bool grown) {
        resize(bits, grown);
        for (std::size_t id = 0; id < keys_.size(); ++id) {
            std::size_t s = place_.home(keys_[id], shift_), steps = 0;
            for (; slots_[s].id >= 0; ++steps) s = (s + 1) & mask_;
            slots_[s] = Slot{keys_[id], static_cast<Id>(id)};
            if (!place_.mixed) crowding_.placed(steps);
        }
    }

    Placement place_;
    Crowding crowding_;
    int shift_ = 64;
    std::size_t mask_ = 0;
    std::vector<Slot> slots_;
    std::vector<Code> keys_;
};
using KeyTable = KeyTableOf<std::uint64_t>;

}  // namespace kernels
