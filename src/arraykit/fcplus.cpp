// FCplus: column and dataset profiling rules. Each method reaches the others through the class
// and colprobe through the module name `FC` when it runs, so a caller may replace any of them.
#include "arraykit/functions.h"
#include "compat/one_bool.h"

#include <cmath>
#include <vector>

namespace arraykit {
namespace {

using kit::equals_text;
using kit::truth;

// The class is looked up in the module namespace on every call, so a replaced class or method
// takes effect at once.
py::object FCplus(kit::Call& c) { return c.g("FCplus"); }

// None becomes global_missing_values_reference_list through the module's setValueOrDefault. Any
// other value, an empty list included, is used as given.
py::object markers_or_default(kit::Call& c, py::handle given) {
    return c.g("setValueOrDefault")(given, c.g("global_missing_values_reference_list"));
}

// (markers found, column type name) of numpy_whatis(column, markers).
void whatis(kit::Call& c, py::handle column, py::handle markers, py::object& found, py::object& type_name) {
    // unpack2 splits numpy_whatis's two-item result into the found markers and the column's type
    // name.
    py::object result = c.g("numpy_whatis")(column, markers);
    unpack2(result, found, type_name);
}

// The three type names that count as text; every other name, numeric or boolean, does not.
bool is_string_like(py::handle type_name) {
    return equals_text(type_name, "char_str") || equals_text(type_name, "int_str") ||
           equals_text(type_name, "float_str");
}

// The first-cell string test: values[0, 0] is a str (subclasses count).
bool first_cell_is_text(py::handle frame) {
    // The frame's values must have at least one row and one column. A numpy str_ cell counts as
    // text because it subclasses str.
    py::object cell = frame.attr("values")[py::make_tuple(0, 0)];
    return PyUnicode_Check(cell.ptr());
}

using kit::column_of;

// Returns a new Python bool holding the negated truth of o.
py::object not_(py::handle o) { return py::bool_(!truth(o)); }

// ---------------------------------------------------------------- categorical rules

namespace is_column_datetime {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
// Delegates to the module's numpy_is_column_datetime, looked up when called.
py::object impl(kit::Call& c) { return c.g("numpy_is_column_datetime")(c[COLUMN]); }
}  // namespace is_column_datetime

namespace is_num_column_categorical {
constexpr char sig[] = "(dfc, uni_max=100, uni_ratio=0.1)";
enum Slot { DFC, UNI_MAX, UNI_RATIO };
// Categorical when the count of distinct values is below uni_max at a ratio below uni_ratio, when
// it is exactly two, or when it is under five in fewer than 30 rows. Example: 100 rows with 8
// distinct values give a ratio of 0.08, so True. 40 rows with 4 distinct values give 0.1, which is
// not below 0.1, and 40 >= 30, so False.
py::object impl(kit::Call& c) {
    py::handle dfc = c[DFC];
    py::object uni;
    try {
        // When np.unique fails, the error, the column's type and the column itself are printed
        // before the error is rethrown.
        uni = c.g("np").attr("unique")(dfc);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        c.print(kit::text_concat({py::str("exception "), e.value()}));
        c.print(py::type::handle_of(dfc));
        c.print(dfc);
        // Inputs without isnull (numpy arrays) cannot show this line; the original error
        // is the one worth reporting.
        try {
            c.print(c.g("any")(dfc.attr("isnull")()));
        } catch (py::error_already_set& e2) {
            if (!kit::is_exception_family(e2)) throw;
        }
        throw;
    }
    const Py_ssize_t n_unique = py::len(uni);
    const Py_ssize_t n = py::len(dfc);
    // An empty column raises ZeroDivisionError, as the ratio n_unique / n would in Python.
    if (n == 0) kit::raise(PyExc_ZeroDivisionError, "float division by zero");
    py::int_ nu(n_unique);
    py::float_ ratio(static_cast<double>(n_unique) / static_cast<double>(n));
    if (kit::compare(nu, c[UNI_MAX], Py_LT)) {
        // A truthy comparison result is returned as the object itself. A false one falls through
        // to the two-value and small-column rules.
        py::object below = kit::check(PyObject_RichCompare(ratio.ptr(), c[UNI_RATIO].ptr(), Py_LT));
        if (truth(below)) return below;
    }
    if (n_unique == 2) return py::bool_(true);
    if (n_unique < 5 && n < 30) return py::bool_(true);
    return py::bool_(false);
}
}  // namespace is_num_column_categorical

namespace is_column_categorical {
constexpr char sig[] = "(y: np.ndarray, missing_values_reference_list=None) -> bool";
enum Slot { Y, MISSING_VALUES_REFERENCE_LIST };
// int_str and char_str columns are categorical. int_num and float_int_num columns go to
// is_num_column_categorical with uni_max 100 and uni_ratio 0.1. Every other type name is not
// categorical.
py::object impl(kit::Call& c) {
    py::handle y = c[Y];
    py::object markers = markers_or_default(c, c[MISSING_VALUES_REFERENCE_LIST]);
    py::object found, type_name;
    whatis(c, y, markers, found, type_name);
    if (equals_text(type_name, "int_str") || equals_text(type_name, "char_str")) return py::bool_(true);
    if (equals_text(type_name, "int_num") || equals_text(type_name, "float_int_num")) {
        py::object rule = FCplus(c).attr("is_num_column_categorical");
        if (truth(found)) {
            // The markers leave by the module's membership test, so NaN cells go with a NaN
            // marker (list membership would keep every NaN cell as a value of its own).
            py::object np = c.g("np");
            // hit is a boolean mask over y, so ~hit keeps the cells that are not markers. asarray
            // lets a list or a Series take the mask.
            py::object hit = c.g("numpy_isin")(y, found);
            py::object kept = np.attr("asarray")(y)[~hit];
            return rule(kept, py::arg("uni_max") = 100, py::arg("uni_ratio") = 0.1);
        }
        return rule(y, py::arg("uni_max") = 100, py::arg("uni_ratio") = 0.1);
    }
    return py::bool_(false);
}
}  // namespace is_column_categorical

namespace is_numerical {
constexpr char sig[] = "(y: np.ndarray, missing_values_reference_list=None) -> bool";
enum Slot { Y, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    // The exact negation of is_column_categorical, which is looked up on the class at call time.
    return not_(FCplus(c).attr("is_column_categorical")(c[Y], py::arg("missing_values_reference_list") = c[MISSING_VALUES_REFERENCE_LIST]));
}
}  // namespace is_numerical

namespace is_column_not_categorical {
constexpr char sig[] = "(dfc, missing_values_reference_list=None)";
enum Slot { DFC, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    return not_(FCplus(c).attr("is_column_categorical")(c[DFC], py::arg("missing_values_reference_list") = c[MISSING_VALUES_REFERENCE_LIST]));
}
}  // namespace is_column_not_categorical

namespace is_column_categorical_mult_cats {
constexpr char sig[] = "(dfc, missing_values_reference_list=None)";
enum Slot { DFC, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    // A non-categorical answer is returned as it is. Otherwise np.unique runs over the whole
    // column, marker values included, and more than two distinct values give True: 'a','b' gives
    // False and 'a','b','c' gives True.
    py::object r = FCplus(c).attr("is_column_categorical")(c[DFC], py::arg("missing_values_reference_list") = c[MISSING_VALUES_REFERENCE_LIST]);
    if (!truth(r)) return r;
    return py::bool_(py::len(c.g("np").attr("unique")(c[DFC])) > 2);
}
}  // namespace is_column_categorical_mult_cats

namespace is_column_string {
constexpr char sig[] = "(column, missing_values_reference_list=None)";
enum Slot { COLUMN, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    py::object markers = markers_or_default(c, c[MISSING_VALUES_REFERENCE_LIST]);
    py::object found, type_name;
    whatis(c, c[COLUMN], markers, found, type_name);
    return py::bool_(equals_text(type_name, "char_str"));
}
}  // namespace is_column_string

// ---------------------------------------------------------------- dataset queries

// The indices of the columns of X that meet a test: meets(j) for each column X[:, j] in turn,
// or meets(-1) once for a one-dimensional X (its one column, index 0). With `first_only`, the
// scan ends at the first column that meets it.
template <class Meets>
py::list columns_meeting(py::handle X, bool first_only, Meets meets) {
    py::list out;
    if (kit::ndim_of(X) == 1) {
        if (meets(Py_ssize_t(-1))) out.append(0);
        return out;
    }
    // The second extent is the column count, so a two-dimensional X with no columns gives an empty
    // list without any call to meets.
    const Py_ssize_t n = kit::extent(X, 1);
    for (Py_ssize_t j = 0; j < n; ++j) {
        if (!meets(j)) continue;
        out.append(j);
        if (first_only) break;
    }
    return out;
}

// The columns the class's rule `rule_name` accepts, the rule read again for every column.
py::object find_columns_by_rule(kit::Call& c, py::handle X, py::handle markers, const char* rule_name) {
    py::object rule = FCplus(c).attr(rule_name);
    return columns_meeting(X, false, [&](Py_ssize_t j) {
        // A one-dimensional X reaches the rule reshaped to one column of shape (n, 1), whereas
        // meeting() passes X unchanged.
        if (j < 0) return truth(rule(X.attr("reshape")(-1, 1), py::arg("missing_values_reference_list") = markers));
        rule = FCplus(c).attr(rule_name);
        return truth(rule(column_of(X, j), py::arg("missing_values_reference_list") = markers));
    });
}

namespace find_categorical_columns {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) { return find_columns_by_rule(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], "is_column_categorical"); }
}  // namespace find_categorical_columns
namespace find_numerical_columns {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) { return find_columns_by_rule(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], "is_numerical"); }
}  // namespace find_numerical_columns

