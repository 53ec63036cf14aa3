MODULE = "kestrom_libs.utils.arraykit"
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
    # the inference half of the module lists its names in tests/arraykit_infer/protocol_cases.py
}
