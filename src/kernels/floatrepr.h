// The interpreter's repr of a float (shortest round-trip digits; fixed notation for decimal
// exponents from -4 to 16, scientific otherwise, ".0" on integral values), written without
// creating an interpreter string per value.
#pragma once
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace kernels {

// Writes the text into `out` (at least 32 bytes) and returns its length.
inline std::size_t float_repr(double d, char* out) {
    char* w = out;
    if (std::isnan(d)) { std::memcpy(out, "nan", 3); return 3; }
    if (std::signbit(d)) { *w++ = '-'; d = -d; }
    if (std::isinf(d)) { std::memcpy(w, "inf", 3); return static_cast<std::size_t>(w - out) + 3; }

    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci - 1, d, std::chars_format::scientific);
    *res.ptr = '\0';
    char digits[24];
    int n = 0;
    const char* p = sci;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    const int exp10 = p < res.ptr ? std::atoi(p + 1) : 0;   // "e+05" -> 5, "e-07" -> -7
    const int decpt = exp10 + 1;

    if (decpt <= -4 || decpt > 16) {
        *w++ = digits[0];
        if (n > 1) {
            *w++ = '.';
            std::memcpy(w, digits + 1, static_cast<std::size_t>(n - 1));
            w += n - 1;
        }
        *w++ = 'e';
        int e = decpt - 1;
        *w++ = e < 0 ? '-' : '+';
        if (e < 0) e = -e;
        char eb[8];
        int en = 0;
        do { eb[en++] = static_cast<char>('0' + e % 10); e /= 10; } while (e);
        if (en < 2) eb[en++] = '0';
        while (en) *w++ = eb[--en];
    } else if (decpt <= 0) {
        *w++ = '0';
        *w++ = '.';
        for (int i = 0; i < -decpt; ++i) *w++ = '0';
        std::memcpy(w, digits, static_cast<std::size_t>(n));
        w += n;
    } else if (decpt >= n) {
        std::memcpy(w, digits, static_cast<std::size_t>(n));
        w += n;
        for (int i = n; i < decpt; ++i) *w++ = '0';
        *w++ = '.';
        *w++ = '0';
    } else {
        std::memcpy(w, digits, static_cast<std::size_t>(decpt));
        w += decpt;
        *w++ = '.';
        std::memcpy(w, digits + decpt, static_cast<std::size_t>(n - decpt));
        w += n - decpt;
    }
    return static_cast<std::size_t>(w - out);
}

}  // namespace kernels
