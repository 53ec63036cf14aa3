// What older pandas did and today's pandas does differently, each in one place, so that a
// change of pandas (its 3.x text dtype, say) is a one-place change.
#pragma once

#include "kit/kit.h"
#include "kit/ops.h"

namespace compat {
namespace py = pybind11;
using kit::Call;
using kit::equals_text;

// Warnings of the given category (looked up by the caller) are muted while the guard lives,
// as inside `with warnings.catch_warnings(): warnings.simplefilter("ignore", category)`.
class MutedWarnings {
public:
    explicit MutedWarnings(py::handle category) {
        py::object warnings = py::module_::import("warnings");
        guard_ = warnings.attr("catch_warnings")();
        guard_.attr("__enter__")();
        try {
            warnings.attr("simplefilter")("ignore", category);
        } catch (...) {
            leave();
            throw;
        }
    }
    ~MutedWarnings() { leave(); }
    MutedWarnings(const MutedWarnings&) = delete;
    MutedWarnings& operator=(const MutedWarnings&) = delete;

private:
    // Restoring the filters must not throw from a destructor: an error here is reported
    // as unraisable, as the interpreter does for a failing __exit__ during unwinding.
    void leave() noexcept {
        if (!guard_) return;
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyObject* r = PyObject_CallMethod(guard_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
        if (r == nullptr) PyErr_WriteUnraisable(guard_.ptr());
        Py_XDECREF(r);
        PyErr_Restore(type, value, tb);
        guard_ = py::object();
    }
    py::object guard_;
};

// "Is this an object-like column": the one test of a dtype for the object kind.
inline bool is_object_dtype(py::handle dtype) { return equals_text(dtype, "object"); }

// pd.to_datetime(column) as older pandas ran it: each value parsed on its own. pandas 2 fixes
// one format from the first value unless format="mixed"; the format-inference notices
// (UserWarning) say nothing to the caller and are muted. `pd` and `UserWarning` are looked
// up at call time in the calling module.
inline py::object to_datetime_mixed(const Call& c, py::handle column) {
    MutedWarnings muted(c.g("UserWarning"));
    return c.g("pd").attr("to_datetime")(column, py::arg("format") = "mixed");
}

}  // namespace compat
