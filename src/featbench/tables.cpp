// The native side of Frequency and the group-by classes: the fitted tables and their lookups
// as passes over int64 and float64 column buffers (kernels/group_keys.h, group_stats.h,
// group_median.h, key_lookup.h); columns of the other integer, boolean and float dtypes are
// widened to those as they are read, and the results handed back in the dtypes pandas gives.
// Each entry returns an empty object when its input is of another kind, and the caller takes
// the pandas route; where it answers, the Series equals what that route gives (values, dtype,
// index values and dtype, names).
#include "featbench/featbench.h"
#include "kernels/group_median.h"
#include "kernels/key_lookup.h"
#include "kernels/strided.h"
#include "kit/arrays.h"
#include "shared/call_scratch.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace featbench {
namespace {

// The numpy dtypes (native byte order) the passes read. Each is read as one of three wide
// types, exactly: integers and booleans as int64 (uint64 with its top bit flipped, which keeps
// its order), floats as double, and handed back in its own dtype where pandas keeps it.
// pandas' extension dtypes are Other.
enum class Kind { Other, Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64 };

template <class K>
using KeyGroupsOf = kernels::KeyGroups<K>;

Kind kind_of(py::handle dtype) {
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

bool is_float(Kind k) { return k == Kind::Float32 || k == Kind::Float64; }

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

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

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
    if constexpr (std::is_same_v<T, std::int64_t> && std::is_same_v<S, std::uint64_t>) {
        out = static_cast<std::int64_t>(s ^ kTopBit);
    } else if constexpr (std::is_same_v<S, float>) {
        out = static_cast<T>(s);
        return !(s != s) || (kernels::bits_of<std::uint32_t>(s) & 0x00400000u) != 0;
    } else {
        out = static_cast<T>(s);
    }
    return true;
}

// The cells' items (of `from`, which widens to T) as T, into out; false at an item that has no
// T of its own (widen_item).
template <class T>
bool widen_into(const kit::Cells& cells, Kind from, T* out) {
    return with_stored_type(from, [&](auto stored) {
        using S = decltype(stored);
        const auto* at = reinterpret_cast<const unsigned char*>(cells.data);
        const std::ptrdiff_t stride = cells.stride;
        const std::size_t n = static_cast<std::size_t>(cells.length);
        bool fits = true;
        if (from == Kind::Bool) {
            std::uint8_t any = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t b = kernels::load<std::uint8_t>(at + static_cast<std::ptrdiff_t>(i) * stride);
                any |= b;
                out[i] = static_cast<T>(b);
            }
            return (any & 0xfe) == 0;
        }
        for (std::size_t i = 0; i < n; ++i)
            fits &= widen_item(kernels::load<S>(at + static_cast<std::ptrdiff_t>(i) * stride), out[i]);
        return fits;
    });
}

// Whether cells of an array are of kind k (kind character and item size).
bool cells_of_kind(const kit::Cells& cells, Kind k) {
    return with_stored_type(k, [&](auto stored) {
        using S = decltype(stored);
        const char kind = k == Kind::Bool ? 'b' : kit::numpy_kind<S>();
        return cells.kind == kind && cells.itemsize == static_cast<py::ssize_t>(sizeof(S));
    });
}

// A wide item back in the stored type S of its kind: the inverse of widen_item.
template <class W, class S>
S narrow_item(W w) {
    if constexpr (std::is_same_v<W, std::int64_t> && std::is_same_v<S, std::uint64_t>) return static_cast<S>(w) ^ kTopBit;
    else return static_cast<S>(w);
}

