// Packing a strided run of items into contiguous memory.
#pragma once
#include <cstddef>
#include <cstring>

namespace kernels {

// n items of `itemsize` bytes, `stride` bytes apart from `src` (any sign), written one after
// another at `dst`; one copy when the run is contiguous already.
inline void pack_strided(void* dst, const void* src, std::size_t n, std::size_t itemsize, std::ptrdiff_t stride) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n == 0 || itemsize == 0) return;
    if (stride == static_cast<std::ptrdiff_t>(itemsize)) {
        std::memcpy(d, s, n * itemsize);
        return;
    }
    for (std::size_t i = 0; i < n; ++i, s += stride) std::memcpy(d + i * itemsize, s, itemsize);
}

}  // namespace kernels
