// The grouping of a numeric key column: its distinct keys ascending, and each row's cell, in
// passes over plain buffers that the statistics (kernels/group_stats.h) are fed from. As
// pandas' group-by groups: rows with a missing key form no group, keys come out ascending,
// -0.0 and 0.0 are one key (the value of its first row).
#pragma once
#include "kernels/dense_range.h"
#include "kernels/items.h"
#include "kernels/probe_table.h"
#include "kernels/unique.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kernels {

// A missing number (is_nan_value, kernels/items.h), as a key, forms no group; as a value it is
// skipped.

// The bits of the number (the tables spread them by a multiplicative step); -0.0 and 0.0
// are one key, as equality says.
inline std::uint64_t key_hash(double d) { return bits_of<std::uint64_t>(fold_zero(d)); }
inline std::uint64_t key_hash(std::int64_t v) { return static_cast<std::uint64_t>(v); }
inline std::uint64_t key_order(double d) { return double_key(fold_zero(d)); }
inline std::uint64_t key_order(std::int64_t v) { return int_key(v); }

// A key's code in a table of 64-bit codes: its bits (key_hash), which every key has.
struct WideCodes {
    using Code = std::uint64_t;
    template <class K>
    static bool code_of(K v, Code& c) {
        c = key_hash(v);
        return true;
    }
};

// A key's code in a table of 32-bit codes, where the key has one: an integer of int32's
// range as its low 32 bits, a number that float32 holds exactly as the float's bits (-0.0
// and 0.0 one code, as key_hash makes them one); false for any other key (NaN among them),
// which such a table cannot hold.
struct NarrowCodes {
    using Code = std::uint32_t;
    static bool code_of(std::int64_t v, Code& c) {
        c = static_cast<std::uint32_t>(v);
        return v == static_cast<std::int64_t>(static_cast<std::int32_t>(v));
    }
    static bool code_of(double v, Code& c) {
        const double z = fold_zero(v);
        const auto f = static_cast<float>(z);
        c = bits_of<std::uint32_t>(f);
        return static_cast<double>(f) == z;
    }
};

// A key of a column whose items are S, as the hashed route's table holds it (KeyTableOf,
// kernels/probe_table.h): its 64-bit code, or its 32-bit one where the items have no more
// bits (int8 to int32, uint8 to uint32, float32). A widened item is one of S, so those 32 bits
// hold it whole and tell keys apart as key_hash does; whether a table of fitted values could
// hold the code (uint32 items past int32's range cannot) does not matter here.
template <class S>
using KeyCode = std::conditional_t<sizeof(S) <= 4, NarrowCodes::Code, WideCodes::Code>;
template <class S, class K>
KeyCode<S> key_code(K v) {
    KeyCode<S> c;
    std::conditional_t<sizeof(S) <= 4, NarrowCodes, WideCodes>::code_of(v, c);
    return c;
}

// The distinct non-missing keys of a column, ascending, and where each row goes. Each key is
// the value of its first row (-0.0 or 0.0). Rows are grouped into cells: a slot of the range
// where the keys lie in a short range, else the key's place in order of first appearance;
// rank_of names each cell's key among `keys` (-1 for a cell no row reached). The statistics
// are summed per cell, in row order, and handed out by rank.
template <class K>
struct KeyGroups {
    std::vector<K> keys;
    std::vector<std::int64_t> counts;    // per key: its rows (a grouping asked for counts)
    std::vector<std::int32_t> cell_of;   // per row (a grouping asked for rows): its cell, -1 for a missing key
    std::vector<std::int32_t> rank_of;   // per cell
};

// The most rows a grouping takes: a cell and a key's rank are int32.
constexpr std::size_t kMaxGroupedRows = 0x7ffffff0;

// What a grouping pass hands each row to: a sink with
//   cells(c)      there are c cells now: once before the rows where the keys lie in a short
//                 range or come in runs, and each time a new key shows where they are hashed;
//   row(i, cell)  row i, in row order for each cell; cell -1 for a missing key;
//   rows(b, e, cell)
//                 rows b..e-1, all of one cell, as row(i, cell) of each in turn would hand
//                 them: where a pass finds a stretch of one key by a scan of its bits, a
//                 statistic then keeps its cell's state in registers over the stretch rather
//                 than storing it at each row and loading it back for the next;
//   reserve(c)    room for c cells, where a pass knows it may come to that many (no more
//                 than the rows: taking the memory costs nothing until a cell uses it);
//   reset()       the rows start again (the buffer changed under a pass);
//   Carried, carry(i), row_with(i, cell, carried)
//                 what the sink reads of row i (its value, or Nothing), read ahead of the row:
//                 a pass that takes the rows out of row order (the hashed route's parts) moves
//                 it with the row's key, and row(i, cell) is row_with(i, cell, carry(i)).
//   kByStretch, stretches(list)
//                 the rows of each stretch in the list (rows begin..end-1 of one cell), the
//                 stretches in row order, as row(i, cell) of each row in turn would hand them;
//                 where rows come in long stretches of one key (found by the pass over runs,
//                 or told from a sample of the column: InStretches), a sink whose kByStretch
//                 is true is handed them so (its statistic waits on each row of a cell before
//                 the next and works several stretches at once, or its count adds a stretch
//                 at once).
// Counting, keeping each row's cell and summing the statistics are sinks, so one pass over
// the keys can do what a caller needs at once.
struct Nothing {};

// Rows begin..end-1, all of one cell (-1 for rows of a missing key).
struct Stretch {
    std::size_t begin, end;
    std::int64_t cell;
};

// Counts per cell, of 32 bits (a grouping takes at most kMaxGroupedRows rows): half the
// memory that a row's count is read from and written back to, in random order for random keys
// (1,000,000 rows of 131,072 random int32 keys counted in 24.6 ms, against 26.4 with counts
// of 64 bits; 200,000 keys 40.6 against 43.1).
struct CountSink {
    std::vector<std::uint32_t> count;
    using Carried = Nothing;
    void cells(std::size_t c) { count.resize(c, 0); }
    void reserve(std::size_t c) { count.reserve(c); }
    void row(std::size_t, std::int64_t cell) {
        if (cell >= 0) ++count[static_cast<std::size_t>(cell)];
    }
    void rows(std::size_t b, std::size_t e, std::int64_t cell) {
        if (cell >= 0) count[static_cast<std::size_t>(cell)] += static_cast<std::uint32_t>(e - b);
    }
    Nothing carry(std::size_t) const { return {}; }
    void row_with(std::size_t i, std::int64_t cell, Nothing) { row(i, cell); }
    void reset() { count.clear(); }
    static constexpr bool kByStretch = true;
    void stretches(const std::vector<Stretch>& list) {
        for (const Stretch& s : list)
            if (s.cell >= 0) count[static_cast<std::size_t>(s.cell)] += static_cast<std::uint32_t>(s.end - s.begin);
    }
};

