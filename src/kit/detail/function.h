// What one kit function knows about itself. Only the kit's own sources include this header:
// module code asks its questions through the public calls in kit/ops.h (is_own_function,
// is_running_function), so the function type can change without touching a module.
// tests/kit/test_kit_public_line.py fails when a file outside src/kit includes it.
#pragma once

#include "kit/kit.h"
#include <structmember.h>

namespace kit {

struct FunctionInfo {
    Impl impl = nullptr;
    std::string module_name;
    std::string qualname;
    py::object twin;                     // Python function with the same signature
    Py_ssize_t npos = 0;                 // positional parameters (positional-only included)
    Py_ssize_t nposonly = 0;
    Py_ssize_t varargs_slot = -1;
    Py_ssize_t varkw_slot = -1;
    Py_ssize_t total = 0;
    std::vector<py::object> names;       // slot order
    std::vector<py::object> defaults;    // slot order; empty object = required
};

py::object make_function(PyObject* globals, const std::string& module_name, const char* name,
                         const std::string& qualname, const char* signature, Impl impl,
                         const char* doc);
const FunctionInfo* function_info(PyObject* obj);

// Sets up in the calling thread what a thread's first kit call otherwise sets up: its stack
// floor and the C++ runtime's per-thread exception state, which lives in thread-local storage
// that the loader allocates at first use, ending the process where that allocation fails
// (memory exhausted: the first MemoryError of a listing). Module initialisation calls it, so the
// importing thread is ready before any call; every other thread is made ready at its first kit
// call, where memory allows.
void prepare_thread() noexcept;

}  // namespace kit
