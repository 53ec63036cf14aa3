// Internal to featbench's tables (tables.cpp, lookups.cpp and the group_stat_*.cpp files): how
// the passes read a column of numpy's integer, boolean and float dtypes, and give results back
// in the dtypes pandas gives.
#pragma once
#include "featbench/featbench.h"
#include "kernels/items.h"
#include "kernels/strided.h"
#include "kit/arrays.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace featbench {
namespace tables {

// The numpy dtypes (native byte order) the passes read. Each is read as one of three wide
// types, exactly: integers and booleans as int64 (uint64 with its top bit flipped, which keeps
// its order), floats as double, and handed back in its own dtype where pandas keeps it.
// pandas' extension dtypes are Other.
enum class Kind { Other, Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64 };

inline Kind kind_of(py::handle dtype) {
    if (!py::isinstance<py::dtype>(dtype)) return Kind::Other;
    const auto d = py::reinterpret_borrow<py::dtype>(dtype);
    if (!kit::in_native_order(d)) return Kind::Other;
    const py::ssize_t size = d.itemsize();
    switch (d.kind()) {
    case 'b': return size == 1 ? Kind::Bool : Kind::Other;
    case 'i': return size == 1 ? Kind::Int8 : size == 2 ? Kind::Int16 : size == 4 ? Kind::Int32 : size == 8 ? Kind::Int64 : Kind::Other;
    case 'u': return size == 1 ? Kind::UInt8 : size == 2 ? Kind::UInt16 : size == 4 ? Kind::UInt32 : size == 8 ? Kind::UInt64 : Kind::Other;
    case 'f': return size == 4 ? Kind::Float32 : size == 8 ? Kind::Float64 : Kind::Other;
    }
    return Kind::Other;
}

inline bool is_float(Kind k) { return k == Kind::Float32 || k == Kind::Float64; }

// f(S{}) for the C++ type a kind's items are stored as (a boolean as its byte).
template <class F>
decltype(auto) with_stored_type(Kind k, F&& f) {
    switch (k) {
    case Kind::Bool: return f(std::uint8_t{});
    case Kind::Int8: return f(std::int8_t{});
    case Kind::Int16: return f(std::int16_t{});
    case Kind::Int32: return f(std::int32_t{});
    case Kind::UInt8: return f(std::uint8_t{});
    case Kind::UInt16: return f(std::uint16_t{});
    case Kind::UInt32: return f(std::uint32_t{});
    case Kind::UInt64: return f(std::uint64_t{});
    case Kind::Float32: return f(float{});
    case Kind::Float64: return f(double{});
    default: return f(std::int64_t{});
    }
}

// The kind whose items are T as they lie, read with no widening (a byte as uint8: a boolean
// is always widened).
template <class T>
constexpr Kind kind_read_as_is() {
    if constexpr (std::is_same_v<T, std::int8_t>) return Kind::Int8;
    else if constexpr (std::is_same_v<T, std::int16_t>) return Kind::Int16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return Kind::Int32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return Kind::Int64;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return Kind::UInt8;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return Kind::UInt16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return Kind::UInt32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return Kind::UInt64;
    else if constexpr (std::is_same_v<T, float>) return Kind::Float32;
    else return Kind::Float64;
}

// Whether items of kind `from` are read as T by widening, and the wide item of stored item s:
// integers and booleans by value as int64, uint64 as int64 with the top bit flipped (its order
// kept, for keys and extremes) or as the nearest double (as pandas converts it for a mean, a
// deviation or a median), float32 as double. False for an item the wide type cannot stand for
// as pandas reads it: a boolean byte other than 0 or 1 (pandas compares the bytes), a
// signalling float32 NaN (widening would make it quiet).
template <class T>
bool widens_to(Kind from) {
    if constexpr (std::is_same_v<T, std::int64_t>) return from != Kind::Other && !is_float(from) && from != Kind::Int64;
    else if constexpr (std::is_same_v<T, double>) return from == Kind::Float32 || from == Kind::UInt64;
    else return false;
}

template <class T, class S>
bool widen_item(S s, T& out) {
    out = kernels::widen_stored<T>(s);
    return kernels::widens_exactly(s);
}

// A stored item read as the wide type K (a key's, or a value's), as widen_item reads it; false
// for an item with no K of its own (a boolean byte other than 0 or 1 among them).
template <class K, class S>
struct WidenKey {
    bool boolean;
    bool operator()(S s, K& k) const {
        if constexpr (std::is_same<S, std::uint8_t>::value) {
            k = static_cast<K>(s);
            return !boolean || s <= 1;
        } else {
            return widen_item<K, S>(s, k);
        }
    }
};

// The cells' items (of `from`, which widens to T) as T, into out; false at an item that has no
// T of its own (WidenKey).
template <class T>
bool widen_into(const kit::Cells& cells, Kind from, T* out) {
    return with_stored_type(from, [&](auto stored) {
        using S = decltype(stored);
        WidenKey<T, S> widen{from == Kind::Bool};
        return kernels::read_widened(kernels::Column<S>(cells.data, cells.stride, static_cast<std::size_t>(cells.length)), out, widen);
    });
}

// Whether cells of an array are of kind k (kind character and item size).
inline bool cells_of_kind(const kit::Cells& cells, Kind k) {
    return with_stored_type(k, [&](auto stored) {
        using S = decltype(stored);
        const char kind = k == Kind::Bool ? 'b' : kit::numpy_kind<S>();
        return cells.kind == kind && cells.itemsize == static_cast<py::ssize_t>(sizeof(S));
    });
}

// A wide item back in the stored type S of its kind: the inverse of widen_item.
template <class W, class S>
S narrow_item(W w) {
    if constexpr (std::is_same_v<W, std::int64_t> && std::is_same_v<S, std::uint64_t>) return static_cast<S>(w) ^ kernels::kTopBit;
    else return static_cast<S>(w);
}

inline bool is_series(kit::Call& c, py::handle x) { return kit::is_instance(x, c.g("pd").attr("Series")); }

// x.to_numpy() as a one-dimensional numpy array of T (kind, size and native byte order read
// from the array itself; an ndarray subclass as numpy's plain view of it), with where its
// items lie; nothing when it is not one: a Series subclass may return anything there,
// whatever its dtype said.
template <class T>
struct NumpyOf {
    py::object array;
    kit::View<T> view;

