// Per-key counts and statistics of a numeric column, and lookups of a fitted key table, as
// hash passes over plain buffers. The results match pandas' group-by on the same data
// bit for bit: rows with a missing key form no group, keys come out ascending, missing
// values are skipped, the mean sums with compensation (Kahan), the standard deviation
// follows Welford's update with one delta degree of freedom, and an even-sized median is
// the plain average of its two middle values, selected as pandas selects them.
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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A statistic as a sink over a column of values: one accumulator per cell, fed in row order
// the rows whose key and value are there (NaN is a missing value); `result(g)` gives each
// group's value by key rank. An accumulator has add(v) and value().
template <class V, class Acc>
struct StatSink {
    Column<V> values;
    std::vector<Acc> acc = {};
    void cells(std::size_t c) { acc.resize(c); }
    void row(std::size_t i, std::int64_t cell) {
        const V v = values[i];
        if (cell < 0 || is_nan_value(v)) return;
        acc[static_cast<std::size_t>(cell)].add(v);
    }
    void reset() { acc.clear(); }
    template <class K>
    auto result(const KeyGroups<K>& g) const {
        using Out = decltype(std::declval<const Acc&>().value());
        return detail::by_rank<Out>(g, acc, [](const Acc& a) { return a.value(); });
    }
};

// The mean, summed with compensation (Kahan).
struct KahanMean {
    double sum = 0.0, comp = 0.0;
    std::int64_t n = 0;
    template <class V>
    void add(V v) {
        const double y = static_cast<double>(v) - comp;
        const double t = sum + y;
        comp = t - sum - y;
        // after an infinite value the term is NaN; reset, so the mean stays infinite
        if (comp != comp) comp = 0.0;
        sum = t;
        ++n;
    }
    double value() const { return n ? sum / static_cast<double>(n) : kNaN; }
};

// The standard deviation by Welford's update, one delta degree of freedom.
struct WelfordStd {
    double mean = 0.0, ssq = 0.0;
    std::int64_t n = 0;
    template <class V>
    void add(V v) {
        const double x = static_cast<double>(v);
        const double old = mean;
        ++n;
        mean += (x - old) / static_cast<double>(n);
        ssq += (x - mean) * (x - old);
    }
    double value() const { return n > 1 ? std::sqrt(ssq / static_cast<double>(n - 1)) : kNaN; }
};

// The smallest (or largest) value, in the values' own type; NaN for a group of missing values
// only.
template <class V, bool Largest>
struct Extreme {
    V v{};
    bool seen = false;
    void add(V x) {
        if (!seen || (Largest ? v < x : x < v)) v = x;
        seen = true;
    }
    V value() const {
        if constexpr (std::is_floating_point<V>::value) return seen ? v : static_cast<V>(kNaN);
        else return v;
    }
};

// The number of values: the size of a group's median bucket.
struct Tally {
    std::size_t n = 0;
    template <class V>
    void add(V) { ++n; }
    std::size_t value() const { return n; }
};

template <class V>
using MeanSink = StatSink<V, KahanMean>;
template <class V>
using StdSink = StatSink<V, WelfordStd>;
template <class V>
using MinSink = StatSink<V, Extreme<V, false>>;
template <class V>
using MaxSink = StatSink<V, Extreme<V, true>>;
template <class V>
using ValueCountSink = StatSink<V, Tally>;

template <class K, class V>
std::vector<double> group_mean(const KeyGroups<K>& g, Column<V> values) {
    MeanSink<V> sink{values};
    replay(g, sink);
    return sink.result(g);
}

template <class K, class V>
std::vector<double> group_std(const KeyGroups<K>& g, Column<V> values) {
    StdSink<V> sink{values};
    replay(g, sink);
    return sink.result(g);
}

template <class K, class V>
std::vector<V> group_extreme(const KeyGroups<K>& g, Column<V> values, bool largest) {
    if (largest) {
        MaxSink<V> sink{values};
        replay(g, sink);
        return sink.result(g);
    }
    MinSink<V> sink{values};
    replay(g, sink);
    return sink.result(g);
}

