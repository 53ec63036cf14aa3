// Value replacement and column type conversions.
#include "arraykit/functions.h"
#include "kit/arrays.h"
#include "kit/ops.h"
#include "kernels/floatrepr.h"
#include "compat/pandas.h"

#include <charconv>
#include <utility>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace arraykit {

namespace {

py::object builtin_object() { return py::module_::import("builtins").attr("object"); }

}  // namespace

namespace numpy_putmask {
constexpr char sig[] = "(X, replace_values_mask, filling_value)";
enum Slot { X, REPLACE_VALUES_MASK, FILLING_VALUE };
py::object impl(kit::Call& c) {
    // numpy's own copy: a subclass's astype could hand back the caller's array itself
    py::object Y = kit::object_copy(c[X]);
    c.g("np").attr("putmask")(Y, c[REPLACE_VALUES_MASK], c[FILLING_VALUE]);
    return Y;
}
}  // namespace numpy_putmask

namespace numpy_replace_values {
constexpr char sig[] = "(X, filling_value, reference_values_list, invert_flag=False)";
enum Slot { X, FILLING_VALUE, REFERENCE_VALUES_LIST, INVERT_FLAG };
py::object impl(kit::Call& c) {
    py::handle caller_x = c[X];
    py::handle filling_value = c[FILLING_VALUE];
    py::handle references = c[REFERENCE_VALUES_LIST];
    if (!kit::truth(references)) return kit::owned(caller_x);
    // Sizes and columns as numpy reads them, never through a subclass's own shape or indexing.
    const py::object x = kit::trusted(caller_x);
    const bool invert = kit::truth(c[INVERT_FLAG]);
    py::object first = references[py::int_(0)];
    const bool per_column = PyList_Check(first.ptr());
    py::object np = c.g("np");
    py::tuple shape = x.attr("shape");
    const bool one_dim = kit::ndim_of(x) == 1;
    py::object rows = shape[0];
    const Py_ssize_t ncols = one_dim ? 1 : py::cast<Py_ssize_t>(shape[1]);
    py::object Y;
    if (!one_dim) Y = np.attr("empty")(py::make_tuple(rows, ncols), py::arg("dtype") = builtin_object());
    py::object result = Y;
    for (Py_ssize_t j = 0; j < ncols; ++j) {
        py::object column = one_dim ? kit::owned(x) : kit::column_of(x, j);
        py::object refs = per_column ? py::object(references[py::int_(j)])
                                     : kit::owned(references);
        py::object mask = c.g("numpy_isin")(column, refs);
        if (invert) mask = ~mask;
        py::object filled = kit::truth(np.attr("any")(mask))
                                ? c.g("numpy_putmask")(column, mask, filling_value)
                                : (one_dim ? kit::owned(caller_x) : column);
        if (one_dim) result = filled;
        else Y[kit::column_key(j)] = filled;
    }
    return result;
}
}  // namespace numpy_replace_values

// ---------------------------------------------------------------- float2str

namespace {

// The text that the element-by-element conversion stores for `elt`, or an empty object
// when the element stays as it is (a str).
py::object float2str_text(py::handle elt, py::handle pd) {
    PyObject* v = elt.ptr();
    if (PyUnicode_Check(v)) return py::object();
    if (is_null(elt, pd)) return py::str("?");
    if (PyFloat_Check(v)) {
        const double d = PyFloat_AS_DOUBLE(v);
        if (kernels::is_whole(d)) {
            if (std::fabs(d) < 9.0e18) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
                return py::str(buf);
            }
            return py::str(kit::check(PyNumber_Long(v)));
        }
    }
    return py::str(elt);
}

}  // namespace

