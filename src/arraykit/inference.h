// Column type discovery, string compression, category discovery, date tests and the FCplus
// profiling class of kestrom_libs.utils.arraykit.
#pragma once
#include "arraykit/core.h"
#include "kit/ops.h"

namespace arraykit {

namespace compress_string { extern const char sig[]; py::object impl(kit::Call& c); }
namespace compress_str_column { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_whatis { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_get_categories { extern const char sig[], sig_all_required[]; py::object impl(kit::Call& c); }
namespace numpy_is_column_monotonic_increasing { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_is_column_monotonic_decreasing { extern const char sig[]; py::object impl(kit::Call& c); }
namespace numpy_is_column_datetime { extern const char sig[]; py::object impl(kit::Call& c); }

// Creates the class FCplus (its 33 static methods, in their order) and binds it in `m`.
void define_fcplus(kit::Module& m);

namespace infer {

using kit::truth;
using kit::equals_text;

// `a, b = result` with the interpreter's unpacking errors.
void unpack2(py::handle result, py::object& a, py::object& b);

}  // namespace infer
}  // namespace arraykit
