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

// The distinct non-missing keys of a column, ascending; each key is the value of its first
// row. group_of gives every row's key rank, -1 for a missing key.
template <class K>
struct KeyGroups {
    std::vector<K> keys;
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> group_of;
};

// Keys within a short range (kernels/dense_range.h) are counted in a table indexed by value:
// no hashing, and the keys come out ascending by themselves. False when the range does not
// serve.
template <class K>
bool group_dense(const K* col, std::size_t n, bool want_rows, KeyGroups<K>& out) {
    DenseRange<K> range;
    if (!range.read(col, n, n)) return false;
    const std::uint64_t span = range.span;
    // one slot past the range takes the rows of a missing key, so no row branches
    std::vector<std::int64_t> slot(span + 2, 0);
    bool off = false, changed = false;
    // A float key's slot costs a conversion: each row's slot is kept, and becomes its key's
    // rank below, so the keys are read once. An integer's slot is cheaper to find again.
    const bool keep_slots = want_rows && std::is_floating_point<K>::value;
    if (keep_slots) {
        out.group_of.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t a = range.slot_or_past(col[i], off);
            ++slot[a];
            changed |= off;
            out.group_of[i] = static_cast<std::int64_t>(a);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            ++slot[range.slot_or_past(col[i], off)];
            changed |= off;
        }
    }
    // checked: a buffer that changed since the range was read falls back to hashing
    if (changed) {
        out.group_of.clear();
        return false;
    }
    for (std::uint64_t v = 0; v <= span; ++v) {
        if (!slot[v]) continue;
        out.keys.push_back(range.key(v));
        out.counts.push_back(slot[v]);
        slot[v] = static_cast<std::int64_t>(out.keys.size() - 1);   // now the key's rank
    }
    slot[span + 1] = -1;
    if (keep_slots) {
        for (std::int64_t& g : out.group_of) g = slot[static_cast<std::size_t>(g)];
    } else if (want_rows) {
        out.group_of.resize(n);
        for (std::size_t i = 0; i < n; ++i) out.group_of[i] = slot[range.slot_or_past(col[i], off)];
    }
    return true;
}

