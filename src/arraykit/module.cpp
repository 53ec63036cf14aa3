// kestrom_libs.utils.arraykit: numpy helpers of exported pipelines, column-type inference
// and column profiling. The body binds names in a fixed order; keep new names in place.
#include "arraykit/functions.h"
#include "shared/datasets.h"

namespace {
namespace py = pybind11;

// Docstring text that the isint binding below attaches to the Python function.
const char* const kIsintDoc =
    "\n    Returns true if argument is integer/float or a string representing an integer/float\n"
    "\n    :param value: value to be tested\n    :return: true or false\n    ";
const char* const kIsfloatDoc =
    "\n    Returns true if argument is float or a string representing an float\n"
    "\n    :param value: value to be tested\n    :return: true or false\n    ";

}  // namespace

// The module body binds every import, global and function in order. Functions here look names up
// as module globals when they are called (for example `logger`, `np`, `numpy_remove_second_dim`),
// so each name must be bound before any call needs it.
KIT_MODULE(arraykit, "kestrom_libs.utils.arraykit") {
    using namespace arraykit;
    // Imports, none guarded, colprobe first.
    m.import_as("kestrom_libs.utils.colprobe", "FC");
    m.import("numbers");
    m.import("time");
    m.import("traceback");
    m.from_import("collections", "Counter");
    m.import_as("numpy", "np");
    m.import_as("pandas", "pd");
    m.import("six");
    m.import("logging");
    m.import("hashlib");

    // The fourth marker is the very np.nan object: `in` finds it by identity.
    py::list markers;
    // Missing-value markers: a question mark, the empty string, a dash, and NaN.
    markers.append("?");
    markers.append("");
    markers.append("-");
    markers.append(m.g("np").attr("nan"));
    // Stored as a module global so Python code can reach the list by name.
    m.set("global_missing_values_reference_list", markers);
    // getLogger() with no name returns the root logger. TRELM_raise_exception and
    // numpy_select_columns log through this global, so it must be bound before any of the
    // functions below is called.
    m.set("logger", m.g("logging").attr("getLogger")());

    // Each binding pairs a Python name with a signature string and an impl that reads its
    // arguments by slot position.
    m.def("numpy_select_columns", numpy_select_columns::sig, numpy_select_columns::impl);
    m.def("numpy_flatten_column", numpy_flatten_column::sig, numpy_flatten_column::impl);
    m.def("numpy_replace_values", numpy_replace_values::sig, numpy_replace_values::impl);
    m.def("numpy_permute_array", numpy_permute_array::sig, numpy_permute_array::impl);
    m.def("numpy_floatstr2float", numpy_floatstr2float::sig, numpy_floatstr2float::impl);
    m.def("setValueOrDefault", setValueOrDefault::sig, setValueOrDefault::impl);
    m.def("numpy_boolean2float", numpy_boolean2float::sig, numpy_boolean2float::impl);
    m.def("compress_string", compress_string::sig, compress_string::impl);
    m.def("compress_str_column", compress_str_column::sig, compress_str_column::impl);
    m.def("convert_float32", convert_float32::sig, convert_float32::impl);
    // numpy_get_categories is bound twice: first with every parameter required, then rebound
    // (after numpy_whatis) with categories_list2 optional.
    m.def("numpy_get_categories", numpy_get_categories::sig_all_required, numpy_get_categories::impl);
    m.def("numpy_whatis", numpy_whatis::sig, numpy_whatis::impl);
    // This second binding of the name replaces the first, so callers see the version where
    // categories_list2 is optional.
    m.def("numpy_get_categories", numpy_get_categories::sig, numpy_get_categories::impl);
    m.def("numpy_remove_second_dim", numpy_remove_second_dim::sig, numpy_remove_second_dim::impl);
    m.def("isint", isint::sig, isint::impl, kIsintDoc);
    m.def("numpy_is_column_monotonic_increasing",
          numpy_is_column_monotonic_increasing::sig, numpy_is_column_monotonic_increasing::impl);
    m.def("numpy_is_column_monotonic_decreasing",
          numpy_is_column_monotonic_decreasing::sig, numpy_is_column_monotonic_decreasing::impl);
    m.def("numpy_isintstr", numpy_isintstr::sig, numpy_isintstr::impl);
    m.def("numpy_compute_missing_indicator",
          numpy_compute_missing_indicator::sig, numpy_compute_missing_indicator::impl);
    m.def("numpy_isin", numpy_isin::sig, numpy_isin::impl);
    m.def("indicator_mask", indicator_mask::sig, indicator_mask::impl);
    m.def("get_unique_values", get_unique_values::sig, get_unique_values::impl);
    m.def("isfloat", isfloat::sig, isfloat::impl, kIsfloatDoc);
    m.def("numpy_column_float2str", numpy_column_float2str::sig, numpy_column_float2str::impl);
    // get_unique_values reaches this function through the module global when it is called.
    // Rebinding the name therefore changes how that function reports its errors.
    m.def("TRELM_raise_exception", TRELM_raise_exception::sig, TRELM_raise_exception::impl);
    m.def("numpy_putmask", numpy_putmask::sig, numpy_putmask::impl);

    // Runs after all the defs above, so any name it binds can override one of them.
    define_fcplus(m);
    m.def("numpy_is_column_datetime", numpy_is_column_datetime::sig, numpy_is_column_datetime::impl);
    // Comes from shared/datasets.h and is the last step of the module body.
    define_datasets(m);
}
