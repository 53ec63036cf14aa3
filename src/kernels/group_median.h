// Per-group medians: the values bucketed by group, each bucket's middle selected as pandas
// selects it (an even-sized bucket gives the plain average of its two middle values).
#pragma once
#include "kernels/group_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace kernels {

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

// A bucket's median. Where a zero may be among its values (`zeros`) and is, by Wirth's steps
// as pandas takes them (which zero, -0.0 or 0.0, lands in the middle depends on the swaps);
// otherwise equal values are equal bits, so any selection gives the same, and a large bucket
// takes a faster one: the lower middle of an even bucket is then the largest value before the
// upper one.
inline double bucket_median(double* b, std::ptrdiff_t m, bool zeros = true) {
    bool zero = false;
    if (zeros)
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
    // left unset: only what the rows write is read (a set array costs a pass over the memory)
    const std::unique_ptr<double[]> bucket(new double[total == 0 ? 1 : total]);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    // Only a float zero can be -0.0: an integer value never is (then no bucket is searched for
    // a zero), and a column with no zero at all spares every bucket the search.
    bool zeros = false;
    // Everything the loop reads besides the rows is held in locals: with loose aliasing rules
    // each value stored could otherwise change the vectors' fields, read again at every row.
    double* const into = bucket.get();
    std::size_t* const next = fill.data();
    const std::int32_t* const cell_of = g.cell_of.data();
    const std::size_t rows = g.cell_of.size();
    for (std::size_t i = 0; i < rows; ++i) {
        const std::int32_t cell = cell_of[i];
        if (cell < 0) continue;
        const V v = values[i];
        if (is_nan_value(v)) continue;
        const double d = static_cast<double>(v);
        if constexpr (std::is_floating_point_v<V>) zeros |= d == 0.0;
        // a value counted as NaN may read otherwise now (a buffer read where it lies that
        // another thread writes): no write passes the buckets' end (a bucket may then take
        // its neighbour's room, and that answer is as good as any for such a column)
        const std::size_t at = next[cell];
        if (at < total) {
            into[at] = d;
            next[cell] = at + 1;
        }
    }
    std::vector<double> out(g.keys.size(), kNaN);
    for (std::size_t c = 0; c < cells; ++c) {
        // what such a change left in the bucket, and no more
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(fill[c] - start[c]);
        if (m == 0 || g.rank_of[c] < 0) continue;
        out[static_cast<std::size_t>(g.rank_of[c])] = detail::bucket_median(bucket.get() + start[c], m, zeros);
    }
    return out;
}

template <class K, class V>
std::vector<double> group_median(const KeyGroups<K>& g, Column<V> values) {
    ValueCountSink<V> sizes{values};
    replay(g, sizes);
    return group_median(g, values, sizes.acc);
}

}  // namespace kernels
