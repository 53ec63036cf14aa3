// The transform objects that the registry hands to the appliers: Frequency, the group-by
// statistics, NXOR, and the unfinished Pair. Their fitted tables are plain pandas Series
// (they pickle as such); where the columns are int64 or float64 the tables are built and read
// by native hash passes that give the same Series as the pandas steps.
#include "featbench/featbench.h"
#include "kit/arrays.h"

#include <pybind11/numpy.h>

#include <limits>
#include <vector>

namespace featbench {
namespace {

// The distinct non-missing values of an object column, in the order pandas' grouping sorts
// them (first appearance where they do not compare), and every row's rank among them (NaN for
// a missing value): the grouping of a column that pandas' string hash table must not see.
struct DictGroups {
    py::list keys;
    py::object codes;   // float64 array, one per row
    std::vector<std::int64_t> counts;
};

DictGroups dict_groups(kit::Call& c, py::handle column) {
    py::object values = column.attr("to_numpy")(py::arg("dtype") = c.g("object"));
    py::list items = values.attr("tolist")();
    py::list missing = c.g("pd").attr("isna")(values).attr("tolist")();
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    py::dict first;   // value -> position in `seen`
    py::list seen;
    std::vector<std::int64_t> row_group(static_cast<std::size_t>(n), -1), seen_counts;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (kit::is_true_object(PyList_GET_ITEM(missing.ptr(), i))) continue;
        py::handle v = PyList_GET_ITEM(items.ptr(), i);
        PyObject* at = PyDict_GetItemWithError(first.ptr(), v.ptr());
        if (!at && PyErr_Occurred()) throw py::error_already_set();
        std::int64_t g;
        if (at) {
            g = PyLong_AsLongLong(at);
        } else {
            g = static_cast<std::int64_t>(seen_counts.size());
            first[v] = py::int_(g);
            seen.append(v);
            seen_counts.push_back(0);
        }
        ++seen_counts[static_cast<std::size_t>(g)];
        row_group[static_cast<std::size_t>(i)] = g;
    }
    // ascending where the values compare; as they came otherwise
    py::list order;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(seen.ptr()); ++j) order.append(py::int_(j));
    try {
        py::object sorted = c.g("sorted");
        order = sorted(order, py::arg("key") = seen.attr("__getitem__"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
    }
    DictGroups out;
    std::vector<std::int64_t> rank(seen_counts.size());
    for (std::size_t r = 0; r < seen_counts.size(); ++r) {
        const std::size_t j = static_cast<std::size_t>(py::cast<std::int64_t>(order[r]));
        rank[j] = static_cast<std::int64_t>(r);
        out.keys.append(seen[j]);
        out.counts.push_back(seen_counts[j]);
    }
    py::array_t<double> codes(n);
    double* w = codes.mutable_data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        const std::int64_t g = row_group[static_cast<std::size_t>(i)];
        w[i] = g < 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(rank[static_cast<std::size_t>(g)]);
    }
    out.codes = codes;
    return out;
}

// The fitted table's keys as pandas' grouping names them: the column's dtype, the given name.
py::object key_index(kit::Call& c, const py::list& keys, py::handle column, py::handle name) {
    return c.g("pd").attr("Index")(keys, py::arg("dtype") = column.attr("dtype"), py::arg("name") = name);
}

// table[x] as a label lookup, through a dict: for a table or keys holding text that pandas'
// hash table must not see.
py::object dict_lookup(kit::Call& c, py::handle table, py::handle x, bool many) {
    py::object index = table.attr("index");
    py::list labels = index.attr("to_numpy")(py::arg("dtype") = c.g("object")).attr("tolist")();
    py::dict where;
    for (Py_ssize_t j = PyList_GET_SIZE(labels.ptr()) - 1; j >= 0; --j)
        where[PyList_GET_ITEM(labels.ptr(), j)] = py::int_(j);
    auto position = [&](py::handle v) -> std::int64_t {
        PyObject* at = PyDict_GetItemWithError(where.ptr(), v.ptr());
        if (!at && PyErr_Occurred()) throw py::error_already_set();
        return at ? PyLong_AsLongLong(at) : -1;
    };
    if (!many) {
        const std::int64_t j = position(x);
        return j < 0 ? py::object(c.g("np").attr("nan")) : py::object(table.attr("iloc")[py::int_(j)]);
    }
    py::object keys = c.g("pd").attr("Index")(x, py::arg("name") = index.attr("name"));
    py::list items = keys.attr("to_numpy")(py::arg("dtype") = c.g("object")).attr("tolist")();
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    py::array_t<std::int64_t> positions(n);
    std::int64_t* w = positions.mutable_data();
    for (Py_ssize_t i = 0; i < n; ++i) w[i] = position(PyList_GET_ITEM(items.ptr(), i));
    // positions on a range index: NaN where -1, with the dtype a label reindex gives
    py::object out = table.attr("reset_index")(py::arg("drop") = true).attr("reindex")(positions);
    out.attr("index") = keys;
    return out;
}

// A label lookup in a fitted table (a value, a list of values or a Series of values): one
// result per key, NaN for a key the table lacks, so an unseen value or key never stops a
// transform. Never table[x]: pandas would read integers against a non-integer table as
// positions and a boolean column as a row mask.
py::object lookup(kit::Call& c, py::handle table, py::handle x) {
    if (py::object fast = native_lookup(c, table, x)) return fast;
    const bool many = kit::truth(c.g("pd").attr("api").attr("types").attr("is_list_like")(x));
    if (compat::holds_lone_surrogate(table.attr("index")) || compat::holds_lone_surrogate(x))
        return dict_lookup(c, table, x, many);
    if (!many) {
        py::list one;
        one.append(x);
        py::object positions = table.attr("index").attr("get_indexer")(one);
        const std::int64_t j = py::cast<std::int64_t>(positions[py::int_(0)]);
        return j < 0 ? py::object(c.g("np").attr("nan")) : py::object(table.attr("iloc")[py::int_(j)]);
    }
    py::object out = table.attr("reindex")(x);
    // named as a plain label lookup names it
    out.attr("index").attr("name") = table.attr("index").attr("name");
    return out;
}

// ------------------------------------------------------------------ Frequency

namespace frequency_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::object frame = as_frame(c, c[X]);
    py::object colname = frame.attr("columns")[py::int_(0)];
    py::object counts = native_counts(c, frame);
    if (!counts) {
        py::object column = iloc_column(frame, py::int_(0));
        if (compat::holds_lone_surrogate(column)) {
            DictGroups g = dict_groups(c, column);
            counts = c.g("pd").attr("Series")(kit::to_array(g.counts), py::arg("index") = key_index(c, g.keys, column, colname),
                                              py::arg("name") = colname);
        }
    }
    if (!counts) {
        py::list by;
        by.append(colname);
        counts = frame.attr("groupby")(by)[colname].attr("count")();
    }
    c[SELF].attr("hsh_") = counts;
    return py::none();
}
}  // namespace frequency_fit

