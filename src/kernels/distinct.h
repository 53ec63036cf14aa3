// The number of distinct values of a numeric or boolean column, in one pass through the one
// hash table of the kernels (kernels/probe_table.h) instead of a sort of the whole column.
//
// Values count as one exactly where a sorted unique takes them as one: every NaN is one value,
// -0.0 and 0.0 are one value, and a boolean is its truth (any nonzero byte is True). Each value
// becomes a 64-bit key that two values share exactly when they are one value, and the keys
// are counted.
#pragma once
#include "kernels/probe_table.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kernels {

namespace detail {

// The distinct keys among key(0..n-1); Slot holds the ids of the table.
template <class Slot, class Key>
std::int64_t count_keys(std::int64_t n, Key& key) {
    std::vector<std::uint64_t> seen;
    ProbeTable<Slot> table;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint64_t k = key(i);
        const Slot fresh = static_cast<Slot>(seen.size());
        const std::int64_t id =
            table.find_or_insert(k, [&](std::int64_t q) { return seen[static_cast<std::size_t>(q)] == k; }, fresh);
        if (id != fresh) continue;
        seen.push_back(k);
        if (table.over_half(seen.size())) table.grow(seen.size(), [&seen](std::size_t q) { return seen[q]; });
    }
    return static_cast<std::int64_t>(seen.size());
}

template <class Key>
std::int64_t count_keys(std::int64_t n, Key key) {
    if (n < 0x7fffffff) return count_keys<std::int32_t>(n, key);
    return count_keys<std::int64_t>(n, key);
}

// An element of type T at a byte address (cells of a strided or packed array need not be
// aligned for T).
template <class T>
T load(const char* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// Any NaN pattern: no value of a zero-extended narrower float has it, and every NaN of a
// double is folded into it.
constexpr std::uint64_t kNanKey = ~std::uint64_t{0};

template <class F, class Bits>
std::uint64_t float_key(F v) {
    if (v != v) return kNanKey;
    if (v == 0) return 0;   // -0.0 is 0.0
    Bits bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// IEEE half precision by its bits: no arithmetic on it is needed to tell NaN and zero.
inline std::uint64_t half_key(std::uint16_t bits) {
    if ((bits & 0x7c00) == 0x7c00 && (bits & 0x03ff) != 0) return kNanKey;
    if ((bits & 0x7fff) == 0) return 0;
    return bits;
}

template <class T, class ToKey>
std::int64_t count_elements(const char* data, std::int64_t n, std::ptrdiff_t stride, ToKey to_key) {
    return count_keys(n, [&](std::int64_t i) { return to_key(load<T>(data + i * stride)); });
}

template <class T>
std::int64_t count_integers(const char* data, std::int64_t n, std::ptrdiff_t stride) {
    // sign- or zero-extended: distinct values of one type keep distinct keys
    return count_elements<T>(data, n, stride, [](T v) {
        if constexpr (std::is_signed_v<T>) return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
        else return static_cast<std::uint64_t>(v);
    });
}

}  // namespace detail

// The distinct values among the n elements at data, data + stride, ... of a column whose numpy
// kind is `kind` ('b', 'i', 'u' or 'f') and item size `itemsize`, in native byte order. -1 for
// a kind or size it does not read (the caller counts another way).
inline std::int64_t count_distinct_numbers(const char* data, std::int64_t n, std::ptrdiff_t stride, char kind,
                                           std::size_t itemsize) {
    using namespace detail;
    if (kind == 'b' && itemsize == 1)
        return count_elements<std::uint8_t>(data, n, stride, [](std::uint8_t v) { return std::uint64_t{v != 0}; });
    if (kind == 'i') {
        switch (itemsize) {
            case 1: return count_integers<std::int8_t>(data, n, stride);
            case 2: return count_integers<std::int16_t>(data, n, stride);
            case 4: return count_integers<std::int32_t>(data, n, stride);
            case 8: return count_integers<std::int64_t>(data, n, stride);
        }
    }
    if (kind == 'u') {
        switch (itemsize) {
            case 1: return count_integers<std::uint8_t>(data, n, stride);
            case 2: return count_integers<std::uint16_t>(data, n, stride);
            case 4: return count_integers<std::uint32_t>(data, n, stride);
            case 8: return count_integers<std::uint64_t>(data, n, stride);
        }
    }
    if (kind == 'f') {
        switch (itemsize) {
            case 2: return count_elements<std::uint16_t>(data, n, stride, half_key);
            case 4: return count_elements<float>(data, n, stride, float_key<float, std::uint32_t>);
            case 8: return count_elements<double>(data, n, stride, float_key<double, std::uint64_t>);
        }
    }
    return -1;
}

}  // namespace kernels
