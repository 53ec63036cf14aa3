// kestrom_libs.utils.colprobe: feature-constraint predicates, one question about one column each.
// The callers judge results in different ways (truth value, identity with False, a pandas
// one-element bool), so every predicate returns exactly the kind of object it documents.
#include "kit/kit.h"
#include "compat/one_bool.h"
#include "kit/arrays.h"
#include "kit/ops.h"
#include "compat/pandas.h"
#include "kernels/distinct.h"
#include "kernels/strided.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {
namespace py = pybind11;

// Text tests stay on Python strings (kit::text_of, kit::contains): a column name may hold
// anything a str can (lone surrogates included), which has no UTF-8 form to compare in C++.

// The part of a name before its first "(": a generated column is judged by its transform name.
py::object before_parenthesis(py::handle name) {
    return kit::check(PySequence_GetItem(name.attr("split")("(").ptr(), 0));
}

// numpy's min, except that a frame is reduced per column (pandas 2 would give one scalar).
py::object column_min(kit::Call& c, py::handle dfc) {
    py::object frame = c.g("pd").attr("DataFrame");
    if (kit::is_instance(dfc, frame))
        return dfc.attr("min")(py::arg("axis") = 0);
    return c.g("np").attr("min")(dfc);
}

py::object compare_min_with_zero(kit::Call& c, py::handle dfc, int op) {
    py::object m = column_min(c, dfc);
    return kit::check(PyObject_RichCompare(m.ptr(), py::int_(0).ptr(), op));
}

namespace is_positive {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) { return compare_min_with_zero(c, c[DFC], Py_GT); }
}  // namespace is_positive
namespace is_non_negative {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) { return compare_min_with_zero(c, c[DFC], Py_GE); }
}  // namespace is_non_negative

namespace is_not_all_non_negative {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    py::object r = c.g("is_non_negative")(c[DFC]);
    return py::bool_(!compat::one_element_bool(r));
}
}  // namespace is_not_all_non_negative

// One diagnostic line, best effort: the caller re-raises the original error whatever
// happens here, so a line that cannot be produced for this input is left out and the
// next one is still tried. Interrupts are not swallowed.
template <class Line>
void print_line(kit::Call& c, Line line) {
    try {
        c.print(line());
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
    }
}

// The four diagnostic lines of a failed distinct-value computation. A numpy array has no
// isnull: its last line comes from pandas' isnull instead.
void print_unique_failure(kit::Call& c, py::handle dfc, const py::error_already_set& e) {
    print_line(c, [&] { return py::object(py::str("exception ") + py::str(e.value())); });
    print_line(c, [&] { return kit::owned(reinterpret_cast<PyObject*>(Py_TYPE(dfc.ptr()))); });
    print_line(c, [&] { return kit::owned(dfc); });
    print_line(c, [&] {
        try {
            return py::object(dfc.attr("isnull")().attr("any")());
        } catch (py::error_already_set& inner) {
            if (!kit::is_exception_family(inner)) throw;
            // pandas reads an array by its Python-level shape: a subclass goes as numpy's view
            return py::object(c.g("pd").attr("isnull")(kit::trusted(dfc)).attr("any")());
        }
    });
}

// A count that a predicate needs only up to some number: at `cap` it stops, and the answer
// is "cap or more".
constexpr Py_ssize_t kNoCap = PY_SSIZE_T_MAX;

// Past this many distinct values a hash pass over a column of four- or eight-byte numbers
// is slower than numpy's sort of it (numpy sorts them with vector instructions): the pass
// stops and a sorted copy is counted instead. Measured on 1M-row columns of every such
// dtype (bench/bench_colprobe_distinct.py).
constexpr std::int64_t kSortFrom = std::int64_t{1} << 15;