namespace frequency_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    return c[SELF].attr("get_hsh")(iloc_column(as_frame(c, c[X]), py::int_(0)));
}
}  // namespace frequency_transform

namespace frequency_get_hsh {
constexpr char sig[] = "(self, x)";
enum Slot { SELF, XS };
py::object impl(kit::Call& c) { return lookup(c, c[SELF].attr("hsh_"), c[XS]); }
}  // namespace frequency_get_hsh

// ------------------------------------------------------------------ Pair

namespace pair_init {
constexpr char sig[] = "(self)";
py::object impl(kit::Call& c) { kit::raise(PyExc_ValueError, "Class def not complete"); }
}  // namespace pair_init

namespace pair_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::object columns = c[X].attr("columns");
    py::object first = columns[py::int_(0)], second = columns[py::int_(1)];
    return py::none();
}
}  // namespace pair_fit

namespace pair_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) { return c[SELF].attr("get_hsh")(iloc_column(c[X], py::int_(0))); }
}  // namespace pair_transform

namespace pair_get_hsh {
constexpr char sig[] = "(self, x)";
enum Slot { SELF, XS };
py::object impl(kit::Call& c) {
    py::object table = c[SELF].attr("hsh_");
    if (compat::holds_lone_surrogate(table.attr("index")) || compat::holds_lone_surrogate(c[XS]))
        return dict_lookup(c, table, c[XS], kit::truth(c.g("pd").attr("api").attr("types").attr("is_list_like")(c[XS])));
    return table[c[XS]];
}
}  // namespace pair_get_hsh

// ------------------------------------------------------------------ group-by statistics

const char* stat_method(Stat s) {
    switch (s) {
    case Stat::Mean: return "mean";
    case Stat::Std: return "std";
    case Stat::Median: return "median";
    case Stat::Min: return "min";
    default: return "max";
    }
}