bool is_series(kit::Call& c, py::handle x) { return kit::is_instance(x, c.g("pd").attr("Series")); }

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
py::object series(kit::Call& c, py::handle values, py::handle keys, py::handle index_name, py::handle name) {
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
        const auto quiet = [](float f) { return !(f != f) || (kernels::bits_of<std::uint32_t>(f) & 0x00400000u) != 0; };
        bool fits = true;
        if (const float* run = col.stored_run())
            for (std::size_t i = 0; i < col.n; ++i) fits &= quiet(run[i]);
        else
            for (std::size_t i = 0; i < col.n; ++i) fits &= quiet(kernels::load<float>(col.base + static_cast<std::ptrdiff_t>(i) * col.stride));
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

// The frame's columns at positions 0 and 1 (only the first for `width` 1), or false when the
// frame is not `width` uniquely labelled columns of int64/float64.
bool numeric_columns(kit::Call& c, py::handle frame, int width, Kind kinds[2]) {
    py::object columns = frame.attr("columns");
    if (kit::length(columns) < width || !kit::truth(columns.attr("is_unique"))) return false;
    py::object dtypes = frame.attr("dtypes");
    for (int i = 0; i < width; ++i) {
        kinds[i] = kind_of(dtypes.attr("iloc")[py::int_(i)]);
        if (kinds[i] == Kind::Other) return false;
    }
    return true;
}

// A column is counted where it lies, with the GIL held (no other thread runs Python code
// meanwhile, and the kernel stays within its bounds whatever the buffer holds): a copy would
// cost as much as the count.
template <class K, class S>
py::object counts_of(kit::Call& c, py::handle column, Kind kind) {
    const KeysRead<K, S> r = read_keys<K, S>(column, kind);
    // a key's rank is an int32
    if (!r.items.keep || r.items.n > kernels::kMaxGroupedRows) return py::object();
    py::object name = column.attr("name");
    const std::optional<kernels::Column<K, S>> col = r.current();
    if (!col) return py::object();
    const kernels::KeyGroups<K> g = kernels::group_keys(*col, false);
    py::object labels = keys_in_kind<K>(g.keys, kind);
    if (!labels) return py::object();
    return series(c, kit::to_array(g.counts), labels, name, name);
}

// The last key column grouped, with its grouping: the group-by route fits one object per
// pair of columns, and the pairs that share a key column come one after another, so a key
// column equal byte for byte to the last one is grouped once. It is kept only in the scratch
// space of the applier call that fits the pairs (shared/call_scratch.h), so it goes when
// that call returns; a fit of its own keeps nothing. Read and replaced under the GIL.
template <class K>
struct LastKeys {
    std::vector<K> column;
    std::shared_ptr<const KeyGroupsOf<K>> groups;
};

template <class K>
const char* last_keys_name() {
    return std::is_same<K, double>::value ? "kestrom_libs.featbench.last_keys.float64" : "kestrom_libs.featbench.last_keys.int64";
}

template <class K>
using LastKeysRef = std::shared_ptr<const LastKeys<K>>;

template <class K>
LastKeysRef<K> last_keys(const py::object& scratch) {
    if (!scratch) return nullptr;
    PyObject* held = PyDict_GetItemString(scratch.ptr(), last_keys_name<K>());
    if (held == nullptr || !PyCapsule_IsValid(held, last_keys_name<K>())) return nullptr;
    return *static_cast<LastKeysRef<K>*>(PyCapsule_GetPointer(held, last_keys_name<K>()));
}

template <class K>
void keep_last_keys(const py::object& scratch, LastKeysRef<K> last) {
    if (!scratch || !last) return;
    PyObject* capsule = PyCapsule_New(new LastKeysRef<K>(std::move(last)), last_keys_name<K>(), [](PyObject* cap) {
        delete static_cast<LastKeysRef<K>*>(PyCapsule_GetPointer(cap, last_keys_name<K>()));
    });
    if (capsule == nullptr) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(capsule);
    if (PyDict_SetItemString(scratch.ptr(), last_keys_name<K>(), owner.ptr()) < 0) throw py::error_already_set();
}

// A column of T as the passes read it: where it lies, whatever its stride (the passes keep
// the GIL). Empty `keep` when the column is not an array of T.
template <class T>
struct ColumnRead {
    py::object keep;
    std::size_t n = 0;

    // The items as the array records them now; nothing when it no longer holds n items of T
    // (Python code run since may have changed it).
    std::optional<kernels::Column<T>> current() const {
        const std::optional<kit::View<T>> view = kit::native_view<T>(keep);
        if (!view || static_cast<std::size_t>(view->length) != n) return std::nullopt;
        return kernels::Column<T>(view->data, view->stride, n);
    }
};

template <class T>
ColumnRead<T> read_column(py::handle x, Kind kind) {
    ColumnRead<T> r;
    std::optional<NumpyOf<T>> v = numpy_of<T>(x, kind);
    if (!v) return r;
    r.n = static_cast<std::size_t>(v->view.length);
    r.keep = std::move(v->array);
    return r;
}

// numpy's `ufunc`.reduceat over values[skipped:] as W, at the groups' first rows: the way
// pandas 3 aggregates rows that come in key order (see compat::pandas_reduces_sorted_groups).
// Empty when numpy's answer is not the array of W expected.
template <class W, class V>
py::object reduceat_of(kit::Call& c, const char* ufunc, const ColumnRead<V>& column, std::size_t skipped,
                       const std::vector<std::int64_t>& starts) {
    const std::size_t n = column.n;
    py::array_t<W> work(static_cast<py::ssize_t>(n - skipped));
    // read after the allocation, which may have run a finaliser that changed the column
    const std::optional<kernels::Column<V>> values = column.current();
    if (!values) return py::object();
    W* w = work.mutable_data();
    for (std::size_t i = skipped; i < n; ++i) w[i - skipped] = static_cast<W>((*values)[i]);
    const std::optional<NumpyOf<W>> out = numpy_of_array<W>(c.g("np").attr(ufunc).attr("reduceat")(work, kit::to_array(starts)));
    if (!out || static_cast<std::size_t>(out->view.length) != starts.size()) return py::object();
    return copy_of<W>(*out);
}

// A group statistic over rows in key order with no NaN value, as pandas 3 gives it: the
// extremes in the values' own type, the mean as float64 sums each divided by its group's size.
template <class V>
py::object reduceat_stat(kit::Call& c, Stat stat, const ColumnRead<V>& values, std::size_t skipped,
                         const std::vector<std::int64_t>& starts) {
    const std::size_t n = values.n;
    if (stat != Stat::Mean) return reduceat_of<V>(c, stat == Stat::Min ? "minimum" : "maximum", values, skipped, starts);
    py::object sums = reduceat_of<double>(c, "add", values, skipped, starts);
    if (!sums) return sums;
    py::array_t<double> means = py::reinterpret_borrow<py::array_t<double>>(sums);
    double* m = means.mutable_data();
    for (std::size_t q = 0; q < starts.size(); ++q) {
        const std::int64_t end = q + 1 < starts.size() ? starts[q + 1] : static_cast<std::int64_t>(n - skipped);
        m[q] /= static_cast<double>(end - starts[q]);
    }
    return sums;
}

// The statistics of a grouping: fed in the pass that groups the keys where it can (one read
// of each row), by a replay of a kept grouping's rows otherwise; the median buckets a
// grouping's rows.
template <class K, class V>
struct Statistic {
    Stat stat;
    kernels::Column<V> values;
    // float32 values are averaged in float32, as pandas does
    std::conditional_t<std::is_same_v<V, float>, kernels::StatSink<float, kernels::KahanMeanSingle>, kernels::MeanSink<V>> mean{values};
    // integer values whose sums stay exact are summed as integers: the same bits, faster
    using WholeSink = std::conditional_t<std::is_integral_v<V>, kernels::StatSink<V, kernels::WholeMean>, kernels::MeanSink<V>>;
    bool whole = stat == Stat::Mean && kernels::whole_sums_exact(values);
    WholeSink whole_mean{values};
    kernels::StdSink<V> sd{values};
    kernels::MinSink<V> least{values};
    kernels::MaxSink<V> most{values};
    kernels::ValueCountSink<V> median_sizes{values};

    // f(sink) with the sink of the statistic (the median's: the sizes of its buckets).
    template <class F>
    void with_sink(F f) {
        switch (stat) {
        case Stat::Mean:
            if (whole) f(whole_mean);
            else f(mean);
            break;
        case Stat::Std: f(sd); break;
        case Stat::Min: f(least); break;
        case Stat::Max: f(most); break;
        case Stat::Median: f(median_sizes); break;
        }
    }
    // The statistic by key rank, once its sink has had every row; the median reads the
    // grouping's rows and the values again.
    py::object result(const kernels::KeyGroups<K>& g) const {
        switch (stat) {
        case Stat::Mean:
            if (whole) return kit::to_array(whole_mean.result(g));
            return kit::to_array(mean.result(g));
        case Stat::Std: return kit::to_array(sd.result(g));
        case Stat::Median: return kit::to_array(kernels::group_median(g, values, median_sizes.acc));
        case Stat::Min: return kit::to_array(least.result(g));
        default: return kit::to_array(most.result(g));
        }
    }
};

template <class K, class S, class V>
py::object group_stat(kit::Call& c, Stat stat, py::handle keys, Kind key_kind, py::handle values, Kind value_kind) {
    const KeysRead<K, S> kread = read_keys<K, S>(keys, key_kind);
    if (!kread.items.keep) return py::object();
    ColumnRead<V> vread = read_column<V>(values, value_kind);
    // a cell of a grouping with rows is an int32
    if (!vread.keep || vread.n != kread.items.n || kread.items.n > kernels::kMaxGroupedRows) return py::object();
    const std::size_t n = kread.items.n;
    py::object index_name = keys.attr("name"), name = values.attr("name");
    // read again now: fetching the values ran Python code, which may have changed the keys
    const std::optional<kernels::Column<K, S>> kcol = kread.current();
    const std::optional<kernels::Column<V>> vcol = vread.current();
    if (!kcol || !vcol) return py::object();
    // From here to the statistics, both columns are read where they lie and no Python code
    // runs (the GIL is held).
    if (compat::pandas_reduces_sorted_groups(stat_method(stat))) {
        std::size_t skipped = 0;
        std::vector<std::int64_t> starts;
        if (kernels::sorted_keys(*kcol, skipped, starts) && !kernels::any_value_missing(*vcol)) {
            // each group's key is its first row's
            std::vector<K> first(starts.size());
            for (std::size_t q = 0; q < starts.size(); ++q) first[q] = (*kcol)[skipped + static_cast<std::size_t>(starts[q])];
            py::object labels = keys_in_kind<K>(first, key_kind);
            py::object stats = labels ? reduceat_stat(c, stat, vread, skipped, starts) : py::object();
            if (!stats) return py::object();
            return series(c, stats, labels, index_name, name);
        }
    }
    py::object scratch = shared::call_scratch();
    Statistic<K, V> statistic{stat, *vcol};
    std::shared_ptr<const KeyGroupsOf<K>> g;
    LastKeysRef<K> fresh;
    if (LastKeysRef<K> last = last_keys<K>(scratch); last && last->column.size() == n && kernels::equal_items(last->column, *kcol)) {
        g = last->groups;
        statistic.with_sink([&](auto& sink) { kernels::replay(*g, sink); });
    } else if (scratch || stat == Stat::Median) {
        // a grouping with rows: kept for the next pair with these keys, or bucketed
        std::vector<std::int32_t> cell_of(n);
        kernels::CellSink cells{cell_of.data()};
        kernels::KeyGroups<K> grouped;
        statistic.with_sink([&](auto& sink) {
            kernels::BothSinks<kernels::CellSink, std::remove_reference_t<decltype(sink)>> both{cells, sink};
            grouped = kernels::group_rows(*kcol, both);
        });
        grouped.cell_of = std::move(cell_of);
        g = std::make_shared<const KeyGroupsOf<K>>(std::move(grouped));
        if (scratch) {
            std::vector<K> column(n);
            if constexpr (std::is_same_v<K, S>) kernels::pack_strided(column.data(), kcol->base, n, sizeof(K), kcol->stride);
            else for (std::size_t i = 0; i < n; ++i) column[i] = (*kcol)[i];
            fresh = std::make_shared<const LastKeys<K>>(LastKeys<K>{std::move(column), g});
        }
    } else {
        statistic.with_sink([&](auto& sink) { g = std::make_shared<const KeyGroupsOf<K>>(kernels::group_rows(*kcol, sink)); });
    }
    // the median reads the values here: before any Python code runs
    py::object stats = statistic.result(*g);
    py::object labels = keys_in_kind<K>(g->keys, key_kind);
    if (!labels) return py::object();
    keep_last_keys<K>(scratch, std::move(fresh));
    return series(c, stats, labels, index_name, name);
}

// What a fitted table's lookups keep (kernels::KeyLookup: copies of its keys and values, and
// their layout), held by the table's index in its cache, as pandas holds its own engine
// there: it lives as long as the index, pandas' views of the index (same values) share it,
// and pickling leaves it out (an unpickled table builds it again at its first lookup). The
// fitted object itself gains no attribute. Each lookup checks it against the table's keys
// and values as they are then, bit for bit: a table changed in place, or another table on
// the same index (a cast of the values), builds it again rather than answer from the copy.
struct KeptLookupBase {
    virtual ~KeptLookupBase() = default;
};
template <class K, class V>
struct KeptLookup : KeptLookupBase {
    kernels::KeyLookup<K, V> lookup;
};
// Not const: a lookup may build the hash table at its first block that needs it. Lookups hold
// the GIL from the check to the end of the gather and run no Python code there, so one runs
// at a time.
using KeptLookupRef = std::shared_ptr<KeptLookupBase>;
// The capsule's name and its key in the cache.
constexpr char kKeptLookup[] = "kestrom_libs.featbench.lookup";

// The index's cache, or null where it has none as pandas makes it (nothing is kept then).
py::object index_cache(py::handle index) {
    PyObject* cache = PyObject_GetAttrString(index.ptr(), "_cache");
    if (cache == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    py::object owned = py::reinterpret_steal<py::object>(cache);
    return PyDict_CheckExact(cache) ? owned : py::object();
}

template <class K, class V>
std::shared_ptr<KeptLookup<K, V>> kept_lookup(const py::object& cache) {
    if (!cache) return nullptr;
    PyObject* held = PyDict_GetItemWithError(cache.ptr(), py::str(kKeptLookup).ptr());
    if (held == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;
    }
    if (!PyCapsule_IsValid(held, kKeptLookup)) return nullptr;
    return std::dynamic_pointer_cast<KeptLookup<K, V>>(*static_cast<KeptLookupRef*>(PyCapsule_GetPointer(held, kKeptLookup)));
}

void keep_lookup(const py::object& cache, KeptLookupRef kept) {
    if (!cache) return;
    PyObject* capsule = PyCapsule_New(new KeptLookupRef(std::move(kept)), kKeptLookup, [](PyObject* cap) {
        delete static_cast<KeptLookupRef*>(PyCapsule_GetPointer(cap, kKeptLookup));
    });
    if (capsule == nullptr) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(capsule);
    if (PyDict_SetItemString(cache.ptr(), kKeptLookup, owner.ptr()) < 0) throw py::error_already_set();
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

// How items of kind `kind`, stored as S, are read as T: as they are where S is T.
template <class T, class S>
auto widening_of(Kind kind) {
    if constexpr (std::is_same<S, T>::value) return kernels::AsKeys{};
    else return WidenKey<T, S>{kind == Kind::Bool};
}

// table[x] for a Series x (or an array x, `from_series` false): x's values as the index, the table's names, the table's dtype
// when every key is found and float64 with NaN where one is not (as reindexing gives). The
// keys are read as K and the values as V (wide); x's items and the table's labels are stored
// as S and the table's values as O, their own dtype, which they are handed back in. x is read
// where it lies, with the GIL held, and copied for the index in the same pass. The table is
// read where it lies too, widened item by item as the kept lookup is checked against it (or
// built from it): a wide copy of a narrow table at every call cost more than the lookups.
template <class K, class V, class S, class O>
py::object lookup(kit::Call& c, py::handle table, py::handle x, bool from_series, Kind key_kind, Kind value_kind) {
    py::object index = table.attr("index");
    const ItemsRead<S> kread = read_items<S>(index, key_kind, true);
    if (!kread.keep) return py::object();
    const ItemsRead<O> vread = read_items<O>(table, value_kind, true);
    // a table whose values and labels differ in number is left to pandas' own lookup
    if (!vread.keep || vread.n != kread.n) return py::object();
    py::object cache = index_cache(index);
    std::shared_ptr<KeptLookup<K, V>> kept = kept_lookup<K, V>(cache);
    const ItemsRead<S> xread = read_items<S>(x, key_kind, from_series);
    if (!xread.keep) return py::object();
    const std::size_t n = xread.n;
    py::array col = array_of_kind<S>(key_kind, n);   // the result's index
    py::array found = array_of_kind<O>(value_kind, n);
    // where rows are absent, for a table of integers (whose values then turn float64)
    py::array_t<std::uint8_t> absent_rows(static_cast<py::ssize_t>(std::is_floating_point<V>::value ? 0 : n));
    // read after the allocations, which may have run a finaliser that changed any of them;
    // from here to the end of the gather no Python code runs
    const std::optional<kernels::Column<S>> keys = kread.current();
    const std::optional<kernels::Column<O>> values = vread.current();
    const std::optional<kernels::Column<S>> column = xread.current();
    if (!keys || !values || !column) return py::object();
    const auto widen_key = widening_of<K, S>(key_kind);
    const auto widen_value = widening_of<V, O>(value_kind);
    bool fresh = false;
    if (!kept || !kept->lookup.built_from(*keys, *values, widen_key, widen_value)) {
        auto built = std::make_shared<KeptLookup<K, V>>();
        // a key missing or twice, or an item that pandas reads as it is (a signalling float32
        // NaN, a boolean byte past 1): pandas' own lookup
        if (!built->lookup.build(*keys, *values, widen_key, widen_value)) return py::object();
        kept = std::move(built);
        fresh = true;
    }
    // float statistics take NaN for an absent key in the one pass
    const O missing = std::is_floating_point<O>::value ? static_cast<O>(kernels::kNaN) : O{};
    bool fits = true;
    std::uint8_t* marks = std::is_floating_point<V>::value ? nullptr : absent_rows.mutable_data();
    const std::int64_t absent = kept->lookup.gather(*column, static_cast<O*>(found.mutable_data()), missing,
                                                    static_cast<S*>(col.mutable_data()), marks, widen_key, fits);
    // a row's item with no key of its own (a signalling float32 NaN, a boolean byte past 1):
    // pandas' own lookup reads it as it is
    if (!fits) return py::object();
    if (fresh) keep_lookup(cache, kept);
    py::object out = found;
    if (absent > 0 && !std::is_floating_point<V>::value) {
        // pandas gives objects for a boolean table that lacks a key
        if (value_kind == Kind::Bool) return py::object();
        py::array_t<double> widened(static_cast<py::ssize_t>(n));
        double* w = widened.mutable_data();
        const O* got = static_cast<const O*>(found.data());
        const std::uint8_t* gone = absent_rows.data();
        // An absent row holds the gather's `missing` (O{} for integers, whose double is 0.0,
        // all bits clear; NaN itself otherwise): NaN's bits or'ed in make it NaN exactly,
        // without a branch (absent rows in no order would mispredict one a row in ten; 1M
        // rows: 1.0 ms against 1.8, and as fast where absent rows come together)
        const std::uint64_t or_bits[2] = {0, kernels::bits_of<std::uint64_t>(kernels::kNaN)};
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t b = kernels::bits_of<std::uint64_t>(static_cast<double>(got[i])) | or_bits[gone[i] != 0];
            std::memcpy(&w[i], &b, sizeof b);
        }
        out = widened;
    }
    return series(c, out, col, index.attr("name"), table.attr("name"));
}

}  // namespace

namespace {

// a[...] back in kind `to`, from whichever wide type it holds (narrowed).
py::object narrowed_any(py::handle a, Kind to) {
    if (kit::native_view<std::int64_t>(a)) return narrowed<std::int64_t>(a, to);
    return narrowed<double>(a, to);
}

// The Series a pass built of wide items, with its labels back in kind `keys` and its values in
// kind `values` (Other: as built); the Series itself where nothing changes. Empty where pandas
// would give objects: a boolean table's values with a NaN for a key it lacks.
py::object in_kinds(kit::Call& c, py::object s, Kind keys, Kind values) {
    auto read_as_is = [](Kind k) { return k == Kind::Other || k == Kind::Int64 || k == Kind::Float64; };
    if (!s || (read_as_is(keys) && read_as_is(values))) return s;
    if (values == Kind::Bool && kind_of(s.attr("dtype")) == Kind::Float64) return py::object();
    py::object index = s.attr("index");
    py::object wide_keys = index.attr("to_numpy")(), wide_values = s.attr("to_numpy")();
    py::object k = narrowed_any(wide_keys, keys), v = narrowed_any(wide_values, values);
    if (!k || !v) return py::object();
    if (k.is(wide_keys) && v.is(wide_values)) return s;
    return series(c, v, k, index.attr("name"), s.attr("name"));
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

}  // namespace

py::object native_counts(kit::Call& c, py::handle frame) {
    Kind kinds[2];
    if (!numeric_columns(c, frame, 1, kinds)) return py::object();
    py::object column = iloc_column(frame, py::int_(0));
    return with_key_types(kinds[0], [&](auto k, auto stored) { return counts_of<decltype(k), decltype(stored)>(c, column, kinds[0]); });
}

py::object native_group_stat(kit::Call& c, Stat stat, py::handle frame, py::handle cnames) {
    Kind kinds[2];
    // with more columns pandas aggregates (and may refuse) the others too
    if (kit::length(cnames) != 2 || !numeric_columns(c, frame, 2, kinds)) return py::object();
    py::object keys = iloc_column(frame, py::int_(0)), values = iloc_column(frame, py::int_(1));
    const Kind key = kinds[0], value = kinds[1];
    const bool extreme = stat == Stat::Min || stat == Stat::Max;
    // The extremes keep the values' dtype; the mean, deviation and median are float64, or
    // float32 for float32 values (the mean summed in float32; pandas 3's sum of rows in key
    // order gives float64, as the pass does then).
    const Kind result = extreme ? value : value == Kind::Float32 && stat != Stat::Mean ? Kind::Float32 : Kind::Other;
    // Integer values are read where they lie, in their own type: each statistic takes a value
    // to double as it would the int64 (or, for uint64, the double) it was once widened to, and
    // the extremes keep the type. A widened copy cost more than the statistic (a fresh array
    // of eight bytes per row, its pages faulted in). Booleans are widened: their bytes are
    // checked on the way.
    py::object out = with_key_types(key, [&](auto k, auto stored_key) -> py::object {
        using K = decltype(k);
        const auto stat_of = [&](auto v) -> py::object {
            using V = decltype(v);
            using S = decltype(stored_key);
            // Narrow keys are read where they lie beside values of their own dtype (as the
            // appliers hand them: one array), of float64 (the usual frame), and booleans beside
            // booleans; beside other values they are widened first. Every pair read in place is
            // a grouping pass compiled for each statistic.
            constexpr bool in_place = std::is_same_v<S, K> || std::is_same_v<S, V> || std::is_same_v<V, double> ||
                                      (std::is_same_v<S, std::uint8_t> && std::is_same_v<V, std::int64_t>);
            if constexpr (in_place) return group_stat<K, S, V>(c, stat, keys, key, values, value);
            else return group_stat<K, K, V>(c, stat, keys, key, values, value);
        };
        if (value == Kind::Float64) return stat_of(double{});
        if (value == Kind::Float32) return stat_of(float{});
        if (value == Kind::Bool) return stat_of(std::int64_t{});
        return with_stored_type(value, [&](auto stored) { return stat_of(stored); });
    });
    // the keys come back in their own dtype already
    return in_kinds(c, out, Kind::Other, result);
}

namespace {
// table[x] for a Series x, or a one-dimensional array x (`series` false), of key kind `key`.
py::object lookup_of_kind(kit::Call& c, py::handle table, py::handle x, bool series, Kind key) {
    const Kind stat = kind_of(table.attr("dtype"));
    if (key == Kind::Other || stat == Kind::Other || kind_of(table.attr("index").attr("dtype")) != key) return py::object();
    return with_key_type(key, [&](auto k) -> py::object {
        using K = decltype(k);
        return with_stored_type(key, [&](auto stored) -> py::object {
            using S = decltype(stored);
            // float keys are stored as floats, the others as integers
            if constexpr (std::is_floating_point<K>::value != std::is_floating_point<S>::value) return py::object();
            else {
                switch (stat) {
                case Kind::Float64: return lookup<K, double, S, double>(c, table, x, series, key, stat);
                case Kind::Float32: return lookup<K, float, S, float>(c, table, x, series, key, stat);
                case Kind::UInt64: return lookup<K, std::uint64_t, S, std::uint64_t>(c, table, x, series, key, stat);
                default:
                    return with_stored_type(stat, [&](auto value) -> py::object {
                        using O = decltype(value);
                        if constexpr (std::is_floating_point<O>::value || std::is_same<O, std::uint64_t>::value) return py::object();
                        else return lookup<K, std::int64_t, S, O>(c, table, x, series, key, stat);
                    });
                }
            }
        });
    });
}
}  // namespace

py::object native_lookup(kit::Call& c, py::handle table, py::handle x) {
    if (!is_series(c, table) || !is_series(c, x)) return py::object();
    return lookup_of_kind(c, table, x, true, kind_of(x.attr("dtype")));
}

py::object native_lookup_first_column(kit::Call& c, py::handle table, py::handle X) {
    // numpy's own record of X: two dimensions, native byte order, a column at least
    const std::optional<kit::Grid> grid = kit::native_grid(X);
    if (!grid || grid->cols < 1 || !is_series(c, table)) return py::object();
    const Kind key = kind_of(grid->dtype);
    if (key == Kind::Other) return py::object();
    py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(0))];
    return lookup_of_kind(c, table, column, false, key);
}

namespace {
// The native-order form of a numpy dtype that is not in native order; else empty.
py::object native_form(py::handle dtype) {
    if (!py::isinstance<py::dtype>(dtype) || kit::in_native_order(py::reinterpret_borrow<py::dtype>(dtype))) return py::object();
    return dtype.attr("newbyteorder")("=");
}
}  // namespace

py::object in_native_order(py::handle table) {
    py::object out = kit::owned(table);
    if (py::object dtype = native_form(out.attr("dtype"))) out = out.attr("astype")(dtype);
    py::object index = out.attr("index");
    if (py::object dtype = native_form(index.attr("dtype"))) out.attr("index") = index.attr("astype")(dtype);
    return out;
}

}  // namespace featbench
