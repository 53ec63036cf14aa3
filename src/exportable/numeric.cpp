// Numeric imputation (NumImputer) and optional standard scaling (OptStandardScaler).
//
// The wrapped estimators follow the parameters: `fit` brings them in line with the current
// attributes first, so set_params, clone(...).set_params(...) and grid searches tune them.
#include "exportable/wrapped.h"

namespace exportable {
namespace {

using namespace pybind11::literals;

const char* const kNumImputerDoc = "\n    This is a wrapper for numerical imputer\n    ";
const char* const kScalerDoc =
    "\n    This transformer implements an optional StandardScaler.\n"
    "    It acts as a StandardScaler() if use_scaler_flag is True.\n"
    "    Otherwise it returns the input numpy array unchanged\n    ";
const char* const kScalerInitDoc =
    "\n\n        :param use_scaler_flag: Act as StandardScaler() if true, do nothing if false. Deault is True\n"
    "        :param num_scaler_copy:\n        :param num_scaler_with_mean:\n        :param num_scaler_with_std:\n        ";

// ------------------------------------------------------------------ NumImputer

// The marker as the imputer takes it: the old text spelling of NaN means NaN itself.
py::object imputer_marker(kit::Call& c, py::handle missing_values) {
    if (PyUnicode_Check(missing_values.ptr()) &&
        (kit::equals_text(missing_values, "NaN") || kit::equals_text(missing_values, "nan")))
        return c.g("np").attr("nan");
    return kit::owned(missing_values);
}

// The fitted imputer leaves out the columns that had no observed value at fit (a NaN
// statistic) unless it keeps empty features. A zero column goes back at each such place,
// so the output keeps the fitted column layout whatever the transformed rows hold.
py::object restore_empty_columns(kit::Call& c, py::handle imputer, py::object Z) {
    if (kit::truth(py::getattr(imputer, "keep_empty_features", py::bool_(false)))) return Z;
    py::object np = c.g("np");
    py::object stats = imputer.attr("statistics_");
    py::object empty = np.attr("flatnonzero")(np.attr("not_equal")(stats, stats));
    const Py_ssize_t n = kit::length(empty);
    if (n == 0) return Z;
    // each position counted in the imputer's result: the column index less the empty
    // columns to its left
    py::object positions = empty - np.attr("arange")(n);
    return np.attr("insert")(Z, positions, 0, "axis"_a = 1);
}

namespace imputer_init {
constexpr char sig[] = "(self, strategy, missing_values, activate_flag=True)";
enum Slot { SELF, STRATEGY, MISSING_VALUES, ACTIVATE_FLAG };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("strategy") = c[STRATEGY];
    self.attr("missing_values") = c[MISSING_VALUES];
    self.attr("activate_flag") = c[ACTIVATE_FLAG];
    self.attr("imputer") = plain_output(c.g("Imputer")("strategy"_a = c[STRATEGY],
                                                       "missing_values"_a = imputer_marker(c, c[MISSING_VALUES])));
    return py::none();
}
}  // namespace imputer_init

// The imputer with the current strategy and marker.
py::object imputer_in_line(kit::Call& c, py::handle self) {
    py::object imputer = self.attr("imputer");
    imputer.attr("set_params")("strategy"_a = self.attr("strategy"),
                               "missing_values"_a = imputer_marker(c, self.attr("missing_values")));
    return imputer;
}

py::object imputer_fit(kit::Call& c) { return fit_wrapper(c, "NumImputer", imputer_in_line); }

namespace imputer_transform {
constexpr const char* sig = transform_sig;
enum Slot { SELF = TR_SELF, X = TR_X };
py::object impl(kit::Call& c) {
    return switched_transform(c, "NumImputer", "activate_flag", [&] {
        py::object imputer = c[SELF].attr("imputer");
        py::object work = missing_as_none(c[X]).attr("astype")(c.g("float"));
        py::object Z = restore_empty_columns(c, imputer, imputer.attr("transform")(as_columns(work)));
        return is_flat(work) ? flat_if_one_column(Z) : Z;
    });
}
}  // namespace imputer_transform

// An inactive wrapper is always fitted, an active one once its imputer is.
py::object imputer_is_fitted(kit::Call& c) {
    return py::bool_(wrapper_is_fitted(c[FITTED_SELF], "activate_flag", "imputer"));
}

// ------------------------------------------------------------------ OptStandardScaler

py::dict scaler_params(py::handle self) {
    return py::dict("copy"_a = self.attr("num_scaler_copy"), "with_mean"_a = self.attr("num_scaler_with_mean"),
                    "with_std"_a = self.attr("num_scaler_with_std"));
}

py::object new_scaler(kit::Call& c, py::handle self) {
    return plain_output(c.g("StandardScaler")(**scaler_params(self)));
}

namespace scaler_init {
constexpr char sig[] =
    "(self, use_scaler_flag=True, num_scaler_copy=True, num_scaler_with_mean=True, num_scaler_with_std=True)";
enum Slot { SELF, USE_SCALER_FLAG, NUM_SCALER_COPY, NUM_SCALER_WITH_MEAN, NUM_SCALER_WITH_STD };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    // All four are kept whatever the flag: get_params reads them and clone rebuilds from them.
    self.attr("use_scaler_flag") = c[USE_SCALER_FLAG];
    self.attr("num_scaler_copy") = c[NUM_SCALER_COPY];
    self.attr("num_scaler_with_mean") = c[NUM_SCALER_WITH_MEAN];
    self.attr("num_scaler_with_std") = c[NUM_SCALER_WITH_STD];
    if (attr_true(self, "use_scaler_flag")) self.attr("scaler") = new_scaler(c, self);
    return py::none();
}
}  // namespace scaler_init

