// What the appliers of transformer objects and n-ary functions share about the objects they
// are given and the outputs those return: naming, instantiation, turning an output into a
// numpy array, cleaning it without touching the caller's input, and describing new columns.
#include "genweave/genweave.h"

namespace genweave {

py::object attr_or_none(py::handle obj, const char* name) {
    PyObject* value = PyObject_GetAttrString(obj.ptr(), name);
    if (value) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::none();
}

py::object derived_name(py::handle obj) {
    // A class, a function or a ufunc carries its own name; an instance is named after its class.
    // Only a missing attribute sends it to the class; any other error propagates.
    if (PyObject* own = PyObject_GetAttrString(obj.ptr(), "__name__")) return py::reinterpret_steal<py::object>(own);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    return py::type::handle_of(obj).attr("__name__");
}

py::object new_transformer(const kit::Call& c, py::handle self, py::handle factory) {
    // A factory that is neither a class nor an instance (a function returning new objects)
    // is called; classes and instances go through the base class's clone-or-instantiate.
    const bool is_class = kit::truth(c.g("inspect").attr("isclass")(factory));
    if (!is_class && PyCallable_Check(factory.ptr())) return factory();
    return self.attr("get_obj_clone_or_new_class_obj")(factory);
}

namespace {

py::object type_name(py::handle obj) { return py::type::handle_of(obj).attr("__name__"); }

// A tuple's items side by side: 1-D items as one column each, others as they are.
py::object join_tuple_items(const kit::Call& c, py::handle items) {
    py::object np = c.g("np");
    py::list parts;
    if (kit::length(items) == 0) kit::raise(PyExc_IndexError, "tuple index out of range");
    for (py::handle item : items) {
        const bool flat = kit::compare(np.attr("ndim")(item), py::int_(1), Py_EQ);
        parts.append(flat ? np.attr("reshape")(item, py::make_tuple(-1, 1)) : kit::owned(item));
    }
    return np.attr("concatenate")(parts, py::arg("axis") = 1);
}

// The first two items of a tuple as the columns of one frame.
py::object first_two_series(const kit::Call& c, py::handle items) {
    py::list pair;
    pair.append(items[py::int_(0)]);
    pair.append(items[py::int_(1)]);
    return c.g("TGen").attr("get_df_from_tuple_of_series")(pair).attr("values");
}

}  // namespace

py::object normalise_output(const kit::Call& c, py::handle result, bool tuple_items_joined) {
    py::object kind = type_name(result);
    if (kit::equals_text(kind, "csr_matrix")) return result.attr("toarray")();
    if (kit::equals_text(kind, "tuple")) {
        if (!tuple_items_joined) return first_two_series(c, result);
        if (kit::equals_text(type_name(result[py::int_(0)]), "Series")) return first_two_series(c, result);
        return join_tuple_items(c, result);
    }
    if (kit::equals_text(kind, "ndarray")) return kit::owned(result);
    if (kit::equals_text(kind, "DataFrame")) return result.attr("values");
    if (kit::equals_text(kind, "Series")) return add_trailing_axis(result.attr("to_numpy")());
    return result.attr("toarray")();
}

py::object add_trailing_axis(py::handle arr) {
    return kit::column_of(arr, py::none());
}

Py_ssize_t output_count(py::handle arr) {
    py::tuple shape = arr.attr("shape");
    if (shape.size() == 1) return 1;
    return shape[1].cast<Py_ssize_t>();
}

}  // namespace genweave
