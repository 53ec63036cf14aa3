// MD5 (RFC 1321) used as a plain, unkeyed content hash of text. It is our own implementation
// so that hashing keeps working on platforms whose crypto libraries refuse MD5 for security
// use; nothing here is meant for security.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kernels {

// Filled by md5 with the four state words, each stored little-endian.
struct Md5Digest {
    unsigned char bytes[16];
};

namespace md5_detail {

// Callers pass only shift counts from 4 to 23; a count of 0 would shift x right by 32, which C++
// leaves undefined.
inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Builds the word byte by byte, so the result does not depend on host byte order or alignment; for
// example, bytes 01 02 03 04 give 0x04030201.
inline std::uint32_t load_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// One 64-byte block into the running state (RFC 1321, section 3.4).
inline void block(std::uint32_t st[4], const unsigned char* chunk) {
    static const std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le32(chunk + 4 * i);
    std::uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    // There are four groups of 16 steps, each with its own mixing function f and word order g. For
    // example, i=17 reads m[(85+1)%16] = m[6], i=33 reads m[(99+5)%16] = m[8], and i=50 reads
    // m[350%16] = m[14].
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four registers rotate one place per step, so only b takes the newly mixed value.
        std::uint32_t tmp = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + m[g], R[i]);
        a = tmp;
    }
    // Adds the block's result to the state it started from, rather than replacing that state.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

}  // namespace md5_detail

inline Md5Digest md5(const void* data, std::size_t size) {
    std::uint32_t st[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::size_t rest = size;
    // Whole blocks are hashed straight from the input, which leaves fewer than 64 bytes in rest.
    while (rest >= 64) {
        md5_detail::block(st, p);
        p += 64;
        rest -= 64;
    }
    // Padding: a single 1 bit, zeros, then the message length in bits (little-endian 64-bit).
    unsigned char tail[128];
    std::memset(tail, 0, sizeof tail);
    // Copies only the leftover bytes, which is none when size is a multiple of 64.
    if (rest) std::memcpy(tail, p, rest);
    tail[rest] = 0x80;
    // The length needs the last 8 bytes of the padded tail. With rest 55, 0x80 sits at byte 55 and
    // the length fills 56..63, so one block is enough. With rest 56, byte 56 is taken, so the
    // length moves to bytes 120..127 of a second block.
    const std::size_t tail_len = (rest < 56) ? 64 : 128;
    // For an enormous size this product wraps modulo 2^64, since the arithmetic is unsigned.
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8u;
    for (int i = 0; i < 8; ++i) tail[tail_len - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_detail::block(st, tail);
    if (tail_len == 128) md5_detail::block(st, tail + 64);
    Md5Digest out;
    for (int i = 0; i < 4; ++i) md5_detail::store_le32(out.bytes + 4 * i, st[i]);
    return out;
}

// Lower-case hexadecimal text of a digest: 32 characters plus a terminating NUL.
inline void md5_hex(const Md5Digest& d, char out[33]) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // The high nibble comes first, so the byte 0x3c becomes "3c".
        out[2 * i] = digits[d.bytes[i] >> 4];
        out[2 * i + 1] = digits[d.bytes[i] & 15];
    }
    out[32] = '\0';
}

}  // namespace kernels
