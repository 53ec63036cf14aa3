// Shared element tests and column access of kestrom_libs.utils.arraykit.
//
// Every per-element loop of the module runs over the object pointers of a column with fast
// paths for exact str, float, int, bool and None, and falls back on the interpreter for any
// other object, so results equal what the interpreter's own rules give. Other files of the
// module reuse these helpers rather than writing their own; this header only grows.
#pragma once
#include "kit/arrays.h"
#include "kit/kit.h"
#include "kernels/numbers.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <functional>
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

// ---------------------------------------------------------------- marker lists

// A list of values tested with list membership (`value in list`: identity, then equality),
// as the Python list would answer, with fast paths for exact builtin markers and elements.
// None stands for an empty list. The list is read once, when the object is made.
class MarkerList {
public:
    explicit MarkerList(py::handle list_or_none);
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

// ---------------------------------------------------------------- columns

// A C-ordered object-dtype array holding X's elements as the interpreter sees them (an
// object array as it is, other dtypes converted to objects as np.vectorize would), through
// kit::numpy_own.
struct ObjectColumn {
    py::array array;                  // object dtype, C-contiguous
    PyObject* const* items = nullptr;
    Py_ssize_t size = 0;              // number of elements
    PyObject* operator[](Py_ssize_t i) const { return items[i]; }
};
ObjectColumn object_column(py::handle X, py::handle np);

// The characters of a str when they are all ASCII (size set), else null: the fast paths
// read such text as bytes and leave everything else to the interpreter's rules.
inline const char* ascii_text(PyObject* s, Py_ssize_t& size) {
    if (!PyUnicode_IS_ASCII(s)) return nullptr;
    size = PyUnicode_GET_LENGTH(s);
    return static_cast<const char*>(PyUnicode_DATA(s));
}

// True when X is a numpy array of object dtype (subclasses of ndarray included).
bool is_object_array(py::handle X);

// A new bool array of the shape of `like`, as the array object itself records it (an
// ndarray subclass may report another shape through its own `shape`), all False.
py::array_t<bool> new_bool_array(const py::array& like);

// pd.isnull(X) for an array: one native pass for object columns of builtin scalars,
// pandas itself otherwise.
py::array null_mask(py::handle X, py::handle pd);

// The membership mask of numpy_isin without its debug lines, for X as numpy_isin receives it
// (numpy_flatten_column is looked up in the caller's module namespace).
py::object isin_mask(kit::Call& c, py::handle X, py::handle values);

// Adds a builtin scalar to a set of numbers as the elements of a numeric column see it: an
// element taken as an int, bool or float never equals a str or None, a fresh float is never a
// NaN member, and between numbers equality is exact, so comparing the numbers themselves
// answers as the interpreter's set would. False when `m` is not a builtin scalar that this
// can stand in for.
bool add_number_member(kernels::NumberSet& set, PyObject* m);

// ---------------------------------------------------------------- distinct texts

// Equality of two exact str objects by their contents.
inline bool text_equal(PyObject* a, PyObject* b) {
    if (a == b) return true;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    if (n != PyUnicode_GET_LENGTH(b) || PyUnicode_KIND(a) != PyUnicode_KIND(b)) return false;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(n) * PyUnicode_KIND(a)) == 0;
}

// The distinct exact str objects of `texts` (borrowed) in order of first occurrence, with
// their counts and, with `tag`, tags[j] = tag(distinct[j]): the hash pass alone, for callers
// that need no order.
void distinct_texts(const std::vector<PyObject*>& texts, std::vector<PyObject*>& distinct,
                    std::vector<std::int64_t>& counts,
                    const std::function<unsigned char(PyObject*)>& tag = nullptr,
                    std::vector<unsigned char>* tags = nullptr);

// The distinct exact str objects of `texts` (borrowed), ascending, with their counts: one
// hash pass over the texts and a sort of the distinct ones (kernels/unique.h). With `tag`,
// tags[j] = tag(distinct[j]), computed in order of first occurrence (the texts' own memory
// order) rather than in sorted order.
void sorted_distinct_texts(const std::vector<PyObject*>& texts, std::vector<PyObject*>& distinct,
                           std::vector<std::int64_t>& counts,
                           const std::function<unsigned char(PyObject*)>& tag = nullptr,
                           std::vector<unsigned char>* tags = nullptr);

// ---------------------------------------------------------------- module functions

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

}  // namespace arraykit