namespace is_dataset_for_classification {
constexpr char sig[] = "(y: np.ndarray, X: np.ndarray = None, missing_values_reference_list=None) -> bool";
enum Slot { Y, X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    // A true categorical answer is returned directly. Otherwise numpy_whatis runs again with the
    // default markers, and only the type name boolean turns the false answer into True.
    py::object r = FCplus(c).attr("is_column_categorical")(c[Y], py::arg("missing_values_reference_list") = c[MISSING_VALUES_REFERENCE_LIST]);
    if (truth(r)) return r;
    // A yes/no target is a two-class problem although booleans are not "categorical" columns.
    py::object found, type_name;
    whatis(c, c[Y], markers_or_default(c, c[MISSING_VALUES_REFERENCE_LIST]), found, type_name);
    if (equals_text(type_name, "boolean")) return py::bool_(true);
    return r;
}
}  // namespace is_dataset_for_classification

// What numpy_whatis must show for a column: markers found, markers found or a text type, or a text
// type alone.
enum class Test { Markers, MarkersOrText, Text };

// Each call runs numpy_whatis once on the column.
bool column_meets(kit::Call& c, py::handle column, py::handle markers, Test test) {
    py::object found, type_name;
    whatis(c, column, markers, found, type_name);
    switch (test) {
        case Test::Markers: return truth(found);
        case Test::MarkersOrText: return truth(found) || is_string_like(type_name);
        case Test::Text: return is_string_like(type_name);
    }
    // Reached only for a value outside the three enumerators.
    return false;
}

