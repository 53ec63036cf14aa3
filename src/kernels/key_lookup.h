// Lookups of rows' keys in a fitted table (distinct keys, none missing, with a value each),
// laid out once for every lookup that follows: by value where the keys lie in a short range,
// else through a hash table holding each key beside its value; rows that come ascending are
// merged with keys that ascend (as a grouping leaves them) instead.
#pragma once
#include "kernels/group_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kernels {

// Whether a fitted key list serves merges with ascending rows: keys strictly ascending (no
// key twice, -0.0 and 0.0 being one), none missing.
template <class K>
bool keys_ascend(const std::vector<K>& keys) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
        if (is_nan_value(keys[j])) return false;
        if (j > 0 && !(key_order(keys[j - 1]) < key_order(keys[j]))) return false;
    }
    return true;
}

// Whether `kept` holds the column's items, bit for bit (a NaN's payload and a zero's sign
// included).
template <class T>
bool equal_items(const std::vector<T>& kept, Column<T> col) {
    if (kept.size() != col.n) return false;
    if (const T* run = col.packed()) return col.n == 0 || std::memcmp(kept.data(), run, col.n * sizeof(T)) == 0;
    for (std::size_t i = 0; i < col.n; ++i)
        if (std::memcmp(&kept[i], col.base + static_cast<std::ptrdiff_t>(i) * col.stride, sizeof(T)) != 0) return false;
    return true;
}

// Whether `kept` holds the column's items as `widen` reads them, bit for bit (a NaN's payload
// and a zero's sign included); false at an item that has no T of its own. Compared where the
// items lie, a block at a time: a wide copy of a whole column of narrow items would cost more
// than the lookups it guards.
template <class T, class S, class Widen>
bool equal_widened(const std::vector<T>& kept, Column<S> col, Widen& widen) {
    if constexpr (std::is_same_v<S, T> && std::is_same_v<Widen, AsKeys>) {
        return equal_items(kept, col);
    } else {
        if (kept.size() != col.n) return false;
        constexpr std::size_t kBlock = 256;
        T wide[kBlock];
        const S* run = col.packed();
        for (std::size_t start = 0; start < col.n; start += kBlock) {
            const std::size_t m = std::min(kBlock, col.n - start);
            bool all = true;
            if (run)
                for (std::size_t i = 0; i < m; ++i) all &= widen(run[start + i], wide[i]);
            else
                for (std::size_t i = 0; i < m; ++i) all &= widen(col[start + i], wide[i]);
            if (!all || std::memcmp(wide, kept.data() + start, m * sizeof(T)) != 0) return false;
        }
        return true;
    }
}

// equal_items for a column of narrower items: `kept` holds them as the column widens them.
template <class T, class S, std::enable_if_t<!std::is_same_v<T, S>, int> = 0>
bool equal_items(const std::vector<T>& kept, Column<T, S> col) {
    WidenStored widen;
    return equal_widened(kept, Column<S>(col.base, col.stride, col.n), widen);
}

