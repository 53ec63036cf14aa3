MODULE = "kestrom_libs.utils.colprobe"
SIGNATURES = {
    "is_positive": "(dfc)",
    "is_non_negative": "(dfc)",
    "is_not_all_non_negative": "(dfc)",
    "is_categorical": "(dfc)",
    "is_lt80pc_unique_int": "(dfc)",
    "is_constant": "(dfc)",
    "is_categorical_mult_cats": "(dfc)",
    "is_not_categorical": "(dfc)",
    "is_string_in_datetime_format": "(column)",
    "is_epoch": "(column)",
    "is_longitude": "(column, name=None)",
    "is_latitude": "(column, name=None)",
    "is_distance": "(column)",
}
