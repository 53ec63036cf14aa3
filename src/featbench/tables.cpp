// The native side of Frequency and the group-by classes: the fitted tables and their lookups
// as hash passes over int64 and float64 column buffers (kernels/groupstats.h). Each entry
// returns an empty object when its input is of another kind, and the caller takes the pandas
// route; where it answers, the Series equals what that route gives (values, dtype, index
// values and dtype, names).
#include "featbench/featbench.h"
#include "kernels/groupstats.h"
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

enum class Kind { Other, Int64, Float64 };

template <class K>
using KeyGroupsOf = kernels::KeyGroups<K>;

// int64 and float64 numpy dtypes in native byte order; pandas' extension dtypes are Other.
Kind kind_of(py::handle dtype) {
    if (kit::dtype_is<std::int64_t>(dtype)) return Kind::Int64;
    if (kit::dtype_is<double>(dtype)) return Kind::Float64;
    return Kind::Other;
}

bool is_series(kit::Call& c, py::handle x) { return kit::is_instance(x, c.g("pd").attr("Series")); }

// x.to_numpy() as a one-dimensional numpy array of T (kind, size and native byte order read
// from the array itself; an ndarray subclass as numpy's plain view of it), else an empty
// object: a Series subclass may return anything there, whatever its dtype said.
template <class T>
py::object numpy_of(py::handle x) {
    py::object v = kit::plain_view(x.attr("to_numpy")());
    return kit::native_view<T>(v) ? v : py::object();
}

// A contiguous copy of an array numpy_of gave, in an array of our own, taken under the GIL
// (shape and strides read now), so that the hash passes can run without it while the
// caller's buffer may change.
template <class T>
py::array_t<T> copy_of(py::handle v) {
    py::array a = py::reinterpret_borrow<py::array>(v);
    py::array_t<T> out(a.shape(0));
    kernels::pack_strided(out.mutable_data(), a.data(), static_cast<std::size_t>(a.shape(0)), sizeof(T), a.strides(0));
    return out;
}

// A Series' or Index's values as such a copy; false when they are not an array of T.
template <class T>
bool values_of(py::handle x, py::array_t<T>& out) {
    py::object v = numpy_of<T>(x);
    if (!v) return false;
    out = copy_of<T>(v);
    return true;
}

template <class T>
bool vector_of(py::handle x, std::vector<T>& out) {
    py::array_t<T> a;
    if (!values_of<T>(x, a)) return false;
    out.assign(a.data(), a.data() + a.size());
    return true;
}

