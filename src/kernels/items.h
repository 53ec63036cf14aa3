// The elements of numpy buffers as the kernels read them: the C++ type numpy's kind and item
// size name, an element loaded from any byte address, the bits of a float, and NaN.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kernels {

// A value of T at a byte address: the cells of a strided or packed array, and the object
// field of a packed record, need not be aligned for T. (One load where they are.)
template <class T>
T load(const void* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// An item stored as S read as the key type K, exactly and keeping its order: an integer or a
// boolean byte by value, uint64 with its top bit flipped (as int64 it then sorts as it did),
// float32 as double (a signalling NaN comes back quiet: callers that must tell it apart look
// at the stored items first).
template <class K, class S>
K widen_stored(S s) {
    if constexpr (std::is_same_v<K, S>) return s;
    else if constexpr (std::is_same_v<K, std::int64_t> && std::is_same_v<S, std::uint64_t>) return static_cast<std::int64_t>(s ^ kTopBit);
    else return static_cast<K>(s);
}

// n items of K, `stride` bytes apart from `base` (any sign; 0 repeats one item), read through
// memcpy, so no address need be aligned: a column of a two-dimensional array is read where it
// lies, without a packed copy. Items stored as a narrower S are widened to K as they are read
// (widen_stored), so a column of int32 or float32 keys is grouped where it lies rather than
// through a wide copy, whose fresh pages cost more than the grouping of few keys.
template <class K, class S = K>
struct Column {
    using Stored = S;
    const unsigned char* base = nullptr;
    std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(sizeof(S));
    std::size_t n = 0;

    Column() = default;
    Column(const S* packed, std::size_t n_) : base(reinterpret_cast<const unsigned char*>(packed)), n(n_) {}
    Column(const void* b, std::ptrdiff_t s, std::size_t n_) : base(static_cast<const unsigned char*>(b)), stride(s), n(n_) {}

    K operator[](std::size_t i) const { return widen_stored<K>(load<S>(base + static_cast<std::ptrdiff_t>(i) * stride)); }
    static K widen(S s) { return widen_stored<K>(s); }
    // The stored items as one run of S where they lie so (aligned and one after another), else
    // null.
    const S* stored_run() const {
        const bool run = n <= 1 || stride == static_cast<std::ptrdiff_t>(sizeof(S));
        return run && reinterpret_cast<std::uintptr_t>(base) % alignof(S) == 0 ? reinterpret_cast<const S*>(base) : nullptr;
    }
    // The items as one run of K where they lie so, else null (always null for narrower items).
    const K* packed() const {
        if constexpr (std::is_same_v<K, S>) return stored_run();
        else return nullptr;
    }
};

// Items read as keys of their own type, as they are: the widening of a lookup whose column
// holds the keys' own type (and of a table whose values are stored as the lookup keeps them).
struct AsKeys {
    template <class K>
    bool operator()(K s, K& k) const {
        k = s;
        return true;
    }
};

// The column's items as T, each as `widen(s, t)` reads it, into out; false at an item that has
// no T of its own.
template <class T, class S, class Widen>
bool read_widened(Column<S> col, T* out, Widen& widen) {
    if constexpr (std::is_same_v<S, T> && std::is_same_v<Widen, AsKeys>) {
        if (const S* run = col.packed()) {
            if (col.n > 0) std::memcpy(out, run, col.n * sizeof(S));
        } else {
            for (std::size_t i = 0; i < col.n; ++i) out[i] = col[i];
        }
        return true;
    } else {
        bool all = true;
        if (const S* run = col.packed())
            for (std::size_t i = 0; i < col.n; ++i) all &= widen(run[i], out[i]);
        else
            for (std::size_t i = 0; i < col.n; ++i) all &= widen(col[i], out[i]);
        return all;
    }
}

// Items read as the wider type the column widens them to (widen_stored), every one with a
// value of its own: a caller that must refuse some items (a signalling NaN) checks them first.
struct WidenStored {
    template <class S, class T>
    bool operator()(S s, T& t) const {
        t = widen_stored<T>(s);
        return true;
    }
};

// The bits of a float as the unsigned integer of its width.
template <class U, class F>
U bits_of(F v) {
    static_assert(sizeof(U) == sizeof(F), "an integer of the float's width");
    U bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Whether a stored item reads back as itself once widened (widen_stored): every item but a
// signalling float32 NaN, which comes back quiet.
template <class S>
bool widens_exactly(S s) {
    if constexpr (std::is_same_v<S, float>) return !(s != s) || (bits_of<std::uint32_t>(s) & 0x00400000u) != 0;
    else return true;
}

// NaN: the one missing number of a float column; an integer has none.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
bool is_nan_value(T v) {
    if constexpr (std::is_floating_point_v<T>) return std::isnan(v);
    else return false;
}

// The element type of numpy kind `Kind` stored as T: a boolean as its byte (any nonzero byte
// is True), float16 as its bits. Kind 0 is every kind and size the kernels do not read.
template <char Kind, class T>
struct Item {
    static constexpr char kind = Kind;
    using type = T;
};
using Unread = Item<0, void>;

// f(Item<Kind, T>{}) for the integer of `itemsize` bytes, signed for kind 'i'.
template <char Kind, class F>
decltype(auto) with_integer_type(std::size_t itemsize, F&& f) {
    constexpr bool kSigned = Kind == 'i';
    switch (itemsize) {
        case 1: return f(Item<Kind, std::conditional_t<kSigned, std::int8_t, std::uint8_t>>{});
        case 2: return f(Item<Kind, std::conditional_t<kSigned, std::int16_t, std::uint16_t>>{});
        case 4: return f(Item<Kind, std::conditional_t<kSigned, std::int32_t, std::uint32_t>>{});
        case 8: return f(Item<Kind, std::conditional_t<kSigned, std::int64_t, std::uint64_t>>{});
    }
    return f(Unread{});
}

// f(Item<kind, T>{}) for the element type a kind ('b', 'i', 'u', 'f') and item size name,
// f(Unread{}) for any other. The choice is made once per column: f holds the loop.
template <class F>
decltype(auto) with_item_type(char kind, std::size_t itemsize, F&& f) {
    switch (kind) {
        case 'b':
            if (itemsize == 1) return f(Item<'b', std::uint8_t>{});
            break;
        case 'i': return with_integer_type<'i'>(itemsize, f);
        case 'u': return with_integer_type<'u'>(itemsize, f);
        case 'f':
            switch (itemsize) {
                case 2: return f(Item<'f', std::uint16_t>{});
                case 4: return f(Item<'f', float>{});
                case 8: return f(Item<'f', double>{});
            }
            break;
    }
    return f(Unread{});
}

}  // namespace kernels