// Each row's cell, into a grouping's cell_of.
struct CellSink {
    std::int32_t* cell_of;
    using Carried = Nothing;
    void cells(std::size_t) {}
    void reserve(std::size_t) {}
    void row(std::size_t i, std::int64_t cell) { cell_of[i] = static_cast<std::int32_t>(cell); }
    void rows(std::size_t b, std::size_t e, std::int64_t cell) { std::fill(cell_of + b, cell_of + e, static_cast<std::int32_t>(cell)); }
    Nothing carry(std::size_t) const { return {}; }
    void row_with(std::size_t i, std::int64_t cell, Nothing) { row(i, cell); }
    void reset() {}
    static constexpr bool kByStretch = false;
    void stretches(const std::vector<Stretch>& list) {
        for (const Stretch& s : list) std::fill(cell_of + s.begin, cell_of + s.end, static_cast<std::int32_t>(s.cell));
    }
};

// Two sinks fed by one pass.
template <class A, class B>
struct BothSinks {
    A& a;
    B& b;
    static constexpr bool kANothing = std::is_same<typename A::Carried, Nothing>::value;
    static constexpr bool kBNothing = std::is_same<typename B::Carried, Nothing>::value;
    using Carried = std::conditional_t<kANothing, typename B::Carried,
                                       std::conditional_t<kBNothing, typename A::Carried, std::pair<typename A::Carried, typename B::Carried>>>;
    void cells(std::size_t c) { a.cells(c), b.cells(c); }
    void reserve(std::size_t c) { a.reserve(c), b.reserve(c); }
    void row(std::size_t i, std::int64_t cell) { a.row(i, cell), b.row(i, cell); }
    void rows(std::size_t from, std::size_t to, std::int64_t cell) { a.rows(from, to, cell), b.rows(from, to, cell); }
    Carried carry(std::size_t i) const {
        if constexpr (kANothing) return b.carry(i);
        else if constexpr (kBNothing) return a.carry(i);
        else return {a.carry(i), b.carry(i)};
    }
    void row_with(std::size_t i, std::int64_t cell, const Carried& c) {
        if constexpr (kANothing) a.row_with(i, cell, Nothing{}), b.row_with(i, cell, c);
        else if constexpr (kBNothing) a.row_with(i, cell, c), b.row_with(i, cell, Nothing{});
        else a.row_with(i, cell, c.first), b.row_with(i, cell, c.second);
    }
    void reset() { a.reset(), b.reset(); }
    static constexpr bool kByStretch = A::kByStretch || B::kByStretch;
    void stretches(const std::vector<Stretch>& list) { a.stretches(list), b.stretches(list); }
};

namespace detail {

// A key's bits, as one row's key is told from the next's: equal bits are one key (the common
// case within a stretch, one compare); unequal bits may still be one key (-0.0 and 0.0).
template <class K>
std::uint64_t key_bits(K v) {
    if constexpr (std::is_floating_point<K>::value) return bits_of<std::uint64_t>(v);
    else return static_cast<std::uint64_t>(v);
}

// The end of the stretch of rows from i on whose key has the bits b (row i's).
template <class K, class S>
std::size_t stretch_end(Column<K, S> col, std::size_t i, std::uint64_t b) {
    std::size_t e = i + 1;
    while (e < col.n && key_bits(col[e]) == b) ++e;
    return e;
}

// The cells that hold a row made into the keys ascending and each cell's rank: `cell_at(j)`
// the j-th of `cells` cells in key order, `held(cell)` whether a row reached it, `key_of(cell)`
// its key.
template <class K, class CellAt, class Held, class KeyOf>
void rank_cells(std::size_t cells, CellAt cell_at, Held held, KeyOf key_of, KeyGroups<K>& out) {
    out.rank_of.assign(cells, -1);
    for (std::size_t j = 0; j < cells; ++j) {
        const std::size_t cell = cell_at(j);
        if (!held(cell)) continue;
        out.rank_of[cell] = static_cast<std::int32_t>(out.keys.size());
        out.keys.push_back(key_of(cell));
    }
}

// The slots of a range that hold a row, ranked: a range's slots are in key order already.
template <class K, class Held>
void rank_slots(const DenseRange<K>& range, Held held, KeyGroups<K>& out) {
    rank_cells(static_cast<std::size_t>(range.span) + 1, [](std::size_t v) { return v; }, held,
               [&range](std::size_t v) { return range.key(v); }, out);
}

}  // namespace detail

// Keys within a short range (kernels/dense_range.h) are grouped in a table indexed by value:
// no hashing, and the cells are in key order by themselves. False when the range does not
// serve, before any row reaches the sink, or when the buffer changed under the pass (the
// sink is then reset).
template <bool kLastKey = false, class K, class S, class Sink>
bool group_dense(Column<K, S> col, Sink& sink, KeyGroups<K>& out) {
    const std::size_t n = col.n;
    DenseRange<K> range;
    if (!range.read(col, n)) return false;
    const std::uint64_t span = range.span, past = span + 1;
    // one slot past the range takes the rows of a missing key, so no row branches there
    std::vector<unsigned char> held(span + 2, 0);
    bool off = false, changed = false;
    sink.cells(span + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const K v = col[i];
        const std::uint64_t a = range.slot_or_past(v, off);
        held[a] = 1;
        changed |= off;
        const std::int64_t cell = a == past ? -1 : static_cast<std::int64_t>(a);
        if constexpr (kLastKey && Sink::kByStretch) {
            // the rest of the stretch of this key at once (a sink of rows one by one keeps
            // them so: integer extremes over stretches of some sixty rows took a tenth longer)
            const std::size_t e = detail::stretch_end(col, i, detail::key_bits(v));
            sink.rows(i, e, cell);
            i = e - 1;
        } else {
            sink.row(i, cell);
        }
    }
    // checked: a buffer that changed since the range was read is hashed instead
    if (changed) {
        sink.reset();
        return false;
    }
    detail::rank_slots(range, [&held](std::size_t v) { return held[v] != 0; }, out);
    return true;
}