// The columns that meet the test (with `first_only`, the first of them alone).
py::list meeting(kit::Call& c, py::handle X, py::handle given_markers, Test test, bool first_only) {
    py::object markers = markers_or_default(c, given_markers);
    return columns_meeting(X, first_only, [&](Py_ssize_t j) {
        // A one-dimensional X is passed whole as its own single column.
        return column_meets(c, j < 0 ? kit::owned(X) : column_of(X, j), markers, test);
    });
}

// Whether any column meets the test (the scan ends at the first).
bool any_meeting(kit::Call& c, py::handle X, py::handle given_markers, Test test) {
    // With first_only set, the list holds at most one index, so its length answers the question.
    return py::len(meeting(c, X, given_markers, test, true)) > 0;
}

py::list all_meeting(kit::Call& c, py::handle X, py::handle given_markers, Test test) {
    return meeting(c, X, given_markers, test, false);
}

namespace is_dataset_preprocessed {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None) -> bool";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
// Preprocessed means that no column holds markers and no column has a text type.
py::object impl(kit::Call& c) { return py::bool_(!any_meeting(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], Test::MarkersOrText)); }
}  // namespace is_dataset_preprocessed
namespace is_dataset_missing {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None) -> bool";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) { return py::bool_(any_meeting(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], Test::Markers)); }
}  // namespace is_dataset_missing
namespace get_dataset_missing_columns {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) { return all_meeting(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], Test::Markers); }
}  // namespace get_dataset_missing_columns
namespace is_dataset_numeric {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None) -> bool";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
// Numeric means that no column has a text type; columns holding markers do not count against it.
py::object impl(kit::Call& c) { return py::bool_(!any_meeting(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], Test::Text)); }
}  // namespace is_dataset_numeric
namespace get_dataset_non_numeric_columns {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) { return all_meeting(c, c[X], c[MISSING_VALUES_REFERENCE_LIST], Test::Text); }
}  // namespace get_dataset_non_numeric_columns

