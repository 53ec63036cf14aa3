// Element tests: int/float conversion, null, text and list membership.
#include "arraykit/elements.h"
#include "kernels/floatparse.h"
#include "kernels/strclass.h"
#include "kit/ops.h"
#include "compat/missing.h"
#include "compat/one_bool.h"

#include <cmath>
#include <cstring>

namespace arraykit {

namespace {

// After a failed conversion: false for a ValueError (the text is not a number), which is
// cleared; any other error propagates.
bool not_a_number() {
    // Any error other than ValueError stays set and is rethrown as py::error_already_set. Examples
    // are TypeError from int(None) and OverflowError from an infinite float.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// Runs a conversion; true on success, false on ValueError, throws otherwise.
bool converts(PyObject* result) {
    // A null result means the conversion set an error. A non-null result is only a success flag,
    // so its reference is dropped.
    if (!result) return not_a_number();
    Py_DECREF(result);
    return true;
}

}  // namespace

// Answers int(value) natively where it can. Exact ints and bools always convert, and finite floats
// convert. ASCII text goes through kernels::check_int_text, and an Unknown answer sends it, like
// every other object, to PyNumber_Long.
bool is_int(py::handle value) {
    PyObject* v = value.ptr();
    if (PyLong_CheckExact(v) || PyBool_Check(v)) return true;
    if (PyFloat_CheckExact(v)) {
        const double d = PyFloat_AS_DOUBLE(v);
        // int(nan) raises ValueError, so NaN is simply False. Infinity falls through to
        // PyNumber_Long, whose OverflowError propagates.
        if (std::isnan(d)) return false;
        if (std::isfinite(d)) return true;
        // infinity: the interpreter's OverflowError
    } else if (PyUnicode_CheckExact(v)) {
        Py_ssize_t size = 0;
        if (const char* s = ascii_text(v, size)) {
            const kernels::NumText t = kernels::check_int_text(s, static_cast<std::size_t>(size));
            if (t != kernels::NumText::Unknown) return t == kernels::NumText::Valid;
        }
    }
    return converts(PyNumber_Long(v));
}

// Fast paths come before float(value): an exact float as it is, a bool as 1.0 or 0.0, an exact int
// within long long range, and ASCII text that kernels::parse_float_text can decide.
bool to_float(py::handle value, double& out) {
    PyObject* v = value.ptr();
    if (PyFloat_CheckExact(v)) {
        out = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (PyBool_Check(v)) {
        out = (v == Py_True) ? 1.0 : 0.0;
        return true;
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        // A read error is cleared so that the general path converts the int. An int outside long
        // long range also goes there, where float() gives the rounded value or raises
        // OverflowError.
        if (x == -1 && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (!overflow) {
            out = static_cast<double>(x);
            return true;
        }
    } else if (PyUnicode_CheckExact(v)) {
        Py_ssize_t size = 0;
        if (const char* s = ascii_text(v, size)) {
            const kernels::NumText t =
                kernels::parse_float_text(s, static_cast<std::size_t>(size), out);
            if (t != kernels::NumText::Unknown) return t == kernels::NumText::Valid;
        }
    }
    // An exact str, non-ASCII text included, is parsed with PyFloat_FromString, so float('1e3')
    // gives 1000.0. Every other object goes through PyNumber_Float.
    PyObject* r = PyUnicode_CheckExact(v) ? PyFloat_FromString(v) : PyNumber_Float(v);
    if (!r) return not_a_number();
    out = PyFloat_AS_DOUBLE(r);
    Py_DECREF(r);
    return true;
}

bool is_float(py::handle value) {
    double ignored = 0.0;
    return to_float(value, ignored);
}

bool is_null(py::handle value, py::handle pd) {
    PyObject* v = value.ptr();
    if (v == Py_None) return true;
    if (PyFloat_Check(v)) return std::isnan(PyFloat_AS_DOUBLE(v));
    if (PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v)) return false;
    py::object r = pd.attr("isnull")(value);
    return kit::truth(r);
}

// Unlike is_null, subclasses of str and int (numpy.str_ among them) also skip pandas. A pandas
// answer that is not a single boolean, such as an array for a list entry, counts as not null.
bool is_null_entry(py::handle value, py::handle pd) {
    PyObject* p = value.ptr();
    if (p == Py_None) return true;
    if (PyFloat_Check(p)) return std::isnan(PyFloat_AS_DOUBLE(p));
    if (PyUnicode_Check(p) || PyLong_Check(p)) return false;
    py::object r = pd.attr("isnull")(value);
    return compat::is_boolean_scalar(r) && kit::truth(r);
}

// ASCII exact strs are tested by kernels::ascii_isalnum. Everything else calls its own isalnum
// method, so non-ASCII text follows the interpreter's Unicode rules.
bool text_isalnum(PyObject* s) {
    Py_ssize_t n = 0;
    if (PyUnicode_CheckExact(s)) {
        if (const char* d = ascii_text(s, n)) return kernels::ascii_isalnum(d, static_cast<std::size_t>(n));
    }
    py::object r = kit::check(PyObject_CallMethod(s, "isalnum", nullptr));
    return kit::truth(r);
}

// ---------------------------------------------------------------- MarkerList

MarkerList::MarkerList(py::handle list_or_none, bool none_is_empty) {
    // With none_is_empty set, None leaves items_ empty and generic_ false, so contains answers
    // false for every value.
    if (none_is_empty && list_or_none.is_none()) return;
    // The membership test of a list: other containers keep their own `in`.
    if (!PyList_Check(list_or_none.ptr())) {
        // Any non-list container is kept and asked with its own `in` on every call. That includes
        // None when none_is_empty is false, and then the test raises.
        list_ = kit::owned(list_or_none);
        generic_ = true;
        return;
    }
    // Items are read from kit::list_copy's result. That copy owns the references the borrowed
    // pointers in items_ rely on, and the kinds are fixed here once.
    list_ = kit::list_copy(list_or_none);
    const Py_ssize_t n = PyList_GET_SIZE(list_.ptr());
    items_.reserve(static_cast<std::size_t>(n));
    kinds_.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* o = PyList_GET_ITEM(list_.ptr(), i);
        items_.push_back(o);
        kinds_.push_back(scalar_kind(o));
    }
}

// Walks the items in list order and stops at the first identity or equality match, as `in` does.
// Example: 1 in [1.0] is true through the interpreter compare, and '1' in [1] is false because the
// kinds differ.
bool MarkerList::contains(py::handle value) const {
    PyObject* v = value.ptr();
    if (generic_) return kit::contains(list_, v);
    using K = ScalarKind;
    const K ek = scalar_kind(v);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        PyObject* m = items_[i];
        if (m == v) return true;
        const K mk = kinds_[i];
        bool eq;
        if (mk == K::Other || ek == K::Other) {
            // pd.NA (from a nullable pandas column) equals no marker but itself
            eq = compat::equal_unless_missing(m, v);
        } else if (mk == K::Str || ek == K::Str) {
            // A str never equals a non-str builtin, so differing kinds settle the answer without a
            // call.
            eq = (mk == ek) && text_equal(m, v);
        } else if (mk == K::None || ek == K::None) {
            // None equals no builtin but itself, and identity was already checked above.
            eq = false;
        } else if (mk == K::Float && ek == K::Float) {
            // Two floats compare natively. NaN != NaN, so a NaN marker matches only the very same
            // NaN object.
            eq = PyFloat_AS_DOUBLE(m) == PyFloat_AS_DOUBLE(v);
        } else {
            // The remaining mixes of int, bool and float use the interpreter's ==, so True equals
            // 1 and large ints compare exactly.
            eq = kit::compare(m, v, Py_EQ);
        }
        if (eq) return true;
    }
    return false;
}

}  // namespace arraykit