namespace {

// Appends str(v) for a float, bool, None or int (formatted here as str() formats them);
// false, with nothing appended, for any other value.
bool append_scalar_text(PyObject* v, std::string& arena) {
    char buf[40];
    if (PyFloat_CheckExact(v)) {
        arena.append(buf, kernels::float_repr(PyFloat_AS_DOUBLE(v), buf));
    } else if (PyBool_Check(v)) {
        arena.append(v == Py_True ? "True" : "False");
    } else if (v == Py_None) {
        arena.append("None");
    } else if (PyLong_CheckExact(v)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (!overflow) {
            const auto r = std::to_chars(buf, buf + sizeof buf, x);
            arena.append(buf, static_cast<std::size_t>(r.ptr - buf));
        } else {
            arena.append(py::str(v).cast<std::string>());
        }
    } else {
        return false;
    }
    return true;
}

// X.astype(str) for a one-dimensional object column of builtin scalars, written straight into
// the text buffer (numbers are formatted here, as str() formats them); an empty object for
// anything else (numpy converts those itself).
py::object object_column_as_text(py::handle X, py::handle np) {
    if (!is_object_array(X)) return py::object();
    py::array a = py::reinterpret_borrow<py::array>(X);
    if (a.ndim() != 1) return py::object();
    const Py_ssize_t n = a.shape(0);
    const Py_ssize_t stride = a.strides(0);
    const char* base = static_cast<const char*>(a.data());
    auto item = [&](Py_ssize_t i) { return kit::load_object(base + i * stride); };
    // Texts of non-str elements go to one ASCII arena: (offset, length) per element, or
    // offset -1 for a str element used as it is.
    std::string arena;
    std::vector<std::pair<std::int64_t, Py_ssize_t>> where(static_cast<std::size_t>(n));
    Py_ssize_t width = 1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = item(i);
        if (!v) return py::object();
        Py_ssize_t len;
        if (PyUnicode_CheckExact(v)) {
            len = PyUnicode_GET_LENGTH(v);
            where[static_cast<std::size_t>(i)] = {-1, len};
        } else {
            const std::size_t at = arena.size();
            if (!append_scalar_text(v, arena)) return py::object();
            len = static_cast<Py_ssize_t>(arena.size() - at);
            where[static_cast<std::size_t>(i)] = {static_cast<std::int64_t>(at), len};
        }
        width = std::max(width, len);
    }
    py::array out = np.attr("empty")(n, py::arg("dtype") = py::str("<U" + std::to_string(width)));
    auto* w = static_cast<Py_UCS4*>(out.mutable_data());
    if (n > 0) std::memset(w, 0, static_cast<std::size_t>(n * width) * sizeof(Py_UCS4));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto [at, len] = where[static_cast<std::size_t>(i)];
        Py_UCS4* cell = w + i * width;
        if (at < 0) {
            if (len > 0 && !PyUnicode_AsUCS4(item(i), cell, width, 0)) throw py::error_already_set();
        } else {
            const char* t = arena.data() + at;
            for (Py_ssize_t k = 0; k < len; ++k) cell[k] = static_cast<unsigned char>(t[k]);
        }
    }
    return out;
}

}  // namespace

namespace numpy_column_float2str {
constexpr char sig[] = "(X, fast_conversion_flag=True)";
enum Slot { X, FAST_CONVERSION_FLAG };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    if (kit::truth(c[FAST_CONVERSION_FLAG])) {
        if (py::object text = object_column_as_text(x, c.g("np"))) return text;
        return compat::astype_text(x, py::module_::import("builtins").attr("str"));
    }
    py::object pd = c.g("pd");
    // Converted in place; a read-only array (a frame's data under pandas 3) in a copy.
    const py::object Y = compat::writable_or_copy(x);
    if (is_object_array(Y)) {
        py::array a = py::reinterpret_borrow<py::array>(Y);
        if (a.ndim() == 1) {
            const Py_ssize_t n = a.shape(0);
            const Py_ssize_t stride = a.strides(0);
            char* base = static_cast<char*>(a.mutable_data());
            for (Py_ssize_t i = 0; i < n; ++i) {
                char* cell = base + i * stride;
                // Held: pd.isnull and str() may run code that rewrites this cell.
                PyObject* current = kit::load_object(cell);
                const py::object elt = kit::owned(current ? current : Py_None);
                py::object text = float2str_text(elt, pd);
                if (!text) continue;
                PyObject* old = kit::load_object(cell);
                kit::store_object(cell, text.release().ptr());
                Py_XDECREF(old);
            }
            return Y;
        }
    }
    const Py_ssize_t n = kit::extent(Y, 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object text = float2str_text(Y[py::int_(i)], pd);
        if (text) Y[py::int_(i)] = text;
    }
    return Y;
}
}  // namespace numpy_column_float2str

// ---------------------------------------------------------------- floatstr2float

