// Column passes of the feature appliers: NaN/inf to zero in one sweep, and the placement of
// many single columns side by side in a row-major block.
#pragma once
#include "kernels/items.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace kernels {

// True when any of the n contiguous values is NaN or infinite.
template <class T>
bool any_nonfinite(const T* v, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return true;
    return false;
}

// NaN, +inf and -inf become 0.
template <class T>
void zero_nonfinite(T* v, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) v[i] = T(0);
}

// One source column: its first value and the distance between rows, in bytes. `clean`: NaN,
// +inf and -inf become 0 on the way (floating-point values only).
struct ColumnRef {
    const char* data;
    std::ptrdiff_t stride;
    bool clean = false;
};

namespace detail {
// One column over rows r0..r1, a value of T at a time; with Clean (T a float type) the copy
// and the clean-up in one read and one write per value.
template <class T, bool Clean = false>
void copy_column(const ColumnRef& col, std::int64_t r0, std::int64_t r1, char* d, std::ptrdiff_t row_stride) {
    const char* s = col.data + r0 * col.stride;
    for (std::int64_t r = r0; r < r1; ++r, s += col.stride, d += row_stride) {
        T v = load<T>(s);
        if constexpr (Clean) {
            if (!std::isfinite(v)) v = T(0);
        }
        std::memcpy(d, &v, sizeof(T));
    }
}

template <class Word, class Float>
void copy_block(const std::vector<ColumnRef>& cols, std::int64_t r0, std::int64_t r1, char* dst,
                std::ptrdiff_t row_stride) {
    for (std::size_t k = 0; k < cols.size(); ++k) {
        char* d = dst + r0 * row_stride + static_cast<std::ptrdiff_t>(k * sizeof(Word));
        if constexpr (!std::is_void_v<Float>) {
            if (cols[k].clean) {
                copy_column<Float, true>(cols[k], r0, r1, d, row_stride);
                continue;
            }
        }
        copy_column<Word>(cols[k], r0, r1, d, row_stride);
    }
}
}  // namespace detail

// Writes column k of `cols` (values of `itemsize` bytes; `floating`: float32/float64, the
// only ones a column's `clean` applies to) into column k of the row-major block at `dst`.
// A column at a time for all rows would touch one cache line per row and column; a band of
// a few rows at a time fills each destination line from its neighbouring columns while the
// band's lines of a whole tile of columns are still in the first-level cache.
inline void place_columns(const std::vector<ColumnRef>& cols, std::int64_t rows, char* dst,
                          std::ptrdiff_t row_stride, std::size_t itemsize, bool floating = false) {
    constexpr std::int64_t kBand = 16;
    for (std::int64_t r0 = 0; r0 < rows; r0 += kBand) {
        const std::int64_t r1 = r0 + kBand < rows ? r0 + kBand : rows;
        switch (itemsize) {
            case 8:
                if (floating) detail::copy_block<std::uint64_t, double>(cols, r0, r1, dst, row_stride);
                else detail::copy_block<std::uint64_t, void>(cols, r0, r1, dst, row_stride);
                break;
            case 4:
                if (floating) detail::copy_block<std::uint32_t, float>(cols, r0, r1, dst, row_stride);
                else detail::copy_block<std::uint32_t, void>(cols, r0, r1, dst, row_stride);
                break;
            case 2: detail::copy_block<std::uint16_t, void>(cols, r0, r1, dst, row_stride); break;
            case 1: detail::copy_block<std::uint8_t, void>(cols, r0, r1, dst, row_stride); break;
            default:
                for (std::size_t k = 0; k < cols.size(); ++k)
                    for (std::int64_t r = r0; r < r1; ++r)
                        std::memcpy(dst + r * row_stride + static_cast<std::ptrdiff_t>(k * itemsize),
                                    cols[k].data + r * cols[k].stride, itemsize);
        }
    }
}

}  // namespace kernels