// Keys within a range wider than the rows that group_dense takes, and not in runs, are
// still indexed by value: each slot names its key's cell, made when the key first shows, so
// the sink holds a cell per key rather than per slot, and a slot that no key reaches costs
// nothing (four bytes of memory the system hands out zeroed). False when the range does not
// serve, before any row reaches the sink, or when the buffer changed under the pass (the
// sink is then reset).
//
// kDenseSpanRows: the table takes a range of up to this many slots a row. A hashed key's
// row costs a probe and, past a table the cache holds, a place in a sorted part, where a row
// here costs a read of its slot: 524,288 whole-number keys of 1,000,000 rows drawn from
// twice as many values took the mean in 49 ms here against 85 hashed, the counts 34 against
// 60. Within one slot a row group_dense still serves (a slot per cell, no map between: the
// fit of 65,536 int16 keys took 4.9 ms there against 11.3 here), and keys in runs are
// grouped by group_in_runs first (524,288 sorted keys: 24 ms there, 27 here). The sparser
// the slots, the more memory a row's read misses in: at the bound, over 3,999,000 values
// (here) and 4,001,000 (hashed), 524,288 keys took the mean in 57-67 ms against 73-82 and
// 1,000,000 keys 73-77 against 93 or more, 10 keys 6.4 against 5.5; at eight slots a row,
// 1,000,000 keys took 123-136 ms here against 107-114 hashed.
constexpr std::size_t kDenseSpanRows = 4;
// The keys are sorted rather than the slots walked where there are fewer than one in this many
// slots: a sort costs some twenty steps a key, the walk one a slot.
constexpr std::uint64_t kSortedSlots = 16;
struct FreeMemory {
    void operator()(void* p) const { std::free(p); }
};
template <bool kLastKey = false, class K, class S, class Sink>
bool group_by_slots(Column<K, S> col, Sink& sink, KeyGroups<K>& out) {
    const std::size_t n = col.n;
    DenseRange<K> range;
    if (!range.read(col, kDenseSpanRows * n)) return false;
    const std::uint64_t span = range.span, past = span + 1;
    // Each slot holds its key's cell + 1, 0 for none, in memory the system hands out zeroed:
    // the pages no key reaches are neither cleared nor kept. One slot past the range takes
    // the rows of a missing key; it never names a cell.
    const std::unique_ptr<std::uint32_t[], FreeMemory> cell_at(static_cast<std::uint32_t*>(std::calloc(span + 2, sizeof(std::uint32_t))));
    if (!cell_at) throw std::bad_alloc();
    std::vector<std::uint64_t> slot_of;   // per cell: its slot
    std::uint32_t cells = 0;
    bool off = false, changed = false;
    for (std::size_t i = 0; i < n; ++i) {
        const K v = col[i];
        const std::uint64_t a = range.slot_or_past(v, off);
        changed |= off;
        std::uint32_t held = cell_at[a];
        if (held == 0 && a != past) {
            held = cell_at[a] = ++cells;
            slot_of.push_back(a);
            sink.cells(cells);
        }
        if constexpr (kLastKey && Sink::kByStretch) {
            // the rest of the stretch of this key at once (as group_dense)
            const std::size_t e = detail::stretch_end(col, i, detail::key_bits(v));
            sink.rows(i, e, static_cast<std::int64_t>(held) - 1);
            i = e - 1;
        } else {
            sink.row(i, static_cast<std::int64_t>(held) - 1);
        }
    }
    // checked: a buffer that changed since the range was read is hashed instead
    if (changed) {
        sink.reset();
        return false;
    }
    // The keys ascending: few keys in a wide range are sorted, rather than their slots walked.
    out.rank_of.assign(cells, -1);
    out.keys.reserve(cells);
    auto rank = [&](std::uint64_t v) {
        out.rank_of[cell_at[v] - 1] = static_cast<std::int32_t>(out.keys.size());
        out.keys.push_back(range.key(v));
    };
    if (std::uint64_t{cells} * kSortedSlots < span) {
        std::sort(slot_of.begin(), slot_of.end());
        for (const std::uint64_t v : slot_of) rank(v);
    } else {
        for (std::uint64_t v = 0; v <= span; ++v)
            if (cell_at[v] != 0) rank(v);
    }
    return true;
}

namespace detail {

// Counts of n rows by slot, slot_of(i) in 0..past, in two tables taken in turn (row i adds to
// count[2 * slot + i % 2]): a run of rows with one key then adds to two counts in turn rather
// than to one, each addition waiting on the last.
template <class Count, class SlotOf>
std::vector<Count> count_in_turn(std::size_t n, std::uint64_t past, SlotOf slot_of) {
    std::vector<Count> count(2 * (static_cast<std::size_t>(past) + 1), 0);
    Count* c = count.data();
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2) {
        ++c[2 * slot_of(i)];
        ++c[2 * slot_of(i + 1) + 1];
    }
    if (i < n) ++c[2 * slot_of(i)];
    return count;
}

// count_dense with counts of type Count.
template <class Count, class K, class S>
bool count_dense_as(Column<K, S> col, const DenseRange<K>& range, KeyGroups<K>& out) {
    const std::uint64_t span = range.span, past = span + 1;
    // A row with a missing key counts in the slot past the range: no row branches. (The
    // lambdas hold copies, which the loop keeps in registers: with loose aliasing rules a
    // count written could change anything it reached through a reference.)
    auto slot = [range, past](K v) { return std::min(range.slot_of(v), past); };
    const S* run = col.stored_run();
    const std::vector<Count> twice = run ? count_in_turn<Count>(col.n, past, [slot, run](std::size_t i) { return slot(Column<K, S>::widen(run[i])); })
                                         : count_in_turn<Count>(col.n, past, [slot, col](std::size_t i) { return slot(col[i]); });
    auto total = [&twice](std::size_t v) { return static_cast<std::int64_t>(twice[2 * v] + twice[2 * v + 1]); };
    // checked: a buffer that changed since the range was read (more rows or fewer past the
    // range than the NaN read) is hashed instead
    if (static_cast<std::uint64_t>(total(static_cast<std::size_t>(past))) != range.missing) return false;
    rank_slots(range, [&total](std::size_t v) { return total(v) != 0; }, out);
    out.counts.reserve(out.keys.size());
    for (std::size_t v = 0; v <= span; ++v)
        if (const std::int64_t c = total(v)) out.counts.push_back(c);
    return true;
}

}  // namespace detail

// The counts alone of keys within a short range: a count per slot is all each row costs (of
// 32 bits where they cannot overflow: half the tables' memory).
template <class K, class S>
bool count_dense(Column<K, S> col, KeyGroups<K>& out) {
    DenseRange<K> range;
    if (!range.read(col, col.n)) return false;
    return col.n <= std::numeric_limits<std::uint32_t>::max() ? detail::count_dense_as<std::uint32_t>(col, range, out)
                                                                : detail::count_dense_as<std::uint64_t>(col, range, out);
}

// A row with a key, as the rows are sorted by key: its key's value as the row holds it (-0.0
// stays -0.0) and its place.
template <class K>
struct KeyedRow {
    K key;
    std::uint32_t row;
};

// The rows of col with a key, ordered by key and, within a key, by row (the radix sort is
// stable): every key's rows lie in one run, its first row first. At most 2**32 rows.
template <class K, class S>
std::vector<KeyedRow<K>> rows_by_key(Column<K, S> col, K* copy = nullptr) {
    std::vector<KeyedRow<K>> rows;
    rows.reserve(col.n);
    for (std::size_t i = 0; i < col.n; ++i) {
        const K v = col[i];
        if (copy) copy[i] = v;
        if (!is_nan_value(v)) rows.push_back({v, static_cast<std::uint32_t>(i)});
    }
    sort_by_key(rows, [](const KeyedRow<K>& r) { return key_order(r.key); });
    return rows;
}