// ---------------------------------------------------------------- body measures

bool as_double(py::handle o, double& out) {
    // Reads a Python float or int (bool and subclasses included) as a double. An int too large for
    // a double clears its OverflowError and answers false, as does any other type, which sends the
    // caller to the interpreter path.
    if (PyFloat_Check(o.ptr())) {
        out = PyFloat_AS_DOUBLE(o.ptr());
        return true;
    }
    if (PyLong_Check(o.ptr())) {
        out = PyLong_AsDouble(o.ptr());
        if (out == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return true;
    }
    return false;
}

// One value against the statistics, by the interpreter's arithmetic.
bool value_passes(py::handle elt, py::handle mean, py::handle limit, py::handle mx, py::handle mn) {
    // Passes when |elt - mean| <= limit and mn <= elt <= mx, all computed by the interpreter. A
    // NaN fails none of these comparisons, so it passes, as it also does in the native scan.
    py::object diff = elt - mean;
    py::object dist = kit::check(PyNumber_Absolute(diff.ptr()));
    if (kit::compare(dist, limit, Py_GT)) return false;
    if (kit::compare(elt, mx, Py_GT)) return false;
    if (kit::compare(elt, mn, Py_LT)) return false;
    return true;
}

// Each value is multiplied by the factor, so a factor converts the column's unit into the
// statistics' unit. The detectors pass reciprocals for centimetres and kilograms.
namespace check_statistics {
constexpr char sig[] = "(dfc, mean_value, std_value, min_value, max_value, num_stds, unit_factors_list)";
enum Slot { DFC, MEAN_VALUE, STD_VALUE, MIN_VALUE, MAX_VALUE, NUM_STDS, UNIT_FACTORS_LIST };
// True when, for some factor tried in order, every value times that factor is within limit of the
// mean and within [min, max]. The first factor that fits all values ends the search. An empty
// factor list gives False, and a column with no values passes on the first factor.
py::object impl(kit::Call& c) {
    py::object X = c[DFC].attr("values");
    py::handle mean = c[MEAN_VALUE], std_value = c[STD_VALUE], mn = c[MIN_VALUE], mx = c[MAX_VALUE], num_stds = c[NUM_STDS];
    py::object factors = kit::owned(c[UNIT_FACTORS_LIST]);
    // limit is num_stds * std by the interpreter's arithmetic. Example for age: 2 * 20 gives 40,
    // so values within 40 of the mean 40, that is 0 to 80, pass the distance test.
    py::object limit = num_stds * std_value;

    const Py_ssize_t ndim = kit::ndim_of(X);
    double dmean, dlimit, dmin, dmax;
    // The native scan needs all four statistics readable as doubles; otherwise every factor takes
    // the interpreter paths.
    const bool numeric_stats = as_double(mean, dmean) && as_double(limit, dlimit) && as_double(mn, dmin) &&
                               as_double(mx, dmax);
    py::object values;  // float64 copy of a numeric array, for the native scan
    // Only a one- or two-dimensional ndarray of float, signed, unsigned or bool dtype gets a
    // float64 copy. Object arrays and other inputs are read element by element.
    if (numeric_stats && kit::is_ndarray(X) && (ndim == 1 || ndim == 2)) {
        const char k = py::reinterpret_borrow<py::array>(X).dtype().kind();
        if (k == 'f' || k == 'i' || k == 'u' || k == 'b')
            values = kit::numpy_own(X, py::dtype::of<double>());
    }
    bool flag = false;
    for (py::handle k : factors) {
        flag = true;
        double dk;
        // A factor that is not a Python float or int also takes the element-by-element path, even
        // when a float64 copy exists.
        if (values && as_double(k, dk)) {
            py::array_t<double> a = py::reinterpret_borrow<py::array_t<double>>(values);
            const double* p = a.data();
            const Py_ssize_t n = a.size();
            // All elements of the copy, both dimensions included, are scanned in one run that
            // stops at the first failing value. flag then stays false, and the next factor is
            // tried.
            for (Py_ssize_t i = 0; i < n && flag; ++i) {
                const double elt = p[i] * dk;
                if (std::fabs(elt - dmean) > dlimit || elt > dmax || elt < dmin) flag = false;
            }
        } else if (ndim == 1) {
            const Py_ssize_t n = kit::extent(X, 0);
            for (Py_ssize_t i = 0; i < n && flag; ++i) {
                py::object elt = k * py::object(X[py::int_(i)]);
                if (!value_passes(elt, mean, limit, mx, mn)) flag = false;
            }
        } else {
            const Py_ssize_t rows = kit::extent(X, 0);
            const Py_ssize_t cols = kit::extent(X, 1);
            for (Py_ssize_t i = 0; i < rows && flag; ++i) {
                for (Py_ssize_t j = 0; j < cols; ++j) {
                    py::object cell = X[py::make_tuple(i, j)];
                    py::object elt = k * cell;
                    if (!value_passes(elt, mean, limit, mx, mn)) {
                        flag = false;
                        break;
                    }
                }
            }
        }
        // A factor that fits every value ends the loop with True; otherwise the loop moves on, and
        // after the last factor flag is false.
        if (flag) break;
    }
    return py::bool_(flag);
}
}  // namespace check_statistics

// Builds a Python list of the given objects in order, for check_statistics's factor argument.
py::list factors(std::initializer_list<py::object> items) {
    py::list out;
    for (const py::object& o : items) out.append(o);
    return out;
}

// Besides the factor 1, the height and weight detectors try centimetres and kilograms: the
// factors 1/2.54 and 1/0.453592 bring those to the inches and pounds of the statistics.
namespace is_column_height {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    // A text first cell rules the column out before any arithmetic.
    if (first_cell_is_text(c[DFC])) return py::bool_(false);
    const double men_std = 2.9, women_std = 2.7;
    // Worked numbers: the mean is (69.1 + 63.7) / 2 = 66.4 and spread is 15.7 / 4 = 3.925, so 3 of
    // them make a limit of 11.775. Inch values from 54.625 to 78.175 pass, and 170 cm, times
    // 1/2.54, gives about 66.9.
    const double mean = (69.1 + 63.7) / 2;
    const double spread = (men_std * men_std + women_std * women_std) / 4;
    return FCplus(c).attr("check_statistics")(c[DFC], mean, spread, 21.49, 107.08, 3,
                                              factors({py::int_(1), py::float_(1 / 2.54)}));
}
}  // namespace is_column_height

