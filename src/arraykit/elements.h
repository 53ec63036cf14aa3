// Element tests of kestrom_libs.utils.arraykit: what one element of a column is, as the
// interpreter's own rules answer.
//
// Every per-element loop of the module runs over the object pointers of a column with fast
// paths for exact str, float, int, bool and None, and falls back on the interpreter for any
// other object, so results equal what the interpreter's own rules give. The tests of single
// elements live here, one each; the module's other files use them rather than writing their own.
#pragma once
#include "kit/kit.h"

#include <cstring>
#include <vector>

namespace arraykit {
namespace py = pybind11;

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
    enum Kind : unsigned char { kStr, kFloat, kInt, kNone, kOther };
    static Kind kind_of(PyObject* o);
    py::object list_;                 // keeps the items alive
    bool generic_ = false;            // not a list: the container's own `in`
    std::vector<PyObject*> items_;
    std::vector<Kind> kinds_;
};

}  // namespace arraykit
