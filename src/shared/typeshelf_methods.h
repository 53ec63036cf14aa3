// The TypeShelf methods: numpy type-name lists, NaN clean-up of Series and unique names.
// typeshelf registers them all; genweave defines a TypeShelf of its own that reuses the list
// methods, get_basic_types and get_unique_column_name from here.
#pragma once
#include "kit/kit.h"

namespace typeshelf {
namespace py = pybind11;
// Each method's parameter-list text and slots sit next to its implementation in shelf.cpp.
namespace numeric_data_types { extern const char sig[]; py::object impl(kit::Call& c); }
namespace int_data_types { extern const char sig[]; py::object impl(kit::Call& c); }
namespace float_data_types { extern const char sig[]; py::object impl(kit::Call& c); }
namespace get_basic_types { extern const char sig[]; py::object impl(kit::Call& c); }
namespace replace_nan_and_inf { extern const char sig[]; py::object impl(kit::Call& c); }
namespace all_feats_numeric { extern const char sig[]; py::object impl(kit::Call& c); }
namespace get_unique_column_name { extern const char sig[]; py::object impl(kit::Call& c); }

// The lists that NumericDataTypes, FloatDataTypes and IntDataTypes give: whether the one made
// by `impl` (one of those three) holds `text`, an exact str. A membership test without making
// the list.
bool type_list_holds(kit::Impl impl, PyObject* text);
}  // namespace typeshelf
