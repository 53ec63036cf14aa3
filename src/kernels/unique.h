// Hash grouping of column values followed by a sort of the distinct values only.
//
// Sorting a whole object column (what a plain unique does) costs n log n interpreter
// comparisons; grouping first and sorting the k distinct values costs n hash probes and
// a sort of k values. The sort itself goes by an order-preserving 64-bit key per value (a
// packed prefix of a text, the bits of a number): a radix sort on the keys (kernels/order.h) settles almost
// every pair without looking at the values, and the caller's full comparison only breaks
// ties between equal keys. Every unique of the library (object columns, fixed-width text,
// column type discovery) runs on these two steps.
#pragma once
#include "kernels/items.h"
#include "kernels/order.h"
#include "kernels/probe_table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kernels {

// Distinct values in order of first occurrence.
struct Groups {
    std::vector<std::int64_t> first;     // per group: first position
    std::vector<std::int64_t> counts;    // per group: occurrences
    std::vector<std::int64_t> group_of;  // per position: its group (if asked)
};

namespace detail {

// Grouping by the one probe table (kernels/probe_table.h), grown at half load from 16 slots.
// Each group keeps its hash, so a probe compares values only on a full hash match and the
// table regrows without hashing a value again.
template <class Slot, class Hash, class Equal>
Groups group_impl(std::int64_t n, Hash& hash, Equal& equal, bool want_group_of) {
    Groups g;
    std::vector<std::uint64_t> group_hash;
    if (want_group_of) g.group_of.resize(static_cast<std::size_t>(n));
    ProbeTable<Slot> table;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint64_t h = hash(i);
        const Slot fresh = static_cast<Slot>(g.first.size());
        const std::int64_t found = table.find_or_insert(
            h,
            [&](std::int64_t id) {
                const std::size_t gi = static_cast<std::size_t>(id);
                return group_hash[gi] == h && equal(g.first[gi], i);
            },
            fresh);
        if (found == fresh) {
            g.first.push_back(i);
            g.counts.push_back(0);
            group_hash.push_back(h);
            if (table.over_half(g.first.size()))
                table.grow(group_hash.size(), [&group_hash](std::size_t q) { return group_hash[q]; });
        }
        ++g.counts[static_cast<std::size_t>(found)];
        if (want_group_of) g.group_of[static_cast<std::size_t>(i)] = found;
    }
    return g;
}

}  // namespace detail

// hash(i) -> uint64 and equal(i, j) -> bool over positions 0..n-1.
template <class Hash, class Equal>
Groups group_positions(std::int64_t n, Hash hash, Equal equal, bool want_group_of) {
    if (n < 0x7fffffff) return detail::group_impl<std::int32_t>(n, hash, equal, want_group_of);
    return detail::group_impl<std::int64_t>(n, hash, equal, want_group_of);
}

// The items 0..k-1 in ascending order. key(i) -> uint64 must agree with the order (key(a) <
// key(b) implies a before b); less(a, b) orders items of equal keys (a strict weak order).
template <class Key, class Less>
std::vector<std::int64_t> order_by_key(std::size_t k, Key key, Less less) {
    using Item = std::pair<std::uint64_t, std::int64_t>;
    std::vector<Item> items(k);
    for (std::size_t i = 0; i < k; ++i) items[i] = {key(static_cast<std::int64_t>(i)), static_cast<std::int64_t>(i)};
    sort_by_key(items, [](const Item& it) { return it.first; });
    // Equal keys (texts sharing a prefix, say) are put in order by the full comparison.
    for (std::size_t i = 0; i < k;) {
        std::size_t j = i + 1;
        while (j < k && items[j].first == items[i].first) ++j;
        if (j - i > 1)
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j),
                      [&less](const Item& a, const Item& b) { return less(a.second, b.second); });
        i = j;
    }
    std::vector<std::int64_t> order(k);
    for (std::size_t i = 0; i < k; ++i) order[i] = items[i].second;
    return order;
}

struct UniqueResult {
    std::vector<std::int64_t> first;    // per distinct value (ascending): first position
    std::vector<std::int64_t> counts;   // per distinct value: occurrences
    std::vector<std::int64_t> inverse;  // per position: rank of its value (if asked)
};

// The groups taken in `order` (group indices, ascending values): the unique result.
inline UniqueResult unique_in_order(const Groups& g, const std::vector<std::int64_t>& order, bool want_inverse) {
    const std::size_t k = g.first.size();
    const std::int64_t n = static_cast<std::int64_t>(g.group_of.size());
    UniqueResult r;
    r.first.resize(k);
    r.counts.resize(k);
    std::vector<std::int64_t> rank(want_inverse ? k : 0);
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t gi = static_cast<std::size_t>(order[j]);
        r.first[j] = g.first[gi];
        r.counts[j] = g.counts[gi];
        if (want_inverse) rank[gi] = static_cast<std::int64_t>(j);
    }
    if (want_inverse) {
        r.inverse.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i)
            r.inverse[static_cast<std::size_t>(i)] = rank[static_cast<std::size_t>(g.group_of[static_cast<std::size_t>(i)])];
    }
    return r;
}

// The results of a sort-based unique: distinct values ascending, first occurrence, inverse
// and counts. key(i) and less(i, j) are over positions, as order_by_key needs them.
template <class Hash, class Equal, class Key, class Less>
UniqueResult unique_groups(std::int64_t n, Hash hash, Equal equal, Key key, Less less, bool want_inverse) {
    Groups g = group_positions(n, hash, equal, want_inverse);
    const std::vector<std::int64_t> order = order_by_key(
        g.first.size(), [&](std::int64_t a) { return key(g.first[static_cast<std::size_t>(a)]); },
        [&](std::int64_t a, std::int64_t b) {
            return less(g.first[static_cast<std::size_t>(a)], g.first[static_cast<std::size_t>(b)]);
        });
    return unique_in_order(g, order, want_inverse);
}

// Order of fixed-width text cells made of `units` code units of type T (uint8 for bytes,
// uint32 for UCS4): unit by unit, padding zeros first, as numpy orders them.
template <class T>
inline bool cells_less(const unsigned char* a, const unsigned char* b, std::size_t units) {
    for (std::size_t u = 0; u < units; ++u) {
        const T x = load<T>(a + u * sizeof(T)), y = load<T>(b + u * sizeof(T));
        if (x != y) return x < y;
    }
    return false;
}

// The order key of such a cell: its first code units packed high to low (8 bytes or 2 UCS4
// units), zeros past the cell's end.
template <class T>
inline std::uint64_t cell_key(const unsigned char* a, std::size_t units) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 4, "bytes or UCS4 cells");
    constexpr std::size_t per_key = 8 / sizeof(T);
    std::uint64_t key = 0;
    for (std::size_t u = 0; u < per_key; ++u) {
        const T x = u < units ? load<T>(a + u * sizeof(T)) : T{0};
        key = (key << (8 * sizeof(T))) | x;
    }
    return key;
}

}  // namespace kernels
