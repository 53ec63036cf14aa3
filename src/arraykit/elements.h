// Element tests of kestrom_libs.utils.arraykit: what one element of a column is, as the
// interpreter's own rules answer.
//
// Every per-element loop of the module runs over the object pointers of a column with fast
// paths for exact str, float, int, bool and None, and falls back on the interpreter for any
// other object, so results equal what the interpreter's own rules give. The tests of single
// elements live here, one each, beside the kit's tests of builtin scalars (kit/ops.h); the
// module's other files use them rather than writing their own.
#pragma once
#include "kit/kit.h"
#include "kit/ops.h"

#include <cstring>
#include <vector>

namespace arraykit {
namespace py = pybind11;

// ---------------------------------------------------------------- element kinds
// Whether an element is a builtin scalar or a builtin null is the kit's test:
// kit::is_builtin_number, kit::is_builtin_scalar, kit::is_none_or_nan (kit/ops.h).

// The kind of a builtin scalar for comparing two of them: str, float, int (bool included),
// None, or any other object.
enum class ScalarKind : unsigned char { Str, Float, Int, None, Other };
inline ScalarKind scalar_kind(PyObject* o) {
    if (PyUnicode_CheckExact(o)) return ScalarKind::Str;
    if (PyFloat_CheckExact(o)) return ScalarKind::Float;
    if (PyLong_CheckExact(o) || PyBool_Check(o)) return ScalarKind::Int;
    if (o == Py_None) return ScalarKind::None;
    return ScalarKind::Other;
}

// ---------------------------------------------------------------- scalar tests

// int(value) succeeds: True; ValueError: False; any other error propagates.
bool is_int(py::handle value);
// float(value) succeeds: True; ValueError: False; any other error propagates.
bool is_float(py::handle value);
// float(value): true and `out` set on success, false on ValueError; other errors propagate.
bool to_float(py::handle value, double& out);
// The truth of pd.isnull(value) for one element (None, NaN, NaT, NA, ...). `pd` is the
// module's pandas, asked only for objects that are not exact str/int/bool/float/None.
bool is_null(py::handle value, py::handle pd);
// pd.isnull(value) is one boolean True, for an entry of a target: None, a NaN float (of any
// float type), never a str or int (of any such type); pandas for the rest, where an entry for
// which it gives no single boolean is no null.
bool is_null_entry(py::handle value, py::handle pd);

// ---------------------------------------------------------------- texts

// The characters of a str when they are all ASCII (size set), else null: the fast paths
// read such text as bytes and leave everything else to the interpreter's rules.
inline const char* ascii_text(PyObject* s, Py_ssize_t& size) {
    if (!PyUnicode_IS_ASCII(s)) return nullptr;
    size = PyUnicode_GET_LENGTH(s);
    return static_cast<const char*>(PyUnicode_DATA(s));
}

// Equality of two exact str objects by their contents.
inline bool text_equal(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
}

// s.isalnum() for a str (the text's own method for anything but an exact str).
bool text_isalnum(PyObject* s);

// ---------------------------------------------------------------- marker lists

// A list of values tested with list membership (`value in list`: identity, then equality),
// as the Python list would answer, with fast paths for exact builtin markers and elements.
// Any other container keeps its own `in`. None stands for an empty list unless
// `none_is_empty` is false: then `value in None` raises as the interpreter's does. A list is
// read once, when the object is made.
class MarkerList {
public:
    explicit MarkerList(py::handle list_or_none, bool none_is_empty = true);
    bool contains(py::handle value) const;
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

private:
    py::object list_;                 // keeps the items alive
    bool generic_ = false;            // not a list: the container's own `in`
    std::vector<PyObject*> items_;
    std::vector<ScalarKind> kinds_;
};

}  // namespace arraykit
