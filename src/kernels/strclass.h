// Character-class tests on ASCII text that give the interpreter's answers (str.isalnum and the
// whitespace that str.split() drops) without a call into it. Callers use them only for
// pure-ASCII text and hand anything else to the interpreter. Number syntax lives in
// floatparse.h: int() and float() strip a narrower set of whitespace than str.split().
#pragma once
#include <cstddef>
#include <string>

namespace kernels {

// str.isspace() on an ASCII code: the C whitespace set plus the four separators 0x1c..0x1f.
inline bool ascii_is_space(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f);
}
inline bool ascii_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool ascii_is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// str.isalnum(): at least one character, every one a letter or a digit.
inline bool ascii_isalnum(const char* s, std::size_t n) {
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!ascii_is_digit(c) && !ascii_is_alpha(c)) return false;
    }
    return true;
}

inline bool ascii_has_space(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (ascii_is_space(static_cast<unsigned char>(s[i]))) return true;
    return false;
}

// ''.join(s.split()): the text with every whitespace character removed.
inline std::string ascii_remove_space(const char* s, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!ascii_is_space(static_cast<unsigned char>(s[i]))) out.push_back(s[i]);
    return out;
}

}  // namespace kernels