namespace detail {

// An allocator that asks for huge pages for blocks of 2 MiB and more (where the system gives
// them on request): a lookup table of millions of slots read in random order otherwise takes
// a page walk at nearly every read, and thousands of page faults as it is first written
// (1M keys: a third of the time to build the table and a fifth of the lookups'). Smaller
// blocks come from the ordinary heap.
template <class T>
struct HugePageAllocator {
    using value_type = T;
    static constexpr std::size_t kHuge = std::size_t{1} << 21;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
        const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
        void* p = std::aligned_alloc(kHuge, whole);
        if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(p, whole, MADV_HUGEPAGE);   // a hint: refused, the pages are ordinary ones
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kHuge) ::operator delete(p);
        else std::free(p);
    }
    template <class U>
    bool operator==(const HugePageAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

// Keys' codes (WideCodes: key_hash; NarrowCodes: 32 bits) with a value each (stored as
// Stored), the value in the key's slot: a lookup reads one slot where a table of positions
// would read the slot and then the value. Placed as KeyTable places (Placement:
// multiply-shift, turned `mixed` when a run grows too long, so crafted keys stay ordinary),
// and as full: an eighth up to 4,096 keys, a quarter up to 16,384, half beyond. An empty slot
// holds a mark that no key's code is.
template <class V, class Codes = WideCodes, class Stored = V>
class KeyValueTable {
    using Code = typename Codes::Code;

public:
    // False for a key twice. Every key has a code and every value fits Stored (the caller's
    // check: see KeyLookup::fits_narrow).
    template <class K>
    bool build(const std::vector<K>& keys, const std::vector<V>& values, Placement place) {
        place_ = place;
        empty_ = static_cast<Code>(fmix64(place_.key ^ keys.size()));
        int bits = 4;
        while (crowded_at(keys.size(), std::size_t{1} << bits)) ++bits;
        // A table past the cache is placed mixed from the start: there a lookup waits on
        // memory, not on the mixing, and multiply-shift over a million keys grows a run past
        // the crowding rule's bound about half the time (random keys), which then fills the
        // table twice.
        if ((std::size_t{1} << bits) * sizeof(Slot) > kCacheBytes) place_.mixed = true;
        // few keys each in its home slot (see kHomeSlots): sought once the keys are known to
        // be distinct, and the table filled again where a placement is found
        bool sought = keys.size() * keys.size() > 2 * kHomeSlots;
        for (;;) {
            switch (fill(keys, values, bits)) {
            case Fill::Done:
                if (all_home_ || sought) return true;
                sought = true;
                if (!home_placement(keys, bits)) return true;
                break;
            case Fill::Twice: return false;
            case Fill::Crowded: place_.mixed = true; break;
            case Fill::MarkTaken: empty_ = static_cast<Code>(fmix64(empty_ + 1)); break;
            }
        }
    }

    std::size_t home(Code h) const { return place_.home(h, shift_); }
    // Whether the slots take more than a core's own cache holds (1 MiB: the second-level
    // cache of current x86 cores is 1 to 2 MiB): a lookup in them then waits on memory.
    bool outgrows_cache() const { return slots_.size() * sizeof(Slot) > kCacheBytes; }
    // Starts loading the slot where a lookup of a hash with this home begins.
    void prefetch(std::size_t home) const {
#if defined(__GNUC__)
        __builtin_prefetch(&slots_[home]);
#endif
    }
    // The value of the key of code h (whose home is `home`); `found` says whether it is
    // there.
    V find(Code h, std::size_t home, bool& found) const {
        // no key hashes to the mark: a row whose key does is absent, not in an empty slot
        if (h == empty_) {
            found = false;
            return V{};
        }
        for (std::size_t s = home;; s = (s + 1) & mask_) {
            const Slot& at = slots_[s];
            if (at.key == h) {
                found = true;
                return static_cast<V>(at.value);
            }
            if (at.key == empty_) {
                found = false;
                return V{};
            }
        }
    }
    const Placement& placement() const { return place_; }

    // out[j] = the value of key rows[j], or `missing`, for m keys; returns how many were
    // absent. For a table the cache holds: the placement is chosen once for the block (not
    // tested per row), the table's fields stay in registers, and a key in its home slot or
    // an empty home is told without a branch, so rows of absent keys, in no order among the
    // others, mispredict nothing (10 and 1,000 keys, a tenth of the rows absent: 0.6 to 0.8 of
    // the time per row); only a key past its home, or an absent one whose home holds another
    // key, takes the probe's loop, whose rows then mispredict. Where every key lies in its
    // home (as few keys are placed: kHomeSlots), no row takes it.
    template <class K, class O>
    std::int64_t find_each(const K* rows, std::size_t m, O* out, O missing) const {
        if (all_home_)
            return place_.mixed ? find_each_as<true, true>(rows, m, out, missing) : find_each_as<false, true>(rows, m, out, missing);
        return place_.mixed ? find_each_as<true, false>(rows, m, out, missing) : find_each_as<false, false>(rows, m, out, missing);
    }
    // Whether every key lies in its home slot: a lookup then reads that slot alone.
    bool all_home() const { return all_home_; }

private:
    struct Slot {
        Code key;
        Stored value;
    };
    template <bool Mixed, bool AllHome, class K, class O>
    std::int64_t find_each_as(const K* rows, std::size_t m, O* out, O missing) const {
        const std::uint64_t key = place_.key;
        const int shift = shift_;
        const Slot* slots = slots_.data();
        const Code empty = empty_;
        std::int64_t absent = 0;
        for (std::size_t j = 0; j < m; ++j) {
            Code h;
            // a key with no code is none of the table's
            const bool coded = Codes::code_of(rows[j], h);
            const std::size_t home = static_cast<std::size_t>((Mixed ? fmix64(h + key) : h * key) >> shift);
            const Slot at = slots[home];
            // (the mark is no key's code: a row whose key has it is absent, not found in an
            // empty slot)
            bool found = coded & (at.key == h) & (h != empty);
            V value = static_cast<V>(at.value);
            // (where every key lies in its home slot, a key found in none is absent)
            if (!AllHome && (found | (at.key == empty) | !coded) == 0) value = find(h, home, found);
            out[j] = either(found, static_cast<O>(value), missing);
            absent += !found;
        }
        return absent;
    }
    // a if `first`, else b, chosen by a mask of their bits: absent keys among present ones
    // follow no pattern a branch could predict.
    template <class O>
    static O either(bool first, O a, O b) {
        using Bits = std::conditional_t<sizeof(O) == 8, std::uint64_t, std::conditional_t<sizeof(O) == 4, std::uint32_t,
                                        std::conditional_t<sizeof(O) == 2, std::uint16_t, std::uint8_t>>>;
        static_assert(sizeof(Bits) == sizeof(O), "a number of 1, 2, 4 or 8 bytes");
        const Bits mask = static_cast<Bits>(Bits{0} - static_cast<Bits>(first));
        Bits x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        const Bits r = static_cast<Bits>((x & mask) | (y & static_cast<Bits>(~mask)));
        O out;
        std::memcpy(&out, &r, sizeof out);
        return out;
    }
    enum class Fill { Done, Twice, Crowded, MarkTaken };
    static constexpr std::size_t kCacheBytes = std::size_t{1} << 20;
    // Few keys are placed each in its home slot (a lookup then reads that slot alone, and a
    // row finds its key or its absence without a branch): where a key lies past its home, the
    // table looks for a multiplier, in up to 2**15 slots, under which no two keys share a home
    // (home_placement: the homes alone, a bit a slot), and fills itself again by it. A key
    // past its home costs each of its rows a mispredicted branch, and with few keys that is a
    // large share of all rows: 1M random rows of int64 keys, a tenth absent, took 3.6 to 4.4
    // ms with every key home, against 5.0 to 6.3 (10 keys), 5.5 to 9.1 (30) and 5.1 to 7.2
    // (64) as placed before, over twenty process keys. Tables of k keys look where
    // k * k <= 2 * kHomeSlots (up to 256 keys): a draw leaves no two keys sharing a home with
    // probability exp(-k * k / (2 * slots)), so four draws at the largest size place 256 keys
    // home five times in six, and fewer keys almost always; where none does, the table stays
    // as first filled. The slots grow to 512 KiB at most (of 16 bytes), of which a row of a
    // held key reads the few lines its keys lie in.
    static constexpr std::size_t kHomeSlots = std::size_t{1} << 15;

    // The load KeyTable keeps (see its crowded_at): few keys well spread, so that most are
    // found in their home slot without a mispredicted branch; many at most half the slots.
    static bool crowded_at(std::size_t keys, std::size_t slots) {
        if (keys > (std::size_t{1} << 14)) return keys * 2 > slots;
        return keys > (std::size_t{1} << 12) ? keys * 4 > slots : keys * 8 > slots;
    }
    // A placement of distinct keys that puts each in its home slot (no two share a home; the
    // slots are not filled): up to Crowding::kRedraws + 1 multipliers drawn for each size
    // from 2**bits slots to kHomeSlots. True, with the placement and `bits` set, where one
    // does; else nothing changes.
    template <class K>
    bool home_placement(const std::vector<K>& keys, int& bits) {
        std::vector<Code> codes(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) Codes::code_of(keys[i], codes[i]);
        std::vector<std::uint64_t> taken;   // a bit a slot
        Placement p = place_;
        std::uint64_t draws = 0;
        for (int b = bits; (std::size_t{1} << b) <= kHomeSlots; ++b) {
            for (int r = 0; r <= Crowding::kRedraws; ++r) {
                p.key = fmix64(p.key + ++draws) | 1;
                taken.assign(((std::size_t{1} << b) + 63) / 64, 0);
                bool shared = false;
                for (std::size_t i = 0; i < codes.size() && !shared; ++i) {
                    const std::size_t h = p.home(codes[i], 64 - b);
                    shared = (taken[h / 64] >> (h % 64)) & 1;
                    taken[h / 64] |= std::uint64_t{1} << (h % 64);
                }
                if (!shared) {
                    place_ = p;
                    bits = b;
                    return true;
                }
            }
        }
        return false;
    }
    template <class K>
    Fill fill(const std::vector<K>& keys, const std::vector<V>& values, int bits) {
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, Slot{empty_, Stored{}});
        all_home_ = false;
        bool every_home = true;
        RunLengths runs(bits);
        // in blocks, each key's slot loaded a few keys ahead of its insert (as lookups do)
        constexpr std::size_t kKeys = 256, kAhead = 16;
        Code hash[kKeys];
        std::size_t at[kKeys];
        for (std::size_t start = 0; start < keys.size(); start += kKeys) {
            const std::size_t m = std::min(kKeys, keys.size() - start);
            for (std::size_t i = 0; i < m; ++i) {
                Codes::code_of(keys[start + i], hash[i]);
                at[i] = home(hash[i]);
                if (i < kAhead) prefetch(at[i]);
            }
            for (std::size_t i = 0; i < m; ++i) {
                if (i + kAhead < m) prefetch(at[i + kAhead]);
                const Code h = hash[i];
                if (h == empty_) return Fill::MarkTaken;
                std::size_t s = at[i], steps = 0;
                for (; slots_[s].key != empty_; s = (s + 1) & mask_, ++steps)
                    if (slots_[s].key == h) return Fill::Twice;
                slots_[s] = Slot{h, static_cast<Stored>(values[start + i])};
                every_home &= steps == 0;
                if (!place_.mixed && runs.note(steps)) return Fill::Crowded;
            }
        }
        all_home_ = every_home;
        return Fill::Done;
    }

    Placement place_;
    bool all_home_ = false;
    Code empty_ = 0;
    int shift_ = 64;
    std::size_t mask_ = 0;
    std::vector<Slot, HugePageAllocator<Slot>> slots_;
};

}  // namespace detail

