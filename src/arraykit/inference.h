// Column type discovery, string compression, category discovery, date tests and the FCplus
// profiling class of kestrom_libs.utils.arraykit.
#pragma once
#include "arraykit/core.h"
#include "kit/ops.h"

namespace arraykit {

py::object compress_string(kit::Call&);
py::object compress_str_column(kit::Call&);
py::object numpy_whatis(kit::Call&);
py::object numpy_get_categories(kit::Call&);
py::object numpy_is_column_monotonic_increasing(kit::Call&);
py::object numpy_is_column_monotonic_decreasing(kit::Call&);
py::object numpy_is_column_datetime(kit::Call&);

// Creates the class FCplus (its 33 static methods, in their order) and binds it in `m`.
void define_fcplus(kit::Module& m);

namespace infer {

// True when `fn` is still the module's own native function `impl` (nobody rebound the
// module name), so a caller may take the native path instead of a call through Python.
bool is_native(py::handle fn, kit::Impl impl);

// str(a) + str(b) + ... as one Python str (for the diagnostic lines).
py::str concat(std::initializer_list<py::handle> parts);

using kit::truth;
using kit::equals_text;

// `a, b = result` with the interpreter's unpacking errors.
void unpack2(py::handle result, py::object& a, py::object& b);

}  // namespace infer
}  // namespace arraykit
