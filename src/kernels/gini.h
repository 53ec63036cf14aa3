// The Gini sum of actual values ordered by a prediction, from the highest prediction down.
// Plain C++ over float64 buffers: no Python objects, safe to run without the GIL.
//
// The ordering is one stable sort by an integer key made from the prediction (kernels/order.h),
// so it is at most O(n log n), ties keep their input order, NaN predictions go last (as numpy's sort puts
// them) and -0.0 ties with 0.0.
#pragma once
#include "kernels/order.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kernels {

struct GiniRecord {
    std::uint64_t key;   // ascending key == descending prediction
    double actual;
};

// Ascending order of the key is descending order of `pred`; every NaN maps to the largest key.
inline std::uint64_t descending_key(double pred) {
    if (std::isnan(pred)) return UINT64_MAX;
    // one key for both zeros; never UINT64_MAX for a number: that would need a key of 0 (a NaN)
    return ~double_key(fold_zero(pred));
}

inline void fill_gini_records(const double* actual, const double* pred, std::size_t n,
                              GiniRecord* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = GiniRecord{descending_key(pred[i]), actual[i]};
}

// Summation with O(log n) error growth (blocks summed in order, blocks merged pairwise like a
// binary counter), so ten million terms keep the precision that numpy's pairwise sum has.
class PairwiseSum {
public:
    void add(double x) {
        block_ += x;
        if (++in_block_ == kBlock) {
            push(block_);
            block_ = 0.0;
            in_block_ = 0;
        }
    }
    double result() const {
        double total = 0.0;
        for (int level = 0; level < 64; ++level)
            if (blocks_ >> level & 1) total = levels_[level] + total;
        return total + block_;
    }

private:
    static constexpr std::size_t kBlock = 128;
    void push(double v) {
        int level = 0;
        for (; blocks_ >> level & 1; ++level) v = levels_[level] + v;
        levels_[level] = v;
        ++blocks_;
    }
    double block_ = 0.0;
    std::size_t in_block_ = 0;
    std::uint64_t blocks_ = 0;
    double levels_[64] = {};
};

struct GiniSums {
    double total;        // T: the sum of the actual values
    double cumulative;   // S(1) + ... + S(n), S(k) the running total in the sorted order
};

// Sorts `records` by key (stable) and returns the two sums of the Gini formula. The running
// totals S(k) are accumulated one after another, exactly as a cumulative sum does.
inline GiniSums gini_sums(std::vector<GiniRecord>& records) {
    sort_by_key(records, [](const GiniRecord& r) { return r.key; });
    PairwiseSum total, cumulative;
    double running = 0.0;
    for (const GiniRecord& r : records) {
        running += r.actual;
        total.add(r.actual);
        cumulative.add(running);
    }
    return GiniSums{total.result(), cumulative.result()};
}

}  // namespace kernels
