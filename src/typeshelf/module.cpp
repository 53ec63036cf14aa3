// kestrom_libs.utils.typeshelf
#include "typeshelf/typeshelf.h"

KIT_MODULE(typeshelf, "kestrom_libs.utils.typeshelf") {
    using namespace typeshelf;
    m.import_as("numpy", "np");
    m.import("random");
    kit::Class c(m, "TypeShelf");
    c.staticmethod("NumericDataTypes", "()", numeric_data_types);
    c.staticmethod("IntDataTypes", "()", int_data_types);
    c.staticmethod("FloatDataTypes", "()", float_data_types);
    c.staticmethod("get_basic_types", "(cat)", get_basic_types);
    c.staticmethod("replace_nan_and_inf", "(col)", replace_nan_and_inf);
    c.staticmethod("all_feats_numeric", "(df)", all_feats_numeric);
    c.staticmethod("get_unique_column_name", "(proposed_name, existing_name_list)",
                   get_unique_column_name);
    c.finish();
}
