// Replacement of listed (missing) or unlearned (unknown) values, column by column.
#include "exportable/wrapped.h"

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
    c[SELF].attr("missing_values") = or_default(c[MISSING_VALUES], py::list());
    c[SELF].attr("filling_values") = or_default(c[FILLING_VALUES], c.g("np").attr("nan"));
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
        or_default(c[MISSING_VALUES_REFERENCE_LIST], c.g("global_missing_values_reference_list"));
    self.attr("known_values_list") = or_default(c[KNOWN_VALUES_LIST], py::list());
    self.attr("filling_values") = or_default(c[FILLING_VALUES], c.g("np").attr("nan"));
    self.attr("filling_values_list") = or_default(c[FILLING_VALUES_LIST], py::list());
    return py::none();
}
}  // namespace unknown_init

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
        return same(self);
    }
    py::object get_categories = kit::import_from("kestrom_libs.utils.arraykit", "numpy_get_categories");
    py::handle x = c[X];
    const py::object ncols = is_flat(x) ? py::object(py::int_(1)) : py::object(x.attr("shape")[py::int_(1)]);
    py::list learned;
    get_categories(x, kit::list_copy(py::module_::import("builtins").attr("range")(ncols)),
                   self.attr("missing_values_reference_list"), "categories_list2"_a = learned);
    known.attr("extend")(learned);
    self.attr(kFitRan) = py::bool_(true);
    return same(self);
}
}  // namespace unknown_fit

// The untimed end line of this class is followed by an empty line.
py::object unknown_transform(kit::Call& c) {
    return replace_transform(c, "NumpyReplaceUnknownValues", "known_values_list", true, ")\n");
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
    cls.method("__sklearn_is_fitted__", is_fitted_sig, always_fitted);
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
