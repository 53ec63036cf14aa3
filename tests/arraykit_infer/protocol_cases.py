MODULE = "kestrom_libs.utils.arraykit"
_M = "missing_values_reference_list=None"
SIGNATURES = {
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
