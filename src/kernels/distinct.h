// The number of distinct values of a numeric or boolean column, as a sorted unique counts them,
// without sorting where that is slower.
//
// Values count as one exactly where a sorted unique takes them as one: every NaN is one value,
// -0.0 and 0.0 are one value, and a boolean is its truth (any nonzero byte is True). Each value
// becomes a key that two values share exactly when they are one value, and the keys are
// counted in one of two ways:
// - items of one or two bytes (booleans, 8- and 16-bit integers, float16) by a flag per
//   possible key: no hashing, and the pass ends once every possible key is seen;
// - items of four or eight bytes in a hash set that keeps the keys in its slots, placed as
//   the probe table places them (kernels/probe_table.h), and looked up a block of values at
//   a time with one branch for the block (first_absent).
// A count asked only up to `cap` stops there and answers `cap`: "cap or more". A predicate
// that only needs to know whether a column has fewer than 20 values reads a continuous column
// for 20 values, not for its whole length.
//
// Once the set holds more than `sort_from` keys its probes miss the cache, and a sort of the
// column counts the rest faster: the pass then stops with kSortCounts, and the caller counts a
// sorted copy with count_sorted_distinct. A column whose values are still more than three in
// four distinct when the set passes sort_from / 8 keys stops there: it is on its way to
// sort_from, and the keys hashed until then would be lost work.
#pragma once
#include "kernels/items.h"
#include "kernels/probe_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace kernels {

// Answers of count_distinct_numbers that are not a count.
constexpr std::int64_t kUnreadKind = -1;    // a kind or size it does not read
constexpr std::int64_t kSortCounts = -2;    // more than `sort_from` distinct values: sort and count

namespace detail {

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// A float's key: its bits, every NaN folded into the all-ones pattern (itself a NaN, so no
// number has it) and -0.0 into 0.0. Without branches: a column of zeros and ones in random
// order would mispredict one value in two.
template <class F, class U>
U float_key(F v) {
    const U bits = bits_of<U>(v);
    const U zero = U{0} - static_cast<U>(v == 0);
    const U nan = U{0} - static_cast<U>(v != v);
    return (bits & ~zero) | nan;
}

// IEEE half precision by its bits: no arithmetic on it is needed to tell NaN and zero.
inline std::uint16_t half_key(std::uint16_t bits) {
    if ((bits & 0x7c00) == 0x7c00 && (bits & 0x03ff) != 0) return 0xffff;
    if ((bits & 0x7fff) == 0) return 0;
    return bits;
}

// Keys of U's width with the set's keys in its slots. The all-ones key marks an empty slot,
// so it is held by a flag instead (a NaN, an integer -1, the largest unsigned value). It is
// placed as the probe table places (kernels/probe_table.h), `mixed` after a long run. The
// load stays at most 1/4: a key found after a step along the run costs a mispredicted
// branch, and with few keys in random order that would be most of the pass's time.
//
// For the same reason the keys are kept near their homes: the counting pass looks in a key's
// home slot and the next without a branch, and a row whose key lies further costs a
// mispredicted one. Keys spread at random lie two or more slots past their homes about one
// in forty at a quarter full, one in a hundred and fifty at an eighth: a table of up to
// kNearSlots slots grows while any key lies so far (it stays in the first levels of cache).
// Where many more keys lie that far than at random, or a larger table did not spread them,
// the set draws another multiplier by the tables' one crowding rule (Crowding,
// kernels/probe_table.h), and a long run turns the placement mixed.
//
// A counting pass that has read many rows without a new key asks the set to keep its keys
// home (keep_home): a set of at most kHomeKeys keys then grows within kNearSlots, drawing
// another multiplier where that does not do, until every key lies in its home slot, and a
// lookup reads that one slot (Probe::all_home; keys in arithmetic progression often lie so
// without it). A pass that stops within its first rows never builds the larger table.
template <class U>
class KeySet {
public:
    static constexpr U kEmpty = ~U{0};
    static constexpr std::size_t kNearSlots = 8192;
    static constexpr std::size_t kHomeKeys = 64;

    explicit KeySet(Placement place = {}) : place_(place) { resize(6, true); }

    const Placement& placement() const { return place_; }

