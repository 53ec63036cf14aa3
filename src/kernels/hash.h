// Stable 64-bit hashing: the same input gives the same value in every process (unlike the
// interpreter's salted str hash), so hashed features survive pickling.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kernels {

// FNV-1a over the bytes.
inline std::uint64_t fnv1a64(const unsigned char* data, std::size_t size) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// The final avalanche of MurmurHash3 (fmix64): every input bit reaches every output bit, so
// similar inputs (short texts, neighbouring numbers) spread over the whole range.
inline std::uint64_t fmix64(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// The hash of a text's bytes, as features carry it.
inline std::int64_t stable_hash64(const char* data, std::size_t size) {
    return static_cast<std::int64_t>(fmix64(fnv1a64(reinterpret_cast<const unsigned char*>(data), size)));
}

}  // namespace kernels