// Where the rows already come in key order (every row's key at least the one before, rows
// with a missing key first) and some row has a key: the number of rows with a missing key
// and, for each key in order, its first row counted from the row after them. False
// otherwise, at the first row out of order. Such a column is summed one group after the
// other, without grouping it.
template <class K>
bool sorted_keys(Column<K> keys, std::size_t& skipped, std::vector<std::int64_t>& starts) {
    const std::size_t n = keys.n;
    skipped = 0;
    while (skipped < n && is_nan_value(keys[skipped])) ++skipped;
    if (skipped == n) return false;
    for (std::size_t i = skipped + 1; i < n; ++i)
        if (!(keys[i - 1] <= keys[i])) return false;   // a NaN after a key is out of order too
    starts.assign(1, 0);
    for (std::size_t i = skipped + 1; i < n; ++i)
        if (keys[i] != keys[i - 1]) starts.push_back(static_cast<std::int64_t>(i - skipped));
    return true;
}

template <class V>
bool any_value_missing(Column<V> values) {
    for (std::size_t i = 0; i < values.n; ++i)
        if (is_nan_value(values[i])) return true;
    return false;
}

// The k-th smallest of a[0..n-1] by Wirth's selection, as pandas' median takes it: which of
// two equal values (-0.0 and 0.0) lands at k depends on the swaps, so the steps are the same.
inline double kth_smallest(double* a, std::ptrdiff_t k, std::ptrdiff_t n) {
    std::ptrdiff_t left = 0, m = n - 1;
    while (left < m) {
        const double x = a[k];
        std::ptrdiff_t i = left, j = m;
        do {
            while (a[i] < x) ++i;
            while (x < a[j]) --j;
            if (i <= j) std::swap(a[i++], a[j--]);
        } while (i <= j);
        if (j < k) left = i;
        if (k < i) m = j;
    }
    return a[k];
}

namespace detail {

// f(cell, value) for every row of a grouping with rows whose key and value are there, in row
// order.
template <class K, class V, class F>
void for_each_value(const KeyGroups<K>& g, Column<V> values, F f) {
    const std::int32_t* cell_of = g.cell_of.data();
    for (std::size_t i = 0; i < g.cell_of.size(); ++i) {
        const std::int32_t cell = cell_of[i];
        const V v = values[i];
        if (cell < 0 || is_nan_value(v)) continue;
        f(static_cast<std::size_t>(cell), v);
    }
}

}  // namespace detail