    kernels::Column<T> column() const {
        return kernels::Column<T>(view.data, view.stride, static_cast<std::size_t>(view.length));
    }
};

// An array (of numpy's class or a subclass) as such, read through numpy's plain view of it.
template <class T>
std::optional<NumpyOf<T>> numpy_of_array(py::handle a) {
    py::object v = kit::plain_view(a);
    const std::optional<kit::View<T>> view = kit::native_view<T>(v);
    if (!view) return std::nullopt;
    return NumpyOf<T>{std::move(v), *view};
}

// x.to_numpy() read as T, when it is an array of kind `from` (as the caller read x's dtype):
// as it lies where `from` is T's own kind, else widened into an array of our own (which
// nothing else reaches, so it cannot change under the passes).
template <class T>
std::optional<NumpyOf<T>> numpy_of(py::handle x, Kind from) {
    if (from == kind_read_as_is<T>()) return numpy_of_array<T>(x.attr("to_numpy")());
    if (!widens_to<T>(from)) return std::nullopt;
    py::object v = kit::plain_view(x.attr("to_numpy")());
    std::optional<kit::Cells> cells = kit::native_cells(v);
    if (!cells || !cells_of_kind(*cells, from)) return std::nullopt;
    py::array_t<T> wide(cells->length);
    // read again after the allocation, which may have run a finaliser that changed the array
    const Py_ssize_t n = cells->length;
    cells = kit::native_cells(v);
    if (!cells || !cells_of_kind(*cells, from) || cells->length != n || !widen_into<T>(*cells, from, wide.mutable_data()))
        return std::nullopt;
    py::object keep = std::move(wide);
    const std::optional<kit::View<T>> view = kit::native_view<T>(keep);
    if (!view) return std::nullopt;
    return NumpyOf<T>{std::move(keep), *view};
}

// An array of our own that holds wide items of W (widens_to) back in kind `to`; `a` itself
// where its items are not of W or `to` is W's own kind. Empty for a kind pandas would not
// give back from W (a bool where W holds a NaN: pandas gives objects there).
template <class W>
py::object narrowed(py::handle a, Kind to) {
    py::object keep = py::reinterpret_borrow<py::object>(a);
    const std::optional<kit::View<W>> view = kit::native_view<W>(keep);
    if (!view || to == kind_read_as_is<W>() || !widens_to<W>(to)) return keep;
    if (std::is_same_v<W, double> && to != Kind::Float32) return keep;   // uint64 widened to double stays double
    return with_stored_type(to, [&](auto stored) -> py::object {
        using S = decltype(stored);
        const std::size_t n = static_cast<std::size_t>(view->length);
        py::array out(to == Kind::Bool ? py::dtype("bool") : py::dtype::of<S>(), static_cast<py::ssize_t>(n));
        // our own array: nothing changes it, but read it again after the allocation all the same
        const std::optional<kit::View<W>> now = kit::native_view<W>(keep);
        if (!now || static_cast<std::size_t>(now->length) != n) return py::object();
        const kernels::Column<W> items(now->data, now->stride, n);
        S* o = static_cast<S*>(out.mutable_data());
        for (std::size_t i = 0; i < n; ++i) o[i] = narrow_item<W, S>(items[i]);
        return out;
    });
}

// A packed copy of such an array, in an array of our own.
template <class T>
py::array_t<T> copy_of(const NumpyOf<T>& v) {
    py::array_t<T> out(v.view.length);
    kernels::pack_strided(out.mutable_data(), v.view.data, static_cast<std::size_t>(v.view.length), sizeof(T), v.view.stride);
    return out;
}

// pd.Series(values, index=pd.Index(keys, name=index_name), name=name), of arrays of our own
// that nothing else holds: taken as they are (pandas 3 copies an array by default, pandas 2
// does not; a copy would change nothing but the time).
inline py::object series(kit::Call& c, py::handle values, py::handle keys, py::handle index_name, py::handle name) {
    py::object pd = c.g("pd");
    py::object index = pd.attr("Index")(keys, py::arg("name") = index_name, py::arg("copy") = false);
    return pd.attr("Series")(values, py::arg("index") = index, py::arg("name") = name, py::arg("copy") = false);
}

// A column's items as they lie, of kind `kind` stored as S: the rows a lookup reads, widened
// to the table's key type row by row as it looks them up (no wide copy of the column), and
// copied in their own dtype for the result's index. Empty `keep` when the column is not such
// an array.
template <class S>
struct ItemsRead {
    py::object keep;
    Kind kind = Kind::Other;
    std::size_t n = 0;

