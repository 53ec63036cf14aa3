// Error conversion of the kit: C++ errors raised as Python exceptions, and back to the
// interpreter's error indicator at every entry point.
#include "kit/kit.h"

#include <new>
#include <stdexcept>

namespace kit {

void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

void raise(PyObject* type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

void raise_object(py::handle exception) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

py::object check(PyObject* new_reference) {
    if (!new_reference) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(new_reference);
}

int check(int status) {
    if (status < 0 && PyErr_Occurred()) throw py::error_already_set();
    return status;
}

void set_python_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
        return;
    } catch (...) {
    }
    // pybind11 reports an allocation that failed inside its own constructors (the argument
    // tuple of a call, py::str, ...) by throwing a C++ error (pybind11_fail's runtime_error, a
    // cast_error) while the interpreter's MemoryError is still set: that error is the one raised.
    if (PyErr_Occurred()) return;
    try {
        throw;
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception in kestrom_libs");
    }
}

bool assertions_enabled() {
    PyObject* flags = PySys_GetObject("flags");  // borrowed
    if (!flags) return true;
    PyObject* opt = PyObject_GetAttrString(flags, "optimize");
    if (!opt) {
        PyErr_Clear();
        return true;
    }
    long level = PyLong_AsLong(opt);
    Py_DECREF(opt);
    if (level == -1 && PyErr_Occurred()) PyErr_Clear();
    return level <= 0;
}

}  // namespace kit
