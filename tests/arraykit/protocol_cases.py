MODULE = "kestrom_libs.utils.arraykit"
_M = "missing_values_reference_list=None"
SIGNATURES = {
    "numpy_select_columns": "(X, columns_indices_list)",
    "numpy_flatten_column": "(X, remove_second_dim=True)",
    "numpy_replace_values": "(X, filling_value, reference_values_list, invert_flag=False)",
    "numpy_permute_array": "(X, permutation_indices=None, axis=None)",
    "numpy_floatstr2float": "(X, missing_values_reference_list=None)",
    "setValueOrDefault": "(variable, def_value)",
    "numpy_boolean2float": "(X, missing_values_reference_list=None)",
    "convert_float32": "(X, force_flag=False)",
    "numpy_remove_second_dim": "(X, /)",
    "isint": "(value, /)",
    "numpy_isintstr": "(X, missing_values_reference_list=None)",
    "numpy_compute_missing_indicator":
        "(X, missing_values_list, stop_at_one_missing_value_flag=False, debug=False)",
    "numpy_isin": "(X, values_reference_list, debug=False)",
    "indicator_mask": "(reference_set: 'set', l)",
    "get_unique_values":
        "(y: numpy.ndarray, exclusion_list=None, return_index=False, return_inverse=False, "
        "return_counts=False, fast_str_conversion_flag=True)",
    "isfloat": "(value, /)",
    "numpy_column_float2str": "(X, fast_conversion_flag=True)",
    "TRELM_raise_exception":
        "(error_message=None, exception_type='Exception', exception_obj=None, "
        "exception_trace_flag=False, logger_error_flag=True)",
    "numpy_putmask": "(X, replace_values_mask, filling_value)",
    "compress_string": "(s, compress_type='string')",
    "compress_str_column": "(X, misslist, compress_type='string')",
    "numpy_whatis":
        "(X: numpy.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, "
        "debug=False, use_dtype_str1_flag=True, return_stats_flag=False)",
    "numpy_get_categories": "(X, cat_indices, missing_values_list, categories_list2=None)",
    "numpy_is_column_monotonic_increasing": "(column, /)",
    "numpy_is_column_monotonic_decreasing": "(column, /)",
    "numpy_is_column_datetime": "(column, /)",
    "FCplus": "()",
    "FCplus.is_column_datetime": "(column, /)",
    "FCplus.is_num_column_categorical": "(dfc, uni_max=100, uni_ratio=0.1)",
    "FCplus.is_column_categorical": f"(y: numpy.ndarray, {_M}) -> bool",
    "FCplus.find_categorical_columns": f"(X: numpy.ndarray, {_M})",
    "FCplus.is_numerical": f"(y: numpy.ndarray, {_M}) -> bool",
    "FCplus.find_numerical_columns": f"(X: numpy.ndarray, {_M})",
    "FCplus.is_dataset_for_classification":
        f"(y: numpy.ndarray, X: numpy.ndarray = None, {_M}) -> bool",
    "FCplus.is_dataset_preprocessed": f"(X: numpy.ndarray, {_M}) -> bool",
    "FCplus.is_dataset_missing": f"(X: numpy.ndarray, {_M}) -> bool",
    "FCplus.get_dataset_missing_columns": f"(X: numpy.ndarray, {_M})",
    "FCplus.is_dataset_numeric": f"(X: numpy.ndarray, {_M}) -> bool",
    "FCplus.get_dataset_non_numeric_columns": f"(X: numpy.ndarray, {_M})",
    "FCplus.check_statistics":
        "(dfc, mean_value, std_value, min_value, max_value, num_stds, unit_factors_list)",
    "FCplus.is_column_missing": f"(column, {_M}) -> bool",
    "FCplus.is_column_sex": "(dfc, /)",
    "FCplus.is_column_height": "(dfc, /)",
    "FCplus.is_column_weight": "(dfc, /)",
    "FCplus.is_column_age": f"(dfc, {_M})",
    "FCplus.is_column_timestamp": "(series, /)",
    "FCplus.is_column_positive": "(dfc, /) -> bool",
    "FCplus.is_column_non_negative": "(dfc, /)",
    "FCplus.is_column_not_all_non_negative": "(dfc, /)",
    "FCplus.is_column_lt80pc_unique_int": "(dfc, /)",
    "FCplus.is_column_constant": "(dfc, /)",
    "FCplus.is_column_categorical_mult_cats": f"(dfc, {_M})",
    "FCplus.is_column_not_categorical": f"(dfc, {_M})",
    "FCplus.is_column_string": f"(column, {_M})",
    "FCplus.is_column_string_in_datetime_format": "(column, /)",
    "FCplus.is_column_epoch": "(column, /)",
    "FCplus.is_column_longitude": "(column, name=None)",
    "FCplus.is_column_latitude": "(column, name=None)",
    "FCplus.is_column_distance": "(column, /)",
    "FCplus.getClasses":
        f"(y: numpy.ndarray, exclude_missing_class_flag=True, {_M})",
    "DatasetS": "(dataframe)",
    "DatasetS.__init__": "(self, dataframe)",
    "DatasetS.AddNewColumns": "(self, fun)",
    "DatasetS.GetTargetType": "(y)",
}


def _dataset():
    from kestrom_libs.utils import arraykit
    return arraykit.DatasetS({"a": [1, 2]})


INSTANCES = {"arraykit DatasetS": _dataset}
BOUND = {"arraykit DatasetS().AddNewColumns": (_dataset, "AddNewColumns")}