    // True when k was not in the set.
    bool add(U k) {
        if (k == kEmpty) {
            if (holds_empty_) return false;
            holds_empty_ = true;
            return true;
        }
        std::size_t steps = 0;
        for (std::size_t s = place_.home(k, shift_);; s = (s + 1) & mask_, ++steps) {
            const U at = slots_[s];
            if (at == k) return false;
            if (at == kEmpty) {
                slots_[s] = k;
                crowding_.placed(steps);
                const bool crowded = !place_.mixed && crowding_.long_run(steps);
                if (crowded) place_.mixed = true;
                if (++stored_ * 4 > mask_ + 1) {
                    rebuild(64 - shift_ + 1, true);
                } else if (crowded) {
                    rebuild(64 - shift_, false);
                }
                settle();
                return true;
            }
        }
    }

    // The table as a probe reads it, copied out so that a loop keeps it in registers; valid
    // until the next add.
    struct Probe {
        const U* slots;
        std::size_t mask;
        int shift;
        Placement place;
        bool holds_empty;
        bool all_home;   // every key in its home slot

        // True when k, unless it is kEmpty (which the empty slots show), is certainly in the
        // set; false says nothing. A key lies in its home slot or soon after with no empty
        // slot between (nothing is removed), so the first two slots answer for almost every
        // key, without a branch (and the first alone where every key lies there).
        bool near_home_unless_empty(U k) const {
            const std::size_t h = place.home(k, shift);
            if (all_home) return slots[h] == k;
            return (slots[h] == k) | (slots[(h + 1) & mask] == k);
        }
        // True when k is certainly in the set; false says nothing. (Once the set holds
        // kEmpty, an empty slot that kEmpty finds answers rightly.)
        bool near_home(U k) const { return (k != kEmpty || holds_empty) && near_home_unless_empty(k); }
        // Whether k is in the set.
        bool contains(U k) const {
            if (k == kEmpty) return holds_empty;
            for (std::size_t s = place.home(k, shift);; s = (s + 1) & mask) {
                if (slots[s] == k) return true;
                if (slots[s] == kEmpty) return false;
            }
        }
    };
    Probe probe() const { return {slots_.data(), mask_, shift_, place_, holds_empty_, crowding_.displaced() == 0}; }

    std::int64_t size() const { return static_cast<std::int64_t>(stored_) + (holds_empty_ ? 1 : 0); }