namespace is_column_weight {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    if (first_cell_is_text(c[DFC])) return py::bool_(false);
    // A value v with the second factor becomes v / 0.453592. For example, 80 becomes about 176.4,
    // which lies within 3 * 40.9 of 177.9 and inside [102, 300].
    return FCplus(c).attr("check_statistics")(c[DFC], 177.9, 40.9, 102, 300, 3,
                                              factors({py::int_(1), py::float_(1 / 0.453592)}));
}
}  // namespace is_column_weight

namespace is_column_age {
constexpr char sig[] = "(dfc, missing_values_reference_list=None)";
enum Slot { DFC, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    py::handle dfc = c[DFC];
    py::object markers = markers_or_default(c, c[MISSING_VALUES_REFERENCE_LIST]);
    py::object found, type_name;
    // Only the first entry of values is typed by numpy_whatis, and it must type as int_num.
    whatis(c, dfc.attr("values")[py::int_(0)], markers, found, type_name);
    if (first_cell_is_text(dfc) || !equals_text(type_name, "int_num")) return py::bool_(false);
    // Factor 1 only: mean 40 with 2 * 20 allows 0 to 80, which is tighter than the [0, 100]
    // bounds.
    return FCplus(c).attr("check_statistics")(dfc, 40, 20, 0, 100, 2, factors({py::int_(1)}));
}
}  // namespace is_column_age

