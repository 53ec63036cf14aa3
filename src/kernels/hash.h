// Stable 64-bit hashing of text: the same bytes give the same value in every process
// (unlike the interpreter's salted str hash), so hashed features survive pickling.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kernels {

// FNV-1a over the bytes, then a final avalanche (from MurmurHash3's fmix64) so that short,
// similar texts spread over the whole range.
inline std::int64_t stable_hash64(const char* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return static_cast<std::int64_t>(h);
}

}  // namespace kernels