// What a fitted table's lookups keep: copies of its keys and values (to tell whether the
// table still holds them) and their layout for lookups, built once. Keys in a short range
// (kernels/dense_range.h) are looked up by value: one read per row. Other rows are looked up
// in blocks of kRowBlock, each by its own order:
// - a block that ascends in a few pieces (kMaxPieces), in keys that ascend (as a grouping
//   leaves them), each piece's rows among few keys (kGap a row), is merged with the keys from
//   where the last key was found: no hashing, and keys and values read in order;
// - any other block goes through the hash table.
// Which way a block goes follows from the keys and the block alone: no count of keys or of
// rows switches it, and rows read early steer nothing past their own block. The fitted keys
// asked for themselves, in their order, take their values as they stand. (Measured on 1M
// rows against 10 to 1M keys: the merge is at least as fast as the table for rows that
// ascend close together, and up to twice as fast once the table outgrows the cache; rows
// that ascend far apart, as in short runs over many keys, took up to 8 times the table's.)
template <class K, class V>
class KeyLookup {
public:
    // False when the keys cannot serve label lookups: a key missing or twice (the caller
    // then takes pandas' own lookup), or keys and values differing in number.
    bool build(Column<K> keys, Column<V> values, Placement place = {}) { return build(keys, values, AsKeys{}, AsKeys{}, place); }

