// The native side of Frequency and the group-by classes: their fitted tables as passes over
// the columns' buffers (kernels/group_keys.h, group_stats.h, group_median.h), read as tables.h
// says. Each entry returns an empty object when its input is of another kind, and the caller
// takes the pandas route; where it answers, the Series equals what that route gives (values,
// dtype, index values and dtype, names). The lookups are in lookups.cpp, the group statistics'
// passes in the group_stat_*.cpp files.
#include "featbench/tables.h"
#include "kernels/group_keys.h"

namespace featbench {
using namespace tables;
namespace {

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
    py::object out = with_stored_type(key, [&](auto stored) {
        return group_stat_keys_stored_as<decltype(stored)>(c, stat, keys, key, values, value);
    });
    // the keys come back in their own dtype already
    return in_kinds(c, out, Kind::Other, result);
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
