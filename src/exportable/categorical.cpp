// Categorical imputation (CatImputer) and encoding (CatEncoder).
//
// The wrapped estimators follow the parameters: `fit` brings them in line with the current
// attributes first (a changed encoding builds the encoder it now names), so set_params,
// clone(...).set_params(...) and grid searches tune them.
#include "exportable/wrapped.h"

namespace exportable {
namespace {

using namespace pybind11::literals;

const char* const kCatImputerDoc = "\n    This is a wrapper for categorical imputer\n    ";
const char* const kCatEncoderDoc = "\n    This is a template for classes\n    ";

// ------------------------------------------------------------------ CatImputer

namespace imputer_init {
constexpr char sig[] =
    "(self, strategy, missing_values, sklearn_version_family=global_sklearn_version_family, activate_flag=True)";
enum Slot { SELF, STRATEGY, MISSING_VALUES, SKLEARN_VERSION_FAMILY, ACTIVATE_FLAG };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("sklearn_version_family") = c[SKLEARN_VERSION_FAMILY];
    self.attr("strategy") = c[STRATEGY];
    self.attr("missing_values") = c[MISSING_VALUES];
    self.attr("activate_flag") = c[ACTIVATE_FLAG];
    py::object simple_imputer = kit::import_from("sklearn.impute", "SimpleImputer");
    self.attr("imputer") =
        plain_output(simple_imputer("strategy"_a = c[STRATEGY], "missing_values"_a = c[MISSING_VALUES]));
    return py::none();
}
}  // namespace imputer_init

// The imputer with the current strategy and marker.
py::object imputer_in_line(kit::Call&, py::handle self) {
    py::object imputer = self.attr("imputer");
    imputer.attr("set_params")("strategy"_a = self.attr("strategy"), "missing_values"_a = self.attr("missing_values"));
    return imputer;
}

py::object imputer_fit(kit::Call& c) { return fit_wrapper(c, "CatImputer", imputer_in_line); }

namespace imputer_transform {
constexpr const char* sig = transform_sig;
enum Slot { SELF = TR_SELF, X = TR_X };
py::object impl(kit::Call& c) {
    return switched_transform(c, "CatImputer", "activate_flag", [&] { return transform_columns(c[SELF].attr("imputer"), c[X]); });
}
}  // namespace imputer_transform

py::object imputer_is_fitted(kit::Call& c) {
    return py::bool_(wrapper_is_fitted(c[FITTED_SELF], "activate_flag", "imputer"));
}

// ------------------------------------------------------------------ CatEncoder

// The encoder the attributes name: its class and keyword arguments. The never-released
// families "020dev" and "019" take the same released encoders, which give the same output;
// categories None means "auto".
struct EncoderChoice {
    py::object cls;
    py::dict kwargs;
};

EncoderChoice encoder_choice(py::handle self) {
    py::object one_hot = kit::import_from("sklearn.preprocessing", "OneHotEncoder");
    py::object ordinal = kit::import_from("sklearn.preprocessing", "OrdinalEncoder");
    py::object encoding = self.attr("encoding");
    py::object categories = kit::or_default(self.attr("categories"), py::str("auto"));
    const bool sparse = kit::equals_text(encoding, "onehot");
    if (sparse || kit::equals_text(encoding, "onehot-dense"))
        return {one_hot, py::dict("categories"_a = categories, "sparse_output"_a = sparse,
                                  "dtype"_a = self.attr("dtype"), "handle_unknown"_a = self.attr("handle_unknown"))};
    return {ordinal, py::dict("categories"_a = categories, "dtype"_a = self.attr("dtype"))};
}

namespace encoder_init {
constexpr char sig[] =
    "(self, encoding, categories, dtype, handle_unknown, sklearn_version_family=global_sklearn_version_family, "
    "activate_flag=True)";
enum Slot { SELF, ENCODING, CATEGORIES, DTYPE, HANDLE_UNKNOWN, SKLEARN_VERSION_FAMILY, ACTIVATE_FLAG };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("encoding") = c[ENCODING];
    self.attr("categories") = c[CATEGORIES];
    self.attr("dtype") = c[DTYPE];
    self.attr("handle_unknown") = c[HANDLE_UNKNOWN];
    self.attr("sklearn_version_family") = c[SKLEARN_VERSION_FAMILY];
    self.attr("activate_flag") = c[ACTIVATE_FLAG];
    EncoderChoice choice = encoder_choice(self);
    self.attr("encoder") = plain_output(choice.cls(**choice.kwargs));
    return py::none();
}
}  // namespace encoder_init

// The encoder in line with the attributes: the same object with the current parameters while
// it is of the class they name, a new one otherwise.
py::object current_encoder(kit::Call&, py::handle self) {
    EncoderChoice choice = encoder_choice(self);
    py::object encoder = self.attr("encoder");
    if (Py_TYPE(encoder.ptr()) == reinterpret_cast<PyTypeObject*>(choice.cls.ptr())) {
        encoder.attr("set_params")(**choice.kwargs);
        return encoder;
    }
    encoder = plain_output(choice.cls(**choice.kwargs));
    self.attr("encoder") = encoder;
    return encoder;
}

// What the fitted encoder found, the same object.
void keep_categories(py::handle self, py::handle encoder) { self.attr("categories_found") = encoder.attr("categories_"); }

py::object encoder_fit(kit::Call& c) { return fit_wrapper(c, "CatEncoder", current_encoder, keep_categories); }

namespace encoder_transform {
constexpr const char* sig = transform_sig;
enum Slot { SELF = TR_SELF, X = TR_X };
py::object impl(kit::Call& c) {
    py::object Y = switched_transform(c, "CatEncoder", "activate_flag", [&] { return transform_columns(c[SELF].attr("encoder"), c[X]); });
    return rows_by_rest(Y);
}
}  // namespace encoder_transform

py::object encoder_is_fitted(kit::Call& c) {
    return py::bool_(wrapper_is_fitted(c[FITTED_SELF], "activate_flag", "encoder"));
}

// What scikit-learn is told of these classes.
constexpr Accepts kCategoricalTags{true, true, "float64"};

}  // namespace

void define_cat_imputer(kit::Module& m) {
    kit::Class cls = estimator_class(m, "CatImputer", kCatImputerDoc);
    cls.method("__init__", imputer_init::sig, imputer_init::impl);
    cls.method("fit", fit_sig, imputer_fit);
    cls.method("transform", imputer_transform::sig, imputer_transform::impl);
    cls.method("__sklearn_is_fitted__", is_fitted_sig, imputer_is_fitted);
    tags_method<kCategoricalTags>(cls);
    cls.finish();
}

void define_cat_encoder(kit::Module& m) {
    kit::Class cls = estimator_class(m, "CatEncoder", kCatEncoderDoc);
    cls.method("__init__", encoder_init::sig, encoder_init::impl);
    cls.method("fit", fit_sig, encoder_fit);
    cls.method("transform", encoder_transform::sig, encoder_transform::impl);
    cls.method("__sklearn_is_fitted__", is_fitted_sig, encoder_is_fitted);
    tags_method<kCategoricalTags>(cls);
    cls.finish();
}

}  // namespace exportable
