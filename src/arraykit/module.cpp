// kestrom_libs.utils.arraykit: numpy helpers of exported pipelines, column-type inference
// and column profiling. The body binds names in a fixed order; keep new rows in place.
#include "arraykit/core.h"
#include "arraykit/inference.h"
#include "genweave/datasets.h"

namespace {
namespace py = pybind11;

const char* const kIsintDoc =
    "\n    Returns true if argument is integer/float or a string representing an integer/float\n"
    "\n    :param value: value to be tested\n    :return: true or false\n    ";
const char* const kIsfloatDoc =
    "\n    Returns true if argument is float or a string representing an float\n"
    "\n    :param value: value to be tested\n    :return: true or false\n    ";

}  // namespace

KIT_MODULE(arraykit, "kestrom_libs.utils.arraykit") {
    using namespace arraykit;
    // imports, none guarded, colprobe first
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
    markers.append("?");
    markers.append("");
    markers.append("-");
    markers.append(m.g("np").attr("nan"));
    m.set("global_missing_values_reference_list", markers);
    m.set("logger", m.g("logging").attr("getLogger")());

    // row 1
    m.def("numpy_select_columns", "(X, columns_indices_list)", numpy_select_columns);
    // row 2
    m.def("numpy_flatten_column", "(X, remove_second_dim=True)", numpy_flatten_column);
    // row 3
    m.def("numpy_replace_values", "(X, filling_value, reference_values_list, invert_flag=False)",
          numpy_replace_values);
    // row 4
    m.def("numpy_permute_array", "(X, permutation_indices=None, axis=None)", numpy_permute_array);
    // row 5
    m.def("numpy_floatstr2float", "(X, missing_values_reference_list=None)", numpy_floatstr2float);
    // row 6
    m.def("setValueOrDefault", "(variable, def_value)", setValueOrDefault);
    // row 7
    m.def("numpy_boolean2float", "(X, missing_values_reference_list=None)", numpy_boolean2float);
    // row 8-9: compress_string, compress_str_column (inference half)
    m.def("compress_string", "(s, compress_type='string')", compress_string);
    m.def("compress_str_column", "(X, misslist, compress_type='string')", compress_str_column);
    // row 10
    m.def("convert_float32", "(X, force_flag=False)", convert_float32);
    // after row 10: first binding of numpy_get_categories, all four parameters required (inference half)
    m.def("numpy_get_categories", "(X, cat_indices, missing_values_list, categories_list2)",
          numpy_get_categories);
    // row 11-12: numpy_whatis, numpy_get_categories (inference half)
    m.def("numpy_whatis",
          "(X: np.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, "
          "debug=False, use_dtype_str1_flag=True, return_stats_flag=False)",
          numpy_whatis);
    m.def("numpy_get_categories", "(X, cat_indices, missing_values_list, categories_list2=None)",
          numpy_get_categories);
    // row 13
    m.def("numpy_remove_second_dim", "(X, /)", numpy_remove_second_dim);
    // row 14
    m.def("isint", "(value, /)", isint, kIsintDoc);
    // row 15-16: numpy_is_column_monotonic_increasing, numpy_is_column_monotonic_decreasing (inference half)
    m.def("numpy_is_column_monotonic_increasing", "(column, /)", numpy_is_column_monotonic_increasing);
    m.def("numpy_is_column_monotonic_decreasing", "(column, /)", numpy_is_column_monotonic_decreasing);
    // row 17
    m.def("numpy_isintstr", "(X, missing_values_reference_list=None)", numpy_isintstr);
    // row 18
    m.def("numpy_compute_missing_indicator",
          "(X, missing_values_list, stop_at_one_missing_value_flag=False, debug=False)",
          numpy_compute_missing_indicator);
    // row 19
    m.def("numpy_isin", "(X, values_reference_list, debug=False)", numpy_isin);
    // row 20
    m.def("indicator_mask", "(reference_set: 'set', l)", indicator_mask);
    // row 21
    m.def("get_unique_values",
          "(y: np.ndarray, exclusion_list=None, return_index=False, return_inverse=False, "
          "return_counts=False, fast_str_conversion_flag=True)",
          get_unique_values);
    // row 22
    m.def("isfloat", "(value, /)", isfloat, kIsfloatDoc);
    // row 23
    m.def("numpy_column_float2str", "(X, fast_conversion_flag=True)", numpy_column_float2str);
    // row 24
    m.def("TRELM_raise_exception",
          "(error_message=None, exception_type='Exception', exception_obj=None, "
          "exception_trace_flag=False, logger_error_flag=True)",
          TRELM_raise_exception);
    // row 25
    m.def("numpy_putmask", "(X, replace_values_mask, filling_value)", numpy_putmask);

    // after Table 1: class FCplus (its 33 static methods), then numpy_is_column_datetime,
    // then class DatasetS (inference half)
    define_fcplus(m);
    m.def("numpy_is_column_datetime", "(column, /)", numpy_is_column_datetime);
    define_datasets(m);
}