// pd.Series(values, index=pd.Index(keys, name=index_name), name=name)
py::object series(kit::Call& c, py::handle values, py::handle keys, py::handle index_name, py::handle name) {
    py::object pd = c.g("pd");
    py::object index = pd.attr("Index")(keys, py::arg("name") = index_name);
    return pd.attr("Series")(values, py::arg("index") = index, py::arg("name") = name);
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

// Counting reads the column once more than it needs to copy it: a contiguous, aligned column
// is read where it lies, with the GIL held (the kernel stays within its bounds whatever the
// buffer holds); any other layout is copied and read without the GIL.
template <class K>
py::object counts_of(kit::Call& c, py::handle column) {
    py::object v = numpy_of<K>(column);
    if (!v) return py::object();
    const kit::View<K> view = *kit::native_view<K>(v);
    kernels::KeyGroups<K> g;
    if (const K* packed = view.packed()) {
        g = kernels::group_keys(packed, static_cast<std::size_t>(view.length), false);
    } else {
        py::array_t<K> col = copy_of<K>(v);
        py::gil_scoped_release no_gil;
        g = kernels::group_keys(col.data(), static_cast<std::size_t>(col.size()), false);
    }
    py::object name = column.attr("name");
    return series(c, kit::to_array(g.counts), kit::to_array(g.keys), name, name);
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

// A column of T as the passes read it: where it lies when it is contiguous and aligned (the
// passes then keep the GIL, so no other thread changes it meanwhile), else a copy of our own
// (read without the GIL). Empty `data` when the column is not an array of T.
template <class T>
struct ColumnRead {
    py::object keep;
    const T* data = nullptr;
    std::size_t n = 0;
    bool in_place = false;

    // The data as the array records it now; null when it no longer holds n aligned, packed
    // items of T (a column read in place may have been changed by Python code since).
    const T* current() const {
        if (!in_place) return data;
        const std::optional<kit::View<T>> view = kit::native_view<T>(keep);
        if (!view || static_cast<std::size_t>(view->length) != n) return nullptr;
        return view->packed();
    }
};

template <class T>
ColumnRead<T> read_column(py::handle x) {
    ColumnRead<T> r;
    py::object v = numpy_of<T>(x);
    if (!v) return r;
    const kit::View<T> view = *kit::native_view<T>(v);
    r.n = static_cast<std::size_t>(view.length);
    if (const T* packed = view.packed()) {
        r.keep = v;
        r.data = packed;
        r.in_place = true;
    } else {
        py::array_t<T> own = copy_of<T>(v);
        r.data = own.data();
        r.keep = std::move(own);
    }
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
    const V* values = column.current();
    if (!values) return py::object();
    W* w = work.mutable_data();
    for (std::size_t i = skipped; i < n; ++i) w[i - skipped] = static_cast<W>(values[i]);
    py::object out = kit::plain_view(c.g("np").attr(ufunc).attr("reduceat")(work, kit::to_array(starts)));
    const std::optional<kit::View<W>> view = kit::native_view<W>(out);
    if (!view || static_cast<std::size_t>(view->length) != starts.size()) return py::object();
    return copy_of<W>(out);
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

template <class K, class V>
py::object group_stat(kit::Call& c, Stat stat, py::handle keys, py::handle values) {
    ColumnRead<K> kread = read_column<K>(keys);
    if (!kread.keep) return py::object();
    ColumnRead<V> vread = read_column<V>(values);
    if (!vread.keep || vread.n != kread.n) return py::object();
    const std::size_t n = kread.n;
    // read again now: fetching the values ran Python code, which may have changed a column
    // read in place
    const K* kdata = kread.current();
    const V* vdata = vread.current();
    if (!kdata || !vdata) return py::object();
    const bool at_once = compat::pandas_reduces_sorted_groups(stat_method(stat));
    py::object scratch = shared::call_scratch();
    LastKeysRef<K> last = last_keys<K>(scratch), fresh;
    std::shared_ptr<const KeyGroupsOf<K>> g;
    std::vector<double> real;
    std::vector<V> own;
    std::vector<std::int64_t> starts;
    std::size_t skipped = 0;
    bool in_key_order = false;
    auto passes = [&] {
        if (last && last->column.size() == n && (n == 0 || std::memcmp(last->column.data(), kdata, n * sizeof(K)) == 0)) {
            g = last->groups;
        } else {
            g = std::make_shared<const KeyGroupsOf<K>>(kernels::group_keys(kdata, n, true));
            if (scratch) fresh = std::make_shared<const LastKeys<K>>(LastKeys<K>{std::vector<K>(kdata, kdata + n), g});
        }
        const std::size_t k = g->keys.size();
        in_key_order = at_once && kernels::sorted_groups(g->group_of, skipped, starts) && !kernels::any_value_missing(vdata, n);
        if (!in_key_order) {
            switch (stat) {
            case Stat::Mean: real = kernels::group_mean(g->group_of, vdata, k); break;
            case Stat::Std: real = kernels::group_std(g->group_of, vdata, k); break;
            case Stat::Median: real = kernels::group_median(g->group_of, vdata, k); break;
            case Stat::Min: own = kernels::group_extreme(g->group_of, vdata, k, false); break;
            case Stat::Max: own = kernels::group_extreme(g->group_of, vdata, k, true); break;
            }
        }
    };
    if (kread.in_place || vread.in_place) {
        passes();
    } else {
        py::gil_scoped_release no_gil;
        passes();
    }
    keep_last_keys<K>(scratch, std::move(fresh));
    py::object stats;
    if (in_key_order) {
        stats = reduceat_stat(c, stat, vread, skipped, starts);
        if (!stats) return py::object();
    } else {
        stats = (stat == Stat::Min || stat == Stat::Max) ? py::object(kit::to_array(own)) : py::object(kit::to_array(real));
    }
    return series(c, stats, kit::to_array(g->keys), keys.attr("name"), values.attr("name"));
}

// table[x] for a Series x: x's values as the index, the table's names, the table's dtype
// when every key is found and float64 with NaN where one is not (as reindexing gives).
template <class K, class V>
py::object lookup(kit::Call& c, py::handle table, py::handle x) {
    std::vector<K> keys;
    std::vector<V> stats;
    py::array_t<K> col;   // also the result's index
    if (!vector_of<K>(table.attr("index"), keys) || !vector_of<V>(table, stats) || !values_of<K>(x, col)) return py::object();
    // a table whose values and labels differ in number is left to pandas' own lookup
    if (stats.size() != keys.size()) return py::object();
    const std::size_t n = static_cast<std::size_t>(col.size());
    kernels::KeyIndex<K> index;
    py::array_t<V> found(static_cast<py::ssize_t>(n));
    std::int64_t absent = 0;
    {
        py::gil_scoped_release no_gil;
        if (index.build(keys)) absent = kernels::gather(index, col.data(), n, stats, found.mutable_data(), V{});
        else absent = -1;
    }
    if (absent < 0) return py::object();   // a table that label lookups read otherwise
    py::object out = found;
    if (absent > 0) {
        py::array_t<double> widened(static_cast<py::ssize_t>(n));
        {
            py::gil_scoped_release no_gil;
            kernels::gather(index, col.data(), n, stats, widened.mutable_data(), kernels::kNaN);
        }
        out = widened;
    }
    return series(c, out, col, table.attr("index").attr("name"), table.attr("name"));
}

}  // namespace

py::object native_counts(kit::Call& c, py::handle frame) {
    Kind kinds[2];
    if (!numeric_columns(c, frame, 1, kinds)) return py::object();
    py::object column = iloc_column(frame, py::int_(0));
    return kinds[0] == Kind::Int64 ? counts_of<std::int64_t>(c, column) : counts_of<double>(c, column);
}

py::object native_group_stat(kit::Call& c, Stat stat, py::handle frame, py::handle cnames) {
    Kind kinds[2];
    // with more columns pandas aggregates (and may refuse) the others too
    if (kit::length(cnames) != 2 || !numeric_columns(c, frame, 2, kinds)) return py::object();
    py::object keys = iloc_column(frame, py::int_(0)), values = iloc_column(frame, py::int_(1));
    if (kinds[0] == Kind::Int64)
        return kinds[1] == Kind::Int64 ? group_stat<std::int64_t, std::int64_t>(c, stat, keys, values)
                                       : group_stat<std::int64_t, double>(c, stat, keys, values);
    return kinds[1] == Kind::Int64 ? group_stat<double, std::int64_t>(c, stat, keys, values)
                                   : group_stat<double, double>(c, stat, keys, values);
}

py::object native_lookup(kit::Call& c, py::handle table, py::handle x) {
    if (!is_series(c, table) || !is_series(c, x)) return py::object();
    const Kind key = kind_of(x.attr("dtype"));
    const Kind stat = kind_of(table.attr("dtype"));
    if (key == Kind::Other || stat == Kind::Other || kind_of(table.attr("index").attr("dtype")) != key) return py::object();
    if (key == Kind::Int64)
        return stat == Kind::Int64 ? lookup<std::int64_t, std::int64_t>(c, table, x) : lookup<std::int64_t, double>(c, table, x);
    return stat == Kind::Int64 ? lookup<double, std::int64_t>(c, table, x) : lookup<double, double>(c, table, x);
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
