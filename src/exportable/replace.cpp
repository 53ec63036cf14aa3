// Replacement of listed (missing) or unlearned (unknown) values, column by column.
#include "exportable/wrapped.h"

#include <cmath>

namespace exportable {
namespace {

using namespace pybind11::literals;

const char* const kMissingDoc =
    "\n    Given a numpy array and a reference list of missing values for it,\n"
    "    replaces missing values with a special value (typically a special missing value such as np.nan).\n    ";
const char* const kMissingInitDoc =
    "\n\n        :param missing_values: list of values considered as \"missing\" for the array\n"
    "        :param filling_values: value to replace the missing values\n        ";
const char* const kUnknownDoc =
    "\n    Given a numpy array and a reference list of known values for each column,\n"
    "    replaces values that are not part of a reference list with a special value\n"
    "    (typically np.nan). This is typically used to remove labels for columns in a test dataset\n"
    "    that have not been seen in the corresponding columns of the training dataset.\n    ";
const char* const kUnknownInitDoc =
    "\n\n        :param known_values_list: reference list of lists of known values for each column\n"
    "        :param filling_values: special value assigned to unknown values\n        ";

// Both transforms hand the whole replacement to the module's numpy_replace_values: every
// value in (or, inverted, not in) the column's reference becomes the filling value.
py::object replace_transform(kit::Call& c, const char* cls, const char* reference, bool invert,
                             const char* untimed_close) {
    py::handle self = c[TR_SELF], X = c[TR_X];
    DebugLines lines(c, cls, "transform");
    lines.start(X);
    py::object Y = c.g("numpy_replace_values")(X, "filling_value"_a = self.attr("filling_values"),
                                               "reference_values_list"_a = self.attr(reference),
                                               "invert_flag"_a = invert);
    lines.end(Y, array_sizes, untimed_close);
    return Y;
}

namespace missing_init {
constexpr char sig[] = "(self, missing_values, filling_values=np.nan)";
enum Slot { SELF, MISSING_VALUES, FILLING_VALUES };
py::object impl(kit::Call& c) {
    c[SELF].attr("missing_values") = kit::or_default(c[MISSING_VALUES], py::list());
    c[SELF].attr("filling_values") = kit::or_default(c[FILLING_VALUES], c.g("np").attr("nan"));
    return py::none();
}
}  // namespace missing_init

py::object missing_transform(kit::Call& c) {
    return replace_transform(c, "NumpyReplaceMissingValues", "missing_values", false, ")");
}

namespace unknown_init {
constexpr char sig[] =
    "(self, known_values_list=None, filling_values=None, missing_values_reference_list=None, "
    "filling_values_list=None)";
enum Slot { SELF, KNOWN_VALUES_LIST, FILLING_VALUES, MISSING_VALUES_REFERENCE_LIST, FILLING_VALUES_LIST };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("missing_values_reference_list") =
        kit::or_default(c[MISSING_VALUES_REFERENCE_LIST], c.g("global_missing_values_reference_list"));
    self.attr("known_values_list") = kit::or_default(c[KNOWN_VALUES_LIST], py::list());
    self.attr("filling_values") = kit::or_default(c[FILLING_VALUES], c.g("np").attr("nan"));
    self.attr("filling_values_list") = kit::or_default(c[FILLING_VALUES_LIST], py::list());
    return py::none();
}
}  // namespace unknown_init

// Columns (by index) whose list `fit` learned as texts: when the values fit learned from mix
// texts with anything else (numbers, booleans, None, NaN), they cannot be ordered, so their
// distinct values are found among the texts of the entries and the list holds "1" where the
// column held 1 and "None" where it held None. Set by a fit that learned; absent otherwise.
constexpr char kTextColumns[] = "_text_columns";

// Whether fit was given any missing-value marker (None: none, as the type discovery reads it).
bool has_markers(py::handle markers) {
    if (markers.is_none()) return false;
    const Py_ssize_t n = PyObject_Length(markers.ptr());
    if (n >= 0) return n > 0;
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
    return kit::truth(markers);
}

// The rows fit learned nothing from: those holding a marker, or, without markers, the nulls.
py::object rows_left_out(py::handle flat, py::handle markers, py::handle np, py::handle arraykit) {
    if (has_markers(markers)) return arraykit.attr("numpy_compute_missing_indicator")(flat, markers)[py::int_(0)];
    py::list nulls;
    nulls.append(np.attr("nan"));
    return arraykit.attr("numpy_isin")(flat, nulls);
}

// True when `learned` (one column's list) holds texts only while the rows fit learned from hold
// an entry that is not text: the list was then learned from the entries' texts.
bool learned_as_text(py::handle learned, py::handle column, py::handle markers, py::handle np, py::handle arraykit) {
    if (kit::length(learned) == 0) return false;
    for (py::handle v : learned)
        if (!PyUnicode_Check(v.ptr())) return false;
    py::object flat = np.attr("ravel")(column);
    if (!kit::equals_text(flat.attr("dtype").attr("kind"), "O")) return false;
    auto not_text = [](py::handle values) {
        for (py::handle v : values)
            if (!PyUnicode_Check(v.ptr())) return true;
        return false;
    };
    if (!not_text(flat)) return false;
    return not_text(flat[np.attr("logical_not")(rows_left_out(flat, markers, np, arraykit))]);
}

// Puts back into Y the entries of X that the replacement took out although their text (the
// conversion fit used: numpy_column_float2str's fast route) was learned for their column.
// arraykit's functions are read as arraykit holds them when this runs (they are none of the
// module's bound names).
void keep_learned_texts(py::handle self, py::handle X, py::handle Y, py::handle known) {
    py::object columns = self.attr(kTextColumns);
    if (!PyList_Check(columns.ptr()) || PyList_GET_SIZE(columns.ptr()) == 0) return;
    py::module_ np = py::module_::import("numpy");
    py::object arraykit = py::module_::import("kestrom_libs.utils.arraykit");
    const bool flat = is_flat(X);
    const bool per_column = kit::length(known) > 0 && PyList_Check(py::object(known[py::int_(0)]).ptr());
    for (py::handle j : columns) {
        py::object column = flat ? kit::owned(X) : kit::column_of(X, j);
        py::object reference = per_column ? py::object(known[j]) : kit::owned(known);
        // An object copy made by numpy itself: the conversion rewrites its input in place.
        py::object text = arraykit.attr("numpy_column_float2str")(
            np.attr("array")(column, "dtype"_a = py::module_::import("builtins").attr("object")),
            "fast_conversion_flag"_a = true);
        py::object kept = arraykit.attr("numpy_isin")(text, reference);
        if (!kit::truth(kept.attr("any")())) continue;
        py::object values = column[kept];
        if (flat) Y[kept] = values;
        else Y[py::make_tuple(kept, j)] = values;
    }
}

// Set by a completed `fit`: the object counts as fitted from then on, also when it learned
// nothing (no columns, a list it does not learn into), so a Pipeline that fitted it runs it.
constexpr char kFitRan[] = "_fit_ran";

// Learns only while the held list is an empty plain list. The lists are learned into a new
// list first and appended to the held one once every column is done, so a failure part-way
// leaves the object unlearned rather than holding the first columns' lists, which would stop
// any later fit from learning.
namespace unknown_fit {
constexpr const char* sig = fit_sig;
enum Slot { SELF = FIT_SELF, X = FIT_X, Y = FIT_Y };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object known = self.attr("known_values_list");
    if (!PyList_CheckExact(known.ptr()) || PyList_GET_SIZE(known.ptr()) != 0) {
        self.attr(kFitRan) = py::bool_(true);
        return kit::owned(self);
    }
    // imported when fit runs, as are the functions the text-column checks call below
    py::object get_categories = kit::import_from("kestrom_libs.utils.arraykit", "numpy_get_categories");
    py::handle x = c[X];
    const py::object ncols = is_flat(x) ? py::object(py::int_(1)) : kit::shape_item(x, 1);
    py::list learned;
    get_categories(x, kit::list_copy(py::module_::import("builtins").attr("range")(ncols)),
                   self.attr("missing_values_reference_list"), "categories_list2"_a = learned);
    py::list text_columns;
    py::object np = py::module_::import("numpy");
    py::object arraykit = py::module_::import("kestrom_libs.utils.arraykit");
    py::object markers = self.attr("missing_values_reference_list");
    const bool flat = is_flat(x);
    for (Py_ssize_t j = 0; j < static_cast<Py_ssize_t>(PyList_GET_SIZE(learned.ptr())); ++j) {
        py::object column = flat ? kit::owned(x) : kit::column_of(x, j);
        if (learned_as_text(learned[py::int_(j)], column, markers, np, arraykit)) text_columns.append(py::int_(j));
    }
    known.attr("extend")(learned);
    self.attr(kTextColumns) = text_columns;
    self.attr(kFitRan) = py::bool_(true);
    return kit::owned(self);
}
}  // namespace unknown_fit

