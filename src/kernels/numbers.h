// Numeric buffers read in place, and membership of their elements in a set of numbers.
// Plain C++ over raw memory: no Python objects, safe to run without the GIL.
#pragma once
#include "kernels/items.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kernels {

// A one-dimensional view of numbers: kind 'f' (itemsize 4 or 8), 'i' or 'u' (1, 2, 4 or 8),
// or 'b' (1: the byte 0 or 1), `size` elements `stride` bytes apart.
struct NumberBuffer {
    char kind = 0;
    std::size_t itemsize = 0;
    std::ptrdiff_t size = 0, stride = 0;
    const char* base = nullptr;
};

// Calls f(i, value) for each element, the value as double, int64 or uint64 by kind.
template <class F>
void for_each_number(const NumberBuffer& buf, F f) {
    with_item_type(buf.kind, buf.itemsize, [&](auto item) {
        using I = decltype(item);
        using T = typename I::type;
        if constexpr (I::kind != 0 && (I::kind != 'f' || std::is_floating_point_v<T>)) {
            for (std::ptrdiff_t i = 0; i < buf.size; ++i) {
                const T v = load<T>(buf.base + i * buf.stride);
                if constexpr (std::is_floating_point_v<T>) f(i, static_cast<double>(v));
                else if constexpr (std::is_signed_v<T>) f(i, static_cast<std::int64_t>(v));
                else f(i, static_cast<std::uint64_t>(v));
            }
        }
    });
}

// The kinds and sizes for_each_number reads: booleans, integers, float32 and float64.
inline bool reads_numbers(char kind, std::size_t itemsize) {
    return with_item_type(kind, itemsize, [](auto item) {
        using I = decltype(item);
        if constexpr (I::kind == 'f') return std::is_floating_point_v<typename I::type>;
        else return I::kind != 0;
    });
}

// True for a finite double without a fractional part. Every double of magnitude 2**52 or
// more is whole; below that a round trip through int64 (one instruction each way, where
// floor() may be a library call) tells. NaN and inf are not whole.
inline bool is_whole(double d) {
    if (!(std::fabs(d) < 4503599627370496.0)) return std::isfinite(d);
    return static_cast<double>(static_cast<std::int64_t>(d)) == d;
}

// A set of integers and doubles, asked with the element type of a buffer: between numbers
// equality is exact, so a member that no element of that type can equal is left out.
class NumberSet {
public:
    void add_int(std::int64_t x) { ints_.push_back(x); }
    void add_double(double d) {
        if (!std::isnan(d)) floats_.push_back(d);   // NaN equals nothing
    }

    // Called once, after the last add.
    void finish() {
        constexpr double two63 = 9223372036854775808.0;
        for (double d : floats_) {
            as_double_.push_back(d);
            if (!is_whole(d)) continue;
            if (d >= -two63 && d < two63) as_int_.push_back(static_cast<std::int64_t>(d));
            if (d >= 0 && d < 2 * two63) as_uint_.push_back(static_cast<std::uint64_t>(d));
        }
        for (std::int64_t x : ints_) {
            as_int_.push_back(x);
            if (x >= 0) as_uint_.push_back(static_cast<std::uint64_t>(x));
            const double d = static_cast<double>(x);
            if (d < two63 && static_cast<std::int64_t>(d) == x) as_double_.push_back(d);
        }
        std::sort(as_double_.begin(), as_double_.end());
        std::sort(as_int_.begin(), as_int_.end());
        std::sort(as_uint_.begin(), as_uint_.end());
    }

    bool has(double d) const {
        // By ==, never by ordering: NaN is unordered and equals no member.
        const auto it = std::lower_bound(as_double_.begin(), as_double_.end(), d);
        return it != as_double_.end() && *it == d;
    }
    bool has(std::int64_t x) const { return std::binary_search(as_int_.begin(), as_int_.end(), x); }
    bool has(std::uint64_t x) const { return std::binary_search(as_uint_.begin(), as_uint_.end(), x); }
    bool empty() const { return as_double_.empty() && as_int_.empty() && as_uint_.empty(); }

private:
    std::vector<std::int64_t> ints_;
    std::vector<double> floats_;
    std::vector<double> as_double_;
    std::vector<std::int64_t> as_int_;
    std::vector<std::uint64_t> as_uint_;
};

// What one pass over a numeric buffer tells about its values, with markers standing for
// missing values: marker j matches the NaN elements when null[j], else the elements in
// sets[j]. An element that some marker matches is missing; every other element counts as
// whole (a float without fraction), fraction (any other float, NaN and inf included) or
// integer (an element of an integer buffer); with `skip_nan`, a NaN no marker matches counts
// nowhere.
struct NumberProfile {
    std::vector<char> found;     // per marker: it matched some element
    std::int64_t missing = 0, whole = 0, fraction = 0, integer = 0;
};

inline NumberProfile profile_numbers(const NumberBuffer& buf, const std::vector<NumberSet>& sets,
                                     const std::vector<char>& null, bool skip_nan) {
    NumberProfile p;
    p.found.assign(sets.size(), 0);
    // The markers that can match an element of this buffer: null ones (NaN, float buffers
    // only) and non-empty sets.
    std::vector<std::size_t> nulls, members;
    for (std::size_t j = 0; j < sets.size(); ++j) {
        if (null[j]) {
            if (buf.kind == 'f') nulls.push_back(j);
        } else if (!sets[j].empty()) {
            members.push_back(j);
        }
    }
    bool nan_missing = false;
    for_each_number(buf, [&](std::ptrdiff_t, auto v) {
        bool miss = false;
        if (!nulls.empty() && is_nan_value(v)) miss = nan_missing = true;
        for (std::size_t j : members) {
            if (sets[j].has(v)) {
                p.found[j] = 1;
                miss = true;
            }
        }
        if (miss) {
            ++p.missing;
        } else if constexpr (std::is_floating_point<decltype(v)>::value) {
            if (!(skip_nan && std::isnan(v))) ++(is_whole(v) ? p.whole : p.fraction);
        } else {
            ++p.integer;
        }
    });
    if (nan_missing)
        for (std::size_t j : nulls) p.found[j] = 1;
    return p;
}

}  // namespace kernels