namespace detail {

// Whether two keys are one key: equal order keys (-0.0 and 0.0 share one).
template <class K>
bool same_key(K a, K b) {
    return key_order(a) == key_order(b);
}

// Merges the sorted stretches [bounds[r], bounds[r + 1]) of `items` pairwise until one is
// left; stable, so equal items keep the order of the stretches they came from.
template <class Item, class Less>
void merge_stretches(std::vector<Item>& items, std::vector<std::size_t> bounds, Less less) {
    while (bounds.size() > 2) {
        std::vector<std::size_t> merged;
        std::size_t r = 0;
        for (; r + 2 < bounds.size(); r += 2) {
            merged.push_back(bounds[r]);
            std::inplace_merge(items.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
                               items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]),
                               items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]), less);
        }
        if (r + 1 < bounds.size()) merged.push_back(bounds[r]);
        merged.push_back(bounds.back());
        bounds.swap(merged);
    }
}

}  // namespace detail

// A column whose keys come ascending, or in a few ascending runs (rows appended in batches,
// each in order), is grouped without hashing or sorting its rows: one pass finds the runs and,
// in each, the stretches of equal keys, keeping the pieces of rows of one key where they are
// long; the runs' lists of keys are merged; each piece is then handed the cell of its key
// without its rows' keys read again (the mean of 1M sorted rows of a (key, value) table: 1,000
// keys 3.7-3.8 ms against 5.5 with the keys read again, 65,536 keys 6.8-6.9 against 8.6-8.8:
// the keys share cache lines with the values the statistics read), or, where the pieces are
// short, a second pass reads the rows again. The cells are the keys'
// ranks. Rows with a missing key may lie anywhere. False, before any row reaches the sink, at
// the run past kMostRuns (a column in no order shows it within its first rows), or when the
// buffer changed between the passes (the sink is then reset).
//
// kMostRuns: the merge costs each stretch a step per halving of the runs, where hashing costs
// each row a probe. On 1,000,000 rows in 8 runs the runs took no longer than the hashed route
// at every count of keys (1,000: 10 ms against 10; 10,000: 14 against 14; 100,000: 43
// against 50 to 58; every row its own key: 93 against 130 to 155); at 32 runs they took up
// to twice as long (10,000 keys: 28 ms), and 16 lay within noise of the hashed route.
constexpr std::size_t kMostRuns = 8;
// kStretchRows: the rows a stretch of one key holds on average (rows over stretches) from
// which a sink that takes stretches (kByStretch) is handed them so. Fits of the deviation of
// 1,000,000 sorted float64 rows: 1,000 keys 4.9 ms by stretch against 10.7 by row; 15 rows a
// stretch (65,536 keys) 8.3-9.2 against 10.4-11.4; 10 rows (100,000 keys) within noise
// (int32 8.9-9.0 against 9.0-9.4); 5 rows (200,000 keys) 14.7 against 12.5.
constexpr std::size_t kStretchRows = 8;

// kKeepPieces: false for a column told not to come in long stretches (in_long_stretches),
// whose pieces are not kept at all.
template <bool kKeepPieces = true, class K, class S, class Sink>
bool group_in_runs(Column<K, S> col, Sink& sink, KeyGroups<K>& out) {
    const std::size_t n = col.n;
    // (a row's place is a uint32, a cell an int32)
    if (n > kMaxGroupedRows) return false;
    std::vector<K> firsts;                 // per stretch of equal keys: its first row's value
    std::vector<std::size_t> runs{0};      // where each run's stretches begin in `firsts`
    // The rows as the pass read them: pieces of rows whose keys have one key's bits, piece p
    // from row piece_begin[p] to the next piece's first row, of stretch piece_stretch[p] (-1
    // for a missing key). A stretch may take several pieces (-0.0 and 0.0, rows of a missing
    // key between).
    // They are kept where they hold kStretchRows rows or more on average (as a sample of the
    // column tells, and while the pass finds so): shorter ones cost more to keep than to read
    // again (every row its own key: the mean's fit took 28 ms with the pieces kept against 23
    // reading the keys again), and the rows are then read again, their keys checked against
    // the pass's.
    const std::size_t most_pieces = n / kStretchRows;
    bool kept = kKeepPieces;
    std::vector<std::uint32_t> piece_begin;
    std::vector<std::int32_t> piece_stretch;
    if (kept) {
        piece_begin.reserve(most_pieces + 1);
        piece_stretch.reserve(most_pieces + 1);
    }
    {
        bool any = false, in_piece = false;
        std::uint64_t last = 0, piece_bits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const K v = col[i];
            const std::uint64_t b = detail::key_bits(v);
            if (in_piece && b == piece_bits) {
                // the rest of the piece at once
                i = detail::stretch_end(col, i, b) - 1;
                continue;
            }
            // a piece starts at row i (a NaN's bits are never a key's)
            in_piece = true;
            piece_bits = b;
            std::int32_t stretch = -1;
            if (!is_nan_value(v)) {
                const std::uint64_t o = key_order(v);
                if (!any || o != last) {
                    if (any && o < last) {
                        if (runs.size() == kMostRuns) return false;
                        runs.push_back(firsts.size());
                    }
                    firsts.push_back(v);
                    last = o;
                    any = true;
                }
                stretch = static_cast<std::int32_t>(firsts.size() - 1);
            }
            if (!kept) continue;
            if (piece_begin.size() > most_pieces) {
                kept = false;
                std::vector<std::uint32_t>().swap(piece_begin);
                std::vector<std::int32_t>().swap(piece_stretch);
                continue;
            }
            piece_begin.push_back(static_cast<std::uint32_t>(i));
            piece_stretch.push_back(stretch);
        }
    }
    const std::size_t stretches = firsts.size();
    // Each stretch's cell: its key's rank among the distinct keys of all runs.
    std::vector<std::int32_t> cell_of_stretch(stretches);
    if (runs.size() == 1) {
        for (std::size_t j = 0; j < stretches; ++j) cell_of_stretch[j] = static_cast<std::int32_t>(j);
        out.keys = firsts;
    } else {
        using Item = std::pair<std::uint64_t, std::uint32_t>;
        std::vector<Item> items(stretches);
        for (std::size_t j = 0; j < stretches; ++j) items[j] = {key_order(firsts[j]), static_cast<std::uint32_t>(j)};
        runs.push_back(stretches);
        detail::merge_stretches(items, runs, [](const Item& a, const Item& b) { return a.first < b.first; });
        // equal keys keep the runs' order: the first of them is the key's first row
        for (std::size_t q = 0; q < stretches; ++q) {
            if (q == 0 || items[q].first != items[q - 1].first) out.keys.push_back(firsts[items[q].second]);
            cell_of_stretch[items[q].second] = static_cast<std::int32_t>(out.keys.size() - 1);
        }
    }
    sink.cells(out.keys.size());
    // Rows in long stretches go to a sink that takes them so as a list of stretches (pieces
    // of one cell one after another joined), else a piece at a time.
    const bool by_stretch = Sink::kByStretch && n >= kStretchRows * stretches;
    std::vector<Stretch> list;
    auto put = [&](std::size_t b, std::size_t e, std::int64_t cell) {
        if (!by_stretch) sink.rows(b, e, cell);
        else if (!list.empty() && list.back().cell == cell && list.back().end == b) list.back().end = e;
        else list.push_back({b, e, cell});
    };
    if (kept) {
        if (by_stretch) list.reserve(piece_begin.size());
        const std::size_t pieces = piece_begin.size();
        for (std::size_t p = 0; p < pieces; ++p) {
            const std::size_t b = piece_begin[p], e = p + 1 < pieces ? piece_begin[p + 1] : n;
            put(b, e, piece_stretch[p] < 0 ? -1 : cell_of_stretch[static_cast<std::size_t>(piece_stretch[p])]);
        }
    } else {
        // the rows read again, each stretch of one key's bits checked against the pass's key
        // (a buffer that changed since the first pass is hashed instead)
        std::size_t j = 0;
        bool any = false;
        std::uint64_t last_bits = 0;
        for (std::size_t i = 0; i < n;) {
            const K v = col[i];
            const std::uint64_t b = detail::key_bits(v);
            if (!any || b != last_bits) {
                if (is_nan_value(v)) {
                    put(i, i + 1, -1);
                    ++i;
                    continue;
                }
                last_bits = b;
                if (!any || !detail::same_key(v, firsts[j])) {
                    j += any;
                    any = true;
                    if (j >= stretches || !detail::same_key(v, firsts[j])) {
                        sink.reset();
                        out = KeyGroups<K>{};
                        return false;
                    }
                }
            }
            const std::size_t e = detail::stretch_end(col, i, b);
            put(i, e, cell_of_stretch[j]);
            i = e;
        }
    }
    if (by_stretch) sink.stretches(list);
    out.rank_of.resize(out.keys.size());
    for (std::size_t c = 0; c < out.rank_of.size(); ++c) out.rank_of[c] = static_cast<std::int32_t>(c);
    return true;
}

