// Reading numpy arrays from native loops. A native loop reads an array's buffer by the shape,
// strides and dtype that the array object itself records; an ndarray subclass may report
// others through its own `shape`, `dtype` or `astype`, so those are never asked.
//
// Whether a native loop may read an array at all is asked here, of native_view<T> (elements
// of one C++ type), native_cells (elements of any kind, byte by byte) or native_grid (the
// cells of a two-dimensional array), and of nothing else: they answer only for an array of
// numpy's own class, in native byte order, with the dimensions asked, and say whether its
// elements lie where a T may be loaded directly. Code that works on an ndarray of any class
// where numpy's own code would (a join of arrays, say) reads numpy's record of it through
// record_of, never through pybind11's internals.
#pragma once

#include "kit/kit.h"

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace kit {

// numpy's own array class exactly; a subclass may answer for its shape, dtype or elements in
// Python. (An empty handle is none.)
inline bool is_exact_ndarray(py::handle x) {
    return x && Py_TYPE(x.ptr()) == py::detail::npy_api::get().PyArray_Type_;
}

// An ndarray of any class (subclasses included): its record is numpy's, whatever its
// attributes say.
inline bool is_ndarray(py::handle x) { return x && py::detail::npy_api::get().PyArray_Check_(x.ptr()); }

// A new one-dimensional array holding a copy of `v`.
template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
    if (!v.empty()) std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(T));
    return out;
}

