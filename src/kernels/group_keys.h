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
#include <cstring>
#include <limits>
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
//                 range, and each time a new key shows where they are hashed;
//   row(i, cell)  row i, in row order; cell -1 for a missing key;
//   reset()       the rows start again (the buffer changed under the range's pass).
// Counting, keeping each row's cell and summing the statistics are sinks, so one pass over
// the keys can do what a caller needs at once.

// Counts per cell.
struct CountSink {
    std::vector<std::int64_t> count;
    void cells(std::size_t c) { count.resize(c, 0); }
    void row(std::size_t, std::int64_t cell) {
        if (cell >= 0) ++count[static_cast<std::size_t>(cell)];
    }
    void reset() { count.clear(); }
};

// Each row's cell, into a grouping's cell_of.
struct CellSink {
    std::int32_t* cell_of;
    void cells(std::size_t) {}
    void row(std::size_t i, std::int64_t cell) { cell_of[i] = static_cast<std::int32_t>(cell); }
    void reset() {}
};

// Two sinks fed by one pass.
template <class A, class B>
struct BothSinks {
    A& a;
    B& b;
    void cells(std::size_t c) { a.cells(c), b.cells(c); }
    void row(std::size_t i, std::int64_t cell) { a.row(i, cell), b.row(i, cell); }
    void reset() { a.reset(), b.reset(); }
};

namespace detail {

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
template <class K, class Sink>
bool group_dense(Column<K> col, Sink& sink, KeyGroups<K>& out) {
    const std::size_t n = col.n;
    DenseRange<K> range;
    if (!range.read(col, n)) return false;
    const std::uint64_t span = range.span, past = span + 1;
    // one slot past the range takes the rows of a missing key, so no row branches there
    std::vector<unsigned char> held(span + 2, 0);
    bool off = false, changed = false;
    sink.cells(span + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t a = range.slot_or_past(col[i], off);
        held[a] = 1;
        changed |= off;
        sink.row(i, a == past ? -1 : static_cast<std::int64_t>(a));
    }
    // checked: a buffer that changed since the range was read is hashed instead
    if (changed) {
        sink.reset();
        return false;
    }
    detail::rank_slots(range, [&held](std::size_t v) { return held[v] != 0; }, out);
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
template <class Count, class K>
bool count_dense_as(Column<K> col, const DenseRange<K>& range, KeyGroups<K>& out) {
    const std::uint64_t span = range.span, past = span + 1;
    // A row with a missing key counts in the slot past the range: no row branches. (The
    // lambdas hold copies, which the loop keeps in registers: with loose aliasing rules a
    // count written could change anything it reached through a reference.)
    auto slot = [range, past](K v) { return std::min(range.slot_of(v), past); };
    const K* run = col.packed();
    const std::vector<Count> twice = run ? count_in_turn<Count>(col.n, past, [slot, run](std::size_t i) { return slot(run[i]); })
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
template <class K>
bool count_dense(Column<K> col, KeyGroups<K>& out) {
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
template <class K>
std::vector<KeyedRow<K>> rows_by_key(Column<K> col, K* copy = nullptr) {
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

// Many distinct keys are grouped by sorting the rows: a sort costs each row the same however
// many keys there are, where a hash table that outgrows the cache misses at every row and
// then has its keys sorted as well. A cell per key, in key order; each key is its first
// row's value.
template <class K, class Sink>
void group_sorted(Column<K> col, Sink& sink, KeyGroups<K>& out) {
    const std::vector<KeyedRow<K>> rows = rows_by_key(col);
    std::vector<std::int32_t> cell_of(col.n, -1);
    std::int32_t cell = -1;
    for (std::size_t j = 0; j < rows.size(); ++j) {
        if (j == 0 || key_order(rows[j].key) != key_order(rows[j - 1].key)) {
            out.keys.push_back(rows[j].key);
            ++cell;
        }
        cell_of[rows[j].row] = cell;
    }
    out.rank_of.resize(out.keys.size());
    for (std::size_t c = 0; c < out.rank_of.size(); ++c) out.rank_of[c] = static_cast<std::int32_t>(c);
    sink.cells(out.keys.size());
    for (std::size_t i = 0; i < col.n; ++i) sink.row(i, cell_of[i]);
}

// Hashing gives way to sorting once the table holds kSortFrom keys and more than three rows in
// four so far brought a new one (keys that many are on their way to outgrowing the cache). A
// column of fewer keys, each on many rows, stays in a table that the cache holds.
constexpr std::size_t kSortFrom = std::size_t{1} << 16;
inline bool sorting_serves(std::size_t keys, std::size_t rows_read) {
    return keys >= kSortFrom && 4 * keys > 3 * rows_read;
}

// Other keys by hashing (KeyTable, kernels/probe_table.h): a cell per key in order of first
// appearance, then the distinct keys sorted; or by sorting the rows, where the keys prove many
// (the sink is then reset and the rows handed to it again).
template <class K, class Sink>
void group_hashed(Column<K> col, Sink& sink, KeyGroups<K>& out) {
    const std::size_t n = col.n;
    KeyTable table;
    std::vector<K> first;   // per cell: its first row's value
    for (std::size_t i = 0; i < n; ++i) {
        const K v = col[i];
        std::int64_t cell = -1;
        if (!is_nan_value(v)) {
            cell = table.find_or_insert(key_hash(v));
            if (static_cast<std::size_t>(cell) == first.size()) {
                first.push_back(v);
                if (sorting_serves(first.size(), i + 1)) {
                    sink.reset();
                    group_sorted(col, sink, out);
                    return;
                }
                sink.cells(first.size());
            }
        }
        sink.row(i, cell);
    }
    const std::vector<std::int64_t> in_order = order_by_key(
        first.size(), [&first](std::int64_t c) { return key_order(first[static_cast<std::size_t>(c)]); },
        [](std::int64_t, std::int64_t) { return false; });
    detail::rank_cells(
        first.size(), [&in_order](std::size_t j) { return static_cast<std::size_t>(in_order[j]); },
        [](std::size_t) { return true; }, [&first](std::size_t c) { return first[c]; }, out);
}

// The grouping of a column, every row handed to `sink` once (after a reset where the range's
// pass gave up).
template <class K, class Sink>
KeyGroups<K> group_rows(Column<K> col, Sink& sink) {
    KeyGroups<K> out;
    if (group_dense(col, sink, out)) return out;
    out = KeyGroups<K>{};
    group_hashed(col, sink, out);
    return out;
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
template <class K>
KeyGroups<K> group_keys(Column<K> col, bool want_rows) {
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
    g = KeyGroups<K>{};
    group_hashed(col, sink, g);
    g.counts = detail::by_rank<std::int64_t>(g, sink.count, [](std::int64_t c) { return c; });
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