    // The items as the array records them now; nothing when it no longer holds n of them
    // (Python code run since may have changed it).
    std::optional<kernels::Column<S>> current() const {
        const std::optional<kit::Cells> cells = kit::native_cells(keep);
        if (!cells || !cells_of_kind(*cells, kind) || static_cast<std::size_t>(cells->length) != n) return std::nullopt;
        return kernels::Column<S>(cells->data, cells->stride, n);
    }
};

// x's items: a Series' to_numpy(), or x itself where it is an array already.
template <class S>
ItemsRead<S> read_items(py::handle x, Kind kind, bool from_series) {
    ItemsRead<S> r;
    py::object v = kit::plain_view(from_series ? x.attr("to_numpy")() : py::reinterpret_borrow<py::object>(x));
    const std::optional<kit::Cells> cells = kit::native_cells(v);
    if (!cells || !cells_of_kind(*cells, kind)) return r;
    r.kind = kind;
    r.n = static_cast<std::size_t>(cells->length);
    r.keep = std::move(v);
    return r;
}

// A one-dimensional array of n items of kind k (stored as S).
template <class S>
py::array array_of_kind(Kind k, std::size_t n) {
    return py::array(k == Kind::Bool ? py::dtype("bool") : py::dtype::of<S>(), static_cast<py::ssize_t>(n));
}

// Whether a key column's stored items each stand for a key of their own as the grouping reads
// them (widen_item): no boolean byte past 1 (pandas compares the bytes), no signalling float32
// NaN (the grouping reads it quiet). Where one does not, the whole column takes pandas' route,
// as it did when the column was widened into a copy first.
template <class K, class S>
bool keys_read_as_stored(kernels::Column<K, S> col, Kind kind) {
    if (kind == Kind::Bool) {
        std::uint8_t any = 0;
        if (const S* run = col.stored_run())
            for (std::size_t i = 0; i < col.n; ++i) any |= static_cast<std::uint8_t>(run[i]);
        else
            for (std::size_t i = 0; i < col.n; ++i) any |= kernels::load<std::uint8_t>(col.base + static_cast<std::ptrdiff_t>(i) * col.stride);
        return (any & 0xfe) == 0;
    }
    if constexpr (std::is_same_v<S, float>) {
        bool fits = true;
        if (const float* run = col.stored_run())
            for (std::size_t i = 0; i < col.n; ++i) fits &= kernels::widens_exactly(run[i]);
        else
            for (std::size_t i = 0; i < col.n; ++i) fits &= kernels::widens_exactly(kernels::load<float>(col.base + static_cast<std::ptrdiff_t>(i) * col.stride));
        return fits;
    }
    return true;
}

// A key column read where it lies, stored as S and read as K (kernels::Column<K, S>): no wide
// copy. Empty `items.keep` when it is not an array of its kind.
template <class K, class S>
struct KeysRead {
    ItemsRead<S> items;