// The distinct values of `column` (whose cells were `read`) counted on a sorted copy of it.
// The copy is made by numpy (its own array, sorted by ndarray's own sort); the column's cells
// are asked of the kit again after the allocation, since a finaliser run by it may have
// resized the column or given it another dtype. -1 when the column changed: the caller
// counts it another way.
Py_ssize_t sorted_distinct(py::handle column, const kit::Cells& read) {
    const py::dtype dt = py::reinterpret_borrow<py::dtype>(read.dtype);
    const Py_ssize_t n = read.length;
    py::array copy(dt, std::vector<Py_ssize_t>{n});
    const std::optional<kit::Cells> cells = kit::native_cells(column);
    if (!cells || cells->length != n || !cells->dtype.is(dt)) return -1;
    const std::size_t item = static_cast<std::size_t>(cells->itemsize);
    char* to = static_cast<char*>(copy.mutable_data());
    kernels::pack_strided(to, cells->data, static_cast<std::size_t>(n), item, cells->stride);
    copy.attr("sort")();
    return static_cast<Py_ssize_t>(kernels::count_sorted_distinct(to, n, static_cast<std::ptrdiff_t>(item), cells->kind, item));
}

// The least count whose ratio to n is not below `bound` in double arithmetic: counting that
// far settles whether count / n < bound. The ratio grows with the count, so every count from
// there on answers alike.
Py_ssize_t first_count_not_below(double bound, Py_ssize_t n) {
    if (n <= 0) return kNoCap;
    const double dn = static_cast<double>(n);
    Py_ssize_t c = static_cast<Py_ssize_t>(bound * dn);
    while (c > 0 && !(static_cast<double>(c - 1) / dn < bound)) --c;
    while (static_cast<double>(c) / dn < bound) ++c;
    return c;
}

// How far a predicate needs the count: up to a fixed number, or up to the first count whose
// ratio to the column's length reaches a bound.
struct Need {
    Py_ssize_t cap = kNoCap;
    double ratio_bound = 0;   // used when above 0
    Py_ssize_t cap_for(Py_ssize_t n) const { return ratio_bound > 0 ? first_count_not_below(ratio_bound, n) : cap; }
};

// The distinct values of a plain one-dimensional numeric or boolean array, as many as numpy's
// unique finds (up to `cap`), counted natively instead of by numpy's full unique; -1 for every
// other input, and while the module's np.unique is not numpy's own: those are counted by the
// module's np.unique. Nothing runs Python code during the pass, so the buffer is read as the
// array records it at this moment.
Py_ssize_t native_distinct(kit::Call& c, py::handle dfc, Need need) {
    auto numbers = [&] {
        std::optional<kit::Cells> cells = kit::native_cells(dfc);
        const char kind = cells ? cells->kind : 0;
        return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f' ? cells : std::nullopt;
    };
    if (!numbers()) return -1;
    if (!c.g("np").attr("unique").is(py::module_::import("numpy").attr("unique"))) return -1;
    // read again: the lookup may have run code that changed the column
    const std::optional<kit::Cells> cells = numbers();
    if (!cells) return -1;
    const char kind = cells->kind;
    const Py_ssize_t n = cells->length;
    const Py_ssize_t cap = need.cap_for(n);
    const std::int64_t count = kernels::count_distinct_numbers(cells->data, n, cells->stride, kind,
                                                               static_cast<std::size_t>(cells->itemsize), cap, kSortFrom);
    if (count != kernels::kSortCounts) return static_cast<Py_ssize_t>(count);
    const Py_ssize_t sorted = sorted_distinct(dfc, *cells);
    return sorted < 0 ? -1 : std::min(sorted, cap);
}

// The number of values numpy's unique finds in the column (up to `cap`), unguarded.
Py_ssize_t distinct_count(kit::Call& c, py::handle dfc, Need need) {
    const Py_ssize_t native = native_distinct(c, dfc, need);
    if (native >= 0) return native;
    return kit::length(c.g("np").attr("unique")(dfc));
}

// Number of distinct values and the ratio of distinct values to the column's length; a count
// at `cap` stands for "cap or more", its ratio for "at least this".
struct Distinct {
    Py_ssize_t count;
    double ratio;
};

Distinct distinct_ratio(kit::Call& c, py::handle dfc, Need need) {
    Py_ssize_t count = native_distinct(c, dfc, need);
    if (count < 0) {
        py::object uni;
        try {
            uni = c.g("np").attr("unique")(dfc);
        } catch (py::error_already_set& e) {
            if (!kit::is_exception_family(e)) throw;
            print_unique_failure(c, dfc, e);
            throw;
        }
        count = kit::length(uni);
    }
    const Py_ssize_t n = kit::length(dfc);
    if (n == 0) kit::raise(PyExc_ZeroDivisionError, "float division");
    return {count, static_cast<double>(count) / static_cast<double>(n)};
}

