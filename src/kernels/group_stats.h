// Per-group statistics of a numeric column over a grouping (kernels/group_keys.h), as sinks
// fed in row order, matching pandas' group-by bit for bit: missing values are skipped, the
// mean sums with compensation (Kahan), the standard deviation follows Welford's update with
// one delta degree of freedom, the extremes stay in the values' own type.
#pragma once
#include "kernels/group_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace kernels {

namespace detail {
// Whether an accumulator's every row waits on the row before (its kChained, false where it
// has none).
template <class Acc, class = void>
struct waits_on_last_row : std::false_type {};
template <class Acc>
struct waits_on_last_row<Acc, std::void_t<decltype(Acc::kChained)>> : std::bool_constant<Acc::kChained> {};
// Whether an accumulator takes a stretch of rows at once (its add_rows).
template <class Acc, class V, class = void>
struct takes_rows : std::false_type {};
template <class Acc, class V>
struct takes_rows<Acc, V, std::void_t<decltype(std::declval<Acc&>().add_rows(std::declval<Column<V>>(), std::size_t{}, std::size_t{}))>>
    : std::true_type {};
}  // namespace detail

// A statistic as a sink over a column of values: one accumulator per cell, fed in row order
// the rows whose key and value are there (NaN is a missing value); `result(g)` gives each
// group's value by key rank. An accumulator has add(v) and value().
template <class V, class Acc>
struct StatSink {
    Column<V> values;
    std::vector<Acc> acc = {};
    using Carried = V;
    void cells(std::size_t c) { acc.resize(c); }
    void reserve(std::size_t c) { acc.reserve(c); }
    void row(std::size_t i, std::int64_t cell) { row_with(i, cell, values[i]); }
    void rows(std::size_t b, std::size_t e, std::int64_t cell) {
        if (cell < 0) return;
        if constexpr (detail::takes_rows<Acc, V>::value) acc[static_cast<std::size_t>(cell)].add_rows(values, b, e);
        else rows_of(Stretch{b, e, cell}, b);
    }
    V carry(std::size_t i) const { return values[i]; }
    void row_with(std::size_t, std::int64_t cell, V v) {
        if (cell < 0 || is_nan_value(v)) return;
        acc[static_cast<std::size_t>(cell)].add(v);
    }
    void reset() { acc.clear(); }
    // An accumulator whose every row waits on the one before (a compensated sum, Welford's
    // update) takes a stretch of rows of one cell at the speed of that chain; four stretches
    // of other cells taken in step keep four chains under way. Each cell still takes its rows
    // in row order, so its statistic keeps its bits.
    static constexpr bool kByStretch = detail::waits_on_last_row<Acc>::value;
    void stretches(const std::vector<Stretch>& list) {
        const std::size_t m = list.size();
        std::size_t q = 0;
        while (q < m) {
            // the next stretches, up to four, of distinct cells (rows of missing keys skipped)
            const Stretch* batch[4];
            std::size_t k = 0;
            for (; q < m && k < 4; ++q) {
                const Stretch& s = list[q];
                if (s.cell < 0) continue;
                bool again = false;
                for (std::size_t l = 0; l < k; ++l) again |= batch[l]->cell == s.cell;
                if (again) break;
                batch[k++] = &s;
            }
            if (k == 4) {
                in_step(batch);
            } else {
                for (std::size_t l = 0; l < k; ++l) rows_of(*batch[l], batch[l]->begin);
            }
        }
    }
    template <class K>
    auto result(const KeyGroups<K>& g) const {
        using Out = decltype(std::declval<const Acc&>().value());
        return detail::by_rank<Out>(g, acc, [](const Acc& a) { return a.value(); });
    }

private:
    static void take(Acc& a, V v) {
        if (!is_nan_value(v)) a.add(v);
    }
    // The rows of stretch s from row `from` on, the cell's state in a local (held by
    // reference, its stores could not be told from the values' items, and each row would
    // store it and load it back).
    void rows_of(const Stretch& s, std::size_t from) {
        Acc a = acc[static_cast<std::size_t>(s.cell)];
        for (std::size_t i = from; i < s.end; ++i) take(a, values[i]);
        acc[static_cast<std::size_t>(s.cell)] = a;
    }
    // Four stretches of distinct cells, a row of each in turn while all four have rows, then
    // the rest of each.
    void in_step(const Stretch* const* b) {
        Acc a0 = acc[static_cast<std::size_t>(b[0]->cell)], a1 = acc[static_cast<std::size_t>(b[1]->cell)];
        Acc a2 = acc[static_cast<std::size_t>(b[2]->cell)], a3 = acc[static_cast<std::size_t>(b[3]->cell)];
        std::size_t common = b[0]->end - b[0]->begin;
        for (int l = 1; l < 4; ++l) common = std::min(common, b[l]->end - b[l]->begin);
        const std::size_t s0 = b[0]->begin, s1 = b[1]->begin, s2 = b[2]->begin, s3 = b[3]->begin;
        for (std::size_t t = 0; t < common; ++t) {
            take(a0, values[s0 + t]);
            take(a1, values[s1 + t]);
            take(a2, values[s2 + t]);
            take(a3, values[s3 + t]);
        }
        acc[static_cast<std::size_t>(b[0]->cell)] = a0;
        acc[static_cast<std::size_t>(b[1]->cell)] = a1;
        acc[static_cast<std::size_t>(b[2]->cell)] = a2;
        acc[static_cast<std::size_t>(b[3]->cell)] = a3;
        for (int l = 0; l < 4; ++l) rows_of(*b[l], b[l]->begin + common);
    }
};