    // The same from columns of stored items that `widen_key` and `widen_value` read as keys and
    // values (a table's narrow dtypes, read where they lie); false also for an item that has
    // no key or value of its own.
    template <class S, class O, class WidenKey, class WidenValue>
    bool build(Column<S> keys, Column<O> values, WidenKey widen_key, WidenValue widen_value, Placement place = {}) {
        if (keys.n != values.n) return false;
        keys_.resize(keys.n);
        values_.resize(values.n);
        if (!read_widened(keys, keys_.data(), widen_key) || !read_widened(values, values_.data(), widen_value)) return false;
        for (const K& key : keys_)
            if (is_nan_value(key)) return false;
        ascending_ = keys_ascend(keys_);
        orders_.clear();
        if (ascending_) {
            // the keys' orders, and past them four that no order passes (a merge reads up
            // to four keys ahead of its place)
            orders_.reserve(keys_.size() + kPastKeys);
            for (const K& key : keys_) orders_.push_back(key_order(key));
            orders_.resize(keys_.size() + kPastKeys, std::numeric_limits<std::uint64_t>::max());
        }
        if (!keys_.empty() && range_.read(Column<K>(keys_.data(), keys_.size()), 4 * keys_.size()))
            return build_dense();
        place_ = place;
        // Keys that ascend are distinct, so their hash table cannot fail: it is built when a
        // block first needs it (rows that come in order never do). Other keys are checked
        // now, as the table is built.
        return ascending_ || build_table();
    }

