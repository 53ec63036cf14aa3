// Per-key counts and statistics of a numeric column, and lookups of a fitted key table, as
// hash passes over plain buffers. The results match pandas' group-by on the same data
// bit for bit: rows with a missing key form no group, keys come out ascending, missing
// values are skipped, the mean sums with compensation (Kahan), the standard deviation
// follows Welford's update with one delta degree of freedom, and an even-sized median is
// the plain average of its two middle values.
#pragma once
#include "kernels/unique.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace kernels {

inline bool key_missing(double d) { return std::isnan(d); }
inline bool key_missing(std::int64_t) { return false; }

// The bits of the number (the tables spread them by a multiplicative step); -0.0 + 0.0 is
// 0.0, so -0.0 and 0.0 are one key, as equality says.
inline std::uint64_t key_hash(double d) {
    d += 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
inline std::uint64_t key_hash(std::int64_t v) { return static_cast<std::uint64_t>(v); }
inline std::uint64_t key_order(double d) { return double_key(d == 0 ? 0.0 : d); }
inline std::uint64_t key_order(std::int64_t v) { return int_key(v); }

// The distinct non-missing keys of a column, ascending; each key is the value of its first
// row. group_of gives every row's key rank, -1 for a missing key.
template <class K>
struct KeyGroups {
    std::vector<K> keys;
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> group_of;
};

// Integer keys within a short range are counted in a table indexed by value: no hashing,
// and the keys come out ascending by themselves. False when the range is too wide.
inline bool group_dense(const std::int64_t* col, std::size_t n, bool want_rows, KeyGroups<std::int64_t>& out) {
    if (n == 0) return false;
    // a plain loop: the compiler vectorises it, std::minmax_element it does not
    std::int64_t lo = col[0], hi = col[0];
    for (std::size_t i = 1; i < n; ++i) {
        lo = std::min(lo, col[i]);
        hi = std::max(hi, col[i]);
    }
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    if (span >= std::max<std::uint64_t>(1u << 16, n)) return false;
    std::vector<std::int64_t> slot(span + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // checked: a buffer that changed since the range was read falls back to hashing
        const std::uint64_t at = static_cast<std::uint64_t>(col[i]) - static_cast<std::uint64_t>(lo);
        if (at > span) return false;
        ++slot[at];
    }
    for (std::size_t v = 0; v <= span; ++v) {
        if (!slot[v]) continue;
        out.keys.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + v));
        out.counts.push_back(slot[v]);
        slot[v] = static_cast<std::int64_t>(out.keys.size() - 1);   // now the key's rank
    }
    if (want_rows) {
        out.group_of.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t at = static_cast<std::uint64_t>(col[i]) - static_cast<std::uint64_t>(lo);
            out.group_of[i] = at > span ? -1 : slot[at];
        }
    }
    return true;
}

// The range of a float column whose non-missing values are all whole numbers within a short
// range, as integers: such keys are counted in a table indexed by value, as integers are.
// False for any other column, and for one holding -0.0 (its key keeps the first row's sign,
// which a table indexed by value does not know).
inline bool whole_number_range(const double* col, std::size_t n, std::int64_t& lo, std::uint64_t& span,
                               std::size_t limit) {
    constexpr double kWhole = 9.0e15;   // below 2**53: every whole number is exact
    std::int64_t ilo = 0, ihi = 0;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = col[i];
        if (v != v) continue;
        if (!(v >= -kWhole && v <= kWhole)) return false;
        const std::int64_t w = static_cast<std::int64_t>(v);
        if (static_cast<double>(w) != v || (w == 0 && std::signbit(v))) return false;
        if (!any) {
            ilo = ihi = w;
            any = true;
        }
        ilo = std::min(ilo, w);
        ihi = std::max(ihi, w);
        // a range past the limit stops the scan at once
        if (static_cast<std::uint64_t>(ihi - ilo) >= std::max<std::uint64_t>(1u << 16, limit)) return false;
    }
    if (!any) return false;
    lo = ilo;
    span = static_cast<std::uint64_t>(ihi - ilo);
    return true;
}

