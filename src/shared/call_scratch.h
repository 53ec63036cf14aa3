// Scratch space that a native call lends to the calls it makes, for as long as it runs: a
// dict in the thread's state under one fixed key while a CallScratch lives. A callee that
// finds it may keep what it derived there (a grouping it is likely to meet again in the next
// call); all of it goes when the lending call returns, by any way, so nothing derived from a
// caller's data outlives the call. Without a lender a callee keeps nothing.
#pragma once
#include "kit/kit.h"

#include <utility>

namespace shared {
namespace py = pybind11;

inline PyObject* scratch_key() {
    static PyObject* key = PyUnicode_InternFromString("kestrom_libs.call_scratch");
    return key;
}

// The dict that the innermost lending call holds open on this thread, or an empty object.
inline py::object call_scratch() {
    PyObject* d = PyThreadState_GetDict();
    if (d == nullptr || scratch_key() == nullptr) return py::object();
    PyObject* s = PyDict_GetItemWithError(d, scratch_key());
    if (s == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    if (!PyDict_CheckExact(s)) return py::object();
    return py::reinterpret_borrow<py::object>(s);
}

// Lends a fresh scratch dict for the guard's lifetime; an outer lender's dict comes back
// when it ends (nested calls keep apart).
class CallScratch {
public:
    CallScratch() {
        PyObject* d = PyThreadState_GetDict();
        if (d == nullptr || scratch_key() == nullptr) {
            PyErr_Clear();
            return;
        }
        PyObject* outer = PyDict_GetItemWithError(d, scratch_key());
        if (outer == nullptr && PyErr_Occurred()) throw py::error_already_set();
        outer_ = py::reinterpret_borrow<py::object>(outer);
        py::dict fresh;
        if (PyDict_SetItem(d, scratch_key(), fresh.ptr()) < 0) throw py::error_already_set();
        active_ = true;
    }
    ~CallScratch() { restore(); }
    CallScratch(const CallScratch&) = delete;
    CallScratch& operator=(const CallScratch&) = delete;

private:
    // Runs during unwinding too (kit::clean_up).
    void restore() noexcept {
        if (!active_) return;
        kit::clean_up(scratch_key(), [this] {
            const py::object outer = std::move(outer_);
            PyObject* d = PyThreadState_GetDict();
            if (d == nullptr) return true;
            return (outer ? PyDict_SetItem(d, scratch_key(), outer.ptr()) : PyDict_DelItem(d, scratch_key())) >= 0;
        });
    }
    py::object outer_;
    bool active_ = false;
};

}  // namespace shared
