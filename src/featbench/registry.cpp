// The transform objects that the registry hands to the appliers: Frequency, the group-by
// statistics, NXOR, and the unfinished Pair. Their fitted tables are plain pandas Series
// (they pickle as such); where the columns are int64 or float64 the tables are built and read
// by native hash passes that give the same Series as the pandas steps.
#include "featbench/featbench.h"

namespace featbench {
namespace {

// A label lookup in a fitted table (a value, a list of values or a Series of values). A
// value the table lacks gives NaN, so an unseen value or key never stops a transform.
// Booleans go by label too: indexing with a boolean Series would select rows as a mask.
py::object lookup(kit::Call& c, py::handle table, py::handle x) {
    if (py::object fast = native_lookup(c, table, x)) return fast;
    const bool many = kit::truth(c.g("pd").attr("api").attr("types").attr("is_list_like")(x));
    const bool booleans = many && py::hasattr(x, "dtype") && kit::equals_text(x.attr("dtype").attr("kind"), "b");
    if (!booleans) {
        try {
            return table[x];
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_KeyError)) throw;
        }
        if (!many) return c.g("np").attr("nan");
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
    columns[py::int_(0)];
    columns[py::int_(1)];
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
py::object impl(kit::Call& c) { return c[SELF].attr("hsh_")[c[XS]]; }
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

// X[:, i] by numpy indexing: a frame is refused here, as the transform expects arrays.
py::object array_column(py::handle X, int i) {
    return X[py::make_tuple(kit::check(PySlice_New(nullptr, nullptr, nullptr)), py::int_(i))];
}

namespace nxor_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::object c1 = array_column(c[X], 0), c2 = array_column(c[X], 1);
    py::object np = c.g("np");
    c[SELF].attr("m1") = np.attr("mean")(c1);
    c[SELF].attr("m2") = np.attr("mean")(c2);
    return owned(c[SELF]);
}
}  // namespace nxor_fit

namespace nxor_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    py::object c1 = array_column(c[X], 0), c2 = array_column(c[X], 1);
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
