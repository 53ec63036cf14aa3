// Number-text recognition with the interpreter's own grammar for ASCII text.
//
// `float(text)` and `int(text)` decide most column values in the array utilities; asking the
// interpreter each time costs an exception object per non-number. These functions answer
// exactly as the interpreter does for pure ASCII text and say `Unknown` where they would
// have to guess (non-ASCII text, over-long digit strings, results outside the double range),
// so callers can fall back on the interpreter for those few values.
#pragma once
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

namespace kernels {

enum class NumText { Invalid, Valid, Unknown };

namespace detail {
inline bool is_space(char ch) {
    // The interpreter strips only these from ASCII text (not \x1c..\x1f).
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}
inline bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
inline char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

inline void strip(const char*& b, const char*& e) {
    while (b < e && is_space(*b)) ++b;
    while (e > b && is_space(e[-1])) --e;
}

inline bool equals_nocase(const char* b, const char* e, const char* word) {
    for (; b < e; ++b, ++word) {
        if (*word == '\0' || lower(*b) != *word) return false;
    }
    return *word == '\0';
}
}  // namespace detail

// Integer texts longer than this go to the interpreter, which applies its own limit on the
// number of digits it converts. The limit can be lowered at run time, never below 640
// digits, so only texts of at most that many characters are answered here.
constexpr std::size_t kMaxFastDigits = 640;

// The usual shape of number text: [sign] digits [. digits] in ASCII, at least one digit and
// at most one dot, no longer than kMaxFastDigits. int() and float() both accept such text
// (int() only without the dot); Other means "ask the full grammar".
enum class NumShape { Other, Int, Float };
inline NumShape plain_number_shape(const char* s, std::size_t n) {
    if (n > kMaxFastDigits) return NumShape::Other;
    std::size_t i = (n > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    std::size_t digits = 0;
    bool dot = false;
    for (; i < n; ++i) {
        const char ch = s[i];
        if (detail::is_digit(ch)) ++digits;
        else if (ch == '.' && !dot) dot = true;
        else return NumShape::Other;
    }
    if (digits == 0) return NumShape::Other;
    return dot ? NumShape::Float : NumShape::Int;
}

// Whether `int(text)` succeeds, for ASCII text of `n` bytes.
inline NumText check_int_text(const char* s, std::size_t n) {
    if (n > kMaxFastDigits) return NumText::Unknown;
    const char* b = s;
    const char* e = s + n;
    detail::strip(b, e);
    if (b < e && (*b == '+' || *b == '-')) ++b;
    if (b == e || !detail::is_digit(*b)) return NumText::Invalid;
    char prev = *b++;
    for (; b < e; ++b) {
        const char ch = *b;
        if (ch == '_') {
            if (!detail::is_digit(prev)) return NumText::Invalid;
        } else if (!detail::is_digit(ch)) {
            return NumText::Invalid;
        }
        prev = ch;
    }
    return prev == '_' ? NumText::Invalid : NumText::Valid;
}

namespace detail {
// Underscores must stand between two digits; they are dropped before parsing (into `buffer`,
// which [b, e) then points into). False when an underscore is misplaced.
inline bool drop_underscores(const char*& b, const char*& e, std::string& buffer) {
    bool has_underscore = false;
    for (const char* p = b; p < e; ++p) {
        if (*p == '_') {
            if (p == b || !is_digit(p[-1]) || p + 1 == e || !is_digit(p[1])) return false;
            has_underscore = true;
        }
    }
    if (has_underscore) {
        buffer.reserve(static_cast<std::size_t>(e - b));
        for (const char* p = b; p < e; ++p)
            if (*p != '_') buffer.push_back(*p);
        b = buffer.data();
        e = b + buffer.size();
    }
    return true;
}

// The words: inf, infinity, nan in any letter case.
inline NumText parse_float_word(const char* p, const char* e, bool negative, double& out) {
    if (equals_nocase(p, e, "inf") || equals_nocase(p, e, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return NumText::Valid;
    }
    if (equals_nocase(p, e, "nan")) {
        out = negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
        return NumText::Valid;
    }
    return NumText::Invalid;
}

// Whether [p, e) is digits [. digits] [(e|E) [sign] digits] with at least one mantissa digit.
inline bool is_decimal_text(const char* p, const char* e) {
    const char* q = p;
    std::size_t mantissa_digits = 0;
    while (q < e && is_digit(*q)) { ++q; ++mantissa_digits; }
    if (q < e && *q == '.') {
        ++q;
        while (q < e && is_digit(*q)) { ++q; ++mantissa_digits; }
    }
    if (mantissa_digits == 0) return false;
    if (q < e && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < e && (*q == '+' || *q == '-')) ++q;
        if (q == e || !is_digit(*q)) return false;
        while (q < e && is_digit(*q)) ++q;
    }
    return q == e;
}
}  // namespace detail

// Whether `float(text)` succeeds, and its value, for ASCII text of `n` bytes.
inline NumText parse_float_text(const char* s, std::size_t n, double& out) {
    const char* b = s;
    const char* e = s + n;
    detail::strip(b, e);
    if (b == e) return NumText::Invalid;
    std::string buffer;
    if (!detail::drop_underscores(b, e, buffer)) return NumText::Invalid;

    bool negative = false;
    const char* p = b;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (p == e) return NumText::Invalid;
    if (!detail::is_digit(*p) && *p != '.') return detail::parse_float_word(p, e, negative, out);
    if (!detail::is_decimal_text(p, e)) return NumText::Invalid;

    double value = 0.0;
    const auto res = std::from_chars(p, e, value, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != e) return NumText::Unknown;  // range: ask the interpreter
    if (value != 0.0 && !std::isnormal(value)) return NumText::Unknown;
    out = negative ? -value : value;
    return NumText::Valid;
}

}  // namespace kernels