// Other keys by hashing (KeyTableOf, kernels/probe_table.h): a cell per key in order of first
// appearance, then the distinct keys sorted once. Once the table holds kTableKeys keys it
// takes no more: each row left looks its key up there (and, found, goes to the sink at once;
// a filter of the held keys, kFilterBits, spares most rows of keys it lacks that read), and
// the rows of keys it lacks are kept, split into parts by ranges of key order (at
// splitters drawn from a sample of their keys, about kPartRows rows a part), and each part
// sorted by key in cache; its stretches of equal keys are its new keys, in order, merged
// with the held keys. Every key's rows reach the sink in row order (a held key's in the one
// pass, a new key's in its part's stable sort), the keys come out ascending one part after
// another (no sort of all the rows or keys), and no row costs more than a lookup in the one
// table and, for a key it lacks, a place in a part sorted in cache, however many keys there
// are or in what order they come. A key the table holds costs the same before the split as
// after, so no order of the rows (many new keys first, or few) changes the route of the rest.
//
// kTableKeys: one table of up to 2**17 keys (4 MiB at half load) grouped 1,000,000 rows in
// random order as fast as the old single table did (65,536, 100,000 and 131,071 keys: 28,
// 35 and 43 ms, both), where a split at 2**15 or 2**16 keys took 1.3 to 1.8 times as long
// for 65,536 to 200,000 keys; at 131,071 and 131,072 keys the times match within noise.
// kPartRows: a part of 2**14 rows (its keys and places, 256 KiB twice) is sorted in a core's
// second-level cache (parts of 2**13, 2**15 and 2**16 rows took as long, within noise, with
// 200,000 to 1,000,000 keys).
constexpr std::size_t kTableKeys = std::size_t{1} << 17;
constexpr std::size_t kPartRows = std::size_t{1} << 14;
// How many rows ahead the lookup of a row's key in the full table is asked of the memory:
// the table is larger than the cache, and the misses of several rows are then under way at
// once. A held key's row then also waits on its cell's state in the sink (2 MiB at 2**17
// cells of 16 bytes, past a core's own cache). Asking for that too (each row's key looked
// up 16 rows ahead into a ring, with find kept inline, its cell's state prefetched then,
// the table's slot asked 32 rows ahead) did not pay: this loop's samples over ten fits of
// 1,000,000 random int64 rows fell 6-13 % at 524,288 keys (Mean, Std) but rose 25 % at
// 200,000, and the fits alone stayed within the noise of interleaved runs.
constexpr std::size_t kAhead = 16;
// The most parts: a wider split scatters the rows to more places than the cache keeps open.
constexpr std::size_t kMostParts = std::size_t{1} << 12;
// The places of the filter that rows of keys the full table lacks are told by (kFilterBits):
// 2**20 bits (128 KiB, in a core's second-level cache) hold the table's 2**17 keys with an
// eighth of them set, so seven rows in eight of a new key skip the read of the table, which
// misses the cache. With every one of 1,000,000 int64 keys distinct, the count took 72 ms
// with it against 87 without, the mean 100 against 112 (best of 25, interleaved); with
// 200,000 keys, where most later rows hold a held key, 45 against 53.
constexpr int kFilterBits = 20;

