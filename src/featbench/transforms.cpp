// The transform objects that the registry hands to the appliers: Frequency, the group-by
// statistics, NXOR, and the unfinished Pair. Their fitted tables are plain pandas Series
// (they pickle as such); where the columns are of numpy's integer, boolean or float dtypes the
// tables are built and read by native hash passes that give the same Series as the pandas steps.
// What their lookups keep between transforms rides on the table's index, never on the object
// (lookups.cpp).
#include "featbench/featbench.h"
#include "kit/arrays.h"

#include <pybind11/numpy.h>

#include <vector>

namespace featbench {
namespace {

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

// The transform of X (slot 1) through the object's lookup method `name`, whose own body is
// `impl`, of the table held as `table_name`: the method applied to column 0 of X's frame. A
// plain two-dimensional array X, with `name` our own method bound to the object, is looked up
// where column 0 lies, without making the frame (which pandas 3 makes by copying X). The
// method is looked up once, so a property that stands for it runs once.
py::object transform_first_column(kit::Call& c, const char* name, kit::Impl impl, const char* table_name) {
    py::object method;
    if (kit::native_grid(c[1])) {
        method = c[0].attr(name);
        PyObject* m = method.ptr();
        if (PyMethod_Check(m) && PyMethod_GET_SELF(m) == c[0].ptr() && kit::is_own_function(PyMethod_GET_FUNCTION(m), impl))
            if (py::object fast = native_lookup_first_column(c, c[0].attr(table_name), c[1])) return fast;
    }
    py::object column = iloc_column(as_frame(c, c[1]), py::int_(0));
    return (method ? method : c[0].attr(name))(column);
}

// ------------------------------------------------------------------ Frequency

namespace frequency_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
// frame.groupby([colname])[colname].count()
py::object pandas_counts(py::handle frame, py::handle colname) {
    py::list by;
    by.append(colname);
    return frame.attr("groupby")(by)[colname].attr("count")();
}
py::object impl(kit::Call& c) {
    py::object frame = as_frame(c, c[X]);
    py::object colname = frame.attr("columns")[py::int_(0)];
    py::object counts = native_counts(c, frame);
    if (!counts) {
        py::object column = iloc_column(frame, py::int_(0));
        if (compat::holds_lone_surrogate(column)) {
            StandIns s = stand_ins(c, column);
            counts = pandas_counts(with_first_column(frame, s.column), colname);
            counts.attr("index") = original_index(c, s, counts.attr("index"));
        } else {
            counts = pandas_counts(frame, colname);
        }
    }
    c[SELF].attr("hsh_") = in_native_order(counts);
    return py::none();
}
}  // namespace frequency_fit

namespace frequency_get_hsh {
constexpr char sig[] = "(self, x)";
enum Slot { SELF, XS };
py::object impl(kit::Call& c) { return lookup(c, c[SELF].attr("hsh_"), c[XS]); }
}  // namespace frequency_get_hsh

namespace frequency_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) { return transform_first_column(c, "get_hsh", frequency_get_hsh::impl, "hsh_"); }
}  // namespace frequency_transform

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

namespace group_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
// The frame's column index is printed once when grouping, aggregating or selecting the
// value column fails; the error then goes on and the earlier table stays.
// frame.groupby(cnames[0]).<stat>()[cnames[1]]
py::object pandas_group_stat(Stat stat, py::handle frame, py::handle cnames) {
    py::object grouped = frame.attr("groupby")(cnames[py::int_(0)]);
    py::object aggregated = grouped.attr(stat_method(stat))();
    return aggregated[cnames[py::int_(1)]];
}
template <Stat S>
py::object impl(kit::Call& c) {
    py::object frame = as_frame(c, c[X]);
    py::object cnames = frame.attr("columns");
    py::object aggs;
    try {
        aggs = native_group_stat(c, S, frame, cnames);
        py::object keys;
        if (!aggs && kit::length(cnames) > 0 && compat::holds_lone_surrogate(keys = iloc_column(frame, py::int_(0)))) {
            StandIns s = stand_ins(c, keys);
            aggs = pandas_group_stat(S, with_first_column(frame, s.column), cnames);
            aggs.attr("index") = original_index(c, s, aggs.attr("index"));
        }
        if (!aggs) aggs = pandas_group_stat(S, frame, cnames);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        c.print(cnames);
        throw;
    }
    c[SELF].attr("aggs") = in_native_order(aggs);
    return py::none();
}
}  // namespace group_fit

namespace group_get_val {
constexpr char sig[] = "(self, x)";
enum Slot { SELF, XS };
py::object impl(kit::Call& c) { return lookup(c, c[SELF].attr("aggs"), c[XS]); }
}  // namespace group_get_val

namespace group_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) { return transform_first_column(c, "get_val", group_get_val::impl, "aggs"); }
}  // namespace group_transform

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
