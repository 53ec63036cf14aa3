// Numeric buffers read in place, and membership of their elements in a set of numbers.
// Plain C++ over raw memory: no Python objects, safe to run without the GIL.
#pragma once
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
    auto run = [&](auto tag) {
        using T = decltype(tag);
        for (std::ptrdiff_t i = 0; i < buf.size; ++i) {
            T v;
            std::memcpy(&v, buf.base + i * buf.stride, sizeof v);
            if constexpr (std::is_floating_point<T>::value) f(i, static_cast<double>(v));
            else if constexpr (std::is_signed<T>::value) f(i, static_cast<std::int64_t>(v));
            else f(i, static_cast<std::uint64_t>(v));
        }
    };
    switch (buf.kind) {
    case 'f': buf.itemsize == 8 ? run(double{}) : run(float{}); break;
    case 'i':
        if (buf.itemsize == 8) run(std::int64_t{});
        else if (buf.itemsize == 4) run(std::int32_t{});
        else if (buf.itemsize == 2) run(std::int16_t{});
        else run(std::int8_t{});
        break;
    default:   // 'u' and 'b'
        if (buf.itemsize == 8) run(std::uint64_t{});
        else if (buf.itemsize == 4) run(std::uint32_t{});
        else if (buf.itemsize == 2) run(std::uint16_t{});
        else run(std::uint8_t{});
        break;
    }
}

inline bool is_nan_value(double d) { return std::isnan(d); }
inline bool is_nan_value(std::int64_t) { return false; }
inline bool is_nan_value(std::uint64_t) { return false; }

// True for a finite double without a fractional part.
inline bool is_whole(double d) { return std::isfinite(d) && d == std::floor(d); }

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

}  // namespace kernels
