// kestrom_libs.transformers.exportable: the numpy preprocessing transformers of exported
// pipelines. The body binds its names in a fixed order; every method looks them up when it
// runs (the debug flags above all), so a caller rebinding a module name is seen at once.
#include "exportable/exportable.h"

KIT_MODULE(exportable, "kestrom_libs.transformers.exportable") {
    using namespace exportable;
    m.from_import("time", "time");
    m.import_as("numpy", "np");
    m.import_as("pandas", "pd");
    m.import("sklearn");
    m.from_import("sklearn.base", "BaseEstimator");
    m.from_import("sklearn.base", "TransformerMixin");
    m.from_import("sklearn.preprocessing", "StandardScaler");
    // The old Imputer is gone from scikit-learn; the name stays bound, to its successor.
    m.from_import("sklearn.impute", "SimpleImputer", "Imputer");
    // These eleven are bound once, here: later changes to arraykit's attributes do not reach
    // these names. Any other arraykit function is imported where it is used, when it runs
    // (NumpyReplaceUnknownValues: numpy_get_categories in fit, as the description has it, and
    // the functions its text-column checks call, in replace.cpp).
    for (const char* n : {"numpy_flatten_column", "numpy_replace_values", "numpy_permute_array",
                          "numpy_floatstr2float", "setValueOrDefault", "numpy_boolean2float",
                          "compress_string", "convert_float32", "numpy_whatis",
                          "numpy_select_columns", "compress_str_column"})
        m.from_import("kestrom_libs.utils.arraykit", n);

    // The fourth marker is the very np.nan object, so `in` finds it by identity.
    py::list markers;
    for (const char* text : {"?", "", "-"}) markers.append(py::str(text));
    markers.append(m.g("np").attr("nan"));
    m.set("global_missing_values_reference_list", markers);
    // The second part of the version text, unconverted ("9" for 1.9.1); a text without "."
    // fails the import with IndexError.
    py::object version_list = m.g("sklearn").attr("__version__").attr("split")(".");
    m.set("sklearn_version_list", version_list);
    m.set("global_sklearn_version_family", kit::check(PySequence_GetItem(version_list.ptr(), 1)));
    for (const char* flag : {"debug", "debug_timings", "debug_catnum", "debug_date_transformer"})
        m.set(flag, py::bool_(false));

    // The fifteen classes, in the module's order.
    define_column_selector(m);
    define_numpy_column_selector(m);
    define_numpy_apply_along_axis(m);
    define_numpy_replace_missing_values(m);
    define_numpy_replace_unknown_values(m);
    define_numpy_permute_array(m);
    define_opt_standard_scaler(m);
    define_cat_imputer(m);
    define_cat_encoder(m);
    define_num_imputer(m);
    define_all_pass(m);
    define_compress_strings(m);
    define_float_str2float(m);
    define_float32_transform(m);
    define_boolean2float(m);
}