namespace detail {

// a[lo..hi) in ascending order (no NaN among them).
inline void insertion_sort(double* a, std::ptrdiff_t lo, std::ptrdiff_t hi) {
    for (std::ptrdiff_t i = lo + 1; i < hi; ++i) {
        const double v = a[i];
        std::ptrdiff_t j = i;
        for (; j > lo && v < a[j - 1]; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// Positions drawn from a fixed pseudo-random sequence (a linear congruential one): where
// select_kth samples its pivots, out of the reach of any order the values come in. The start
// is fixed, and no result depends on it: the k-th smallest value is the same whichever pivots
// lead to it.
class SamplePositions {
public:
    // A position in [0, span), for a span below 2^33.
    std::ptrdiff_t next(std::ptrdiff_t span) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::ptrdiff_t>(((state_ >> 33) * static_cast<std::uint64_t>(span)) >> 31);
    }

private:
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// A pivot near the k-th smallest of a[lo..hi) (more than 24 values), from values at drawn
// positions, one in each of equal stretches of the range: a sorted, reversed, rising then
// falling or sawtooth range gives as good a pivot as a shuffled one. A short range takes the
// middle of three; a longer one a sample that grows with its root, and the sample's value at
// k's share of the range, moved a little towards the range's middle so that k most likely
// falls in the smaller part (the next round then scans that part only).
inline double pick_pivot(const double* a, std::ptrdiff_t lo, std::ptrdiff_t hi, std::ptrdiff_t k, SamplePositions& at) {
    const std::ptrdiff_t size = hi - lo;
    if (size < 200) {
        const std::ptrdiff_t third = size / 3;
        const double x = a[lo + at.next(third)], y = a[lo + third + at.next(third)], z = a[hi - 1 - at.next(third)];
        return std::max(std::min(x, y), std::min(std::max(x, y), z));
    }
    constexpr std::ptrdiff_t kMostSampled = 255;
    const std::ptrdiff_t s =
        std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(std::sqrt(static_cast<double>(size)) / 2) | 1, kMostSampled);
    double sample[kMostSampled];
    const std::ptrdiff_t stretch = size / s;
    for (std::ptrdiff_t i = 0; i < s; ++i) sample[i] = a[lo + i * stretch + at.next(stretch)];
    const double share = (static_cast<double>(k - lo) + 0.5) / static_cast<double>(size);
    // half the spread of a sample rank about where k's share puts it
    const double lean = std::sqrt(static_cast<double>(s) * share * (1 - share)) / 2;
    const double t = share * static_cast<double>(s) + (2 * (k - lo) < size ? lean : -lean);
    const std::ptrdiff_t at_rank = std::min(std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(t), 0), s - 1);
    std::nth_element(sample, sample + at_rank, sample + s);
    return sample[at_rank];
}

// The k-th smallest of a[0..n-1] (no NaN among them), leaving every value before k no
// greater: quickselect with pivots from pick_pivot, a partition that moves each value without
// a branch on it (a random bucket mispredicts one compare in two otherwise), the values equal
// to the pivot set apart where none is below it (many equal values do not slow it). Once it
// has scanned `scans` times the values, the library's introselect takes what is left: no order
// of values, however crafted, makes the time grow much faster than the bucket.
inline double select_kth(double* a, std::ptrdiff_t n, std::ptrdiff_t k, std::ptrdiff_t scans = 4) {
    std::ptrdiff_t lo = 0, hi = n;
    std::ptrdiff_t budget = scans * n;
    SamplePositions at;
    // no value of a[lo..hi) is below it: a pivot equal to it has nothing below
    double floor = -std::numeric_limits<double>::infinity();
    while (hi - lo > 24) {
        if (budget < 0) {
            std::nth_element(a + lo, a + k, a + hi);
            return a[k];
        }
        const double p = pick_pivot(a, lo, hi, k, at);
        std::ptrdiff_t below = lo;   // a[lo..below) < p
        if (p != floor) {
            budget -= hi - lo;
            for (std::ptrdiff_t j = lo; j < hi; ++j) {
                const double v = a[j];
                a[j] = a[below];
                a[below] = v;
                below += v < p;
            }
            if (k < below) {
                hi = below;
                continue;
            }
            if (below > lo) {
                lo = below;
                floor = p;
                continue;
            }
        }
        budget -= hi - lo;
        std::ptrdiff_t equal = below;   // a[below..equal) == p
        for (std::ptrdiff_t j = below; j < hi; ++j) {
            const double v = a[j];
            a[j] = a[equal];
            a[equal] = v;
            equal += !(p < v);
        }
        if (k < equal) return a[k];
        lo = equal;
        floor = p;
    }
    insertion_sort(a, lo, hi);   // a few values left
    return a[k];
}

// A bucket's median. Where a zero is among its values, by Wirth's steps as pandas takes them
// (which zero, -0.0 or 0.0, lands in the middle depends on the swaps); otherwise equal values
// are equal bits, so any selection gives the same, and a large bucket takes a faster one:
// the lower middle of an even bucket is then the largest value before the upper one.
inline double bucket_median(double* b, std::ptrdiff_t m) {
    bool zero = false;
    for (std::ptrdiff_t i = 0; i < m; ++i) zero |= b[i] == 0.0;
    if (zero) {
        const double upper = kth_smallest(b, m / 2, m);
        return (m % 2) ? upper : (upper + kth_smallest(b, m / 2 - 1, m)) / 2;
    }
    // a small bucket is put in order whole
    const double upper = m <= 24 ? (insertion_sort(b, 0, m), b[m / 2]) : select_kth(b, m, m / 2);
    return (m % 2) ? upper : (upper + *std::max_element(b, b + m / 2)) / 2;
}

}  // namespace detail

// The median of each group, from a grouping with rows and its bucket sizes (a ValueCountSink's
// tallies, counted in the grouping pass).
template <class K, class V>
std::vector<double> group_median(const KeyGroups<K>& g, Column<V> values, const std::vector<Tally>& sizes) {
    // Values bucketed by cell in row order (a counting sort), then each bucket's middle
    // selected: the upper middle first, then the lower one in what the first left.
    const std::size_t cells = g.rank_of.size();
    std::vector<std::size_t> start(cells + 1, 0);
    for (std::size_t c = 0; c < cells && c < sizes.size(); ++c) start[c + 1] = start[c] + sizes[c].n;
    for (std::size_t c = sizes.size(); c < cells; ++c) start[c + 1] = start[c];
    const std::size_t total = start[cells];
    std::vector<double> bucket(total);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    detail::for_each_value(g, values, [&](std::size_t c, V v) {
        // a value counted as NaN may read otherwise now (a buffer read where it lies that
        // another thread writes): no write passes the buckets' end (a bucket may then take
        // its neighbour's room, and that answer is as good as any for such a column)
        std::size_t& at = fill[c];
        if (at < total) bucket[at++] = static_cast<double>(v);
    });
    std::vector<double> out(g.keys.size(), kNaN);
    for (std::size_t c = 0; c < cells; ++c) {
        // what such a change left in the bucket, and no more
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(fill[c] - start[c]);
        if (m == 0 || g.rank_of[c] < 0) continue;
        out[static_cast<std::size_t>(g.rank_of[c])] = detail::bucket_median(bucket.data() + start[c], m);
    }
    return out;
}

template <class K, class V>
std::vector<double> group_median(const KeyGroups<K>& g, Column<V> values) {
    ValueCountSink<V> sizes{values};
    replay(g, sizes);
    return group_median(g, values, sizes.acc);
}

// Positions of keys in a fitted table of distinct keys: a table indexed by value where the
// keys' range is short (kernels/dense_range.h), else a table keeping the keys in its slots
// (KeyTable, kernels/probe_table.h).
template <class K>
class KeyIndex {
public:
    // False when the table cannot serve label lookups: a missing or repeated key; with
    // `hashed` false, also keys whose range is not short (no table is built for them then).
    bool build(const std::vector<K>& keys, bool hashed = true) {
        if (!keys.empty() && range_.read(Column<K>(keys.data(), keys.size()), 4 * keys.size())) return build_dense(keys);
        if (!hashed) return false;
        table_ = KeyTable(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) {
            // a key put in before comes back with its earlier id
            if (is_nan_value(keys[j]) || table_.find_or_insert(key_hash(keys[j])) != static_cast<std::int64_t>(j))
                return false;
        }
        return true;
    }
    std::int64_t find(K v) const {
        if (dense_) {
            const std::uint64_t at = dense_slot(v);
            return at <= range_.span ? slots_[static_cast<std::size_t>(at)] : -1;
        }
        if (is_nan_value(v)) return -1;
        return table_.find(key_hash(v));
    }

