// String compression: compress_string and compress_str_column.
#include "arraykit/functions.h"
#include "kernels/md5.h"
#include "kernels/strclass.h"
#include "compat/pandas.h"

#include <string>

namespace arraykit {

using kit::equals_text;

namespace {

// The text numpy's astype(str) gives for one element of an object column: str() of it,
// bytes decoded as ASCII, trailing NUL characters dropped (fixed-width text cannot hold them).
py::object element_text(PyObject* elt) {
    py::object s;
    if (PyUnicode_CheckExact(elt)) {
        s = kit::owned(elt);
    } else if (PyBytes_Check(elt)) {
        s = kit::check(PyUnicode_DecodeASCII(PyBytes_AS_STRING(elt), PyBytes_GET_SIZE(elt), nullptr));
    } else {
        s = kit::check(PyObject_Str(elt));
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    Py_ssize_t end = n;
    while (end > 0 && PyUnicode_READ_CHAR(s.ptr(), end - 1) == 0) --end;
    if (end != n) s = kit::check(PyUnicode_Substring(s.ptr(), 0, end));
    return s;
}

py::object md5_int(const void* data, std::size_t size) {
    char hex[33];
    kernels::md5_hex(kernels::md5(data, size), hex);
    return kit::check(PyLong_FromString(hex, nullptr, 16));
}

}  // namespace

py::object compress_text(py::handle s, bool as_string) {
    PyObject* p = s.ptr();
    if (as_string) {
        Py_ssize_t n = 0;
        const char* d = PyUnicode_CheckExact(p) ? ascii_text(p, n) : nullptr;
        if (d) {
            if (!kernels::ascii_has_space(d, static_cast<std::size_t>(n)))
                return kit::owned(s);
            const std::string r = kernels::ascii_remove_space(d, static_cast<std::size_t>(n));
            return kit::check(PyUnicode_FromStringAndSize(r.data(), static_cast<Py_ssize_t>(r.size())));
        }
        py::object parts = s.attr("split")();
        return py::str("").attr("join")(parts);
    }
    if (PyUnicode_CheckExact(p)) {
        Py_ssize_t n = 0;
        if (const char* d = ascii_text(p, n)) return md5_int(d, static_cast<std::size_t>(n));
        // Not kept in the string object (PyUnicode_AsUTF8 would cache a copy there).
        py::object b = kit::check(PyUnicode_AsUTF8String(p));
        return md5_int(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
    }
    py::object b = s.attr("encode")();
    Py_buffer view;
    if (PyObject_GetBuffer(b.ptr(), &view, PyBUF_SIMPLE) < 0) throw py::error_already_set();
    py::object out;
    try {
        out = md5_int(view.buf, static_cast<std::size_t>(view.len));
    } catch (...) {
        PyBuffer_Release(&view);
        throw;
    }
    PyBuffer_Release(&view);
    return out;
}

// ---------------------------------------------------------------- compress_string

namespace compress_string {
constexpr char sig[] = "(s, compress_type='string')";
enum Slot { S, COMPRESS_TYPE };
py::object impl(kit::Call& c) {
    return compress_text(c[S], equals_text(c[COMPRESS_TYPE], "string"));
}
}  // namespace compress_string

// ---------------------------------------------------------------- compress_str_column

namespace {

struct Compressor {
    kit::Call& c;
    py::handle compress_type;
    bool string_mode, hash_mode, native;
    py::object fn, pd, nan;
    MarkerList miss;   // `text in misslist`, the container's own membership

    Compressor(kit::Call& call, py::handle misslist, py::handle ct)
        : c(call), compress_type(ct), miss(misslist, /*none_is_empty=*/false) {
        string_mode = equals_text(ct, "string");
        hash_mode = equals_text(ct, "hash");
        fn = c.g("compress_string");
        native = kit::is_own_function(fn, compress_string::impl);
        pd = c.g("pd");
        nan = c.g("np").attr("nan");
    }

    // Category columns repeat their labels: each distinct text is compressed once per call
    // (up to a bound, so a column of all-distinct texts does not build a huge table).
    py::dict memo;
    Py_ssize_t memo_room = 1 << 16;

    py::object compress(py::handle text) {
        if (!native) return fn(text, py::arg("compress_type") = compress_type);
        if (!PyUnicode_CheckExact(text.ptr())) return compress_text(text, string_mode);
        PyObject* hit = PyDict_GetItemWithError(memo.ptr(), text.ptr());
        if (hit) return kit::owned(hit);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object value = compress_text(text, string_mode);
        if (memo_room > 0) {
            --memo_room;
            kit::check(PyDict_SetItem(memo.ptr(), text.ptr(), value.ptr()));
        }
        return value;
    }

    // The new value of an element, or an empty object to leave it as it is.
    py::object decide(py::handle elt, py::handle text) {
        const bool null = is_null(elt, pd);
        if (!null && !miss.contains(text) && !text_isalnum(text.ptr())) return compress(text);
        if (hash_mode) {
            if (null || miss.contains(text)) return nan;
            return compress(text);
        }
        return py::object();
    }
};

// In place over a one-dimensional object array; returns how many elements were replaced.
Py_ssize_t compress_object_array(Compressor& z, py::array arr) {
    // The flag as the array records it: a subclass's copy() may hand back the read-only original.
    if (!arr.writeable()) kit::raise(PyExc_ValueError, "assignment destination is read-only");
    Py_ssize_t replaced = 0;
    const Py_ssize_t n = arr.shape(0);
    const Py_ssize_t stride = arr.strides(0);
    char* base = static_cast<char*>(arr.mutable_data());
    for (Py_ssize_t i = 0; i < n; ++i) {
        char* cell = base + i * stride;
        PyObject* elt = kit::load_object(cell);
        py::object keep = kit::owned(elt);
        py::object text = element_text(elt);
        py::object v = z.decide(keep, text);
        if (!v) continue;
        PyObject* old = kit::load_object(cell);
        kit::store_object(cell, v.release().ptr());
        Py_XDECREF(old);
        ++replaced;
    }
    return replaced;
}

// Whether every value of an object column can be stored in a 'U' or 'S' column of `itemsize`
// bytes as it is: texts (ASCII for 'S', or bytes) short enough and without trailing NULs.
bool fits_fixed_width(const py::array& work, char kind, Py_ssize_t itemsize) {
    const Py_ssize_t n = work.shape(0);
    const Py_ssize_t stride = work.strides(0);
    const char* base = static_cast<const char*>(work.data());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = kit::load_object(base + i * stride);
        Py_ssize_t len = 0;
        Py_UCS4 last = 0;
        if (PyUnicode_Check(v)) {
            len = PyUnicode_GET_LENGTH(v);
            if (len > 0) last = PyUnicode_READ_CHAR(v, len - 1);
            if (kind == 'S' && !PyUnicode_IS_ASCII(v)) return false;
            if (kind == 'U') len *= 4;
        } else if (kind == 'S' && PyBytes_Check(v)) {
            len = PyBytes_GET_SIZE(v);
            if (len > 0) last = static_cast<unsigned char>(PyBytes_AS_STRING(v)[len - 1]);
        } else {
            return false;
        }
        if (len > itemsize || (len > 0 && last == 0)) return false;
    }
    return true;
}

}  // namespace

namespace compress_str_column {
constexpr char sig[] = "(X, misslist, compress_type='string')";
enum Slot { X, MISSLIST, COMPRESS_TYPE };
py::object impl(kit::Call& c) {
    py::object np = c.g("np");
    py::object x = kit::owned(c[X]);
    if (PyList_Check(x.ptr())) x = np.attr("asarray")(x);
    py::object kind = x.attr("dtype").attr("kind");
    if (!kit::contains(py::str("OSUV"), kind)) return x;
    const bool is_array = kit::is_ndarray(x);
    if (is_array && py::reinterpret_borrow<py::array>(x).ndim() != 1)
        kit::raise(PyExc_ValueError, "compress_str_column expects a one-dimensional column");
    Compressor z(c, c[MISSLIST], c[COMPRESS_TYPE]);
    const char k = is_array ? dtype_kind(x) : 'O';

    if (is_array && k == 'O' && is_1d_object_array(x)) {
        // In place; a read-only column (a frame's data under pandas 3) in a copy.
        x = compat::writable_or_copy(x);
        compress_object_array(z, py::reinterpret_borrow<py::array>(x));
        return x;
    }
    if (is_array && (k == 'U' || k == 'S')) {
        // Work on an object copy; write texts back in place in string mode (whitespace removal
        // only shortens them), hand back the object column otherwise: hashes, NaN or a longer
        // text from a replaced compress_string do not fit a fixed-width column.
        py::array work = kit::numpy_own(x, py::dtype("O"));
        const Py_ssize_t replaced = compress_object_array(z, work);
        const py::array fixed = py::reinterpret_borrow<py::array>(x);
        if (z.string_mode && replaced == 0) return x;
        // Whitespace removal only shortens a text, but it can leave a NUL at the end, which
        // a fixed-width column drops on read: every result is checked.
        if (z.string_mode && fits_fixed_width(work, k, fixed.itemsize())) {
            x = compat::writable_or_copy(x);
            x[py::ellipsis()] = work;
            return x;
        }
        return std::move(work);
    }
    // Other columns (void, array-likes): the element-by-element form.
    py::object text_copy = compat::astype_text(x, c.g("str"));
    if (is_array && k == 'V' && !z.string_mode) x = x.attr("astype")(c.g("object"));
    // pandas' text dtypes hold text only: hashes and NaN go into an object copy, as they do
    // for fixed-width columns.
    if (!is_array && !z.string_mode && compat::is_pandas_text_dtype(x.attr("dtype")))
        x = x.attr("astype")(c.g("object"));
    if (is_array) x = compat::writable_or_copy(x);
    const Py_ssize_t n = kit::extent(text_copy, 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::int_ key(i);
        py::object text = text_copy[key];
        py::object elt = x[key];
        py::object v = z.decide(elt, text);
        if (v) x[key] = v;
    }
    return x;
}
}  // namespace compress_str_column

}  // namespace arraykit
