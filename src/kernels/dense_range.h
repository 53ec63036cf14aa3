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
// find 0.0, as equality says. It takes whole numbers of at most 2**51 in size, which one
// addition rounds (see detail::Extremes).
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
    std::size_t missing = 0;  // the rows read with a missing key: none for integers

    // False for an empty column or a range too wide (the scan stops at the block where it
    // shows: a column of wide keys is refused at its first block).
    template <class S>
    bool read(Column<std::int64_t, S> col, std::size_t limit) {
        constexpr std::size_t kBlock = 1024;
        const std::size_t n = col.n;
        if (n == 0) return false;
        const std::uint64_t wide = std::max<std::uint64_t>(1u << 16, limit);
        const S* run = col.stored_run();
        std::int64_t l = col[0], h = col[0];
        for (std::size_t start = 0; start < n; start += kBlock) {
            const std::size_t end = std::min(n, start + kBlock);
            if (run) {
                // a plain loop: the compiler vectorises it, std::minmax_element it does not
                for (std::size_t i = start; i < end; ++i) {
                    const std::int64_t v = Column<std::int64_t, S>::widen(run[i]);
                    l = std::min(l, v);
                    h = std::max(h, v);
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
    // The same, for any value a counting pass reads (see DenseRange<double>::slot_of).
    std::uint64_t slot_of(std::int64_t v) const { return at(v); }
    // The slot of v, or `span + 1` with `off` set for a value off the range, without a branch.
    std::uint64_t slot_or_past(std::int64_t v, bool& off) const {
        const std::uint64_t a = at(v);
        off = a > span;
        return off ? span + 1 : a;
    }
    std::int64_t key(std::uint64_t slot) const { return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + slot); }
};

namespace detail {

// 1.5 * 2**52: added to a number of at most 2**51 in size, it leaves the number rounded to a
// whole one in the low bits of the sum.
constexpr double kRoundWhole = 6755399441055744.0;

// The least and greatest numbers of a float column read in runs, whether every number so far
// was a whole number other than -0.0 (NaN is passed over, and counted), and of the whole
// numbers those of at most 2**51 in size: adding 1.5 * 2**52 to such a number v and taking
// it away again gives v, bit for bit, and for any other number at most 2**51 in size
// something else (a fraction rounds; -0.0 comes back as 0.0). Larger numbers are left to the
// extremes, which the caller bounds. Four pairs of values are read at a time in the
// compiler's vector types, without a branch per value, each pair into extremes of its own:
// a column of whole numbers is read at the speed of its memory.
class Extremes {
public:
    void take(const double* run, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            for (int j = 0; j < 4; ++j) note<true>(load<Pair>(run + i + 2 * j), j);
        for (; i + 2 <= n; i += 2) note<true>(load<Pair>(run + i), 0);
        if (i < n) {   // the odd last value, beside a copy of itself that is not counted
            note<false>(Pair{run[i], run[i]}, 0);
            missing_ += run[i] != run[i];
        }
    }
    // Whether every number taken is a whole number other than -0.0 (numbers more than 2**51 in
    // size are left to the extremes).
    bool whole() const { return (whole_[0] & whole_[1] & whole_[2] & whole_[3]) == ~std::uint32_t{0}; }
    double low() const {
        const Pair m = least(least(low_[0], low_[1]), least(low_[2], low_[3]));
        return std::min(m[0], m[1]);
    }
    double high() const {
        const Pair m = greatest(greatest(high_[0], high_[1]), greatest(high_[2], high_[3]));
        return std::max(m[0], m[1]);
    }
    std::size_t missing() const { return missing_ + static_cast<std::size_t>(nans_[0] + nans_[1]); }

private:
    typedef double Pair __attribute__((vector_size(16)));
    typedef std::uint64_t Bits __attribute__((vector_size(16)));
    typedef std::uint32_t Halves __attribute__((vector_size(16)));
    static constexpr double kInf = std::numeric_limits<double>::infinity();

    // NaN compares false: the extremes pass it over
    static Pair least(Pair a, Pair b) { return a < b ? a : b; }
    static Pair greatest(Pair a, Pair b) { return a > b ? a : b; }

    template <bool Count>
    void note(Pair v, int j) {
        const Pair rounded = (v + kRoundWhole) - kRoundWhole;
        const Bits nan = reinterpret_cast<Bits>(v != v);
        // bit for bit, as 32-bit halves (SSE2 compares no 64-bit integers; a lane is equal
        // where both its halves are, and all are asked for at the end)
        whole_ &= (reinterpret_cast<Halves>(rounded) == reinterpret_cast<Halves>(v)) | reinterpret_cast<Halves>(nan);
        if constexpr (Count) nans_ -= nan;   // a true lane is all ones
        low_[j] = least(v, low_[j]);
        high_[j] = greatest(v, high_[j]);
    }

    Pair low_[4] = {Pair{} + kInf, Pair{} + kInf, Pair{} + kInf, Pair{} + kInf};
    Pair high_[4] = {Pair{} - kInf, Pair{} - kInf, Pair{} - kInf, Pair{} - kInf};
    Halves whole_ = ~Halves{};
    Bits nans_ = {0, 0};
    std::size_t missing_ = 0;
};

}  // namespace detail

template <>
struct DenseRange<double> {
    std::int64_t lo = 0;
    std::uint64_t span = 0;
    std::size_t missing = 0;   // the NaN rows read

    // False for a column with no number, a value that is not a whole number or more than
    // 2**51 in size, -0.0, or a range too wide (the scan stops at the block where it shows).
    // NaN is skipped, and counted (`missing`). Each block is read without a branch per value
    // (detail::Extremes), and a continuous column is refused at its first block. A strided
    // column is read a block at a time through a packed copy of the block.
    template <class S>
    bool read(Column<double, S> col, std::size_t limit) {
        constexpr std::size_t kBlock = 256;
        constexpr double kBound = 2251799813685248.0;   // 2**51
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
            ex.take(at, end - start);
            if (!ex.whole()) return false;
            const double l = ex.low(), h = ex.high();
            // (no extremes while every value so far was NaN)
            if (l <= h && (l < -kBound || h > kBound || h - l >= wide)) return false;
        }
        const double dlo = ex.low(), dhi = ex.high();
        if (!(dlo <= dhi)) return false;   // no number at all
        lo = static_cast<std::int64_t>(dlo);
        span = static_cast<std::uint64_t>(static_cast<std::int64_t>(dhi) - lo);
        missing = ex.missing();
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
    // The slot of a value the range was read from, found from its bits: adding 1.5 * 2**52 to a
    // whole number v of the range leaves v in the low bits (see detail::Extremes), so no value
    // is converted that one off the range would overflow. NaN, and a value far off the range
    // (a buffer that changed since it was read), gets a slot far past `span`; a value just
    // off it, or with a fraction, may get one in or near it: a counting pass checks the rows
    // past the range against the NaN read.
    std::uint64_t slot_of(double v) const {
        using detail::kRoundWhole;
        return bits_of<std::uint64_t>(v + kRoundWhole) - (bits_of<std::uint64_t>(kRoundWhole) + static_cast<std::uint64_t>(lo));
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
