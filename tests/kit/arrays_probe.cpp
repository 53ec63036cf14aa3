// The kit's array readers (kit/arrays.h) as a module of their own, so that the tests can ask
// them about arrays built in Python: test_kit_arrays.py compiles this file against src/ and
// the installed pybind11 headers. The readers are header-only; of the kit's compiled sources
// only its errors (kit/errors.cpp: the assertion of record_of) are compiled with it.
#include "kit/arrays.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>

namespace {
namespace py = pybind11;

kit::Dims dims_of(bool flat) { return flat ? kit::Dims::Flat : kit::Dims::One; }

// A reader's answer: None, or what it gave, with the elements read through memcpy.
template <class T>
py::object answer(const std::optional<kit::View<T>>& v) {
    if (!v) return py::none();
    py::list values;
    for (Py_ssize_t i = 0; i < v->length; ++i) {
        // a boolean as its byte: a byte other than 0 or 1 is no C++ bool
        using Read = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;
        Read x;
        std::memcpy(&x, v->data + i * v->stride, sizeof x);
        if constexpr (std::is_same_v<T, bool>) values.append(x != 0);
        else values.append(x);
    }
    py::dict d;
    d["data"] = reinterpret_cast<std::uintptr_t>(v->data);
    d["length"] = v->length;
    d["stride"] = v->stride;
    d["aligned"] = v->aligned;
    d["packed"] = v->packed() != nullptr;
    d["values"] = values;
    return d;
}

py::object view(py::handle x, const std::string& type, bool flat) {
    if (type == "f8") return answer(kit::native_view<double>(x, dims_of(flat)));
    if (type == "f4") return answer(kit::native_view<float>(x, dims_of(flat)));
    if (type == "i8") return answer(kit::native_view<std::int64_t>(x, dims_of(flat)));
    if (type == "i4") return answer(kit::native_view<std::int32_t>(x, dims_of(flat)));
    if (type == "u2") return answer(kit::native_view<std::uint16_t>(x, dims_of(flat)));
    if (type == "b1") return answer(kit::native_view<bool>(x, dims_of(flat)));
    throw py::value_error("no such type");
}

py::object cells(py::handle x, bool flat) {
    const std::optional<kit::Cells> c = kit::native_cells(x, dims_of(flat));
    if (!c) return py::none();
    py::dict d;
    d["data"] = reinterpret_cast<std::uintptr_t>(c->data);
    d["length"] = c->length;
    d["stride"] = c->stride;
    d["itemsize"] = c->itemsize;
    d["kind"] = std::string(1, c->kind);
    d["aligned"] = c->aligned;
    d["dtype"] = c->dtype;
    return d;
}

// The two-dimensional reader's answer, with every cell's bytes in C order.
py::object grid(py::handle x, bool copy) {
    const std::optional<kit::Grid> g = kit::native_grid(x, copy ? kit::Use::Copy : kit::Use::Read);
    if (!g) return py::none();
    std::string bytes;
    for (Py_ssize_t i = 0; i < g->rows; ++i)
        for (Py_ssize_t j = 0; j < g->cols; ++j)
            bytes.append(g->data + i * g->row_stride + j * g->col_stride, static_cast<std::size_t>(g->itemsize));
    py::dict d;
    d["data"] = reinterpret_cast<std::uintptr_t>(g->data);
    d["rows"] = g->rows;
    d["cols"] = g->cols;
    d["strides"] = py::make_tuple(g->row_stride, g->col_stride);
    d["itemsize"] = g->itemsize;
    d["kind"] = std::string(1, g->kind);
    d["aligned"] = g->aligned;
    d["dtype"] = g->dtype;
    d["bytes"] = py::bytes(bytes);
    return d;
}

// Asked of anything: record_of's own precondition answers (never under -O here).
py::object record(py::handle x) {
    const kit::Record r = kit::record_of(x);
    py::list shape, strides;
    for (int k = 0; k < r.ndim; ++k) {
        shape.append(r.shape[k]);
        strides.append(r.strides[k]);
    }
    py::dict d;
    d["shape"] = py::tuple(shape);
    d["strides"] = py::tuple(strides);
    d["data"] = reinterpret_cast<std::uintptr_t>(r.data);
    d["dtype"] = r.dtype;
    d["owns_data"] = r.owns_data;
    d["base"] = r.base ? py::reinterpret_borrow<py::object>(r.base) : py::none();
    return d;
}

bool dtype_is(py::handle dt, const std::string& type) {
    if (type == "f8") return kit::dtype_is<double>(dt);
    if (type == "i8") return kit::dtype_is<std::int64_t>(dt);
    throw py::value_error("no such type");
}

}  // namespace

PYBIND11_MODULE(arrays_probe, m) {
    m.def("view", &view);
    m.def("cells", &cells);
    m.def("plain_view", [](py::handle x) { return kit::plain_view(x); });
    m.def("dtype_is", &dtype_is);
    m.def("is_exact_ndarray", [](py::handle x) { return kit::is_exact_ndarray(x); });
    m.def("grid", &grid);
    m.def("record", &record);
    m.def("equivalent_dtypes", [](py::handle a, py::handle b) { return kit::equivalent_dtypes(a, b); });
    m.def("c_order_copy", [](py::handle x) { return kit::c_order_copy(x); });
}