namespace detail {

// An order key (key_order) with a place: a row's among a part's rows, or a cell.
struct OrderedPlace {
    std::uint64_t key;
    std::uint32_t at;
};

// Places by order key, stable, `other` as long as `items` (scratch). A most-significant-digit
// radix sort over the bits of the keys' span (the largest less the smallest): one pass spreads
// the places by the highest 11 of them (2,048 buckets, whose counts stay in the first-level
// cache), and each bucket is sorted the same way over its own bits, down to a few places
// sorted by insertion. Keys spread over a part's range are then sorted in about two passes,
// where a least-significant-digit sort takes one per 8-bit digit they differ in (16,384
// places of a part of random int64 keys: 0.16 ms, against 0.27 one digit at a time); keys
// that share their high bits (a short range) skip them, and no keys, however chosen, take
// more than a pass per 11 bits. By the span rather than by the bits in which the keys
// differ, keys on both sides of zero (whose order keys differ in every high bit) take no pass
// that splits them in two alone (131,072 random int32 keys: 1.9 ms against 2.6). A bucket
// of fewer places spreads over fewer bits, about one a place (2,048 buckets for a hundred
// places cost twenty times the places in counts to clear and sum): 200,000 random int32
// keys sorted in 3.6 ms, against 7.7 with 11 bits at every pass.
constexpr int kDigitBits = 11;
constexpr std::size_t kInsertionPlaces = 32;
inline void sort_places(OrderedPlace* items, OrderedPlace* other, std::size_t k) {
    if (k <= kInsertionPlaces) {
        for (std::size_t j = 1; j < k; ++j) {
            const OrderedPlace x = items[j];
            std::size_t q = j;
            for (; q > 0 && items[q - 1].key > x.key; --q) items[q] = items[q - 1];
            items[q] = x;
        }
        return;
    }
    std::uint64_t lo = items[0].key, hi = lo;
    for (std::size_t j = 1; j < k; ++j) {
        lo = std::min(lo, items[j].key);
        hi = std::max(hi, items[j].key);
    }
    if (lo == hi) return;
    const int top = 64 - __builtin_clzll(hi - lo);   // the bits of the keys' span
    // (k > kInsertionPlaces: at least 6 bits)
    const int width = std::min(kDigitBits, 64 - __builtin_clzll(static_cast<unsigned long long>(k)));
    const int shift = top > width ? top - width : 0;
    const std::size_t buckets = static_cast<std::size_t>((hi - lo) >> shift) + 1;
    std::uint32_t start[(std::size_t{1} << kDigitBits) + 1];
    std::fill(start, start + buckets + 1, 0);
    for (std::size_t j = 0; j < k; ++j) ++start[((items[j].key - lo) >> shift) + 1];
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    {
        std::uint32_t fill[std::size_t{1} << kDigitBits];
        std::copy(start, start + buckets, fill);
        for (std::size_t j = 0; j < k; ++j) other[fill[(items[j].key - lo) >> shift]++] = items[j];
    }
    std::copy(other, other + k, items);
    if (shift == 0) return;
    for (std::size_t b = 0; b < buckets; ++b)
        if (start[b + 1] - start[b] > 1) sort_places(items + start[b], other + start[b], start[b + 1] - start[b]);
}

// The cells 0..k-1 in the order of their (distinct) keys.
template <class K>
std::vector<std::uint32_t> cells_by_key(const std::vector<K>& first) {
    const std::size_t k = first.size();
    std::vector<OrderedPlace> items(k), other(k);
    for (std::size_t c = 0; c < k; ++c) items[c] = {key_order(first[c]), static_cast<std::uint32_t>(c)};
    sort_places(items.data(), other.data(), k);
    std::vector<std::uint32_t> out(k);
    for (std::size_t j = 0; j < k; ++j) out[j] = items[j].at;
    return out;
}

// The rows i0..n-1 of a column, once `table` holds the keys of `first` (see group_hashed);
// the keys ranked into `out`.
template <class K, class S, class Sink>
void group_parts(Column<K, S> col, std::size_t i0, Sink& sink, const KeyTableOf<KeyCode<S>>& table, std::vector<K>& first,
                 KeyGroups<K>& out) {
    using Carried = typename Sink::Carried;
    constexpr bool kCarries = !std::is_same<Carried, Nothing>::value;
    const std::size_t n = col.n, held = first.size();
    // One read of each row's key: a row whose key the table lacks is kept, its key copied
    // (a buffer that changes meanwhile cannot send a row to a part that has no room for it).
    std::vector<K> pending_keys;
    std::vector<std::uint32_t> pending_rows;
    std::vector<Carried> pending_carried;
    // (room for every row, which takes no memory until a row is kept)
    pending_keys.reserve(n - i0);
    pending_rows.reserve(n - i0);
    if constexpr (kCarries) pending_carried.reserve(n - i0);
    // A bit per place of 2**kFilterBits, set at the held keys' places: a row whose place is
    // clear has a key the table lacks, told from a read of the cache rather than of the table.
    std::vector<std::uint64_t> maybe(std::size_t{1} << (kFilterBits - 6), 0);
    const Placement& place = table.placement();
    auto bit = [&place](std::uint64_t h) { return place.home(h, 64 - kFilterBits); };
    for (const K& k : first) {
        const std::size_t b = bit(key_code<S>(k));
        maybe[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    auto may_hold = [&maybe, &bit](std::uint64_t h) {
        const std::size_t b = bit(h);
        return (maybe[b >> 6] >> (b & 63)) & 1;
    };
    for (std::size_t i = i0; i < n; ++i) {
        // the table is larger than the cache: the lookups of the rows ahead are under way
        if (i + kAhead < n) {
            const KeyCode<S> ahead = key_code<S>(col[i + kAhead]);
            if (may_hold(ahead)) table.prefetch(ahead);
        }
        const K v = col[i];
        if (is_nan_value(v)) {
            sink.row(i, -1);
            continue;
        }
        const KeyCode<S> hv = key_code<S>(v);
        const std::int64_t cell = may_hold(hv) ? table.find(hv) : -1;
        if (cell >= 0) {
            sink.row(i, cell);
            continue;
        }
        pending_keys.push_back(v);
        pending_rows.push_back(static_cast<std::uint32_t>(i));
        if constexpr (kCarries) pending_carried.push_back(sink.carry(i));
    }
    const std::size_t pending = pending_keys.size();
    std::size_t parts = 1;
    while (parts < kMostParts && pending / parts > kPartRows) parts *= 2;
    // Splitters: an even sample of the kept keys, 16 a part, each drawn at a place within its
    // stretch that the process's placement key picks (keys crafted for fixed places cannot
    // crowd one part).
    std::vector<std::uint64_t> split;
    if (parts > 1) {
        const std::size_t samples = 16 * parts, stretch = pending / samples;
        const std::uint64_t draw = table.placement().key;
        std::vector<std::uint64_t> sample(samples);
        for (std::size_t q = 0; q < samples; ++q)
            sample[q] = key_order(pending_keys[q * stretch + static_cast<std::size_t>(fmix64(draw + q) % stretch)]);
        std::sort(sample.begin(), sample.end());
        for (std::size_t p = 1; p < parts; ++p) split.push_back(sample[p * samples / parts]);
    }
    auto part_of = [&split, parts](std::uint64_t o) {
        std::size_t b = 0;
        for (std::size_t h = parts / 2; h; h >>= 1) b += o >= split[b + h - 1] ? h : 0;
        return b;
    };
    std::vector<std::uint32_t> start(parts + 1, 0);
    std::vector<std::uint16_t> part(pending);
    for (std::size_t r = 0; r < pending; ++r) {
        const std::size_t p = part_of(key_order(pending_keys[r]));
        part[r] = static_cast<std::uint16_t>(p);
        ++start[p + 1];
    }
    for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
    // the kept rows moved to their parts, in row order within each, so a part is read in one
    // sweep (left uninitialised: every place is written once here)
    struct Moved {
        K key;
        std::uint32_t row;
        Carried carried;
    };
    const std::unique_ptr<Moved[]> moved(new Moved[pending]);
    {
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t r = 0; r < pending; ++r) {
            Moved& m = moved[fill[part[r]]++];
            m.key = pending_keys[r];
            m.row = pending_rows[r];
            if constexpr (kCarries) m.carried = pending_carried[r];
        }
    }
    std::vector<std::uint16_t>().swap(part);
    std::vector<K>().swap(pending_keys);
    std::vector<std::uint32_t>().swap(pending_rows);
    std::vector<Carried>().swap(pending_carried);
    // the held keys in order, to be merged with the parts' keys
    std::vector<OrderedPlace> held_order(held), scratch(held);
    for (std::size_t c = 0; c < held; ++c) held_order[c] = {key_order(first[c]), static_cast<std::uint32_t>(c)};
    sort_places(held_order.data(), scratch.data(), held);
    std::vector<std::int32_t> rank_of(held, -1);
    // room for every key the parts can bring, taken once (grown by doubling, the keys would be
    // copied each time)
    rank_of.reserve(held + pending);
    first.reserve(held + pending);
    out.keys.reserve(held + pending);
    std::size_t h = 0;
    auto rank = [&](std::uint32_t cell) {
        rank_of[cell] = static_cast<std::int32_t>(out.keys.size());
        out.keys.push_back(first[cell]);
    };
    // Each part sorted by key in cache (stable: a key's rows stay in row order), its stretches
    // of equal keys made into cells in key order and merged with the held keys before them.
    sink.reserve(held + pending);
    std::size_t widest = 0;
    for (std::size_t p = 0; p < parts; ++p) widest = std::max<std::size_t>(widest, start[p + 1] - start[p]);
    std::vector<OrderedPlace> items(widest), other(widest);
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t lo = start[p], rows = start[p + 1] - lo;
        for (std::size_t q = 0; q < rows; ++q) items[q] = {key_order(moved[lo + q].key), static_cast<std::uint32_t>(lo + q)};
        sort_places(items.data(), other.data(), rows);
        // the most cells the part can make, declared at once
        sink.cells(first.size() + rows);
        for (std::size_t q = 0; q < rows;) {
            const std::uint64_t key = items[q].key;
            const auto cell = static_cast<std::uint32_t>(first.size());
            first.push_back(moved[items[q].at].key);   // the key's first row
            rank_of.push_back(-1);
            for (; h < held && held_order[h].key < key; ++h) rank(held_order[h].at);
            rank(cell);
            for (; q < rows && items[q].key == key; ++q) {
                const Moved& m = moved[items[q].at];
                if constexpr (kCarries) sink.row_with(m.row, cell, m.carried);
                else sink.row_with(m.row, cell, Nothing{});
            }
        }
    }
    for (; h < held; ++h) rank(held_order[h].at);
    out.rank_of = std::move(rank_of);
}

}  // namespace detail