// The mean, summed with compensation (Kahan).
struct KahanMean {
    static constexpr bool kChained = true;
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

// The mean of integer values whose every running sum is a whole number of at most 2**53 in
// size (whole_sums_exact): there each step of the compensated sum is exact, its compensation
// stays 0.0, and its sum is the plain one, which an integer adds without the chain of four
// floating steps per row. The same bits as KahanMean on such values; on others it is not.
struct WholeMean {
    std::uint64_t sum = 0;   // the sum modulo 2**64 (exact where it serves), never overflowing
    std::int64_t n = 0;
    template <class V>
    void add(V v) {
        static_assert(std::is_integral<V>::value, "whole values");
        sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        ++n;
    }
    double value() const { return n ? static_cast<double>(static_cast<std::int64_t>(sum)) / static_cast<double>(n) : kNaN; }
};

// Whether summing integer values in any grouping keeps every running sum a whole number of at
// most 2**53 in size (so KahanMean's steps are exact): the rows times the largest size of a
// value stays within 2**53. The bound by the type serves narrow values without reading them;
// int64 values are read for their largest size. uint64 values are not summed so.
template <class V>
bool whole_sums_exact(Column<V> values) {
    if constexpr (!std::is_integral<V>::value || std::is_same<V, std::uint64_t>::value) {
        return false;
    } else {
        constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
        const std::uint64_t n = values.n;
        if (n == 0) return true;
        auto largest = [](V v) {
            return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) : static_cast<std::uint64_t>(v);
        };
        const std::uint64_t by_type = std::max(largest(std::numeric_limits<V>::min()), largest(std::numeric_limits<V>::max()));
        if (by_type <= kExact / n) return true;
        if constexpr (sizeof(V) < sizeof(std::int64_t)) {
            return false;
        } else {
            // plain loops over the extremes (vectorised), a block at a time: values too large
            // are found in the first block where they show, and a column of them costs
            // nothing more than that block
            constexpr std::size_t kBlock = 1024;
            const std::uint64_t bound = kExact / n;
            const V* run = values.packed();
            V lo = 0, hi = 0;
            for (std::size_t start = 0; start < values.n; start += kBlock) {
                const std::size_t end = std::min(values.n, start + kBlock);
                if (run) {
                    for (std::size_t i = start; i < end; ++i) {
                        lo = std::min(lo, run[i]);
                        hi = std::max(hi, run[i]);
                    }
                } else {
                    for (std::size_t i = start; i < end; ++i) {
                        const V v = values[i];
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                if (std::max(largest(lo), largest(hi)) > bound) return false;
            }
            return true;
        }
    }
}

// The mean of float32 values as pandas' group-by takes it row by row: the same compensated
// sum, every step and the division in float32, a float32 result.
struct KahanMeanSingle {
    static constexpr bool kChained = true;
    float sum = 0.0f, comp = 0.0f;
    std::int64_t n = 0;
    void add(float v) {
        const float y = v - comp;
        const float t = sum + y;
        comp = t - sum - y;
        if (comp != comp) comp = 0.0f;
        sum = t;
        ++n;
    }
    float value() const { return n ? sum / static_cast<float>(n) : static_cast<float>(kNaN); }
};

// The standard deviation by Welford's update, one delta degree of freedom.
struct WelfordStd {
    static constexpr bool kChained = true;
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
    // Integer rows b..e-1 at once, in four chains of comparisons: equal integers cannot be
    // told apart, so the order they are compared in changes nothing (float values keep add's
    // row order, in which the first of two equal zeros stays). One chain of selects was
    // slower than the row path's branches, which predict well within a stretch (1M sorted
    // rows of 1,000 keys, int64 values: row by row 1.9 ms, one chain 2.1, four 1.6).
    template <class W = V, std::enable_if_t<std::is_integral<W>::value, int> = 0>
    void add_rows(Column<V> values, std::size_t b, std::size_t e) {
        if (b == e) return;
        auto better = [](V a, V x) { return (Largest ? a < x : x < a) ? x : a; };
        V m[4] = {values[b], values[b], values[b], values[b]};
        std::size_t i = b + 1;
        for (; i + 4 <= e; i += 4)
            for (std::size_t l = 0; l < 4; ++l) m[l] = better(m[l], values[i + l]);
        for (; i < e; ++i) m[0] = better(m[0], values[i]);
        add(better(better(m[0], m[1]), better(m[2], m[3])));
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
template <class K, class S>
bool sorted_keys(Column<K, S> keys, std::size_t& skipped, std::vector<std::int64_t>& starts) {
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

}  // namespace kernels