    // From now on a small set keeps every key in its home slot (see above).
    void keep_home() {
        keep_home_ = true;
        settle();
    }

private:
    void resize(int bits, bool grown) {
        crowding_.restart(grown, bits);
        shift_ = 64 - bits;
        mask_ = (std::size_t{1} << bits) - 1;
        slots_.assign(mask_ + 1, kEmpty);
    }
    // Every key put again into 2**bits slots, as the placement now places them.
    void rebuild(int bits, bool grown) {
        std::vector<U> old;
        old.swap(slots_);
        resize(bits, grown);
        for (const U k : old) {
            if (k == kEmpty) continue;
            std::size_t s = place_.home(k, shift_), steps = 0;
            for (; slots_[s] != kEmpty; ++steps) s = (s + 1) & mask_;
            slots_[s] = k;
            crowding_.placed(steps);
        }
    }
    // Keys put back near their homes (see above), each step placing every key again: another
    // multiplier where the keys are crowded (up to Crowding::kRedraws for each size the keys fill),
    // else twice the slots while the table is small and any key lies two or more slots past
    // its home (or, asked to keep them home, any key of a small set past its home).
    void settle() {
        std::size_t before_growth = std::numeric_limits<std::size_t>::max();   // such keys before the last growth
        for (;;) {
            const bool home = keep_home_ && stored_ <= kHomeKeys;
            const std::size_t away = home ? crowding_.displaced() : crowding_.far();
            if (away == 0) return;
            const bool room = 2 * (mask_ + 1) <= kNearSlots;
            if (crowding_.may_redraw(place_) && (crowding_.crowded(stored_, mask_ + 1) || away >= before_growth || (home && !room))) {
                crowding_.redraw(place_);
                before_growth = std::numeric_limits<std::size_t>::max();
                rebuild(64 - shift_, false);
            } else if (room) {
                // (the redraws left stay: this growth is for nearness, not for load)
                before_growth = away;
                rebuild(64 - shift_ + 1, false);
            } else {
                return;
            }
        }
    }
    Placement place_;
    Crowding crowding_;
    int shift_ = 64;
    std::size_t mask_ = 0;
    std::size_t stored_ = 0;
    bool holds_empty_ = false;
    bool keep_home_ = false;
    std::vector<U> slots_;
};

// All ones in the lanes of two registers that hold the same bits. SSE2 has no compare of 64-bit
// integers, and gcc would compare them one at a time through general registers: 64-bit
// lanes are compared as two 32-bit halves, equal where both halves are.
template <class Lane>
Lane equal_bits(Lane a, Lane b) {
    if constexpr (sizeof(a[0]) == 8) {
        typedef std::uint32_t Halves __attribute__((vector_size(16)));
        const Halves h = reinterpret_cast<Halves>(a) == reinterpret_cast<Halves>(b);
        return reinterpret_cast<Lane>(h & __builtin_shuffle(h, Halves{1, 0, 3, 2}));
    } else {
        return reinterpret_cast<Lane>(a == b);
    }
}

// While a column has shown at most kFewKeys values, a block of kBlock values is first tested
// against them all at once, without the set: a test the compiler turns into vector compares,
// and no branch per value. Columns of two or three values (flags, labels) are read so.
constexpr int kFewKeys = 4;   // FewValues::value starts with as many
constexpr std::int64_t kBlock = 64;

// The values seen so far while they are few; unused places repeat the first. Floats are
// compared as numbers (-0.0 == 0.0), NaN by its own flag; before the first number every place
// of a float holds NaN, which equals nothing (a column that starts with NaN has seen no 0.0).
template <class T>
struct FewValues {
    T value[kFewKeys] = {none(), none(), none(), none()};
    int count = 0;
    bool nan = false;

    static constexpr T none() {
        if constexpr (std::is_floating_point_v<T>) return std::numeric_limits<T>::quiet_NaN();
        else return T{};
    }

    void note(T v) {
        if constexpr (std::is_floating_point_v<T>) {
            if (v != v) {
                nan = true;
                return;
            }
        }
        if (count == kFewKeys) return;
        value[count++] = v;
        for (int j = count; j < kFewKeys; ++j) value[j] = value[0];
    }
    // Whether every value of the block is among them. Written with the compiler's vector
    // types, so that it compares a register of values at a time on every target rather than
    // one value where its cost model declines; two values (a flag) are tested alone.
    bool hold_all(const T* block) const {
        if (nan) return count <= 2 ? hold_all_of<2, true>(block) : hold_all_of<kFewKeys, true>(block);
        return count <= 2 ? hold_all_of<2, false>(block) : hold_all_of<kFewKeys, false>(block);
    }

    template <int K, bool WithNan>
    bool hold_all_of(const T* block) const {
        typedef T Lane __attribute__((vector_size(16)));
        // the compare masks are kept as plain integer lanes: gcc lowers `&` of 64-bit compare
        // masks on SSE2 to a conditional move per lane
        typedef std::uint64_t Mask __attribute__((vector_size(16)));
        constexpr std::int64_t kLanes = 16 / sizeof(T);
        static_assert(kBlock % kLanes == 0, "whole registers per block");
        Lane known_value[K];
        for (int j = 0; j < K; ++j) known_value[j] = Lane{} + value[j];
        Mask all = ~Mask{};
        for (std::int64_t i = 0; i < kBlock; i += kLanes) {
            const Lane v = load<Lane>(block + i);
            Mask known = equal_lanes<Mask>(v, known_value[0]);
            for (int j = 1; j < K; ++j) known |= equal_lanes<Mask>(v, known_value[j]);
            if constexpr (WithNan) known |= reinterpret_cast<Mask>(v != v);
            all &= known;
        }
        return all[0] == ~std::uint64_t{0} && all[1] == ~std::uint64_t{0};
    }