// The untimed end line of this class is followed by an empty line. Entries of a column whose
// list was learned as texts (see kTextColumns) are kept when their text was learned.
py::object unknown_transform(kit::Call& c) {
    py::handle self = c[TR_SELF], X = c[TR_X];
    DebugLines lines(c, "NumpyReplaceUnknownValues", "transform");
    lines.start(X);
    py::object known = self.attr("known_values_list");
    py::object Y = c.g("numpy_replace_values")(X, "filling_value"_a = self.attr("filling_values"),
                                               "reference_values_list"_a = known, "invert_flag"_a = true);
    if (!Y.is(X) && py::hasattr(self, kTextColumns)) keep_learned_texts(self, X, Y, known);
    lines.end(Y, array_sizes, ")\n");
    return Y;
}

// Fitted once `fit` has run, or while it holds known values given by the caller (None holds
// none).
py::object unknown_is_fitted(kit::Call& c) {
    py::handle self = c[FITTED_SELF];
    if (py::hasattr(self, kFitRan)) return py::bool_(true);
    py::object known = self.attr("known_values_list");
    return py::bool_(!known.is_none() && kit::length(known) > 0);
}

// What scikit-learn is told of these classes: a two-dimensional result is an object array.
constexpr Accepts kMissingTags{true, false, ""};
constexpr Accepts kUnknownTags{true, true, ""};

}  // namespace

void define_numpy_replace_missing_values(kit::Module& m) {
    kit::Class cls = estimator_class(m, "NumpyReplaceMissingValues", kMissingDoc);
    cls.method("__init__", missing_init::sig, missing_init::impl, kMissingInitDoc);
    cls.method("fit", fit_sig, fit_nothing);
    cls.method("transform", transform_sig, missing_transform);
    cls.stateless();
    tags_method<kMissingTags>(cls);
    cls.finish();
}

void define_numpy_replace_unknown_values(kit::Module& m) {
    kit::Class cls = estimator_class(m, "NumpyReplaceUnknownValues", kUnknownDoc);
    cls.method("__init__", unknown_init::sig, unknown_init::impl, kUnknownInitDoc);
    cls.method("fit", unknown_fit::sig, unknown_fit::impl);
    cls.method("transform", transform_sig, unknown_transform);
    cls.method("__sklearn_is_fitted__", is_fitted_sig, unknown_is_fitted);
    tags_method<kUnknownTags>(cls);
    cls.finish();
}

}  // namespace exportable