    // A table indexed by value: each slot's position (-1 for none), else null.
    const std::vector<std::int64_t>* dense_slots() const { return dense_ ? &slots_ : nullptr; }
    // The slot of v in such a table: past the last one for a key off the range.
    std::uint64_t dense_slot(K v) const { return slot_in(range_, v); }
    // The range of such a table, for a loop to keep in registers: the compiler reloads what
    // it reads through a reference at every row where it may not assume strict aliasing.
    const DenseRange<K>& dense_range() const { return range_; }
    static std::uint64_t slot_in(const DenseRange<K>& range, K v) {
        if constexpr (std::is_same<K, double>::value) return range.find(v);   // whole numbers only
        else return range.at(v);
    }

private:
    // A repeated key, or a missing one (a float range skips NaN), makes the table unusable.
    bool build_dense(const std::vector<K>& keys) {
        slots_.assign(static_cast<std::size_t>(range_.span) + 1, -1);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (is_nan_value(keys[j])) return false;
            std::int64_t& s = slots_[static_cast<std::size_t>(range_.at(keys[j]))];
            if (s >= 0) return false;
            s = static_cast<std::int64_t>(j);
        }
        dense_ = true;
        return true;
    }
    DenseRange<K> range_;
    std::vector<std::int64_t> slots_;
    KeyTable table_;
    bool dense_ = false;
};