    // All ones in the lanes where a equals b: floats as numbers, integers bit for bit.
    template <class Mask, class Lane>
    static Mask equal_lanes(Lane a, Lane b) {
        if constexpr (std::is_floating_point_v<T>) return reinterpret_cast<Mask>(a == b);
        else return reinterpret_cast<Mask>(equal_bits(a, b));
    }
};

// Reads a column from its start while it has shown at most kFewKeys values (count() of
// them): blocks all among them (`few`) are passed over, every other value goes to
// take(v, read), the value read as the read-th, which notes a new one in `few`. Returns where
// the reading stopped, or -1 once take has answered. (A position returned, not one kept by
// reference: the caller's loop over the rest keeps it in a register.)
template <class T, class Count, class Take>
std::int64_t read_while_few(const char* data, std::int64_t n, std::ptrdiff_t stride, const FewValues<T>& few,
                            Count count, Take& take) {
    T block[kBlock];
    std::int64_t i = 0;
    const bool packed = stride == static_cast<std::ptrdiff_t>(sizeof(T));
    const bool aligned = reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0;
    while (i < n && count() <= kFewKeys) {
        if (count() == 0 || n - i < kBlock) {
            if (!take(load<T>(data + i * stride), i + 1)) return -1;
            ++i;
            continue;
        }
        // a packed column is tested where it lies, a strided one from a packed copy
        const T* values = block;
        if (packed && aligned) values = reinterpret_cast<const T*>(data + i * stride);
        else for (std::int64_t j = 0; j < kBlock; ++j) block[j] = load<T>(data + (i + j) * stride);
        i += kBlock;
        if (few.hold_all(values)) continue;
        for (std::int64_t j = 0; j < kBlock; ++j)
            if (!take(values[j], i - kBlock + j + 1)) return -1;
    }
    return i;
}

// Keys below `domain`, one flag each. T's bits are read as they lie (a float16's), so the few
// values noted are bit patterns: a block holding another pattern of a seen key (-0.0, a
// second NaN) goes to the flags, which fold it.
template <class T, class ToIndex>
std::int64_t count_by_flags(const char* data, std::int64_t n, std::ptrdiff_t stride, std::size_t domain,
                            ToIndex to_index, std::int64_t cap) {
    std::vector<unsigned char> seen(domain, 0);
    FewValues<T> few;
    const std::int64_t every = static_cast<std::int64_t>(domain);
    std::int64_t count = 0, result = 0;
    auto take = [&](T v, std::int64_t) {
        unsigned char& flag = seen[to_index(v)];
        if (flag) return true;
        flag = 1;
        few.note(v);
        if (++count >= cap) result = cap;
        else if (count == every) result = count;
        else return true;
        return false;
    };
    const std::int64_t from = read_while_few(data, n, stride, few, [&] { return count; }, take);
    if (from < 0) return result;
    // take's steps written out (without noting `few`, done with): called per value, the
    // lambda kept the flags behind its captures and the loop ran several times slower
    unsigned char* flags = seen.data();
    for (std::int64_t i = from; i < n; ++i) {
        unsigned char& flag = flags[to_index(load<T>(data + i * stride))];
        if (flag) continue;
        flag = 1;
        if (++count >= cap) return cap;
        if (count == every) break;
    }
    return count;
}

// The values looked up between two branches of the counting pass: two registers of keys of U.
// (A block where one value lies past the slot after its home is looked up again value by
// value; wider keys lie so more often, in a larger table.)
template <class U>
constexpr std::int64_t kProbeBlock = 32 / sizeof(U);

// The keys of U that the counting pass looks up for kProbeBlock values at `at`, `step` bytes
// apart (`Packed`: one after another): their bits, where `FoldNan` with every NaN's bits made
// kEmpty (NaN's key), a register at a time. They are read where they lie when they are packed
// and need no folding, else put in `keys`; `from` then says where. True when one of them is
// kEmpty.
template <class T, class U, bool Packed, bool FoldNan>
[[gnu::always_inline]] inline bool block_keys(const char* at, std::ptrdiff_t step, U (&keys)[kProbeBlock<U>],
                                              const char*& from) {
    typedef U Lane __attribute__((vector_size(16)));
    constexpr std::int64_t kLanes = 16 / sizeof(U);
    static_assert(kProbeBlock<U> % kLanes == 0 && sizeof(T) == sizeof(U), "whole registers of keys per block");
    from = Packed && !FoldNan ? at : reinterpret_cast<const char*>(keys);
    if constexpr (!Packed)
        for (std::int64_t j = 0; j < kProbeBlock<U>; ++j) keys[j] = load<U>(at + j * step);
    Lane empty{};
    for (std::int64_t j = 0; j < kProbeBlock<U>; j += kLanes) {
        Lane k = load<Lane>((Packed ? at : reinterpret_cast<const char*>(keys)) + j * static_cast<std::int64_t>(sizeof(U)));
        if constexpr (FoldNan) {
            typedef T Values __attribute__((vector_size(16)));
            const Values v = reinterpret_cast<Values>(k);
            k |= reinterpret_cast<Lane>(v != v);
            std::memcpy(keys + j, &k, sizeof k);
        }
        empty |= equal_bits(k, ~Lane{});
    }
    typedef std::uint64_t Words __attribute__((vector_size(16)));
    const Words w = reinterpret_cast<Words>(empty);
    return (w[0] | w[1]) != 0;
}

// Whether the set holds the key (`to_key`) of the value at `at`: looked up by the value's
// bits as they lie first, which are its key for every value but NaN and -0.0.
template <class T, class Probe, class ToKey>
bool holds_value(const Probe& probe, const char* at, ToKey to_key) {
    using U = std::remove_const_t<std::remove_pointer_t<decltype(probe.slots)>>;
    return probe.near_home(load<U>(at)) || probe.contains(to_key(load<T>(at)));
}

// The first position from `i` on whose value's key (`to_key`) the set lacks, n when it holds
// them all. The values are looked up a block at a time (block_keys) in their home slots and
// the next, without a branch per value; one branch then says whether the set held them all,
// and a block where it did not is looked up value by value (holds_value). The placement's
// choice (`Mixed`) and the slots a lookup reads (`AllHome`) are settled once per call, not
// per value. `FoldNan` once the set holds NaN: a column with missing values then finds them
// in the block's pass.
template <class T, bool Mixed, bool Packed, bool FoldNan, bool AllHome, class Probe, class ToKey>
std::int64_t first_absent(Probe probe, const char* data, std::int64_t i, std::int64_t n, std::ptrdiff_t stride,
                          ToKey to_key) {
    using U = std::remove_const_t<std::remove_pointer_t<decltype(probe.slots)>>;
    probe.place.mixed = Mixed;
    probe.all_home = AllHome;
    const std::ptrdiff_t step = Packed ? static_cast<std::ptrdiff_t>(sizeof(T)) : stride;
    for (; i + kProbeBlock<U> <= n; i += kProbeBlock<U>) {
        const char* at = data + i * step;
        U keys[kProbeBlock<U>];
        const char* from;
        // once the set holds kEmpty, an empty slot that kEmpty finds answers rightly
        bool all = !block_keys<T, U, Packed, FoldNan>(at, step, keys, from) || probe.holds_empty;
#pragma GCC unroll 8
        for (std::int64_t j = 0; j < kProbeBlock<U>; ++j)
            all &= probe.near_home_unless_empty(load<U>(from + j * static_cast<std::int64_t>(sizeof(U))));
        if (all) continue;
        for (std::int64_t j = 0; j < kProbeBlock<U>; ++j)
            if (!holds_value<T>(probe, at + j * step, to_key)) return i + j;
    }
    for (; i < n; ++i)
        if (!holds_value<T>(probe, data + i * step, to_key)) return i;
    return n;
}

// The rows a counting pass reads before it asks the set to keep its keys home.
constexpr std::int64_t kSettledRows = 4096;

// first_absent with the reading that suits the set and the column.
template <class T, class Probe, class ToKey>
std::int64_t first_absent_for(const Probe& probe, const char* data, std::int64_t i, std::int64_t n,
                              std::ptrdiff_t stride, ToKey to_key) {
    auto reading = [&](auto mixed, auto packed, auto fold_nan) {
        constexpr bool kMixed = decltype(mixed)::value, kPacked = decltype(packed)::value;
        constexpr bool kFoldNan = decltype(fold_nan)::value;
        if (probe.all_home) return first_absent<T, kMixed, kPacked, kFoldNan, true>(probe, data, i, n, stride, to_key);
        return first_absent<T, kMixed, kPacked, kFoldNan, false>(probe, data, i, n, stride, to_key);
    };
    auto with_fold = [&](auto mixed, auto packed) {
        if (std::is_floating_point_v<T> && probe.holds_empty) return reading(mixed, packed, std::true_type{});
        return reading(mixed, packed, std::false_type{});
    };
    auto with_packed = [&](auto mixed) {
        if (stride == static_cast<std::ptrdiff_t>(sizeof(T))) return with_fold(mixed, std::true_type{});
        return with_fold(mixed, std::false_type{});
    };
    return probe.place.mixed ? with_packed(std::true_type{}) : with_packed(std::false_type{});
}

template <class T, class U, class ToKey>
std::int64_t count_by_hashing(const char* data, std::int64_t n, std::ptrdiff_t stride, ToKey to_key,
                              std::int64_t cap, std::int64_t sort_from) {
    KeySet<U> set;
    FewValues<T> few;
    // The value read as the `read`-th; false once the answer is known (`result` holds it).
    std::int64_t result = 0;
    auto take = [&](T v, std::int64_t read) {
        if (!set.add(to_key(v))) return true;
        few.note(v);
        const std::int64_t count = set.size();
        if (count >= cap) result = cap;
        else if (count > sort_from || (count > sort_from / 8 && 4 * count > 3 * read)) result = kSortCounts;
        else return true;
        return false;
    };
    std::int64_t i = read_while_few(data, n, stride, few, [&] { return set.size(); }, take);
    if (i < 0) return result;
    // Past a few values the set is probed a block at a time until a value is new to it; from
    // there on values are looked up one at a time while new ones keep coming (at the start of
    // a continuous column, every value). Once the first kSettledRows rows are read, the set
    // keeps its keys home (KeySet::keep_home).
    const std::int64_t settled = std::min(n, kSettledRows);
    bool home = false;
    while (i < n) {
        if (!home && i >= settled) {
            set.keep_home();
            home = true;
        }
        const std::int64_t until = home ? n : settled;
        i = first_absent_for<T>(set.probe(), data, i, until, stride, to_key);
        if (i == until) continue;
        for (std::int64_t known = 0; i < n && known < kProbeBlock<U>; ++i) {
            const char* at = data + i * stride;
            if (set.probe().near_home(load<U>(at))) {
                ++known;
                continue;
            }
            const std::int64_t before = set.size();
            if (!take(load<T>(at), i + 1)) return result;
            known = set.size() == before ? known + 1 : 0;
        }
    }
    return set.size();
}

// An integer's key of its own width: distinct values of one type keep distinct keys.
template <class T>
auto int_bits(T v) {
    return static_cast<std::make_unsigned_t<T>>(v);
}

template <class T>
std::int64_t count_integers(const char* data, std::int64_t n, std::ptrdiff_t stride, std::int64_t cap,
                            std::int64_t sort_from) {
    using U = std::make_unsigned_t<T>;
    if constexpr (sizeof(T) <= 2)
        return count_by_flags<T>(data, n, stride, std::size_t{1} << (8 * sizeof(T)),
                                 [](T v) { return static_cast<std::size_t>(int_bits(v)); }, cap);
    else
        return count_by_hashing<T, U>(data, n, stride, [](T v) { return int_bits(v); }, cap, sort_from);
}

// Over a packed run, the places i from 1 on where item i differs from item i - 1, a register
// of items at a time (the compiler's vector types); `nan` is set where an item is NaN.
// Returns the first i not read.
template <class T>
std::int64_t count_changes_packed(const char* data, std::int64_t m, std::int64_t& changes, bool& nan) {
    typedef T Lane __attribute__((vector_size(16)));
    using Int = std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>;
    typedef Int Count __attribute__((vector_size(16)));
    constexpr std::int64_t kLanes = 16 / sizeof(T);
    constexpr std::int64_t kDrain = std::int64_t{1} << 24;   // items per lane before a count could overflow
    std::int64_t i = 1;
    Count nans = {};
    while (i + kLanes <= m) {
        Count run = {};
        const std::int64_t stop = std::min(m - kLanes + 1, i + kDrain * kLanes);
        for (; i < stop; i += kLanes) {
            const Lane v = load<Lane>(data + i * sizeof(T));
            const Lane before = load<Lane>(data + (i - 1) * sizeof(T));
            run -= reinterpret_cast<Count>(v != before);   // a true lane is all ones: -1
            nans |= reinterpret_cast<Count>(v != v);
        }
        for (std::int64_t l = 0; l < kLanes; ++l) changes += run[l];
    }
    for (std::int64_t l = 0; l < kLanes; ++l) nan = nan || nans[l] != 0;
    return i;
}

// Distinct runs of a sorted column, NaN one value. A sort puts NaN last: the runs before it
// are counted without a branch per value (a column with NaN elsewhere is counted run by run).
template <class T>
std::int64_t count_sorted(const char* data, std::int64_t n, std::ptrdiff_t stride) {
    std::int64_t m = n;
    while (m > 0 && load<T>(data + (m - 1) * stride) != load<T>(data + (m - 1) * stride)) --m;
    const bool nan_last = m < n;
    std::int64_t changes = 0;
    bool nan_inside = false;
    std::int64_t from = 1;
    if (stride == static_cast<std::ptrdiff_t>(sizeof(T))) from = count_changes_packed<T>(data, m, changes, nan_inside);
    for (std::int64_t i = from; i < m; ++i) {
        const T v = load<T>(data + i * stride);
        changes += v != load<T>(data + (i - 1) * stride);
        nan_inside |= v != v;
    }
    if (!nan_inside) return (m > 0 ? 1 + changes : 0) + (nan_last ? 1 : 0);
    std::int64_t count = 0;
    bool nan = false, any = false;
    T prev{};
    for (std::int64_t i = 0; i < n; ++i) {
        const T v = load<T>(data + i * stride);
        if (v != v) {
            nan = true;
            continue;
        }
        if (!any || !(v == prev)) ++count;
        prev = v;
        any = true;
    }
    return count + (nan ? 1 : 0);
}

}  // namespace detail