namespace is_column_sex {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    py::handle dfc = c[DFC];
    if (!first_cell_is_text(dfc)) return py::bool_(false);
    // The first column by position, whose distinct values must be exactly two strs.
    py::object first = dfc.attr("iloc")[kit::column_key(0)];
    py::object values = first.attr("unique")();
    if (py::len(values) != 2) return py::bool_(false);
    // values[0] and values[1] in the order that unique returns them, which is the order of first
    // appearance.
    py::object a = values[py::int_(0)], b = values[py::int_(1)];
    if (!PyUnicode_Check(a.ptr()) || !PyUnicode_Check(b.ptr())) return py::bool_(false);
    py::object la = a.attr("lower")(), lb = b.attr("lower")();
    // Case-insensitive pairs in either order: {'Male', 'FEMALE'} and {'m', 'F'} pass, while
    // {'male', 'm'} does not.
    const bool yes = (equals_text(la, "male") && equals_text(lb, "female")) ||
                     (equals_text(lb, "male") && equals_text(la, "female")) ||
                     (equals_text(la, "m") && equals_text(lb, "f")) ||
                     (equals_text(lb, "m") && equals_text(la, "f"));
    return py::bool_(yes);
}
}  // namespace is_column_sex

// ---------------------------------------------------------------- colprobe wrappers

py::object probe(kit::Call& c, const char* name, py::handle column) { return c.g("FC").attr(name)(column); }

namespace is_column_timestamp {
constexpr char sig[] = "(series, /)";
enum Slot { SERIES };
py::object impl(kit::Call& c) {
    py::handle frame = c[SERIES];
    if (first_cell_is_text(frame)) return py::bool_(false);
    // The dtype of the first column, in whatever unit it is stored.
    py::object dtype;
    // A two-dimensional frame with iloc gives its first column's dtype. Anything else, such as a
    // Series, gives the dtype of its values.
    if (py::hasattr(frame, "iloc") && kit::ndim_of(frame) == 2)
        dtype = frame.attr("iloc")[kit::column_key(0)].attr("dtype");
    else
        dtype = frame.attr("values").attr("dtype");
    py::object types = c.g("pd").attr("api").attr("types");
    const bool stamp = truth(types.attr("is_datetime64_any_dtype")(dtype));
    const bool delta = truth(types.attr("is_timedelta64_dtype")(dtype));
    // Both datetime64 dtypes (with or without a timezone) and timedelta64 dtypes count.
    return py::bool_(stamp || delta);
}
}  // namespace is_column_timestamp

namespace is_column_positive {
constexpr char sig[] = "(dfc, /) -> bool";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    if (first_cell_is_text(c[DFC])) return py::bool_(false);
    // The probe's answer passes through compat::one_element_bool before becoming a bool.
    // is_column_not_all_non_negative instead returns the probe's answer as it is.
    return py::bool_(compat::one_element_bool(probe(c, "is_positive", c[DFC])));
}
}  // namespace is_column_positive

namespace is_column_non_negative {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    if (first_cell_is_text(c[DFC])) return py::bool_(false);
    return py::bool_(compat::one_element_bool(probe(c, "is_non_negative", c[DFC])));
}
}  // namespace is_column_non_negative

namespace is_column_not_all_non_negative {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    if (first_cell_is_text(c[DFC])) return py::bool_(false);
    return probe(c, "is_not_all_non_negative", c[DFC]);
}
}  // namespace is_column_not_all_non_negative

namespace is_column_lt80pc_unique_int {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    if (first_cell_is_text(c[DFC])) return py::bool_(false);
    return probe(c, "is_lt80pc_unique_int", c[DFC]);
}
}  // namespace is_column_lt80pc_unique_int

namespace is_column_constant {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) { return probe(c, "is_constant", c[DFC]); }
}  // namespace is_column_constant
namespace is_column_string_in_datetime_format {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return probe(c, "is_string_in_datetime_format", c[COLUMN]); }
}  // namespace is_column_string_in_datetime_format
namespace is_column_epoch {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return probe(c, "is_epoch", c[COLUMN]); }
}  // namespace is_column_epoch
namespace is_column_distance {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return probe(c, "is_distance", c[COLUMN]); }
}  // namespace is_column_distance
namespace is_column_longitude {
constexpr char sig[] = "(column, name=None)";
enum Slot { COLUMN, NAME };
// name is passed positionally to the colprobe test, None included.
py::object impl(kit::Call& c) { return c.g("FC").attr("is_longitude")(c[COLUMN], c[NAME]); }
}  // namespace is_column_longitude
namespace is_column_latitude {
constexpr char sig[] = "(column, name=None)";
enum Slot { COLUMN, NAME };
py::object impl(kit::Call& c) { return c.g("FC").attr("is_latitude")(c[COLUMN], c[NAME]); }
}  // namespace is_column_latitude

