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
#include "kernels/items.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kernels {

template <class K>
struct DenseRange;

template <>
struct DenseRange<std::int64_t> {
    std::int64_t lo = 0;
    std::uint64_t span = 0;   // the table has span + 1 slots

    // False for an empty column or a range too wide (the scan stops at the block where it
    // shows: a column of wide keys is refused at its first block).
    bool read(Column<std::int64_t> col, std::size_t limit) {
        constexpr std::size_t kBlock = 1024;
        const std::size_t n = col.n;
        if (n == 0) return false;
        const std::uint64_t wide = std::max<std::uint64_t>(1u << 16, limit);
        const std::int64_t* run = col.packed();
        std::int64_t l = col[0], h = col[0];
        for (std::size_t start = 0; start < n; start += kBlock) {
            const std::size_t end = std::min(n, start + kBlock);
            if (run) {
                // a plain loop: the compiler vectorises it, std::minmax_element it does not
                for (std::size_t i = start; i < end; ++i) {
                    l = std::min(l, run[i]);
                    h = std::max(h, run[i]);
                }
            } else {
                for (std::size_t i = start; i < end; ++i) {
                    l = std::min(l, col[i]);
                    h = std::max(h, col[i]);
                }
            }
            if (static_cast<std::uint64_t>(h) - static_cast<std::uint64_t>(l) >= wide) return false;
        }
        lo = l;
        span = static_cast<std::uint64_t>(h) - static_cast<std::uint64_t>(l);
        return true;
    }
    // The slot of v; past `span` for a value off the range (a buffer that changed since the
    // range was read: the callers check).
    std::uint64_t at(std::int64_t v) const { return static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo); }
    // The slot of v, or `span + 1` with `off` set for a value off the range, without a branch.
    std::uint64_t slot_or_past(std::int64_t v, bool& off) const {
        const std::uint64_t a = at(v);
        off = a > span;
        return off ? span + 1 : a;
    }
    std::int64_t key(std::uint64_t slot) const { return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + slot); }
};

namespace detail {

// The least and greatest numbers of a float column read in runs, and whether every number
// so far was a whole number below 2**52 in size and not -0.0 (NaN is passed over).
class Extremes {
public:
    // False when a value of the run is no such whole number.
    bool take(const double* run, std::size_t n) {
        Bits bad = {0, 0};
        std::size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const Pair v = load<Pair>(run + i);
            bad |= refused(v);
            low_ = v < low_ ? v : low_;     // NaN compares false: the extremes pass it over
            high_ = v > high_ ? v : high_;
        }
        if (i < n) {   // the odd last value, beside a copy of itself
            const Pair v = {run[i], run[i]};
            bad |= refused(v);
            low_ = v < low_ ? v : low_;
            high_ = v > high_ ? v : high_;
        }
        return (bad[0] | bad[1]) == 0;
    }
    double low() const { return std::min(low_[0], low_[1]); }
    double high() const { return std::max(high_[0], high_[1]); }

private:
    typedef double Pair __attribute__((vector_size(16)));
    typedef std::uint64_t Bits __attribute__((vector_size(16)));
    static constexpr double kTwo52 = 4503599627370496.0;   // from here on every double is whole
    static constexpr std::uint64_t kSign = std::uint64_t{1} << 63;

    // All ones in the lanes that are a number but no whole number we index by. (Masks are
    // kept as plain integer lanes: gcc lowers `&` of 64-bit compare masks on SSE2 to a
    // conditional move per lane.)
    static Bits refused(Pair v) {
        const Bits bits = reinterpret_cast<Bits>(v);
        const Pair t = reinterpret_cast<Pair>(bits & ~kSign);   // |v|
        const Pair two52 = Pair{} + kTwo52;
        // t + 2**52 rounds t to a whole number; every compare with NaN is false
        const Bits whole = reinterpret_cast<Bits>(t < two52) & reinterpret_cast<Bits>((t + two52) - two52 == t);
        const Bits negative_zero = reinterpret_cast<Bits>(bits == kSign);
        const Bits nan = reinterpret_cast<Bits>(v != v);
        return ~((whole & ~negative_zero) | nan);
    }

    Pair low_ = Pair{} + std::numeric_limits<double>::infinity();
    Pair high_ = Pair{} - std::numeric_limits<double>::infinity();
};

}  // namespace detail

template <>
struct DenseRange<double> {
    std::int64_t lo = 0;
    std::uint64_t span = 0;

    // False for a column with no number, a value that is not a whole number or at least 2**52
    // in size, -0.0, or a range too wide (the scan stops at the block where it shows). NaN is
    // skipped. Each block is read two values at a time in the compiler's vector types,
    // without a branch per value: a column of whole numbers is read at the speed of its
    // memory, and a continuous one is refused at its first block.
    // A strided column is read a block at a time through a packed copy of the block.
    bool read(Column<double> col, std::size_t limit) {
        constexpr std::size_t kBlock = 256;
        const std::size_t n = col.n;
        const double wide = static_cast<double>(std::max<std::uint64_t>(1u << 16, limit));
        const double* run = col.packed();
        double block[kBlock];
        detail::Extremes ex;
        for (std::size_t start = 0; start < n; start += kBlock) {
            const std::size_t end = std::min(n, start + kBlock);
            const double* at = run ? run + start : block;
            if (!run)
                for (std::size_t i = start; i < end; ++i) block[i - start] = col[i];
            if (!ex.take(at, end - start)) return false;
            if (ex.high() - ex.low() >= wide) return false;
        }
        const double dlo = ex.low(), dhi = ex.high();
        if (!(dlo <= dhi)) return false;   // no number at all
        lo = static_cast<std::int64_t>(dlo);
        span = static_cast<std::uint64_t>(static_cast<std::int64_t>(dhi) - lo);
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
    // The slot of a value the range was read from, or `span + 1` for NaN and for anything off
    // the range (`off` then says whether it was a number), without a branch: counting a
    // column of keys costs the same per value as for integers.
    std::uint64_t slot_or_past(double v, bool& off) const {
        const bool in = (v >= dlo_) & (v <= dhi_);
        off = !in & (v == v);
        const std::int64_t w = static_cast<std::int64_t>(in ? v : dlo_);
        return in ? static_cast<std::uint64_t>(w - lo) : span + 1;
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
