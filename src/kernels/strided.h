// Packing a strided run of items into contiguous memory.
#pragma once
#include <cstddef>
#include <cstring>

namespace kernels {

template <std::size_t Size>
void pack_items(unsigned char* d, const unsigned char* s, std::size_t n, std::ptrdiff_t stride) {
    for (std::size_t i = 0; i < n; ++i, s += stride) std::memcpy(d + i * Size, s, Size);
}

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
    switch (itemsize) {   // a copy of a known size is a plain load and store, not a call
        case 1: return pack_items<1>(d, s, n, stride);
        case 2: return pack_items<2>(d, s, n, stride);
        case 4: return pack_items<4>(d, s, n, stride);
        case 8: return pack_items<8>(d, s, n, stride);
    }
    for (std::size_t i = 0; i < n; ++i, s += stride) std::memcpy(d + i * itemsize, s, itemsize);
}

}  // namespace kernels