// ---------------------------------------------------------------- missing values and classes

namespace is_column_missing {
constexpr char sig[] = "(column, missing_values_reference_list=None) -> bool";
enum Slot { COLUMN, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    py::object found, type_name;
    whatis(c, c[COLUMN], markers_or_default(c, c[MISSING_VALUES_REFERENCE_LIST]), found, type_name);
    // Only whether markers were found matters; the type name is not used.
    return py::bool_(truth(found));
}
}  // namespace is_column_missing

// Classes of a target with float counts, in order of first appearance. Missing entries leave
// by the module's membership test when asked; otherwise every null entry is one class.
namespace getClasses {
constexpr char sig[] = "(y: np.ndarray, exclude_missing_class_flag=True, missing_values_reference_list=None)";
enum Slot { Y, EXCLUDE_MISSING_CLASS_FLAG, MISSING_VALUES_REFERENCE_LIST };
// Returns a list of (value, float count) pairs. Example: y = ['a', None, 'b', 'a', nan] as an
// object array, with exclude_missing_class_flag false, gives [('a', 2.0), (None, 2.0), ('b',
// 1.0)].
py::object impl(kit::Call& c) {
    py::handle y = c[Y];
    py::object found, type_name;
    whatis(c, y, markers_or_default(c, c[MISSING_VALUES_REFERENCE_LIST]), found, type_name);
    const Py_ssize_t n = kit::extent(y, 0);
    py::object hit;
    // Marker entries are skipped only when numpy_whatis found markers and the flag is truthy.
    // Otherwise hit stays unset, and every entry is kept.
    if (truth(found) && truth(c[EXCLUDE_MISSING_CLASS_FLAG])) hit = c.g("numpy_isin")(y, found);
    // The mask read directly when it is the plain boolean vector numpy_isin gives.
    const unsigned char* hit_data = nullptr;
    Py_ssize_t hit_step = 0;
    const py::object hit_plain = kit::plain_view(hit);
    // A boolean mask with one entry per row of y is read through its data pointer. Otherwise each
    // entry is tested through hit[i] and its truth.
    if (const auto h = kit::native_view<bool>(hit_plain); h && h->length == n) {
        hit_data = reinterpret_cast<const unsigned char*>(h->data);
        hit_step = h->stride;
    }
    // Integer, boolean and text arrays hold no missing value.
    bool may_hold_nulls = true;
    if (kit::is_ndarray(y)) {
        const char k = py::reinterpret_borrow<py::array>(y).dtype().kind();
        // Integer, bool and fixed-width text dtypes skip the per-entry null test, while float,
        // object and datetime dtypes keep it.
        may_hold_nulls = !(k == 'i' || k == 'u' || k == 'b' || k == 'U' || k == 'S');
    }
    py::object pd = c.g("pd");
    py::list seq;
    py::object null_class;
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::int_ key(i);
        if (hit_data) {
            if (hit_data[i * hit_step] != 0) continue;
        } else if (hit && truth(hit[key])) {
            continue;
        }
        py::object v = y[key];
        // Every null entry is replaced by the first null seen, so None, NaN and NaT share one
        // Counter key. Distinct NaN objects would otherwise each be a key of their own, since NaN
        // != NaN.
        if (may_hold_nulls && is_null_entry(v, pd)) {
            if (!null_class) null_class = v;
            v = null_class;
        }
        seq.append(v);
    }
    py::object counter = c.g("Counter")(seq);
    py::list out;
    for (py::handle item : counter.attr("items")()) {
        py::object count = item[py::int_(1)];
        // Counter keeps the order of first appearance, and each count becomes a float, so 2
        // becomes 2.0.
        out.append(py::make_tuple(item[py::int_(0)], kit::check(PyNumber_Float(count.ptr()))));
    }
    return std::move(out);
}
}  // namespace getClasses

// The docstrings attached to is_column_height and is_column_weight when they are registered.
const char* const kHeightDoc =
    "\n"
    "        Infers whether column represents height based on US statistics\n"
    "        Men: 69.1 inches mean and 2.9 inches std\n"
    "        Women: 63.7 inches and 2.7 inches std\n"
    "        :param dfc:\n"
    "        :return:\n"
    "        ";
