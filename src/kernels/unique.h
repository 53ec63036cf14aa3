// Hash grouping of column values followed by a sort of the distinct values only.
//
// Sorting a whole object column (what a plain unique does) costs n log n interpreter
// comparisons; grouping first and sorting the k distinct values costs n hash probes and
// k log k comparisons, which is far less for the categorical columns this library sees.
// The caller supplies hash, equality and order of element positions; results are those of
// a sort-based unique: distinct values ascending, first occurrence, inverse and counts.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace kernels {

struct UniqueResult {
    std::vector<std::int64_t> first;    // per distinct value (ascending): first position
    std::vector<std::int64_t> counts;   // per distinct value: occurrences
    std::vector<std::int64_t> inverse;  // per position: rank of its value (if asked)
};

// hash(i) -> uint64, equal(i, j) -> bool, less(i, j) -> bool over positions 0..n-1.
// `less` must be a strict weak order consistent with `equal`.
template <class Hash, class Equal, class Less>
UniqueResult unique_groups(std::int64_t n, Hash hash, Equal equal, Less less, bool want_inverse) {
    UniqueResult r;
    std::size_t cap = 16;
    while (cap < static_cast<std::size_t>(n) * 2) cap <<= 1;
    std::vector<std::int64_t> slot(cap, -1);   // group id in each slot
    std::vector<std::uint64_t> slot_hash(cap, 0);
    std::vector<std::int64_t> group_of;
    if (want_inverse) group_of.resize(static_cast<std::size_t>(n));
    std::vector<std::int64_t> first, counts;
    const std::size_t mask = cap - 1;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint64_t h = hash(i);
        std::size_t s = static_cast<std::size_t>(h ^ (h >> 29)) & mask;
        std::int64_t g;
        for (;;) {
            g = slot[s];
            if (g < 0) {
                g = static_cast<std::int64_t>(first.size());
                slot[s] = g;
                slot_hash[s] = h;
                first.push_back(i);
                counts.push_back(0);
                break;
            }
            if (slot_hash[s] == h && equal(first[static_cast<std::size_t>(g)], i)) break;
            s = (s + 1) & mask;
        }
        ++counts[static_cast<std::size_t>(g)];
        if (want_inverse) group_of[static_cast<std::size_t>(i)] = g;
    }
    const std::size_t k = first.size();
    std::vector<std::int64_t> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return less(first[static_cast<std::size_t>(a)], first[static_cast<std::size_t>(b)]);
    });
    r.first.resize(k);
    r.counts.resize(k);
    std::vector<std::int64_t> rank(k);
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t g = static_cast<std::size_t>(order[j]);
        r.first[j] = first[g];
        r.counts[j] = counts[g];
        rank[g] = static_cast<std::int64_t>(j);
    }
    if (want_inverse) {
        r.inverse.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            r.inverse[static_cast<std::size_t>(i)] = rank[static_cast<std::size_t>(group_of[static_cast<std::size_t>(i)])];
    }
    return r;
}

// FNV-1a over a byte range: hashing for fixed-width text cells.
inline std::uint64_t bytes_hash(const unsigned char* p, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Order of fixed-width text cells made of `units` code units of type T (uint8 for bytes,
// uint32 for UCS4): unit by unit, padding zeros first, as numpy orders them.
template <class T>
inline bool cells_less(const unsigned char* a, const unsigned char* b, std::size_t units) {
    for (std::size_t u = 0; u < units; ++u) {
        T x, y;
        std::memcpy(&x, a + u * sizeof(T), sizeof(T));
        std::memcpy(&y, b + u * sizeof(T), sizeof(T));
        if (x != y) return x < y;
    }
    return false;
}

}  // namespace kernels