// out[i] = table[position of col[i]], or `missing` where the key is absent; returns the
// number of absent keys. With `copy`, each key read is also written there (the column as a
// packed array of its own, read once). A short range of keys is looked up in the values laid
// out by slot: one read per row, not a position and then its value.
template <class K, class T, class O>
std::int64_t gather(const KeyIndex<K>& index, Column<K> col, const std::vector<T>& table, O* out, O missing,
                    K* copy = nullptr) {
    std::int64_t absent = 0;
    auto each = [&](auto value_of) {
        for (std::size_t i = 0; i < col.n; ++i) {
            const K v = col[i];
            if (copy) copy[i] = v;
            bool found;
            const O o = value_of(v, found);
            out[i] = found ? o : missing;
            absent += !found;
        }
    };
    if (const std::vector<std::int64_t>* slots = index.dense_slots()) {
        std::vector<O> by_slot(slots->size() + 1, missing);
        std::vector<unsigned char> held(slots->size() + 1, 0);
        for (std::size_t s = 0; s < slots->size(); ++s) {
            const std::int64_t j = (*slots)[s];
            if (j < 0) continue;
            by_slot[s] = static_cast<O>(table[static_cast<std::size_t>(j)]);
            held[s] = 1;
        }
        // the slot past the range answers for every key off it
        const std::size_t past = slots->size();
        const DenseRange<K> range = index.dense_range();
        const O* values = by_slot.data();
        const unsigned char* holds = held.data();
        each([range, past, values, holds](K v, bool& found) {
            std::size_t s = static_cast<std::size_t>(KeyIndex<K>::slot_in(range, v));
            s = s < past ? s : past;
            found = holds[s];
            return values[s];
        });
    } else {
        each([&](K v, bool& found) {
            const std::int64_t j = index.find(v);
            found = j >= 0;
            return found ? static_cast<O>(table[static_cast<std::size_t>(j)]) : missing;
        });
    }
    return absent;
}

// Whether a fitted key list serves lookups by sorting the rows looked up (gather_sorted): keys
// strictly ascending (no key twice, -0.0 and 0.0 being one), none missing.
template <class K>
bool keys_ascend(const std::vector<K>& keys) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
        if (is_nan_value(keys[j])) return false;
        if (j > 0 && !(key_order(keys[j - 1]) < key_order(keys[j]))) return false;
    }
    return true;
}

// Whether `rows` lookups in `keys` fitted keys go faster by sorting the rows than through a
// table built of the keys: where the keys are many (the table would outgrow the cache, and
// building it costs more than sorting the rows), or no fewer than the rows.
inline bool lookup_by_sorting(std::size_t keys, std::size_t rows) {
    if (rows > std::numeric_limits<std::uint32_t>::max()) return false;
    return keys >= (std::size_t{1} << 19) || (keys >= (std::size_t{1} << 12) && rows <= keys);
}

// What gather gives, for keys that ascend (keys_ascend): the rows sorted by key and merged
// with the keys, each key found by a search from the last one found that doubles its step
// (few rows pass over many keys in a few steps).
template <class K, class T, class O>
std::int64_t gather_sorted(const std::vector<K>& keys, Column<K> col, const std::vector<T>& table, O* out, O missing,
                           K* copy = nullptr) {
    // every row absent until found: the rows of a missing key are not among the sorted ones
    std::fill(out, out + col.n, missing);
    std::int64_t absent = static_cast<std::int64_t>(col.n);
    const std::vector<KeyedRow<K>> rows = rows_by_key(col, copy);
    const std::size_t k = keys.size();
    std::size_t j = 0;
    for (const KeyedRow<K>& r : rows) {
        const std::uint64_t o = key_order(r.key);
        if (j < k && key_order(keys[j]) < o) {
            // keys[lo] < o; find the first key at least o in (lo, hi]
            std::size_t lo = j, step = 1;
            while (lo + step < k && key_order(keys[lo + step]) < o) {
                lo += step;
                step *= 2;
            }
            std::size_t hi = std::min(k, lo + step);
            while (hi - lo > 1) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (key_order(keys[mid]) < o) lo = mid;
                else hi = mid;
            }
            j = hi;
        }
        if (j < k && key_order(keys[j]) == o) {
            out[r.row] = static_cast<O>(table[j]);
            --absent;
        }
    }
    return absent;
}

}  // namespace kernels