    // Whether the table still holds the keys and values this was built from, bit for bit.
    bool built_from(Column<K> keys, Column<V> values) const { return built_from(keys, values, AsKeys{}, AsKeys{}); }
    // The same for columns of stored items, widened as `build` widened them.
    template <class S, class O, class WidenKey, class WidenValue>
    bool built_from(Column<S> keys, Column<O> values, WidenKey widen_key, WidenValue widen_value) const {
        return equal_widened(keys_, keys, widen_key) && equal_widened(values_, values, widen_value);
    }

    std::size_t size() const { return keys_.size(); }
    // The route its keys take: by value (a short range), else hashed as `placement` places,
    // in slots of 8 bytes where `narrow`.
    bool dense() const { return dense_; }
    const Placement& placement() const { return narrow_ ? narrow_table_.placement() : table_.placement(); }
    bool hashed() const { return hashed_; }
    bool narrow() const { return narrow_; }
    // Whether the hash table, where one is built, holds every key in its home slot.
    bool all_home() const { return hashed_ && (narrow_ ? narrow_table_.all_home() : table_.all_home()); }

    // out[i] = the value of col[i]'s key, or `missing` where the table lacks it (a missing
    // key included); returns the number of such rows. With `copy`, each key read is also
    // written there (the column as a packed array of its own). Each row is read once. Not
    // const: the first block that needs the hash table builds it (so one lookup at a time).
    template <class O>
    std::int64_t gather(Column<K> col, O* out, O missing, K* copy = nullptr) {
        bool fits = true;
        return gather(col, out, missing, copy, nullptr, AsKeys{}, fits);
    }

    // The same for a column of items S that `widen(s, k)` reads as keys (false for an item
    // that has no key of its own: `fits` turns false, and the caller drops the result), the
    // copy holding the items as they lie. With `upto`, the lookup stops at the first absent
    // row: *upto is that row or the start of its block of kRowBlock rows (col.n where no row
    // is absent), every row before it answered (none of them absent), and the rows from there
    // on are left to the caller, who looks them up again with a `missing` of its choice.
    template <class S, class O, class Widen>
    std::int64_t gather(Column<S> col, O* out, O missing, S* copy, std::size_t* upto, Widen widen, bool& fits) {
        if (upto) *upto = col.n;
        // the fitted keys themselves, in their order (as pandas, which compares the labels
        // with its index first): the values as they stand
        if (col.n == keys_.size() && col.n > 0 && themselves(col, copy, widen)) {
            for (std::size_t i = 0; i < col.n; ++i) out[i] = static_cast<O>(values_[i]);
            return 0;
        }
        if (dense_) return gather_dense(col, out, missing, copy, upto, widen, fits);
        std::int64_t absent = 0;
        std::size_t at = 0;   // the merge's place among the keys, kept from block to block
        const S* run = col.packed();
        S block[kRowBlock];
        K wide[kRowBlock];
        std::uint64_t order[kRowBlock];
        for (std::size_t start = 0; start < col.n; start += kRowBlock) {
            const std::size_t m = std::min(kRowBlock, col.n - start);
            // Each block is read once, into the copy asked for or into a block of our own, and
            // looked up there: a buffer that changes under the pass (another thread's) cannot
            // make the passes over a block see different keys, or the copy differ from the
            // keys looked up.
            S* items = copy ? copy + start : block;
            if (run) std::memcpy(items, run + start, m * sizeof(S));
            else
                for (std::size_t i = 0; i < m; ++i) items[i] = col[start + i];
            const K* rows = keys_of(items, m, wide, widen, fits);
            const std::int64_t before = absent;
            // A block of one key (rows in long stretches: a sorted column of few keys comes so)
            // has its first row looked up as any other block's would be, and that row's answer
            // written to the rest (1M sorted rows of 10 int64 keys: 0.9 ms against 1.3 to 2.6
            // row by row; of 1,000 keys 1.1 against 1.5; rows in no order lose no more than a
            // compare of their first two rows a block).
            if (one_key(rows, m)) {
                O* o = out + start;
                const std::uint64_t first = is_nan_value(rows[0]) ? 0 : key_order(rows[0]);
                const std::int64_t lost = ascending_ ? merge(rows, &first, 1, o, missing, at) : probe(rows, 1, o, missing);
                std::fill(o + 1, o + m, o[0]);
                absent += lost * static_cast<std::int64_t>(m);
            } else {
                std::size_t starts[kMaxPieces + 1];
                const std::size_t pieces = ascending_ ? ascending_pieces(rows, m, order, starts) : kMaxPieces + 1;
                if (pieces > kMaxPieces || !close_enough(order, rows, starts, pieces)) {
                    absent += probe(rows, m, out + start, missing);
                } else {
                    for (std::size_t p = 0; p < pieces; ++p) {
                        const std::size_t from = starts[p], len = starts[p + 1] - from;
                        absent += merge(rows + from, order + from, len, out + start + from, missing, at);
                    }
                }
            }
            if (upto && absent > before) {
                *upto = start;
                return before;
            }
        }
        return absent;
    }

private:
    static constexpr std::size_t kRowBlock = 256;
    // How many rows ahead of its probe a row's slot is loaded: enough loads in flight to
    // cover a memory latency, few enough that none is evicted before its probe.
    static constexpr std::size_t kAhead = 16;
    // A merge passes over at most this many keys per row. Measured on 1M rows in ascending runs
    // against 1M random int32 keys, a transform again (the hash table built): merging rows 2
    // keys apart takes 0.7 of the table's time, 4 apart 1.0, 8 apart 1.25, 16 apart 1.65, 64
    // apart 8 (each row a search of cache misses); a first transform, which builds the table
    // where a block needs it, favours the merge up to about 16 apart.
    static constexpr std::size_t kGap = 8;
    // A block merges in at most this many ascending pieces, each from a search among the keys
    // (rows in runs: the blocks where one run ends and the next starts), so that rows in long
    // runs never need the hash table.
    static constexpr std::size_t kMaxPieces = 4;

