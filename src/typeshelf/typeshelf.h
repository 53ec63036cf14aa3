// The shared type-name and naming services. genweave defines a TypeShelf of its own that
// reuses the list methods, get_basic_types and get_unique_column_name from here.
#pragma once
#include "kit/kit.h"

namespace typeshelf {
namespace py = pybind11;
py::object numeric_data_types(kit::Call&);
py::object int_data_types(kit::Call&);
py::object float_data_types(kit::Call&);
py::object get_basic_types(kit::Call&);
py::object replace_nan_and_inf(kit::Call&);
py::object all_feats_numeric(kit::Call&);
py::object get_unique_column_name(kit::Call&);
}  // namespace typeshelf