// X as numpy's own code reads it, converted to `dtype` (null: X's own dtype): a plain ndarray
// (never a subclass), C-contiguous and aligned, so a native loop may read its buffer by its
// own shape. No copy where X already is one.
inline py::array numpy_own(py::handle X, py::object dtype = py::object()) {
    auto& api = py::detail::npy_api::get();
    const int flags = api.NPY_ARRAY_C_CONTIGUOUS_ | api.NPY_ARRAY_ALIGNED_ | api.NPY_ARRAY_ENSUREARRAY_ |
                      api.NPY_ARRAY_FORCECAST_;
    // PyArray_FromAny steals the dtype reference.
    PyObject* r = api.PyArray_FromAny_(X.ptr(), dtype ? dtype.release().ptr() : nullptr, 0, 0, flags, nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(r);
}

// X itself, unless it is an ndarray subclass: then numpy's own reading of its data (a plain
// ndarray made by numpy's code from the array object's own record), so that a subclass's
// Python-level `shape`, `astype` or indexing is never what a caller's data is read through.
inline py::object trusted(py::handle X) {
    if (!is_ndarray(X) || is_exact_ndarray(X)) return py::reinterpret_borrow<py::object>(X);
    return numpy_own(X);
}

// X itself, unless it is an ndarray subclass: then numpy's plain view of it, over the same
// buffer with the shape, strides, dtype and flags of its record (no copy, and no code of the
// subclass runs). For the places that read a subclass's buffer where numpy's own code would.
inline py::object plain_view(py::handle X) {
    if (!is_ndarray(X) || is_exact_ndarray(X)) return py::reinterpret_borrow<py::object>(X);
    auto& api = py::detail::npy_api::get();
    PyObject* view = api.PyArray_View_(X.ptr(), nullptr, reinterpret_cast<PyObject*>(api.PyArray_Type_));
    if (!view) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(view);
}

// A new object-dtype copy of a numpy array (a plain ndarray, made by numpy's own code, whatever
// the array's class); anything else is asked for `astype(object)` as before.
inline py::object object_copy(py::handle X) {
    auto& api = py::detail::npy_api::get();
    if (!api.PyArray_Check_(X.ptr()))
        return X.attr("astype")(py::module_::import("builtins").attr("object"));
    constexpr int kEnsureCopy = 0x0020;   // NPY_ARRAY_ENSURECOPY (pybind11 does not name it)
    const int flags = kEnsureCopy | api.NPY_ARRAY_ENSUREARRAY_ | api.NPY_ARRAY_FORCECAST_;
    PyObject* r = api.PyArray_FromAny_(X.ptr(), py::dtype("O").release().ptr(), 0, 0, flags, nullptr);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// An object pointer at a byte address. The object field of a packed structured array is not
// aligned for a pointer, so reads and writes of array cells go through memcpy.
inline PyObject* load_object(const void* at) {
    PyObject* v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store_object(void* at, PyObject* v) { std::memcpy(at, &v, sizeof v); }


// ---------------------------------------------------------------- native reads

// numpy's kind letter for a C++ element type ('b', 'i', 'u', 'f'), 0 where it has none.
template <class T>
constexpr char numpy_kind() {
    if constexpr (std::is_same_v<T, bool>) return 'b';
    else if constexpr (std::is_floating_point_v<T>) return 'f';
    else if constexpr (std::is_integral_v<T>) return std::is_signed_v<T> ? 'i' : 'u';
    else return 0;
}

// A dtype in native byte order, as numpy's `isnative` says: by the record's byte-order mark,
// and for a dtype with fields by every field (numpy's own answer).
inline bool in_native_order(const py::dtype& dt) {
#if PY_LITTLE_ENDIAN
    constexpr char kOpposite = '>';
#else
    constexpr char kOpposite = '<';
#endif
    if (dt.byteorder() == kOpposite) return false;
    return !dt.has_fields() || dt.attr("isnative").cast<bool>();
}

// A numpy dtype whose record says T: T's kind and size, in native byte order (a pandas
// extension dtype is none).
template <class T>
bool dtype_is(py::handle dt) {
    if (!py::isinstance<py::dtype>(dt)) return false;
    const auto d = py::reinterpret_borrow<py::dtype>(dt);
    return d.kind() == numpy_kind<T>() && d.itemsize() == static_cast<py::ssize_t>(sizeof(T)) && in_native_order(d);
}

// The dimensions a reader takes. One: a one-dimensional array, with any stride. Flat: that,
// or a C-contiguous array of any number of dimensions, read as one run in C order.
enum class Dims { One, Flat };

// The elements of an array as a native loop reads them: `length` cells of `itemsize` bytes,
// the first at `data`, each `stride` bytes after the one before (negative: going back; 0: one
// cell repeated). `aligned`: every cell lies at an address fit for its type, so it may be
// loaded as that type; otherwise the caller reads through memcpy. The pointer stays valid
// while the array it was read from lives and nothing resizes it: ask again after any code
// that may have run Python.
struct Cells {
    const char* data = nullptr;
    Py_ssize_t length = 0;
    Py_ssize_t stride = 0;
    Py_ssize_t itemsize = 0;
    char kind = 0;   // numpy's kind letter
    bool aligned = false;
    // the dtype the record holds, borrowed: take a reference to keep it past code that may
    // run Python (that code may give the array another)
    py::handle dtype;
};

// Cells of T.
template <class T>
struct View : Cells {
    // The elements as one aligned run of T, one after another; null when they do not lie so.
    const T* packed() const {
        const bool run = length <= 1 || stride == static_cast<Py_ssize_t>(sizeof(T));
        return aligned && run ? reinterpret_cast<const T*>(data) : nullptr;
    }
};

namespace arrays_detail {
// X's cells by its record, for an exact ndarray in native byte order with the dimensions
// asked; `alignment`: what `aligned` is judged by (0: the dtype's own).
inline std::optional<Cells> cells(py::handle X, Dims dims, std::size_t alignment) {
    if (!is_exact_ndarray(X)) return std::nullopt;
    const auto* a = py::detail::array_proxy(X.ptr());
    const bool contiguous = (a->flags & py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_) != 0;
    if (!(a->nd == 1 || (dims == Dims::Flat && contiguous))) return std::nullopt;
    const auto dt = py::reinterpret_borrow<py::dtype>(a->descr);
    if (!in_native_order(dt)) return std::nullopt;
    Cells c;
    c.data = a->data;
    c.itemsize = dt.itemsize();
    c.kind = dt.kind();
    c.dtype = a->descr;
    c.length = 1;
    for (int k = 0; k < a->nd; ++k) c.length *= a->dimensions[k];
    // a C-contiguous array's cells lie one after another (a dimension of one may have any stride)
    c.stride = a->nd == 1 ? a->strides[0] : c.itemsize;
    if (alignment == 0) alignment = static_cast<std::size_t>(dt.alignment());
    // as numpy judges it: an empty array is aligned, and the stride matters only between cells
    const auto at = reinterpret_cast<std::uintptr_t>(c.data) | (c.length > 1 ? static_cast<std::uintptr_t>(c.stride) : 0);
    c.aligned = c.length == 0 || alignment <= 1 || at % alignment == 0;
    return c;
}

// A dtype whose items hold object references (an object dtype, or fields of one).
inline bool holds_references(const py::dtype& dt) {
    constexpr std::uint64_t kItemRefcount = 0x01;   // NPY_ITEM_REFCOUNT (pybind11 does not name it)
    return (dt.flags() & kItemRefcount) != 0;
}
}  // namespace arrays_detail

// X's cells, of any kind (numeric, text, object...), when a native loop may read them: an
// ndarray of numpy's own class (never a subclass: see plain_view), its dtype in native byte
// order as its record says (never its `dtype` attribute), with the dimensions asked. Else
// nothing. `aligned` is judged by the dtype's own alignment.
inline std::optional<Cells> native_cells(py::handle X, Dims dims = Dims::One) {
    return arrays_detail::cells(X, dims, 0);
}

// The same for elements of T: nothing unless the dtype has T's kind and size. `aligned` is
// judged by what T needs; packed() gives the elements as a T pointer where they lie so.
template <class T>
std::optional<View<T>> native_view(py::handle X, Dims dims = Dims::One) {
    static_assert(numpy_kind<T>() != 0, "an element type numpy has a kind for");
    std::optional<Cells> c = arrays_detail::cells(X, dims, alignof(T));
    if (!c || c->kind != numpy_kind<T>() || c->itemsize != static_cast<Py_ssize_t>(sizeof(T))) return std::nullopt;
    View<T> v;
    static_cast<Cells&>(v) = *c;
    return v;
}

// ---------------------------------------------------------------- two dimensions

// What a reader of two-dimensional cells is for. Read: the cells are read as values, so only
// native byte order will do. Copy: they are only copied, byte for byte, into an array of the
// same dtype; either byte order will do, but no dtype whose items hold object references (a
// byte copy would not count them).
enum class Use { Read, Copy };

// The cells of a two-dimensional array as a native loop reads them: `rows` x `cols` cells of
// `itemsize` bytes, cell (i, j) at data + i * row_stride + j * col_stride (either stride may
// be negative or 0, in any order: C, Fortran or neither). `aligned`, `kind`, `dtype` and how
// long they stay valid: as for Cells.
struct Grid {
    const char* data = nullptr;
    Py_ssize_t rows = 0;
    Py_ssize_t cols = 0;
    Py_ssize_t row_stride = 0;
    Py_ssize_t col_stride = 0;
    Py_ssize_t itemsize = 0;
    char kind = 0;   // numpy's kind letter
    bool aligned = false;
    py::handle dtype;   // borrowed, as in Cells
};

// X's cells when X is a two-dimensional ndarray of numpy's own class (never a subclass: see
// plain_view) whose dtype, as its record says, suits `use`. Else nothing. `aligned` is judged
// by the dtype's own alignment.
inline std::optional<Grid> native_grid(py::handle X, Use use = Use::Read) {
    if (!is_exact_ndarray(X)) return std::nullopt;
    const auto* a = py::detail::array_proxy(X.ptr());
    if (a->nd != 2) return std::nullopt;
    const auto dt = py::reinterpret_borrow<py::dtype>(a->descr);
    if (use == Use::Read ? !in_native_order(dt) : arrays_detail::holds_references(dt)) return std::nullopt;
    Grid g;
    g.data = a->data;
    g.rows = a->dimensions[0];
    g.cols = a->dimensions[1];
    g.row_stride = a->strides[0];
    g.col_stride = a->strides[1];
    g.itemsize = dt.itemsize();
    g.kind = dt.kind();
    g.dtype = a->descr;
    // as numpy judges it: an empty array is aligned, and a stride matters only between cells
    const auto alignment = static_cast<std::size_t>(dt.alignment());
    const auto at = reinterpret_cast<std::uintptr_t>(g.data) |
                    (g.rows > 1 ? static_cast<std::uintptr_t>(g.row_stride) : 0) |
                    (g.cols > 1 ? static_cast<std::uintptr_t>(g.col_stride) : 0);
    g.aligned = g.rows == 0 || g.cols == 0 || alignment <= 1 || at % alignment == 0;
    return g;
}

// ---------------------------------------------------------------- an ndarray's record

// What numpy records for an ndarray of any class (subclasses included): the dimensions,
// strides, buffer and dtype that numpy's own code reads it by, whatever a subclass's
// attributes say, and whether it owns its buffer or views its `base`'s. For code that works
// on an array where numpy's own code would (a join of arrays, say); whether a native loop may
// read an array is asked of the readers above. The pointers and handles are borrowed from the
// array: valid while it lives and nothing reshapes or resizes it, so read the record again
// after any code that may have run Python.
struct Record {
    int ndim = 0;
    const Py_ssize_t* shape = nullptr;
    const Py_ssize_t* strides = nullptr;
    char* data = nullptr;
    py::handle dtype;
    bool owns_data = false;
    py::handle base;   // null when it has none
};

// X's record. X must be an ndarray (is_ndarray): where assertions are on (kit.h), anything
// else raises AssertionError; under -O it is read as it lies, unasked. The type test comes
// before the question of -O, which costs more, since a join reads records many times over for
// every part it places.
inline Record record_of(py::handle X) {
    if (!is_ndarray(X)) KIT_ASSERT(false);
    const auto* a = py::detail::array_proxy(X.ptr());
    Record r;
    r.ndim = a->nd;
    r.shape = a->dimensions;
    r.strides = a->strides;
    r.data = a->data;
    r.dtype = a->descr;
    r.owns_data = (a->flags & py::detail::npy_api::NPY_ARRAY_OWNDATA_) != 0;
    r.base = a->base;
    return r;
}

// Whether numpy takes two dtypes for the same (its PyArray_EquivTypes: kind, size, byte
// order and fields alike), whatever objects they are.
inline bool equivalent_dtypes(py::handle a, py::handle b) {
    return py::detail::npy_api::get().PyArray_EquivTypes_(a.ptr(), b.ptr());
}

// A new C-ordered copy of an ndarray, made by numpy's own code (PyArray_NewCopy: no
// Python-level `copy` is asked; a plain ndarray's copy is a plain ndarray).
inline py::array c_order_copy(py::handle X) {
    if (!is_ndarray(X)) throw py::type_error("a numpy array was expected");
    constexpr int kCOrder = 0;   // NPY_CORDER
    PyObject* r = py::detail::npy_api::get().PyArray_NewCopy_(X.ptr(), kCOrder);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::array>(r);
}

}  // namespace kit