    // A block of items as keys: the items themselves where they are keys already, else
    // widened into `wide`.
    template <class S, class Widen>
    static const K* keys_of(const S* items, std::size_t m, K* wide, Widen& widen, bool& fits) {
        if constexpr (std::is_same_v<S, K> && std::is_same_v<Widen, AsKeys>) return items;
        else {
            bool all = true;
            for (std::size_t i = 0; i < m; ++i) all &= widen(items[i], wide[i]);
            fits &= all;
            return wide;
        }
    }

    // Whether every row of a block holds the first row's key, bit for bit.
    static bool one_key(const K* rows, std::size_t m) {
        const std::uint64_t b = detail::key_bits(rows[0]);
        for (std::size_t i = 1; i < m; ++i)
            if (detail::key_bits(rows[i]) != b) return false;
        return true;
    }

    // Whether the column holds the fitted keys, in their order, bit for bit; read a block at
    // a time into the copy (where asked), so that what it holds is what was compared.
    template <class S, class Widen>
    bool themselves(Column<S> col, S* copy, Widen& widen) {
        S block[kRowBlock];
        K wide[kRowBlock];
        bool all = true;
        for (std::size_t start = 0; start < col.n; start += kRowBlock) {
            const std::size_t m = std::min(kRowBlock, col.n - start);
            S* items = copy ? copy + start : block;
            if (const S* run = col.packed()) std::memcpy(items, run + start, m * sizeof(S));
            else
                for (std::size_t i = 0; i < m; ++i) items[i] = col[start + i];
            const K* rows = keys_of(items, m, wide, widen, all);
            if (!all || std::memcmp(rows, keys_.data() + start, m * sizeof(K)) != 0) return false;
        }
        return true;
    }

    // Keys of 32-bit codes (NarrowCodes) with integer values of int32's range (counts, and the
    // extremes of narrow integers) take slots of 8 bytes rather than 16: half the memory to
    // clear, fill and miss in (1,000,000 random rows against 524,288 int32 keys: a first
    // lookup, which builds the table, 17.0-17.5 ms against 18.6-20.7, a later one 10.9
    // against 11.2-11.7; against 1,000,000 keys 27.8 against 32.1-32.6).
    bool fits_narrow() const {
        if constexpr (!std::is_integral<V>::value) return false;
        else {
            for (const V& v : values_) {
                if constexpr (std::is_signed<V>::value) {
                    if (v < std::numeric_limits<std::int32_t>::min()) return false;
                }
                if (v > static_cast<V>(std::numeric_limits<std::int32_t>::max())) return false;
            }
            NarrowCodes::Code c;
            for (const K& key : keys_)
                if (!NarrowCodes::code_of(key, c)) return false;
            return true;
        }
    }

    bool build_table() {
        narrow_ = fits_narrow();
        hashed_ = narrow_ ? narrow_table_.build(keys_, values_, place_) : table_.build(keys_, values_, place_);
        return hashed_;
    }

