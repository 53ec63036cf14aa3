// kestrom_libs.utils.typeshelf
#include "shared/typeshelf_methods.h"

// Builds the typeshelf module: it binds numpy and random, then registers each shared TypeShelf
// method as a static method of one TypeShelf class. When they run, the methods look up np, random
// and TypeShelf in this module's namespace.
KIT_MODULE(typeshelf, "kestrom_libs.utils.typeshelf") {
    using namespace typeshelf;
    // replace_nan_and_inf finds numpy under the name np when it runs, and get_unique_column_name
    // draws its digit from random, so both names must be bound here.
    m.import_as("numpy", "np");
    m.import("random");
    kit::Class c(m, "TypeShelf");
    c.staticmethod("NumericDataTypes", numeric_data_types::sig, numeric_data_types::impl);
    c.staticmethod("IntDataTypes", int_data_types::sig, int_data_types::impl);
    c.staticmethod("FloatDataTypes", float_data_types::sig, float_data_types::impl);
    c.staticmethod("get_basic_types", get_basic_types::sig, get_basic_types::impl);
    c.staticmethod("replace_nan_and_inf", replace_nan_and_inf::sig, replace_nan_and_inf::impl);
    c.staticmethod("all_feats_numeric", all_feats_numeric::sig, all_feats_numeric::impl);
    c.staticmethod("get_unique_column_name", get_unique_column_name::sig, get_unique_column_name::impl);
    c.finish();
}
