// Order keys and the one sort by them.
//
// An order key is an unsigned 64-bit integer whose order is the order of the value it stands
// for; a stable least-significant-digit radix sort on such keys orders records in linear
// time. The distinct-value code and the Gini code both sort this way.
#pragma once
#include "kernels/items.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kernels {

// -0.0 as 0.0, every other double as it is: the one rule by which -0.0 and 0.0 are one value
// (as == has them) before their bits are hashed or made into a key.
inline double fold_zero(double d) { return d == 0.0 ? 0.0 : d; }

// Ascending key of a double other than NaN (the sign bit flipped for positives, every bit
// for negatives). -0.0 gets a key just below 0.0: callers that treat the two as one value
// pass it through fold_zero first.
inline std::uint64_t double_key(double d) {
    const std::uint64_t bits = bits_of<std::uint64_t>(d);
    return (bits >> 63) ? ~bits : (bits | (std::uint64_t{1} << 63));
}

// Ascending key of a signed integer.
inline std::uint64_t int_key(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63); }

namespace detail {

// One pass per digit of `Bits` bits, least significant first; a digit that every key shares
// leaves the order as it is and is skipped.
template <int Bits, class Rec, class KeyOf>
void radix_sort(std::vector<Rec>& records, KeyOf key) {
    constexpr int kPasses = 64 / Bits;
    constexpr std::size_t kBuckets = std::size_t{1} << Bits;
    constexpr std::uint64_t kMask = kBuckets - 1;
    const std::size_t n = records.size();
    std::vector<std::size_t> counts(kPasses * kBuckets, 0);
    for (const Rec& r : records) {
        const std::uint64_t k = key(r);
        for (int p = 0; p < kPasses; ++p) ++counts[p * kBuckets + (k >> (p * Bits) & kMask)];
    }
    std::vector<Rec> buffer(n);
    Rec* from = records.data();
    Rec* to = buffer.data();
    for (int p = 0; p < kPasses; ++p) {
        std::size_t* count = &counts[p * kBuckets];
        if (count[key(from[0]) >> (p * Bits) & kMask] == n) continue;
        std::size_t offset = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            const std::size_t c = count[b];
            count[b] = offset;
            offset += c;
        }
        for (std::size_t i = 0; i < n; ++i) to[count[key(from[i]) >> (p * Bits) & kMask]++] = from[i];
        std::swap(from, to);
    }
    if (from != records.data()) std::copy(from, from + n, records.data());
}

}  // namespace detail

// Sorts `records` by key(record) -> uint64, stable. Few records take a comparison sort
// (the counting tables would dominate); many take the radix sort, with 16-bit digits (four
// passes) once the records outnumber the 65536 buckets such a digit needs.
template <class Rec, class KeyOf>
void sort_by_key(std::vector<Rec>& records, KeyOf key) {
    const std::size_t n = records.size();
    if (n < 256) {
        std::stable_sort(records.begin(), records.end(), [&key](const Rec& a, const Rec& b) { return key(a) < key(b); });
    } else if (n < (std::size_t{1} << 16)) {
        detail::radix_sort<8>(records, key);
    } else {
        detail::radix_sort<16>(records, key);
    }
}

}  // namespace kernels
