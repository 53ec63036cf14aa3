// Column passes of the feature appliers: NaN/inf to zero in one sweep, and the placement of
// many single columns side by side in a row-major block.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// One source column: its first value and the distance between rows, in bytes.
struct ColumnRef {
    const char* data;
    std::ptrdiff_t stride;
};

namespace detail {
template <class Word>
void copy_block(const std::vector<ColumnRef>& cols, std::int64_t r0, std::int64_t r1, char* dst,
                std::ptrdiff_t row_stride) {
    for (std::size_t k = 0; k < cols.size(); ++k) {
        const char* s = cols[k].data + r0 * cols[k].stride;
        char* d = dst + r0 * row_stride + static_cast<std::ptrdiff_t>(k * sizeof(Word));
        for (std::int64_t r = r0; r < r1; ++r, s += cols[k].stride, d += row_stride) {
            Word w;
            std::memcpy(&w, s, sizeof(Word));
            std::memcpy(d, &w, sizeof(Word));
        }
    }
}
}  // namespace detail

// Writes column k of `cols` (values of `itemsize` bytes) into column k of the row-major
// block at `dst`. A column at a time for all rows would touch one cache line per row and
// column; a band of rows at a time fills each destination line from eight or so
// neighbouring columns while it is still in cache.
inline void place_columns(const std::vector<ColumnRef>& cols, std::int64_t rows, char* dst,
                          std::ptrdiff_t row_stride, std::size_t itemsize) {
    constexpr std::int64_t kBand = 256;
    for (std::int64_t r0 = 0; r0 < rows; r0 += kBand) {
        const std::int64_t r1 = r0 + kBand < rows ? r0 + kBand : rows;
        switch (itemsize) {
            case 8: detail::copy_block<std::uint64_t>(cols, r0, r1, dst, row_stride); break;
            case 4: detail::copy_block<std::uint32_t>(cols, r0, r1, dst, row_stride); break;
            case 2: detail::copy_block<std::uint16_t>(cols, r0, r1, dst, row_stride); break;
            case 1: detail::copy_block<std::uint8_t>(cols, r0, r1, dst, row_stride); break;
            default:
                for (std::size_t k = 0; k < cols.size(); ++k)
                    for (std::int64_t r = r0; r < r1; ++r)
                        std::memcpy(dst + r * row_stride + static_cast<std::ptrdiff_t>(k * itemsize),
                                    cols[k].data + r * cols[k].stride, itemsize);
        }
    }
}

}  // namespace kernels
