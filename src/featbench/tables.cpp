// The native side of Frequency and the group-by classes: the fitted tables and their lookups
// as hash passes over int64 and float64 column buffers (kernels/groupstats.h). Each entry
// returns an empty object when its input is of another kind, and the caller takes the pandas
// route; where it answers, the Series equals what that route gives (values, dtype, index
// values and dtype, names).
#include "featbench/featbench.h"
#include "kernels/groupstats.h"
#include "kernels/strided.h"
#include "kit/arrays.h"

#include <pybind11/numpy.h>

#include <cstring>
#include <memory>
#include <vector>

namespace featbench {
namespace {

enum class Kind { Other, Int64, Float64 };

template <class K>
using KeyGroupsOf = kernels::KeyGroups<K>;

// int64 and float64 numpy dtypes in native byte order; pandas' extension dtypes are Other.
Kind kind_of(py::handle dtype) {
    if (!py::isinstance<py::dtype>(dtype)) return Kind::Other;
    py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    if (dt.itemsize() != 8 || !dt.attr("isnative").cast<bool>()) return Kind::Other;
    if (dt.kind() == 'i') return Kind::Int64;
    if (dt.kind() == 'f') return Kind::Float64;
    return Kind::Other;
}

bool is_series(kit::Call& c, py::handle x) { return kit::is_instance(x, c.g("pd").attr("Series")); }

// A contiguous copy of a Series' or Index's values in an array of our own, taken under the
// GIL, so that the hash passes can run without it while the caller's buffer may change.
template <class T>
py::array_t<T> values_of(py::handle x) {
    py::array a = x.attr("to_numpy")();
    if (a.ndim() != 1 || a.itemsize() != static_cast<py::ssize_t>(sizeof(T))) kit::raise(PyExc_SystemError, "unexpected column layout");
    py::array_t<T> out(a.shape(0));
    kernels::pack_strided(out.mutable_data(), a.data(), static_cast<std::size_t>(a.shape(0)), sizeof(T), a.strides(0));
    return out;
}

template <class T>
std::vector<T> vector_of(py::handle x) {
    py::array_t<T> a = values_of<T>(x);
    return std::vector<T>(a.data(), a.data() + a.size());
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

// Counting reads the column once more than it needs to copy it: a contiguous column is read
// where it lies, with the GIL held (the kernel stays within its bounds whatever the buffer
// holds); any other layout is copied and read without the GIL.
template <class K>
py::object counts_of(kit::Call& c, py::handle column) {
    py::array a = column.attr("to_numpy")();
    kernels::KeyGroups<K> g;
    if (a.ndim() == 1 && a.itemsize() == static_cast<py::ssize_t>(sizeof(K)) &&
        a.strides(0) == static_cast<py::ssize_t>(sizeof(K))) {
        g = kernels::group_keys(static_cast<const K*>(a.data()), static_cast<std::size_t>(a.shape(0)), false);
    } else {
        py::array_t<K> col = values_of<K>(column);
        py::gil_scoped_release no_gil;
        g = kernels::group_keys(col.data(), static_cast<std::size_t>(col.size()), false);
    }
    py::object name = column.attr("name");
    return series(c, kit::to_array(g.counts), kit::to_array(g.keys), name, name);
}

// The last key column grouped, with its grouping: the group-by route fits one object per
// pair of columns, and the pairs that share a key column come one after another, so a key
// column equal byte for byte to the last one is grouped once. Read and replaced under the GIL.
template <class K>
struct LastKeys {
    std::vector<K> column;
    std::shared_ptr<const KeyGroupsOf<K>> groups;
};

template <class K>
std::shared_ptr<const LastKeys<K>>& last_keys() {
    static std::shared_ptr<const LastKeys<K>> last;
    return last;
}

template <class K, class V>
py::object group_stat(kit::Call& c, Stat stat, py::handle keys, py::handle values) {
    py::array_t<K> kcol = values_of<K>(keys);
    py::array_t<V> vcol = values_of<V>(values);
    const std::size_t n = static_cast<std::size_t>(kcol.size());
    std::shared_ptr<const LastKeys<K>> last = last_keys<K>();
    std::shared_ptr<const LastKeys<K>> fresh;
    std::shared_ptr<const KeyGroupsOf<K>> g;
    std::vector<double> real;
    std::vector<V> own;
    {
        py::gil_scoped_release no_gil;
        if (last && last->column.size() == n && (n == 0 || std::memcmp(last->column.data(), kcol.data(), n * sizeof(K)) == 0)) {
            g = last->groups;
        } else {
            g = std::make_shared<const KeyGroupsOf<K>>(kernels::group_keys(kcol.data(), n, true));
            fresh = std::make_shared<const LastKeys<K>>(LastKeys<K>{std::vector<K>(kcol.data(), kcol.data() + n), g});
        }
        const std::size_t k = g->keys.size();
        switch (stat) {
        case Stat::Mean: real = kernels::group_mean(g->group_of, vcol.data(), k); break;
        case Stat::Std: real = kernels::group_std(g->group_of, vcol.data(), k); break;
        case Stat::Median: real = kernels::group_median(g->group_of, vcol.data(), k); break;
        case Stat::Min: own = kernels::group_extreme(g->group_of, vcol.data(), k, false); break;
        case Stat::Max: own = kernels::group_extreme(g->group_of, vcol.data(), k, true); break;
        }
    }
    if (fresh) last_keys<K>() = fresh;
    py::object stats = (stat == Stat::Min || stat == Stat::Max) ? py::object(kit::to_array(own)) : py::object(kit::to_array(real));
    return series(c, stats, kit::to_array(g->keys), keys.attr("name"), values.attr("name"));
}

// table[x] for a Series x: x's values as the index, the table's names, the table's dtype
// when every key is found and float64 with NaN where one is not (as reindexing gives).
template <class K, class V>
py::object lookup(kit::Call& c, py::handle table, py::handle x) {
    std::vector<K> keys = vector_of<K>(table.attr("index"));
    std::vector<V> stats = vector_of<V>(table);
    // a table whose values and labels differ in number is left to pandas' own lookup
    if (stats.size() != keys.size()) return py::object();
    py::array_t<K> col = values_of<K>(x);   // also the result's index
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

}  // namespace featbench