namespace detail {

// The rows from i on whose keys the table holds near their homes (`near`), each handed to the
// sink, up to the first row with a key it does not find there: that row's place, or col.n. A
// loop of its own with no call in it: in one loop with the calls of the rarer paths (a new
// key), the compiler kept the row's place, the column and the table on the stack and read
// them again at every row, each row waiting on the store of the last row's place. Fits over
// 1M random int64 rows (best of alternated processes): 10 keys, counts 4.5 -> 3.5 ms, mean
// 6.4 -> 5.5; 1,000 int32 keys, largest 6.6 -> 6.3; 65,536 keys, mean 22.0 -> 19.4;
// 200,000 keys, deviation 46.4 -> 46.6. Kept out of line, the loop ran faster still with few
// keys (counts of 10 keys 2.7 ms) but each new key paid a call, and 200,000 keys took 53 ms.
template <class K, class S, class Sink, class Near>
std::size_t held_rows(Column<K, S> col, std::size_t i, const Near near, Sink& sink) {
    for (; i < col.n; ++i) {
        const K v = col[i];
        std::int64_t cell = -1;
        if (!is_nan_value(v)) {
            cell = near.find(key_code<S>(v));
            if (cell < 0) return i;
        }
        sink.row(i, cell);
    }
    return col.n;
}

}  // namespace detail

// kLastKey: for rows known to come in long stretches of one key (see in_long_stretches).
template <bool kLastKey = false, class K, class S, class Sink>
void group_hashed(Column<K, S> col, Sink& sink, KeyGroups<K>& out) {
    const std::size_t n = col.n;
    KeyTableOf<KeyCode<S>> table;
    std::vector<K> first;   // per cell: its first row's value
    // A row of a held key (most rows, for few keys) costs its probe and its sink alone: the
    // table as a probe reads it, and the count of keys, are locals the loop keeps in
    // registers, renewed after an insert; whether the table is full is asked of a new key.
    std::size_t held = 0;
    typename KeyTableOf<KeyCode<S>>::Near near = table.near();
    // Rows known to come in long stretches of one key take the last row's cell where their
    // key's bits are the last row's, without a probe, the rest of the stretch at once.
    std::uint64_t last_bits = 0;
    std::int64_t last_cell = -2;   // none yet
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (!kLastKey) {
            i = detail::held_rows(col, i, near, sink);
            if (i == n) break;
        }
        const K v = col[i];
        if constexpr (kLastKey) {
            const std::uint64_t b = detail::key_bits(v);
            if (b == last_bits && last_cell != -2) {
                // the rest of the stretch at once
                const std::size_t e = detail::stretch_end(col, i, b);
                sink.rows(i, e, last_cell);
                i = e - 1;
                continue;
            }
            last_bits = b;
        }
        std::int64_t cell = -1;
        if (!is_nan_value(v)) {
            const KeyCode<S> h = key_code<S>(v);
            cell = near.find(h);
            if (cell < 0) cell = table.find_or_insert(h);
            if (static_cast<std::size_t>(cell) == held) {
                near = table.near();
                first.push_back(v);
                sink.cells(++held);
                if (held >= kTableKeys && i + 1 < n) {
                    sink.row(i, cell);
                    detail::group_parts(col, i + 1, sink, table, first, out);
                    return;
                }
            }
        }
        if constexpr (kLastKey) last_cell = cell;
        sink.row(i, cell);
    }
    const std::vector<std::uint32_t> in_order = detail::cells_by_key(first);
    detail::rank_cells(
        first.size(), [&in_order](std::size_t j) { return static_cast<std::size_t>(in_order[j]); },
        [](std::size_t) { return true; }, [&first](std::size_t c) { return first[c]; }, out);
}