// is_categorical holds for fewer than 20 values at a ratio below 0.1, or for exactly two: from
// 20 values on the answer is False.
constexpr Py_ssize_t kCategoricalCap = 20;

namespace is_categorical {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    Distinct d = distinct_ratio(c, c[DFC], Need{kCategoricalCap});
    if (d.count < kCategoricalCap && d.ratio < 0.1) return py::bool_(true);
    return py::bool_(d.count == 2);
}
}  // namespace is_categorical

namespace is_lt80pc_unique_int {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    constexpr double kBound = 0.8;
    return py::bool_(distinct_ratio(c, c[DFC], Need{kNoCap, kBound}).ratio < kBound);
}
}  // namespace is_lt80pc_unique_int

namespace is_constant {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    return py::bool_(distinct_count(c, c[DFC], Need{2}) == 1);
}
}  // namespace is_constant

namespace is_categorical_mult_cats {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    py::object r = c.g("is_categorical")(c[DFC]);
    if (!kit::truth(r)) return r;
    return py::bool_(distinct_count(c, c[DFC], Need{3}) > 2);
}
}  // namespace is_categorical_mult_cats

namespace is_not_categorical {
constexpr char sig[] = "(dfc)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    return py::bool_(!kit::truth(c.g("is_categorical")(c[DFC])));
}
}  // namespace is_not_categorical

namespace is_string_in_datetime_format {
constexpr char sig[] = "(column)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) {
    py::handle column = c[COLUMN];
    if (!compat::is_object_dtype(column.attr("dtype"))) return py::bool_(false);
    if (!compat::may_be_dates(column)) return py::bool_(false);
    // numbers parse as nanoseconds since 1970: a column of them holds no date text
    if (compat::holds_only_numbers(column)) return py::bool_(false);
    try {
        compat::to_datetime_mixed(c, column);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        return py::bool_(false);
    }
    return py::bool_(true);
}
}  // namespace is_string_in_datetime_format

