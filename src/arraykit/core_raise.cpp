// Error raising and the scalar tests.
#include "arraykit/core.h"

namespace arraykit {

namespace {
bool truthy(py::handle o) { return kit::check(PyObject_IsTrue(o.ptr())) == 1; }
bool equals(py::handle a, const char* text) {
    return kit::check(PyObject_RichCompareBool(a.ptr(), py::str(text).ptr(), Py_EQ)) == 1;
}
}  // namespace

// Builds the message from c[0], or a default text when it is None, and may append the formatted
// traceback of c[2] and a closing line. It may then log the message and ends by raising an
// instance of the type named by c[1].
py::object TRELM_raise_exception(kit::Call& c) {
    py::object message = c[0].is_none() ? py::object(py::str("Exception raised!\n"))
                                        : py::reinterpret_borrow<py::object>(c[0]);
    py::handle exception_type = c[1];
    py::handle exception_obj = c[2];
    // The traceback is added only when an exception object is given and c[3] is truthy. With c[4]
    // truthy, the message is logged whether or not a traceback was added.
    if (!exception_obj.is_none() && truthy(c[3])) {
        // The formatter takes the exception positionally on today's interpreters.
        py::object etype = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(exception_obj.ptr())));
        py::object tb = exception_obj.attr("__traceback__");
        py::object lines = c.g("traceback").attr("format_exception")(etype, exception_obj, tb);
        py::object trace = py::str("").attr("join")(lines);
        message = kit::check(PyNumber_Add(message.ptr(), trace.ptr()));
        message = kit::check(PyNumber_Add(message.ptr(), py::str("\nExiting ...").ptr()));
    }
    if (truthy(c[4])) c.g("logger").attr("error")(message);
    // A fixed table of names: the type is never looked up from the text itself.
    PyObject* type = PyExc_Exception;
    // The name is matched by equality with three fixed strs. Any other name, a non-str included,
    // yields a plain Exception.
    if (equals(exception_type, "FileNotFoundError")) type = PyExc_FileNotFoundError;
    else if (equals(exception_type, "ValueError")) type = PyExc_ValueError;
    else if (equals(exception_type, "TypeError")) type = PyExc_TypeError;
    py::object instance = kit::check(PyObject_CallOneArg(type, message.ptr()));
    kit::raise_object(instance);
}

// isint and isfloat answer with Python bools built from the shared element tests.
py::object isint(kit::Call& c) { return py::bool_(is_int(c[0])); }

py::object isfloat(kit::Call& c) { return py::bool_(is_float(c[0])); }

py::object setValueOrDefault(kit::Call& c) {
    // Only None counts as absent, so 0, '' and False are returned as given.
    return py::reinterpret_borrow<py::object>(c[0].is_none() ? c[1] : c[0]);
}

}  // namespace arraykit