    bool build_dense() {
        const std::size_t past = static_cast<std::size_t>(range_.span) + 1;
        // the slot past the range answers for every key off it
        by_slot_.assign(past + 1, V{});
        held_.assign(past + 1, 0);
        for (std::size_t j = 0; j < keys_.size(); ++j) {
            const std::size_t s = static_cast<std::size_t>(range_.at(keys_[j]));
            if (held_[s]) return false;
            held_[s] = 1;
            by_slot_[s] = values_[j];
        }
        dense_ = true;
        return true;
    }

    // The slot of v in the range's table: past the last one for a key off the range.
    static std::uint64_t slot_in(const DenseRange<K>& range, K v) {
        if constexpr (std::is_same<K, double>::value) return range.find(v);   // whole numbers only
        else return range.at(v);
    }

    template <class S, class O, class Widen>
    std::int64_t gather_dense(Column<S> col, O* out, O missing, S* copy, std::size_t* upto, Widen& widen,
                              bool& fits) const {
        // copies for the loop to keep in registers: the compiler reloads what it reads
        // through a member at every row where it may not assume strict aliasing
        const DenseRange<K> range = range_;
        const std::size_t past = by_slot_.size() - 1;
        const V* values = by_slot_.data();
        const unsigned char* holds = held_.data();
        std::int64_t absent = 0;
        bool all = true;
        for (std::size_t i = 0; i < col.n; ++i) {
            const S s = col[i];
            if (copy) copy[i] = s;
            K v;
            all &= widen(s, v);
            std::size_t slot = static_cast<std::size_t>(slot_in(range, v));
            slot = slot < past ? slot : past;
            const bool found = holds[slot];
            out[i] = found ? static_cast<O>(values[slot]) : missing;
            if (!found && upto) {
                *upto = i;
                break;
            }
            absent += !found;
        }
        fits &= all;
        return absent;
    }

    // How many ascending pieces the block's keys fall into, missing ones passed over (they
    // are absent whatever their place), each piece's first row into `starts` and the block's
    // end past the last; kMaxPieces + 1 where there are more. The keys' orders into `order`
    // as far as that.
    static std::size_t ascending_pieces(const K* rows, std::size_t m, std::uint64_t* order, std::size_t* starts) {
        std::uint64_t last = 0;
        std::size_t pieces = 1;
        starts[0] = 0;
        for (std::size_t i = 0; i < m; ++i) {
            if (is_nan_value(rows[i])) continue;
            const std::uint64_t o = key_order(rows[i]);
            if (o < last) {
                if (pieces == kMaxPieces) return kMaxPieces + 1;
                starts[pieces++] = i;
            }
            order[i] = last = o;
        }
        starts[pieces] = m;
        return pieces;
    }

    // Whether each ascending piece's rows lie among few enough keys for a merge: one that
    // passes over many keys per row searches for each (a few cache misses a row, where the
    // hash table takes one).
    bool close_enough(const std::uint64_t* order, const K* rows, const std::size_t* starts, std::size_t pieces) const {
        const std::uint64_t* keys = orders_.data();
        const std::size_t k = keys_.size();
        for (std::size_t p = 0; p < pieces; ++p) {
            std::size_t a = starts[p], b = starts[p + 1];
            while (a < b && is_nan_value(rows[a])) ++a;
            while (b > a && is_nan_value(rows[b - 1])) --b;
            if (a == b) continue;
            const std::size_t lo = static_cast<std::size_t>(std::lower_bound(keys, keys + k, order[a]) - keys);
            const std::size_t hi = static_cast<std::size_t>(std::lower_bound(keys + lo, keys + k, order[b - 1]) - keys);
            if (hi - lo > kGap * (b - a)) return false;
        }
        return true;
    }

