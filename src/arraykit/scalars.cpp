// Error raising and the scalar tests.
#include "arraykit/functions.h"
#include "kit/ops.h"

namespace arraykit {

using kit::equals_text;

namespace TRELM_raise_exception {
// Every parameter has a default. With no arguments, the function logs "Exception raised!" and
// raises a plain Exception.
constexpr char sig[] = "(error_message=None, exception_type='Exception', exception_obj=None, "
    "exception_trace_flag=False, logger_error_flag=True)";
// The slots follow the order of the parameters in sig, and c[...] reads arguments by these
// positions.
enum Slot { ERROR_MESSAGE, EXCEPTION_TYPE, EXCEPTION_OBJ, EXCEPTION_TRACE_FLAG, LOGGER_ERROR_FLAG };
py::object impl(kit::Call& c) {
    py::object message = kit::or_else(c[ERROR_MESSAGE], [] { return py::str("Exception raised!\n"); });
    py::handle exception_type = c[EXCEPTION_TYPE];
    py::handle exception_obj = c[EXCEPTION_OBJ];
    // The traceback is added only when an exception object is given and the trace flag is truthy.
    if (!exception_obj.is_none() && kit::truth(c[EXCEPTION_TRACE_FLAG])) {
        // The formatter takes the exception positionally on today's interpreters.
        py::object etype = kit::owned(reinterpret_cast<PyObject*>(Py_TYPE(exception_obj.ptr())));
        // If the exception was never raised, `__traceback__` is None, and format_exception then
        // formats only the type and message.
        py::object tb = exception_obj.attr("__traceback__");
        py::object lines = c.g("traceback").attr("format_exception")(etype, exception_obj, tb);
        py::object trace = py::str("").attr("join")(lines);
        message = message + trace;
        message = message + py::str("\nExiting ...");
    }
    // The message is logged before the raise, so the log keeps it even if the caller catches the
    // exception.
    if (kit::truth(c[LOGGER_ERROR_FLAG])) c.g("logger").attr("error")(message);
    // A fixed table of names: the type is never looked up from the text itself.
    PyObject* type = PyExc_Exception;
    // Any other type name, including the default 'Exception', falls through to the base Exception.
    if (equals_text(exception_type, "FileNotFoundError")) type = PyExc_FileNotFoundError;
    else if (equals_text(exception_type, "ValueError")) type = PyExc_ValueError;
    else if (equals_text(exception_type, "TypeError")) type = PyExc_TypeError;
    // The message, with any trace appended, becomes the single constructor argument of the new
    // exception.
    py::object instance = kit::check(PyObject_CallOneArg(type, message.ptr()));
    // The function never returns normally. Its callers rely on it always raising.
    kit::raise_object(instance);
}
}  // namespace TRELM_raise_exception

namespace isint {
// The slash makes value positional-only.
constexpr char sig[] = "(value, /)";
enum Slot { VALUE };
py::object impl(kit::Call& c) { return py::bool_(is_int(c[VALUE])); }
}  // namespace isint

namespace isfloat {
constexpr char sig[] = "(value, /)";
enum Slot { VALUE };
py::object impl(kit::Call& c) { return py::bool_(is_float(c[VALUE])); }
}  // namespace isfloat

namespace setValueOrDefault {
constexpr char sig[] = "(variable, def_value)";
enum Slot { VARIABLE, DEF_VALUE };
py::object impl(kit::Call& c) {
    return kit::or_default(c[VARIABLE], c[DEF_VALUE]);
}
}  // namespace setValueOrDefault

}  // namespace arraykit