// Rows that a pass hands on one at a time or a stretch at a time (row, rows), handed on to
// `sink` as lists of stretches (see kByStretch): for a column whose rows come in long
// stretches of one key, grouped by a pass that finds them only by the repeat of the last
// row's key (by value, by slots, or hashed). A list goes on at kListed stretches, so that it
// stays in cache however the rows come, and before any row handed out of row order (row_with:
// the hashed route's parts), which goes on as it is.
template <class Sink>
struct InStretches {
    static constexpr std::size_t kListed = 4096;
    static constexpr std::int64_t kNone = -2;
    Sink& sink;
    std::vector<Stretch> list = {};
    Stretch open = {0, 0, kNone};   // the stretch the last row lies in, not listed yet
    using Carried = typename Sink::Carried;
    void cells(std::size_t c) { sink.cells(c); }
    void reserve(std::size_t c) { sink.reserve(c); }
    void row(std::size_t i, std::int64_t cell) { rows(i, i + 1, cell); }
    void rows(std::size_t b, std::size_t e, std::int64_t cell) {
        if (cell == open.cell && b == open.end) {
            open.end = e;
            return;
        }
        if (open.cell != kNone) {
            if (list.size() == kListed) hand_on();
            list.push_back(open);
        }
        open = {b, e, cell};
    }
    Carried carry(std::size_t i) const { return sink.carry(i); }
    void row_with(std::size_t i, std::int64_t cell, const Carried& c) {
        flush();
        sink.row_with(i, cell, c);
    }
    void reset() {
        list.clear();
        open.cell = kNone;
        sink.reset();
    }
    static constexpr bool kByStretch = true;
    void stretches(const std::vector<Stretch>& l) {
        flush();
        sink.stretches(l);
    }
    // Every row so far handed on.
    void flush() {
        if (open.cell != kNone) list.push_back(open);
        open.cell = kNone;
        hand_on();
    }

private:
    void hand_on() {
        if (list.empty()) return;
        sink.stretches(list);
        list.clear();
    }
};

namespace detail {

// Whether the rows of a column come in stretches of one key of kStretchRows rows or more on
// average, told from a sample spread over the whole column (rows seen first do not decide for
// the rest): kStretchPlaces places, one in each equal stretch of the column at a place the
// process's placement key picks (rows laid out for fixed places cannot steer the choice),
// and the kStretchSpan rows after each. A key that changes at most once in kStretchRows
// neighbours is such a column. Where the sample errs, rows of short stretches only cost a
// list of them (a few nanoseconds a row), and nothing changes in the results.
constexpr std::size_t kStretchPlaces = 64, kStretchSpan = 16;
template <class K, class S>
bool in_long_stretches(Column<K, S> col) {
    const std::size_t n = col.n, stretch = n / kStretchPlaces;
    if (stretch < 4 * kStretchSpan) return false;   // a short column: its rows one by one
    const std::uint64_t draw = Placement{}.key;
    std::size_t changes = 0;
    for (std::size_t p = 0; p < kStretchPlaces; ++p) {
        const std::size_t at = p * stretch + static_cast<std::size_t>(fmix64(draw + p) % (stretch - kStretchSpan));
        std::uint64_t last = key_bits(col[at]);
        for (std::size_t j = 1; j <= kStretchSpan; ++j) {
            const std::uint64_t b = key_bits(col[at + j]);
            changes += b != last;
            last = b;
        }
    }
    return changes * kStretchRows <= kStretchPlaces * kStretchSpan;
}

// The grouping of a column by every route (kDense), or by those after the short range's,
// with `rows` the sink that the passes which find rows one at a time hand them to; kLastKey
// where the rows come in long stretches.
template <bool kDense, bool kLastKey, class K, class S, class Sink, class Rows>
KeyGroups<K> group_routes(Column<K, S> col, Sink& sink, Rows& rows) {
    KeyGroups<K> out;
    if constexpr (kDense) {
        if (group_dense<kLastKey>(col, rows, out)) return out;
        out = KeyGroups<K>{};
    }
    if (group_in_runs<kLastKey>(col, sink, out)) return out;   // it finds the stretches itself
    out = KeyGroups<K>{};
    if (group_by_slots<kLastKey>(col, rows, out)) return out;
    out = KeyGroups<K>{};
    group_hashed<kLastKey>(col, rows, out);
    return out;
}

// group_routes, by stretch where the rows come in long ones and the sink takes them so.
template <bool kDense, class K, class S, class Sink>
KeyGroups<K> group_rows_of(Column<K, S> col, Sink& sink) {
    if (!in_long_stretches(col)) return group_routes<kDense, false>(col, sink, sink);
    if constexpr (Sink::kByStretch) {
        InStretches<Sink> stretched{sink};
        KeyGroups<K> out = group_routes<kDense, true>(col, sink, stretched);
        stretched.flush();
        return out;
    } else {
        return group_routes<kDense, true>(col, sink, sink);
    }
}

}  // namespace detail

// The grouping of a column, every row handed to `sink` once (after a reset where the range's
// pass gave up); by stretch where the sink takes them so and the rows come in long ones.
template <class K, class S, class Sink>
KeyGroups<K> group_rows(Column<K, S> col, Sink& sink) {
    return detail::group_rows_of<true>(col, sink);
}

namespace detail {

// The statistic of each cell that holds a key, in the order of the keys.
template <class Out, class K, class Cell, class Stat>
std::vector<Out> by_rank(const KeyGroups<K>& g, const std::vector<Cell>& cells, Stat stat) {
    std::vector<Out> out(g.keys.size());
    for (std::size_t c = 0; c < cells.size() && c < g.rank_of.size(); ++c)
        if (g.rank_of[c] >= 0) out[static_cast<std::size_t>(g.rank_of[c])] = stat(cells[c]);
    return out;
}

}  // namespace detail

// `want_rows` asks for cell_of, else for counts; of at most kMaxGroupedRows rows.
template <class K, class S>
KeyGroups<K> group_keys(Column<K, S> col, bool want_rows) {
    if (want_rows) {
        std::vector<std::int32_t> cell_of(col.n);
        CellSink sink{cell_of.data()};
        KeyGroups<K> g = group_rows(col, sink);
        g.cell_of = std::move(cell_of);
        return g;
    }
    KeyGroups<K> g;
    if (count_dense(col, g)) return g;
    CountSink sink;
    g = detail::group_rows_of<false>(col, sink);
    g.counts = detail::by_rank<std::int64_t>(g, sink.count, [](std::uint32_t c) { return static_cast<std::int64_t>(c); });
    return g;
}

template <class K>
KeyGroups<K> group_keys(const K* col, std::size_t n, bool want_rows) {
    return group_keys(Column<K>(col, n), want_rows);
}

// Every row of a grouping with rows handed to `sink` again, as its pass handed them.
template <class K, class Sink>
void replay(const KeyGroups<K>& g, Sink& sink) {
    sink.cells(g.rank_of.size());
    for (std::size_t i = 0; i < g.cell_of.size(); ++i) sink.row(i, g.cell_of[i]);
}

}  // namespace kernels