inline bool group_dense(const double* col, std::size_t n, bool want_rows, KeyGroups<double>& out) {
    std::int64_t lo;
    std::uint64_t span;
    if (n == 0 || !whole_number_range(col, n, lo, span, n)) return false;
    std::vector<std::int64_t> slot(span + 1, 0);
    const double dlo = static_cast<double>(lo), dhi = static_cast<double>(lo) + static_cast<double>(span);
    auto at = [&](double v) -> std::uint64_t {
        // NaN and anything off the range (a buffer changed since the range was read) land past it
        if (!(v >= dlo && v <= dhi)) return span + 1;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v) - lo);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const double v = col[i];
        if (v != v) continue;
        const std::uint64_t a = at(v);
        if (a > span) return false;
        ++slot[a];
    }
    for (std::size_t v = 0; v <= span; ++v) {
        if (!slot[v]) continue;
        out.keys.push_back(static_cast<double>(lo + static_cast<std::int64_t>(v)));
        out.counts.push_back(slot[v]);
        slot[v] = static_cast<std::int64_t>(out.keys.size() - 1);
    }
    if (want_rows) {
        out.group_of.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t a = at(col[i]);
            out.group_of[i] = a > span ? -1 : slot[a];
        }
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
    while (first_missing < n && !key_missing(col[first_missing])) ++first_missing;
    if (first_missing < n) {
        rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (!key_missing(col[i])) rows.push_back(static_cast<std::int64_t>(i));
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

inline bool value_missing(double d) { return std::isnan(d); }
inline bool value_missing(std::int64_t) { return false; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class V>
std::vector<double> group_mean(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k) {
    std::vector<double> sum(k, 0.0), comp(k, 0.0);
    std::vector<std::int64_t> n(k, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i) {
        const std::int64_t g = group_of[i];
        if (g < 0 || value_missing(values[i])) continue;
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

template <class V>
std::vector<double> group_std(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k) {
    std::vector<double> mean(k, 0.0), ssq(k, 0.0);
    std::vector<std::int64_t> n(k, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i) {
        const std::int64_t g = group_of[i];
        if (g < 0 || value_missing(values[i])) continue;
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

template <class V>
std::vector<double> group_median(const std::vector<std::int64_t>& group_of, const V* values, std::size_t k) {
    // Values bucketed by group (a counting sort), then each bucket's middle selected.
    std::vector<std::size_t> start(k + 1, 0);
    for (std::size_t i = 0; i < group_of.size(); ++i)
        if (group_of[i] >= 0 && !value_missing(values[i])) ++start[static_cast<std::size_t>(group_of[i]) + 1];
    for (std::size_t q = 0; q < k; ++q) start[q + 1] += start[q];
    std::vector<double> bucket(start[k]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < group_of.size(); ++i)
        if (group_of[i] >= 0 && !value_missing(values[i]))
            bucket[fill[static_cast<std::size_t>(group_of[i])]++] = static_cast<double>(values[i]);
    std::vector<double> out(k, kNaN);
    for (std::size_t q = 0; q < k; ++q) {
        const std::size_t m = start[q + 1] - start[q];
        if (m == 0) continue;
        double* b = bucket.data() + start[q];
        std::nth_element(b, b + m / 2, b + m);
        const double upper = b[m / 2];
        out[q] = (m % 2) ? upper : (*std::max_element(b, b + m / 2) + upper) / 2;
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
        if (g < 0 || value_missing(values[i])) continue;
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

// Positions of keys in a fitted table of distinct keys (open addressing, load at most 1/2).
template <class K>
class KeyIndex {
public:
    // False when the table cannot serve label lookups: a missing or repeated key.
    bool build(const std::vector<K>& keys) {
        keys_ = &keys;
        if (build_dense(keys)) return true;
        std::size_t size = 16;
        shift_ = 60;
        while (size < keys.size() * 2 + 2) {
            size <<= 1;
            --shift_;
        }
        slots_.assign(size, -1);
        mask_ = size - 1;
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (key_missing(keys[j]) || find(keys[j]) >= 0) return false;
            std::size_t s = home(keys[j]);
            while (slots_[s] >= 0) s = (s + 1) & mask_;
            slots_[s] = static_cast<std::int64_t>(j);
        }
        return true;
    }
    std::int64_t find(K v) const {
        if (dense_) {
            if constexpr (std::is_same<K, std::int64_t>::value) {
                const std::uint64_t at = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo_);
                return at < slots_.size() ? slots_[at] : -1;
            } else {
                // whole numbers only; NaN fails the range test
                if (!(v >= static_cast<double>(lo_) && v < static_cast<double>(lo_) + static_cast<double>(slots_.size())))
                    return -1;
                const std::int64_t w = static_cast<std::int64_t>(v);
                return static_cast<double>(w) == v ? slots_[static_cast<std::size_t>(w - lo_)] : -1;
            }
        }
        if (key_missing(v)) return -1;
        for (std::size_t s = home(v);; s = (s + 1) & mask_) {
            const std::int64_t j = slots_[s];
            if (j < 0) return -1;
            if ((*keys_)[static_cast<std::size_t>(j)] == v) return j;
        }
    }

private:
    // Whole-number float keys within a short range: a table indexed by value (-0.0 finds the
    // key 0.0, as equality says).
    bool build_dense(const std::vector<double>& keys) {
        std::uint64_t span;
        if (keys.empty() || !whole_number_range(keys.data(), keys.size(), lo_, span, 4 * keys.size())) return false;
        slots_.assign(span + 1, -1);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (keys[j] != keys[j]) return false;   // a missing key
            std::int64_t& s = slots_[static_cast<std::size_t>(static_cast<std::int64_t>(keys[j]) - lo_)];
            if (s >= 0) return false;   // a repeated key
            s = static_cast<std::int64_t>(j);
        }
        dense_ = true;
        return true;
    }
    // Keys within a short range: a table indexed by value.
    bool build_dense(const std::vector<std::int64_t>& keys) {
        if (keys.empty()) return false;
        const auto [lo_it, hi_it] = std::minmax_element(keys.begin(), keys.end());
        const std::uint64_t span = static_cast<std::uint64_t>(*hi_it) - static_cast<std::uint64_t>(*lo_it);
        if (span >= std::max<std::uint64_t>(1u << 16, 4 * keys.size())) return false;
        lo_ = *lo_it;
        slots_.assign(span + 1, -1);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            std::int64_t& s = slots_[static_cast<std::uint64_t>(keys[j]) - static_cast<std::uint64_t>(lo_)];
            if (s >= 0) return false;   // a repeated key
            s = static_cast<std::int64_t>(j);
        }
        dense_ = true;
        return true;
    }
    std::size_t home(K v) const { return static_cast<std::size_t>((key_hash(v) * 0x9E3779B97F4A7C15ULL) >> shift_); }
    const std::vector<K>* keys_ = nullptr;
    std::vector<std::int64_t> slots_;
    std::size_t mask_ = 0;
    int shift_ = 60;
    bool dense_ = false;
    std::int64_t lo_ = 0;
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