namespace group_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
// The frame's column index is printed once when grouping, aggregating or selecting the
// value column fails; the error then goes on and the earlier table stays.
template <Stat S>
py::object impl(kit::Call& c) {
    py::object frame = as_frame(c, c[X]);
    py::object cnames = frame.attr("columns");
    py::object aggs;
    try {
        aggs = native_group_stat(c, S, frame, cnames);
        py::object keys;
        if (!aggs && kit::length(cnames) > 1 && compat::holds_lone_surrogate(keys = iloc_column(frame, py::int_(0)))) {
            // grouped by each key's rank, then named by the keys themselves
            DictGroups g = dict_groups(c, keys);
            py::object after_key = kit::check(PySlice_New(py::int_(1).ptr(), nullptr, nullptr));
            py::object grouped = kit::column_of(frame.attr("iloc"), after_key).attr("groupby")(g.codes);
            aggs = grouped.attr(stat_method(S))()[cnames[py::int_(1)]];
            aggs.attr("index") = key_index(c, g.keys, keys, cnames[py::int_(0)]);
        }
        if (!aggs) {
            py::object grouped = frame.attr("groupby")(cnames[py::int_(0)]);
            aggs = grouped.attr(stat_method(S))()[cnames[py::int_(1)]];
        }
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        c.print(cnames);
        throw;
    }
    c[SELF].attr("aggs") = aggs;
    return py::none();
}
}  // namespace group_fit

namespace group_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    return c[SELF].attr("get_val")(iloc_column(as_frame(c, c[X]), py::int_(0)));
}
}  // namespace group_transform

namespace group_get_val {
constexpr char sig[] = "(self, x)";
enum Slot { SELF, XS };
py::object impl(kit::Call& c) { return lookup(c, c[SELF].attr("aggs"), c[XS]); }
}  // namespace group_get_val

template <Stat S>
void define_one_group_by(kit::Module& m, const char* name) {
    kit::Class cls(m, name);
    cls.method("fit", group_fit::sig, group_fit::impl<S>);
    cls.method("transform", group_transform::sig, group_transform::impl);
    cls.method("get_val", group_get_val::sig, group_get_val::impl);
    cls.finish();
}

// ------------------------------------------------------------------ NXOR

// Columns are read as X[:, i] by numpy indexing: a frame is refused here, as the transform
// expects arrays.

namespace nxor_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::object c1 = kit::column_of(c[X], 0), c2 = kit::column_of(c[X], 1);
    py::object np = c.g("np");
    c[SELF].attr("m1") = np.attr("mean")(c1);
    c[SELF].attr("m2") = np.attr("mean")(c2);
    return kit::owned(c[SELF]);
}
}  // namespace nxor_fit

namespace nxor_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    py::object c1 = kit::column_of(c[X], 0), c2 = kit::column_of(c[X], 1);
    py::object d1 = kit::check(PyNumber_Subtract(c1.ptr(), c[SELF].attr("m1").ptr()));
    py::object d2 = kit::check(PyNumber_Subtract(c2.ptr(), c[SELF].attr("m2").ptr()));
    return kit::check(PyNumber_Multiply(d1.ptr(), d2.ptr()));
}
}  // namespace nxor_transform

}  // namespace

void define_frequency(kit::Module& m) {
    kit::Class c(m, "Frequency");
    c.method("fit", frequency_fit::sig, frequency_fit::impl);
    c.method("transform", frequency_transform::sig, frequency_transform::impl);
    c.method("get_hsh", frequency_get_hsh::sig, frequency_get_hsh::impl);
    c.finish();
}

void define_pair(kit::Module& m) {
    kit::Class c(m, "Pair");
    c.method("__init__", pair_init::sig, pair_init::impl);
    c.method("fit", pair_fit::sig, pair_fit::impl);
    c.method("transform", pair_transform::sig, pair_transform::impl);
    c.method("get_hsh", pair_get_hsh::sig, pair_get_hsh::impl);
    c.finish();
}

void define_group_by(kit::Module& m) {
    define_one_group_by<Stat::Mean>(m, "GroupByMean");
    define_one_group_by<Stat::Std>(m, "GroupByStd");
    define_one_group_by<Stat::Median>(m, "GroupByMedian");
    define_one_group_by<Stat::Min>(m, "GroupByMin");
    define_one_group_by<Stat::Max>(m, "GroupByMax");
}

void define_nxor(kit::Module& m) {
    kit::Class c(m, "NXOR");
    c.method("fit", nxor_fit::sig, nxor_fit::impl);
    c.method("transform", nxor_transform::sig, nxor_transform::impl);
    c.finish();
}

}  // namespace featbench
