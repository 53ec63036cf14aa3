MODULE = "kestrom_libs.utils.typeshelf"
SIGNATURES = {
    "TypeShelf": "()",
    "TypeShelf.NumericDataTypes": "()",
    "TypeShelf.IntDataTypes": "()",
    "TypeShelf.FloatDataTypes": "()",
    "TypeShelf.get_basic_types": "(cat)",
    "TypeShelf.replace_nan_and_inf": "(col)",
    "TypeShelf.all_feats_numeric": "(df)",
    "TypeShelf.get_unique_column_name": "(proposed_name, existing_name_list)",
}