// Whether the column carries a `name` (a Series does; a numpy column, as the appliers pass
// one without a constraint cache, does not). Only AttributeError means "no name".
bool has_name(py::handle column) {
    PyObject* name = PyObject_GetAttrString(column.ptr(), "name");
    if (name) {
        Py_DECREF(name);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

namespace is_epoch {
constexpr char sig[] = "(column)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) {
    py::handle column = c[COLUMN];
    if (!kit::equals_text(kit::text_of(column.attr("dtype")), "int64")) return py::bool_(false);
    if (!has_name(column)) return py::bool_(false);
    if (kit::truth(kit::text_of(column.attr("name")).attr("endswith")("__dt"))) return py::bool_(true);
    // The name is read again for every test, so a column renamed meanwhile is judged as it is now.
    auto lowered = [&] { return kit::text_of(column.attr("name")).attr("lower")(); };
    if (kit::contains(lowered(), "date")) return py::bool_(true);
    if (kit::contains(lowered(), "time")) return py::bool_(true);
    return py::bool_(kit::contains(lowered(), "epoch"));
}
}  // namespace is_epoch

// x <= high and x >= low, each comparison returned as the values give it.
PyObject* range_test(PyObject* x, long low, long high) {
    PyObject* hi = PyLong_FromLong(high);
    if (!hi) return nullptr;
    PyObject* upper = PyObject_RichCompare(x, hi, Py_LE);
    Py_DECREF(hi);
    if (!upper) return nullptr;
    int ok = PyObject_IsTrue(upper);
    if (ok < 0) {
        Py_DECREF(upper);
        return nullptr;
    }
    if (!ok) return upper;
    Py_DECREF(upper);
    PyObject* lo = PyLong_FromLong(low);
    if (!lo) return nullptr;
    PyObject* lower = PyObject_RichCompare(x, lo, Py_GE);
    Py_DECREF(lo);
    return lower;
}

PyObject* lat_range_fun(PyObject*, PyObject* x) { return range_test(x, -90, 90); }
PyObject* lon_range_fun(PyObject*, PyObject* x) { return range_test(x, -180, 180); }

PyMethodDef lat_range_def = {"lat_range_fun", lat_range_fun, METH_O, nullptr};
PyMethodDef lon_range_def = {"lon_range_fun", lon_range_fun, METH_O, nullptr};

// The first element by position, whatever the index of a Series holds.
py::object first_element(kit::Call& c, py::handle column) {
    py::object series = c.g("pd").attr("Series");
    if (kit::is_instance(column, series))
        return column.attr("iloc")[py::int_(0)];
    return kit::check(PyObject_GetItem(column.ptr(), py::int_(0).ptr()));
}

py::object is_coordinate(kit::Call& c, py::handle column, py::handle name, const char* word,
                         const char* short_word, PyMethodDef* range_def) {
    if (name.is_none() && !has_name(column)) return py::bool_(false);
    py::object column_name = kit::or_else(name, [&] { return kit::text_of(column.attr("name")); });
    py::object first = first_element(c, column);
    if (!PyFloat_Check(first.ptr())) {
        py::object dtype = kit::text_of(column.attr("dtype"));
        py::object float_types = c.g("TypeShelf").attr("FloatDataTypes")();
        if (!kit::contains(float_types, dtype)) return py::bool_(false);
    }
    py::object head = before_parenthesis(column_name);
    if (!kit::contains(head, word) && !kit::contains(head, short_word)) return py::bool_(false);
    py::object range_fun = kit::check(PyCFunction_New(range_def, nullptr));
    py::object sample = column.attr("sample")(1000, py::arg("replace") = true);
    return py::bool_(kit::truth(sample.attr("apply")(range_fun).attr("all")()));
}

namespace is_longitude {
constexpr char sig[] = "(column, name=None)";
enum Slot { COLUMN, NAME };
py::object impl(kit::Call& c) { return is_coordinate(c, c[COLUMN], c[NAME], "longitude", "long", &lon_range_def); }
}  // namespace is_longitude
namespace is_latitude {
constexpr char sig[] = "(column, name=None)";
enum Slot { COLUMN, NAME };
py::object impl(kit::Call& c) { return is_coordinate(c, c[COLUMN], c[NAME], "latitude", "lat", &lat_range_def); }
}  // namespace is_latitude

namespace is_distance {
constexpr char sig[] = "(column)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) {
    py::handle column = c[COLUMN];
    py::object dtype = kit::text_of(column.attr("dtype"));
    py::object numeric = c.g("TypeShelf").attr("NumericDataTypes")();
    if (!kit::contains(numeric, dtype)) return py::bool_(false);
    if (!has_name(column)) return py::bool_(false);
    return py::bool_(kit::contains(before_parenthesis(kit::text_of(column.attr("name"))), "distance"));
}
}  // namespace is_distance

}  // namespace

KIT_MODULE(colprobe, "kestrom_libs.utils.colprobe") {
    m.from_import("kestrom_libs.utils.typeshelf", "TypeShelf");
    m.import_as("numpy", "np");
    m.import_as("pandas", "pd");
    m.def("is_positive", is_positive::sig, is_positive::impl);
    m.def("is_non_negative", is_non_negative::sig, is_non_negative::impl);
    m.def("is_not_all_non_negative", is_not_all_non_negative::sig, is_not_all_non_negative::impl);
    m.def("is_categorical", is_categorical::sig, is_categorical::impl);
    m.def("is_lt80pc_unique_int", is_lt80pc_unique_int::sig, is_lt80pc_unique_int::impl);
    m.def("is_constant", is_constant::sig, is_constant::impl);
    m.def("is_categorical_mult_cats", is_categorical_mult_cats::sig, is_categorical_mult_cats::impl);
    m.def("is_not_categorical", is_not_categorical::sig, is_not_categorical::impl);
    m.def("is_string_in_datetime_format",
          is_string_in_datetime_format::sig, is_string_in_datetime_format::impl);
    m.def("is_epoch", is_epoch::sig, is_epoch::impl);
    m.def("is_longitude", is_longitude::sig, is_longitude::impl);
    m.def("is_latitude", is_latitude::sig, is_latitude::impl);
    m.def("is_distance", is_distance::sig, is_distance::impl);
}