namespace scaler_fit {
constexpr const char* sig = fit_sig;
enum Slot { SELF = FIT_SELF, X = FIT_X, Y = FIT_Y };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    if (!attr_true(self, "use_scaler_flag")) return kit::owned(self);
    // A scaler switched on after construction is built here; an existing one takes the
    // current parameters.
    if (py::hasattr(self, "scaler"))
        self.attr("scaler").attr("set_params")(**scaler_params(self));
    else
        self.attr("scaler") = new_scaler(c, self);
    py::object x = missing_as_none(c[X]);
    self.attr("scaler").attr("fit")(is_flat(x) ? rows_by_rest(x) : x, c[Y]);
    return kit::owned(self);
}
}  // namespace scaler_fit

namespace scaler_transform {
constexpr const char* sig = transform_sig;
enum Slot { SELF = TR_SELF, X = TR_X };
py::object impl(kit::Call& c) {
    py::object Y = switched_transform(c, "OptStandardScaler", "use_scaler_flag", [&] {
        py::object x = missing_as_none(c[X]);
        return c[SELF].attr("scaler").attr("transform")(is_flat(x) ? rows_by_rest(x) : x);
    });
    return rows_by_rest(Y);
}
}  // namespace scaler_transform

py::object scaler_is_fitted(kit::Call& c) {
    return py::bool_(wrapper_is_fitted(c[FITTED_SELF], "use_scaler_flag", "scaler"));
}

// What scikit-learn is told of these classes.
constexpr Accepts kScalerTags{false, true, "float64,float32"};
constexpr Accepts kNumImputerTags{false, true, "float64"};

}  // namespace

void define_opt_standard_scaler(kit::Module& m) {
    kit::Class cls = estimator_class(m, "OptStandardScaler", kScalerDoc);
    cls.method("__init__", scaler_init::sig, scaler_init::impl, kScalerInitDoc);
    cls.method("fit", scaler_fit::sig, scaler_fit::impl);
    cls.method("transform", scaler_transform::sig, scaler_transform::impl);
    cls.method("__sklearn_is_fitted__", is_fitted_sig, scaler_is_fitted);
    tags_method<kScalerTags>(cls);
    cls.finish();
}

void define_num_imputer(kit::Module& m) {
    kit::Class cls = estimator_class(m, "NumImputer", kNumImputerDoc);
    cls.method("__init__", imputer_init::sig, imputer_init::impl);
    cls.method("fit", fit_sig, imputer_fit);
    cls.method("transform", imputer_transform::sig, imputer_transform::impl);
    cls.method("__sklearn_is_fitted__", is_fitted_sig, imputer_is_fitted);
    tags_method<kNumImputerTags>(cls);
    cls.finish();
}

}  // namespace exportable