namespace {

// The two lines printed for a value that float() refuses; `attempt` is that refusal.
void report_unreadable(kit::Call& c, py::handle elt, py::error_already_set& attempt) {
    c.print(attempt.value());
    c.print(py::str("Setting value ") + py::str(elt) + py::str(" to NaN"));
}

// float(elt) as the interpreter runs it, for a value already known not to convert.
void refuse(kit::Call& c, py::handle elt) {
    PyObject* r = PyUnicode_CheckExact(elt.ptr()) ? PyFloat_FromString(elt.ptr())
                                                  : PyNumber_Float(elt.ptr());
    if (r) {   // cannot happen for a refused value; keep the interpreter's word anyway
        Py_DECREF(r);
        return;
    }
    py::error_already_set e;
    if (!kit::is_exception_family(e)) throw e;
    report_unreadable(c, elt, e);
}

// The per-element route over a one-dimensional array: float(elt) for each value, NaN for a
// marker, None, another null float() refuses, or a value float() refuses (which is reported).
py::object floats_of_column(kit::Call& c, py::handle x, const MarkerList& markers, py::handle np, py::handle pd) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ObjectColumn col = object_column(x, np);
    py::array_t<double> out(col.size);
    double* w = out.mutable_data();
    for (Py_ssize_t i = 0; i < col.size; ++i) {
        const py::object v = kit::owned(col[i]);
        if (markers.contains(v) || v.is_none()) {
            w[i] = nan;
            continue;
        }
        double d = nan;
        bool ok;
        try {
            ok = to_float(v, d);
        } catch (py::error_already_set& e) {
            // A null that float() does not take (pd.NA, NaT, ...) is a missing value too.
            if (!kit::is_exception_family(e) || !is_null(v, pd)) throw;
            w[i] = nan;
            continue;
        }
        if (ok) {
            w[i] = d;
        } else {
            w[i] = nan;
            refuse(c, v);
        }
    }
    return std::move(out);
}

// Other shapes: the copy-and-convert route as such.
py::object floats_by_copy(kit::Call& c, py::handle x, const MarkerList& markers, py::handle np, py::handle pd,
                          py::handle isfloat_fn, bool native_isfloat) {
    py::object Y = x.attr("copy")();
    // Fixed-width text would cut "nan" to its width, a bool copy would store NaN as True and an
    // integer copy refuses it: those columns are converted through objects instead, so a
    // marker becomes NaN here as on the native path.
    if (kit::is_ndarray(x) && std::strchr("SUbiu", py::reinterpret_borrow<py::array>(x).dtype().kind()))
        Y = x.attr("astype")(builtin_object());
    py::object np_nan = np.attr("nan");
    const Py_ssize_t n = kit::extent(x, 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object v = x[py::int_(i)];
        if (markers.contains(v) || v.is_none()) {
            Y[py::int_(i)] = np_nan;
            continue;
        }
        bool converts;
        try {
            converts = native_isfloat ? is_float(v) : kit::truth(isfloat_fn(v));
        } catch (py::error_already_set& e) {
            // As above: a null that float() does not take is a missing value.
            if (!kit::is_exception_family(e) || !is_null(v, pd)) throw;
            Y[py::int_(i)] = np_nan;
            continue;
        }
        if (!converts) {
            PyObject* r = PyNumber_Float(v.ptr());
            if (r) {
                Y[py::int_(i)] = py::reinterpret_steal<py::object>(r);
            } else {
                py::error_already_set e;
                if (!kit::is_exception_family(e)) throw;
                Y[py::int_(i)] = np_nan;
                report_unreadable(c, v, e);
            }
        }
    }
    return Y.attr("astype")(py::module_::import("builtins").attr("float"));
}

}  // namespace

namespace numpy_floatstr2float {
constexpr char sig[] = "(X, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    MarkerList markers(c[MISSING_VALUES_REFERENCE_LIST]);
    py::object np = c.g("np");
    py::object pd = c.g("pd");
    py::object isfloat_fn = c.g("isfloat");
    const ElementTestRoute route = element_test_route(x, isfloat_fn, isfloat::impl);
    if (route.native_column) return floats_of_column(c, x, markers, np, pd);
    return floats_by_copy(c, x, markers, np, pd, isfloat_fn, route.own_function);
}
}  // namespace numpy_floatstr2float

namespace numpy_boolean2float {
constexpr char sig[] = "(X, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    py::object dtype = x.attr("dtype");
    if (!kit::equals_text(dtype, "bool"))
        return kit::owned(x);
    py::object Y = x.attr("astype")(py::module_::import("builtins").attr("float"));
    if (!c[MISSING_VALUES_REFERENCE_LIST].is_none()) {
        py::object mask = c.g("numpy_isin")(x, c[MISSING_VALUES_REFERENCE_LIST]);
        Y[mask] = c.g("np").attr("nan");
    }
    return Y;
}
}  // namespace numpy_boolean2float

}  // namespace arraykit