// The distinct values among the n elements at data, data + stride, ... of a column whose numpy
// kind is `kind` ('b', 'i', 'u' or 'f') and item size `itemsize`, in native byte order: the
// count when it is below `cap` (at least 1), else `cap`; kSortCounts when more than
// `sort_from` distinct values showed before either; kUnreadKind for a kind or size it does not
// read (the caller counts another way).
inline std::int64_t count_distinct_numbers(const char* data, std::int64_t n, std::ptrdiff_t stride, char kind,
                                           std::size_t itemsize, std::int64_t cap = detail::kNoLimit,
                                           std::int64_t sort_from = detail::kNoLimit) {
    using namespace detail;
    return with_item_type(kind, itemsize, [&](auto item) -> std::int64_t {
        using I = decltype(item);
        using T = typename I::type;
        if constexpr (I::kind == 'b') {
            return count_by_flags<T>(data, n, stride, 2, [](T v) { return std::size_t{v != 0}; }, cap);
        } else if constexpr (I::kind == 'i' || I::kind == 'u') {
            return count_integers<T>(data, n, stride, cap, sort_from);
        } else if constexpr (I::kind == 'f') {
            if constexpr (std::is_floating_point_v<T>) {
                using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
                return count_by_hashing<T, U>(data, n, stride, [](T v) { return float_key<T, U>(v); }, cap, sort_from);
            } else {   // float16 by its bits
                return count_by_flags<T>(data, n, stride, std::size_t{1} << 16, [](T v) { return half_key(v); }, cap);
            }
        } else {
            return kUnreadKind;
        }
    });
}

// The distinct values of a column sorted ascending (NaN anywhere), of a kind and size that
// count_distinct_numbers may answer kSortCounts for; kUnreadKind for any other.
inline std::int64_t count_sorted_distinct(const char* data, std::int64_t n, std::ptrdiff_t stride, char kind,
                                          std::size_t itemsize) {
    return with_item_type(kind, itemsize, [&](auto item) -> std::int64_t {
        using I = decltype(item);
        using T = typename I::type;
        if constexpr (I::kind == 'i' || I::kind == 'u' || I::kind == 'f') {
            if constexpr (sizeof(T) >= 4) return detail::count_sorted<T>(data, n, stride);
        }
        return kUnreadKind;
    });
}

}  // namespace kernels