    // The first key at or past `from` whose order is at least o, where order[from] is less:
    // a search that doubles its step (rows that pass over many keys cost a few steps), then
    // halves it.
    std::size_t first_at_least(std::size_t from, std::uint64_t o) const {
        const std::uint64_t* order = orders_.data();
        const std::size_t k = keys_.size();
        std::size_t lo = from, step = 1;   // order[lo] < o
        while (lo + step < k && order[lo + step] < o) {
            lo += step;
            step *= 2;
        }
        std::size_t hi = std::min(k, lo + step);
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (order[mid] < o) lo = mid;
            else hi = mid;
        }
        return hi;
    }

    // Rows that ascend, of the orders `row_order`, merged with the keys from `at` on.
    template <class O>
    std::int64_t merge(const K* rows, const std::uint64_t* row_order, std::size_t m, O* out, O missing,
                       std::size_t& at) const {
        const std::size_t k = keys_.size();
        const std::uint64_t* order = orders_.data();
        std::int64_t absent = 0;
        bool first = true;
        for (std::size_t i = 0; i < m;) {
            bool found = false;
            if (!is_nan_value(rows[i])) {
                const std::uint64_t o = row_order[i];
                // a block may start below where the last one ended: search from the first key
                if (first && at > 0 && !(order[at - 1] < o)) at = 0;
                first = false;
                // Rows about as many as the keys move on by fewer than four: the next four keys
                // are counted at once, without a branch, and a search goes past them.
                if (order[at] != o) {
                    const std::size_t passed = (order[at] < o) + (order[at + 1] < o) + (order[at + 2] < o) + (order[at + 3] < o);
                    at += passed;
                    if (passed == 4 && order[at] < o) at = first_at_least(at, o);
                }
                found = at < k && order[at] == o;
            }
            // The rows after it of the same key, bit for bit, take its answer in one fill
            // (rows many times the keys come in such stretches): a compare a row, where each
            // row on its own took its search and its value (1M rows of uint32 Max over 10,000
            // sorted keys, a first transform: 6.4 ms against 7.4).
            const std::size_t end = detail::stretch_end(Column<K>(rows, m), i, detail::key_bits(rows[i]));
            const O answer = found ? static_cast<O>(values_[at]) : missing;
            std::fill(out + i, out + end, answer);
            absent += found ? 0 : static_cast<std::int64_t>(end - i);
            i = end;
        }
        return absent;
    }

    // Rows in no order, through the hash table. A table larger than a core's own cache has
    // each row's slot loaded kAhead rows ahead of its probe: a row then costs about one
    // memory latency shared with the rows around it, not one each (1M random rows in 1M
    // keys: two thirds of the time without). A smaller one is read as it is asked: there
    // the loads ahead cost more than they hide (1.3 to 1.5 times the time, 100 to 4,000
    // keys), and at the size where one gives way to the other (1 MiB of slots, 16,384 to
    // 40,000 keys) both cost the same within noise.
    template <class O>
    std::int64_t probe(const K* rows, std::size_t m, O* out, O missing) {
        // keys that ascend cannot fail to build (see build)
        if (!hashed_ && !build_table()) throw std::logic_error("fitted keys that ascend repeat a key");
        if (narrow_) return probe_in<NarrowCodes>(narrow_table_, rows, m, out, missing);
        return probe_in<WideCodes>(table_, rows, m, out, missing);
    }
    template <class Codes, class Table, class O>
    static std::int64_t probe_in(const Table& table, const K* rows, std::size_t m, O* out, O missing) {
        if (!table.outgrows_cache()) return table.find_each(rows, m, out, missing);
        // each row's code and home found once, for the load ahead and for the probe
        typename Codes::Code hash[kRowBlock];
        bool coded[kRowBlock];
        for (std::size_t i = 0; i < m; ++i) coded[i] = Codes::code_of(rows[i], hash[i]);
        std::size_t home[kRowBlock];
        for (std::size_t i = 0; i < m; ++i) home[i] = table.home(hash[i]);
        std::int64_t absent = 0;
        for (std::size_t i = 0; i < std::min(m, kAhead); ++i) table.prefetch(home[i]);
        for (std::size_t i = 0; i < m; ++i) {
            if (i + kAhead < m) table.prefetch(home[i + kAhead]);
            bool found = false;
            // a key with no code is none of the table's
            const V value = coded[i] ? table.find(hash[i], home[i], found) : V{};
            out[i] = found ? static_cast<O>(value) : missing;
            absent += !found;
        }
        return absent;
    }

    std::vector<K> keys_;
    std::vector<V> values_;
    bool ascending_ = false;
    static constexpr std::size_t kPastKeys = 4;
    std::vector<std::uint64_t> orders_;   // keys that ascend: their orders, then kPastKeys of the largest order
    bool dense_ = false;
    DenseRange<K> range_;
    std::vector<V> by_slot_;
    std::vector<unsigned char> held_;
    Placement place_;
    bool hashed_ = false;
    bool narrow_ = false;
    detail::KeyValueTable<V> table_;
    detail::KeyValueTable<V, NarrowCodes, std::conditional_t<std::is_integral<V>::value, std::int32_t, V>> narrow_table_;
};

}  // namespace kernels