const char* const kWeightDoc =
    "\n"
    "        Infers whether column represents weight based on US statistics\n"
    "        :param dfc:\n"
    "        :return:\n"
    "        ";

}  // namespace

// Registers each rule as a static method of FCplus. These names are the ones the rules look up on
// the class at call time, such as is_column_categorical and check_statistics.
void define_fcplus(kit::Module& m) {
    kit::Class k(m, "FCplus");
    k.staticmethod("is_column_datetime", is_column_datetime::sig, is_column_datetime::impl);
    k.staticmethod("is_num_column_categorical",
                   is_num_column_categorical::sig, is_num_column_categorical::impl);
    k.staticmethod("is_column_categorical", is_column_categorical::sig, is_column_categorical::impl);
    k.staticmethod("find_categorical_columns", find_categorical_columns::sig, find_categorical_columns::impl);
    k.staticmethod("is_numerical", is_numerical::sig, is_numerical::impl);
    k.staticmethod("find_numerical_columns", find_numerical_columns::sig, find_numerical_columns::impl);
    k.staticmethod("is_dataset_for_classification",
                   is_dataset_for_classification::sig, is_dataset_for_classification::impl);
    k.staticmethod("is_dataset_preprocessed", is_dataset_preprocessed::sig, is_dataset_preprocessed::impl);
    k.staticmethod("is_dataset_missing", is_dataset_missing::sig, is_dataset_missing::impl);
    k.staticmethod("get_dataset_missing_columns",
                   get_dataset_missing_columns::sig, get_dataset_missing_columns::impl);
    k.staticmethod("is_dataset_numeric", is_dataset_numeric::sig, is_dataset_numeric::impl);
    k.staticmethod("get_dataset_non_numeric_columns",
                   get_dataset_non_numeric_columns::sig, get_dataset_non_numeric_columns::impl);
    k.staticmethod("check_statistics", check_statistics::sig, check_statistics::impl);
    k.staticmethod("is_column_missing", is_column_missing::sig, is_column_missing::impl);
    k.staticmethod("is_column_sex", is_column_sex::sig, is_column_sex::impl);
    k.staticmethod("is_column_height", is_column_height::sig, is_column_height::impl, kHeightDoc);
    k.staticmethod("is_column_weight", is_column_weight::sig, is_column_weight::impl, kWeightDoc);
    k.staticmethod("is_column_age", is_column_age::sig, is_column_age::impl);
    k.staticmethod("is_column_timestamp", is_column_timestamp::sig, is_column_timestamp::impl);
    k.staticmethod("is_column_positive", is_column_positive::sig, is_column_positive::impl);
    k.staticmethod("is_column_non_negative", is_column_non_negative::sig, is_column_non_negative::impl);
    k.staticmethod("is_column_not_all_non_negative",
                   is_column_not_all_non_negative::sig, is_column_not_all_non_negative::impl);
    k.staticmethod("is_column_lt80pc_unique_int",
                   is_column_lt80pc_unique_int::sig, is_column_lt80pc_unique_int::impl);
    k.staticmethod("is_column_constant", is_column_constant::sig, is_column_constant::impl);
    k.staticmethod("is_column_categorical_mult_cats",
                   is_column_categorical_mult_cats::sig, is_column_categorical_mult_cats::impl);
    k.staticmethod("is_column_not_categorical",
                   is_column_not_categorical::sig, is_column_not_categorical::impl);
    k.staticmethod("is_column_string", is_column_string::sig, is_column_string::impl);
    k.staticmethod("is_column_string_in_datetime_format",
                   is_column_string_in_datetime_format::sig, is_column_string_in_datetime_format::impl);
    k.staticmethod("is_column_epoch", is_column_epoch::sig, is_column_epoch::impl);
    k.staticmethod("is_column_longitude", is_column_longitude::sig, is_column_longitude::impl);
    k.staticmethod("is_column_latitude", is_column_latitude::sig, is_column_latitude::impl);
    k.staticmethod("is_column_distance", is_column_distance::sig, is_column_distance::impl);
    k.staticmethod("getClasses", getClasses::sig, getClasses::impl);
    k.finish();
}

}  // namespace arraykit
