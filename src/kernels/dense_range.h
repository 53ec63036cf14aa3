// The one table indexed by value: integer keys, and float keys that are all whole numbers,
// within a short range need no hashing, and a walk over the table meets them ascending.
//
// A range is short when it has fewer than max(65536, limit) values; the caller sets `limit`
// by what the table is for. Counting the rows of a column takes a table no longer than the
// column (limit n): past that, clearing and walking the table costs more than hashing the
// rows. A fitted key list looked up row after row takes up to four slots per key (limit 4k):
// the table is built once and every lookup then costs one read.
//
// A float range refuses -0.0 as a key: the key of a group is its first row's value, and a
// table indexed by value cannot tell -0.0 from 0.0. A -0.0 looked up in a range of keys does
// find 0.0, as equality says.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kernels {

template <class K>
struct DenseRange;

template <>
struct DenseRange<std::int64_t> {
    std::int64_t lo = 0;
    std::uint64_t span = 0;   // the table has span + 1 slots

    // False for an empty column or a range too wide.
    bool read(const std::int64_t* col, std::size_t n, std::size_t limit) {
        if (n == 0) return false;
        // a plain loop: the compiler vectorises it, std::minmax_element it does not
        std::int64_t l = col[0], h = col[0];
        for (std::size_t i = 1; i < n; ++i) {
            l = std::min(l, col[i]);
            h = std::max(h, col[i]);
        }
        lo = l;
        span = static_cast<std::uint64_t>(h) - static_cast<std::uint64_t>(l);
        return span < std::max<std::uint64_t>(1u << 16, limit);
    }
    // The slot of v; past `span` for a value off the range (a buffer that changed since the
    // range was read: the callers check).
    std::uint64_t at(std::int64_t v) const { return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo); }
    std::int64_t key(std::uint64_t slot) const { return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + slot); }
};

template <>
struct DenseRange<double> {
    std::int64_t lo = 0;
    std::uint64_t span = 0;

    // False for a column with no number, a value that is not a whole number, -0.0, or a range
    // too wide (the scan stops there). NaN is skipped.
    bool read(const double* col, std::size_t n, std::size_t limit) {
        constexpr double kWhole = 9.0e15;   // below 2**53: every whole number is exact
        const std::uint64_t wide = std::max<std::uint64_t>(1u << 16, limit);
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
            if (static_cast<std::uint64_t>(ihi - ilo) >= wide) return false;
        }
        if (!any) return false;
        lo = ilo;
        span = static_cast<std::uint64_t>(ihi - ilo);
        dlo_ = static_cast<double>(lo);
        dhi_ = static_cast<double>(lo) + static_cast<double>(span);
        return true;
    }
    // The slot of a value the range was read from; past `span` for NaN and anything off the
    // range. A value within the range is taken as whole (see `find`).
    std::uint64_t at(double v) const {
        if (!(v >= dlo_ && v <= dhi_)) return span + 1;
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v) - lo);
    }
    // The slot of any value: past `span` also for a value with a fraction.
    std::uint64_t find(double v) const {
        if (!(v >= dlo_ && v <= dhi_)) return span + 1;
        const std::int64_t w = static_cast<std::int64_t>(v);
        return static_cast<double>(w) == v ? static_cast<std::uint64_t>(w - lo) : span + 1;
    }
    double key(std::uint64_t slot) const { return static_cast<double>(lo + static_cast<std::int64_t>(slot)); }

private:
    double dlo_ = 0, dhi_ = 0;
};

}  // namespace kernels