    // The keys as the array records them now, once checked to hold only items with keys of their
    // own; nothing otherwise (a column changed by Python code run since, or one pandas reads
    // otherwise).
    std::optional<kernels::Column<K, S>> current() const {
        const std::optional<kernels::Column<S>> col = items.current();
        if (!col) return std::nullopt;
        const kernels::Column<K, S> keys(col->base, col->stride, col->n);
        if (!keys_read_as_stored(keys, items.kind)) return std::nullopt;
        return keys;
    }
};

// Read as K itself (S is K), a column of narrower kind is widened into an array of our own
// first, as every column once was: the pairs of key and value types read in place are those
// the appliers hand (one dtype for both, or float64 values), which keeps the passes' copies
// few.
template <class K, class S>
KeysRead<K, S> read_keys(py::handle column, Kind kind) {
    if constexpr (std::is_same_v<K, S>) {
        if (kind != kind_read_as_is<K>()) {
            std::optional<NumpyOf<K>> wide = numpy_of<K>(column, kind);
            if (!wide) return {};
            KeysRead<K, S> r;
            r.items.kind = kind_read_as_is<K>();
            r.items.n = static_cast<std::size_t>(wide->view.length);
            r.items.keep = std::move(wide->array);
            return r;
        }
    }
    return KeysRead<K, S>{read_items<S>(column, kind, true)};
}

// The keys of a grouping (as K) in the dtype of their column (kind `kind`), as pandas gives
// them: written narrow at once rather than narrowed by a second pass over a wide array. Empty
// for a boolean key other than 0 or 1: the column was checked before the grouping, but another
// thread may write to it meanwhile, and pandas' route then answers.
template <class K>
py::object keys_in_kind(const std::vector<K>& keys, Kind kind) {
    if (kind == kind_read_as_is<K>()) return kit::to_array(keys);
    if constexpr (std::is_integral_v<K>)
        if (kind == Kind::Bool)
            for (const K k : keys)
                if (k != 0 && k != 1) return py::object();
    return with_stored_type(kind, [&](auto stored) -> py::object {
        using S = decltype(stored);
        // (never asked: float keys are stored as floats, the others as integers)
        if constexpr (std::is_floating_point_v<K> != std::is_floating_point_v<S>) return kit::to_array(keys);
        else {
            py::array out = array_of_kind<S>(kind, keys.size());
            S* o = static_cast<S*>(out.mutable_data());
            for (std::size_t i = 0; i < keys.size(); ++i) o[i] = narrow_item<K, S>(keys[i]);
            return out;
        }
    });
}

// f(K{}) for the wide type a key kind is read as.
template <class F>
py::object with_key_type(Kind k, F&& f) {
    return is_float(k) ? f(double{}) : f(std::int64_t{});
}

// f(K{}, S{}) for the wide type a key kind is read as and the type its items are stored as.
template <class F>
py::object with_key_types(Kind k, F&& f) {
    return with_stored_type(k, [&](auto stored) -> py::object {
        using S = decltype(stored);
        if constexpr (std::is_floating_point_v<S>) return f(double{}, stored);
        else return f(std::int64_t{}, stored);
    });
}

// The group statistic of a frame's key column (of kind `key_kind`, its items stored as S) and
// value column (of kind `value_kind`), as pandas' groupby(keys)[values].agg(stat) gives it;
// empty where pandas' route must answer. Compiled apart for each few stored key types
// (group_stat_*.cpp): the passes of every pair of key and value types are the bulk of the
// package's compile, and apart they compile side by side.
template <class S>
py::object group_stat_keys_stored_as(kit::Call& c, Stat stat, py::handle keys, Kind key_kind, py::handle values,
                                     Kind value_kind);

}  // namespace tables
}  // namespace featbench
