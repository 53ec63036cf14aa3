// The module functions of kestrom_libs.utils.arraykit, one namespace each (its parameter-list
// text `sig` and its body `impl`), as module.cpp binds them, and the FCplus class.
#pragma once
#include "arraykit/columns.h"
#include "kit/ops.h"

namespace arraykit {

// numpy helpers of exported pipelines (scalars.cpp, shape.cpp, masks.cpp, convert.cpp, unique.cpp)
namespace TRELM_raise_exception { extern const char sig[]; py::object impl(kit::Call& c); }
namespace isint { extern const char sig[]; py::object impl(kit::Call& c); }
namespace isfloat { extern const char sig[]; py::object impl(kit::Call& c); }
namespace setValueOrDefault { extern const char sig[]; py::object impl(kit::Call& c); }
namespace indicator_mask { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_isin { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_compute_missing_indicator { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_isintstr { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_remove_second_dim { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_flatten_column { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_select_columns { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_permute_array { extern const char sig[]; py::object impl(kit::Call& c); }
namespace convert_float32 { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_putmask { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_replace_values { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_column_float2str { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_floatstr2float { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_boolean2float { extern const char sig[]; py::object impl(kit::Call& c); }
namespace get_unique_values { extern const char sig[]; py::object impl(kit::Call& c); }

// string compression (compress.cpp)
namespace compress_string { extern const char sig[]; py::object impl(kit::Call& c); }
namespace compress_str_column { extern const char sig[]; py::object impl(kit::Call& c); }
// column type discovery (whatis*.cpp)
namespace numpy_whatis { extern const char sig[]; py::object impl(kit::Call& c); }
// category discovery (categories.cpp)
namespace numpy_get_categories { extern const char sig[], sig_all_required[]; py::object impl(kit::Call& c); }
// date tests (dates.cpp)
namespace numpy_is_column_monotonic_increasing { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_is_column_monotonic_decreasing { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_is_column_datetime { extern const char sig[]; py::object impl(kit::Call& c); }

// Creates the class FCplus (its 33 static methods, in their order) and binds it in `m`.
void define_fcplus(kit::Module& m);

// compress_string's answer for a text: whitespace removed (as_string) or its MD5 read as an
// integer (compress.cpp; category discovery compresses labels with it too).
py::object compress_text(py::handle s, bool as_string);

// `a, b = result` with the interpreter's unpacking errors (the results of numpy_whatis and
// get_unique_values are taken apart so).
void unpack2(py::handle result, py::object& a, py::object& b);

}  // namespace arraykit