// `want_rows` asks for group_of; counts alone need no per-row output.
template <class K>
KeyGroups<K> group_keys(const K* col, std::size_t n, bool want_rows) {
    {
        KeyGroups<K> dense;
        if (group_dense(col, n, want_rows, dense)) return dense;
    }
    // Rows with a missing key are set aside first; most columns have none.
    std::vector<std::int64_t> rows;
    std::size_t first_missing = 0;
    while (first_missing < n && !is_nan_value(col[first_missing])) ++first_missing;
    if (first_missing < n) {
        rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (!is_nan_value(col[i])) rows.push_back(static_cast<std::int64_t>(i));
    }
    const bool all = first_missing == n;
    const std::int64_t m = all ? static_cast<std::int64_t>(n) : static_cast<std::int64_t>(rows.size());
    auto row = [&](std::int64_t r) { return all ? static_cast<std::size_t>(r) : static_cast<std::size_t>(rows[static_cast<std::size_t>(r)]); };
    auto at = [&](std::int64_t r) { return col[row(r)]; };
    UniqueResult u = unique_groups(
        m, [&](std::int64_t r) { return key_hash(at(r)); }, [&](std::int64_t a, std::int64_t b) { return at(a) == at(b); },
        [&](std::int64_t r) { return key_order(at(r)); }, [](std::int64_t, std::int64_t) { return false; }, want_rows);
    KeyGroups<K> out;
    out.keys.reserve(u.first.size());
    for (std::int64_t f : u.first) out.keys.push_back(at(f));
    out.counts = std::move(u.counts);
    if (want_rows) {
        if (all) {
            out.group_of = std::move(u.inverse);
        } else {
            out.group_of.assign(n, -1);
            for (std::int64_t r = 0; r < m; ++r) out.group_of[row(r)] = u.inverse[static_cast<std::size_t>(r)];
        }
    }
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class V>
std::vector<double> group_mean(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k) {
    std::vector<double> sum(k, 0.0), comp(k, 0.0);
    std::vector<std::int64_t> n(k, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i) {
        const std::int64_t g = group_of[i];
        if (g < 0 || is_nan_value(values[i])) continue;
        const std::size_t q = static_cast<std::size_t>(g);
        const double y = static_cast<double>(values[i]) - comp[q];
        const double t = sum[q] + y;
        comp[q] = t - sum[q] - y;
        // after an infinite value the term is NaN; reset, so the mean stays infinite
        if (comp[q] != comp[q]) comp[q] = 0.0;
        sum[q] = t;
        ++n[q];
    }
    for (std::size_t q = 0; q < k; ++q) sum[q] = n[q] ? sum[q] / static_cast<double>(n[q]) : kNaN;
    return sum;
}

// Where the rows already come in key order (every row's rank at least the one before, rows
// with a missing key first) and some row has a key: the number of rows with a missing key
// and, for each group in rank order, its first row counted from the row after them. False
// otherwise. Such a column is summed one group after the other, without a hash pass.
inline bool sorted_groups(const std::vector<std::int64_t>& group_of, std::size_t& skipped,
                          std::vector<std::int64_t>& starts) {
    const std::size_t n = group_of.size();
    for (std::size_t i = 1; i < n; ++i)
        if (group_of[i] < group_of[i - 1]) return false;
    skipped = 0;
    while (skipped < n && group_of[skipped] < 0) ++skipped;
    if (skipped == n) return false;
    starts.clear();
    for (std::size_t i = skipped; i < n; ++i)
        if (i == skipped || group_of[i] != group_of[i - 1]) starts.push_back(static_cast<std::int64_t>(i - skipped));
    return true;
}

template <class V>
bool any_value_missing(const V* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (is_nan_value(values[i])) return true;
    return false;
}

template <class V>
std::vector<double> group_std(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k) {
    std::vector<double> mean(k, 0.0), ssq(k, 0.0);
    std::vector<std::int64_t> n(k, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i) {
        const std::int64_t g = group_of[i];
        if (g < 0 || is_nan_value(values[i])) continue;
        const std::size_t q = static_cast<std::size_t>(g);
        const double x = static_cast<double>(values[i]);
        const double old = mean[q];
        ++n[q];
        mean[q] += (x - old) / static_cast<double>(n[q]);
        ssq[q] += (x - mean[q]) * (x - old);
    }
    for (std::size_t q = 0; q < k; ++q) ssq[q] = n[q] > 1 ? std::sqrt(ssq[q] / static_cast<double>(n[q] - 1)) : kNaN;
    return ssq;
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

template <class V>
std::vector<double> group_median(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k) {
    // Values bucketed by group in row order (a counting sort), then each bucket's middle
    // selected: the upper middle first, then the lower one in what the first left.
    std::vector<std::size_t> start(k + 1, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i)
        if (group_of[i] >= 0 && !is_nan_value(values[i])) ++start[static_cast<std::size_t>(group_of[i]) + 1];
    for (std::size_t q = 0; q < k; ++q) start[q + 1] += start[q];
    std::vector<double> bucket(start[k]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < group_of.size(); ++i)
        if (group_of[i] >= 0 && !is_nan_value(values[i]))
            bucket[fill[static_cast<std::size_t>(group_of[i])]++] = static_cast<double>(values[i]);
    std::vector<double> out(k, kNaN);
    for (std::size_t q = 0; q < k; ++q) {
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(start[q + 1] - start[q]);
        if (m == 0) continue;
        double* b = bucket.data() + start[q];
        const double upper = kth_smallest(b, m / 2, m);
        out[q] = (m % 2) ? upper : (upper + kth_smallest(b, m / 2 - 1, m)) / 2;
    }
    return out;
}

// Smallest (or largest) value per group, in the values' own type; NaN for a group of
// missing values only.
template <class V>
std::vector<V> group_extreme(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k,
                             bool largest) {
    std::vector<V> out(k);
    std::vector<char> seen(k, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i) {
        const std::int64_t g = group_of[i];
        if (g < 0 || is_nan_value(values[i])) continue;
        const std::size_t q = static_cast<std::size_t>(g);
        const V v = values[i];
        if (!seen[q] || (largest ? out[q] < v : v < out[q])) out[q] = v;
        seen[q] = 1;
    }
    if constexpr (std::is_floating_point<V>::value) {
        for (std::size_t q = 0; q < k; ++q)
            if (!seen[q]) out[q] = kNaN;
    }
    return out;
}

// Positions of keys in a fitted table of distinct keys: a table indexed by value where the
// keys' range is short (kernels/dense_range.h), else the probe table (kernels/probe_table.h).
template <class K>
class KeyIndex {
public:
    // False when the table cannot serve label lookups: a missing or repeated key.
    bool build(const std::vector<K>& keys) {
        keys_ = &keys;
        if (!keys.empty() && range_.read(keys.data(), keys.size(), 4 * keys.size())) return build_dense(keys);
        probe_ = ProbeTable<std::int64_t>(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (is_nan_value(keys[j]) || find(keys[j]) >= 0) return false;
            probe_.insert(key_hash(keys[j]), static_cast<std::int64_t>(j));
            if (probe_.over_half(j + 1)) probe_.grow(j + 1, [&keys](std::size_t q) { return key_hash(keys[q]); });
        }
        return true;
    }
    std::int64_t find(K v) const {
        if (dense_) {
            std::uint64_t at;
            if constexpr (std::is_same<K, double>::value) at = range_.find(v);   // whole numbers only
            else at = range_.at(v);
            return at <= range_.span ? slots_[static_cast<std::size_t>(at)] : -1;
        }
        if (is_nan_value(v)) return -1;
        const std::vector<K>& keys = *keys_;
        return probe_.find(key_hash(v), [&](std::int64_t j) { return keys[static_cast<std::size_t>(j)] == v; });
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
    const std::vector<K>* keys_ = nullptr;
    DenseRange<K> range_;
    std::vector<std::int64_t> slots_;
    ProbeTable<std::int64_t> probe_;
    bool dense_ = false;
};

// out[i] = table[position of col[i]], or `missing` where the key is absent; returns the
// number of absent keys.
template <class K, class T, class O>
std::int64_t gather(const KeyIndex<K>& index, const K* col, std::size_t n, const std::vector<T>& table, O* out,
                    O missing) {
    std::int64_t absent = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t j = index.find(col[i]);
        if (j < 0) {
            out[i] = missing;
            ++absent;
        } else {
            out[i] = static_cast<O>(table[static_cast<std::size_t>(j)]);
        }
    }
    return absent;
}

}  // namespace kernels
