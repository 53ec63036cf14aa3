// The kit function: one native callable type for every function and method of the modules.
// It binds to instances like a Python function, keeps its metadata in an ordinary attribute
// dictionary, pickles by reference and binds arguments with the interpreter's own rules.
#include "kit/detail/function.h"
#include "kit/ops.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace kit {

namespace {

struct KitFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* dict;
    PyObject* globals;
    PyObject* weakrefs;
    FunctionInfo* info;
};

// Up to this many parameters the bound slots live on the stack.
constexpr Py_ssize_t kStackSlots = 16;

// Holds the argument slots of one call and the references that binding created.
struct Bound {
    PyObject* stack[kStackSlots];
    std::unique_ptr<PyObject*[]> heap;
    PyObject** slots = stack;
    PyObject* varargs = nullptr;  // owned
    PyObject* varkw = nullptr;    // owned
    // Where the heap has no room for the slots, `slots` is null (the caller raises
    // MemoryError: nothing may be thrown out of a vectorcall).
    explicit Bound(Py_ssize_t n) {
        if (n > kStackSlots) {
            heap.reset(new (std::nothrow) PyObject*[n]);
            slots = heap.get();
            if (!slots) return;
        }
        std::memset(slots, 0, sizeof(PyObject*) * (n > 0 ? n : 1));
    }
    ~Bound() {
        Py_XDECREF(varargs);
        Py_XDECREF(varkw);
    }
};

// The interpreter's recursion limit counts calls, not bytes, and one call through a kit function
// and the interpreter's C code under it takes far more C stack than a Python-to-Python call: in a
// thread with a small stack the limit is reached only after the stack has run out. So a call also
// stops with RecursionError once the C stack left falls under a margin (a quarter of the
// thread's stack, kept between 64 KiB and 1 MiB). Returns the lowest address a call may start
// at, or 0 where the stack's bounds are unknown.
std::uintptr_t stack_floor() {
#if defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0 || !low || size == 0) return 0;
    const std::size_t margin = std::min<std::size_t>(std::max<std::size_t>(size / 4, 64 << 10), 1 << 20);
    return margin < size ? reinterpret_cast<std::uintptr_t>(low) + margin : 0;
#else
    return 0;
#endif
}

// Sets up the C++ runtime's per-thread exception state: the runtime keeps it in its
// thread-local storage, which the loader allocates in each thread at its first use (a throw)
// and, where that allocation fails, ends the process ("cannot allocate memory for thread-local
// data"). A thread's first throw is often a MemoryError once memory has run out, so the state
// is set up where memory is known to suffice: right after a block of a page could be had and
// given back (the allocations the set-up makes are smaller, and find it free). False where not.
bool prepare_exceptions() noexcept {
    void* room = std::malloc(4096);
    if (!room) return false;
    std::free(room);
    try {
        throw 0;
    } catch (int) {
    }
    return true;
}

#if defined(__linux__)
// Each thread's stack floor, read at its first kit call, is kept under a key of the thread
// library, not in thread-local storage of this module: the loader would allocate that storage in
// each thread at its first call, and end the process where memory is exhausted then. A key's
// slot is set without that risk (the library answers ENOMEM instead), and a thread whose slot
// is unset reads its stack's bounds again. The slot holds the floor plus one (0 is "unset").
pthread_key_t floor_key;
bool floor_key_made = false;
#endif

// The calling thread's floor (stack_floor), 0 where unknown. The thread's first kit call also
// sets up its exception state (prepare_exceptions); a thread where memory did not allow that
// is asked again at its next call.
std::uintptr_t thread_floor() noexcept {
#if defined(__linux__)
    if (floor_key_made)
        if (void* held = pthread_getspecific(floor_key)) return reinterpret_cast<std::uintptr_t>(held) - 1;
    const std::uintptr_t floor = stack_floor();
    if (prepare_exceptions() && floor_key_made) (void)pthread_setspecific(floor_key, reinterpret_cast<void*>(floor + 1));
    return floor;
#else
    return 0;
#endif
}

bool c_stack_low() {
    const std::uintptr_t floor = thread_floor();
    char here;
    return floor != 0 && reinterpret_cast<std::uintptr_t>(&here) < floor;
}

}  // namespace

void prepare_thread() noexcept {
#if defined(__linux__)
    // made once, at the first module initialisation (under the GIL); without a key (the
    // library's keys all taken) each call reads its thread's stack bounds anew
    if (!floor_key_made) floor_key_made = pthread_key_create(&floor_key, nullptr) == 0;
    (void)thread_floor();
#else
    (void)prepare_exceptions();
#endif
}

namespace {

bool same_name(PyObject* a, PyObject* b) {
    if (a == b) return true;
    return PyUnicode_Compare(a, b) == 0;
}

// Returns false when the arguments do not fit; the caller then lets the interpreter produce
// its own TypeError by calling the Python twin with the same arguments. Returns false with an
// error set only on a failure unrelated to binding (memory).
bool bind(const FunctionInfo& f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          Bound& b, bool& hard_error) {
    hard_error = false;
    const Py_ssize_t npos = f.npos;
    if (nargs > npos && f.varargs_slot < 0) return false;
    const Py_ssize_t take = nargs < npos ? nargs : npos;
    for (Py_ssize_t i = 0; i < take; ++i) b.slots[i] = args[i];
    if (f.varargs_slot >= 0) {
        b.varargs = PyTuple_New(nargs > npos ? nargs - npos : 0);
        if (!b.varargs) { hard_error = true; return false; }
        for (Py_ssize_t i = npos; i < nargs; ++i)
            PyTuple_SET_ITEM(b.varargs, i - npos, Py_NewRef(args[i]));
        b.slots[f.varargs_slot] = b.varargs;
    }
    if (f.varkw_slot >= 0) {
        b.varkw = PyDict_New();
        if (!b.varkw) { hard_error = true; return false; }
        b.slots[f.varkw_slot] = b.varkw;
    }
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            PyObject* value = args[nargs + k];
            Py_ssize_t found = -1;
            for (Py_ssize_t s = 0; s < f.total; ++s) {
                if (s < f.nposonly || s == f.varargs_slot || s == f.varkw_slot) continue;
                if (same_name(f.names[s].ptr(), key)) { found = s; break; }
            }
            if (found < 0) {
                if (!b.varkw) return false;
                if (PyDict_SetItem(b.varkw, key, value) < 0) { hard_error = true; return false; }
                continue;
            }
            if (b.slots[found]) return false;  // given twice
            b.slots[found] = value;
        }
    }
    for (Py_ssize_t s = 0; s < f.total; ++s) {
        if (b.slots[s]) continue;
        if (!f.defaults[s]) return false;  // required and missing
        b.slots[s] = f.defaults[s].ptr();
    }
    return true;
}

PyObject* kf_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* kf = reinterpret_cast<KitFunction*>(self);
    const FunctionInfo& f = *kf->info;
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Bound b(f.total);
    if (!b.slots) return PyErr_NoMemory();
    bool hard_error = false;
    if (!bind(f, args, nargs, kwnames, b, hard_error)) {
        if (hard_error) return nullptr;
        // The interpreter words binding errors itself: the twin has the same signature,
        // name and qualname, so its TypeError is the one a Python function would raise.
        PyObject* r = PyObject_Vectorcall(f.twin.ptr(), args, nargsf, kwnames);
        if (r) {
            Py_DECREF(r);
            PyErr_Format(PyExc_TypeError, "%s() got arguments it cannot bind", f.qualname.c_str());
        }
        return nullptr;
    }
    if (c_stack_low()) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded in a kestrom_libs function");
        return nullptr;
    }
    if (Py_EnterRecursiveCall(" in a kestrom_libs function")) return nullptr;
    PyObject* result = nullptr;
    try {
        Call call{b.slots, f.total, kf->globals, &f};
        py::object r = f.impl(call);
        result = r ? r.release().ptr() : Py_NewRef(Py_None);
    } catch (...) {
        set_python_error_from_current_exception();
        result = nullptr;
    }
    Py_LeaveRecursiveCall();
    if (result && PyErr_Occurred()) {
        // An implementation that left an error set but returned a value: report the error.
        Py_DECREF(result);
        result = nullptr;
    }
    return result;
}

PyObject* kf_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* kf_reduce(PyObject* self, PyObject*) {
    // Pickled as a global: pickle finds it again through __module__ and __qualname__.
    return PyObject_GetAttrString(self, "__qualname__");
}

PyObject* kf_repr(PyObject* self) {
    PyObject* q = PyObject_GetAttrString(self, "__qualname__");
    if (!q) return nullptr;
    PyObject* r = PyUnicode_FromFormat("<function %U at %p>", q, self);
    Py_DECREF(q);
    return r;
}

int kf_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* kf = reinterpret_cast<KitFunction*>(self);
    Py_VISIT(kf->dict);
    Py_VISIT(kf->globals);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int kf_clear(PyObject* self) {
    auto* kf = reinterpret_cast<KitFunction*>(self);
    Py_CLEAR(kf->dict);
    Py_CLEAR(kf->globals);
    return 0;
}

void kf_dealloc(PyObject* self) {
    auto* kf = reinterpret_cast<KitFunction*>(self);
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (kf->weakrefs) PyObject_ClearWeakRefs(self);
    kf_clear(self);
    delete kf->info;
    kf->info = nullptr;
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyMethodDef kf_methods[] = {
    {"__reduce__", kf_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef kf_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(KitFunction, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(KitFunction, weakrefs), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(KitFunction, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kf_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kf_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(kf_get)},
    {Py_tp_repr, reinterpret_cast<void*>(kf_repr)},
    {Py_tp_methods, kf_methods},
    {Py_tp_members, kf_members},
    {Py_tp_getset, kf_getset},
    {Py_tp_traverse, reinterpret_cast<void*>(kf_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(kf_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(kf_dealloc)},
    {0, nullptr},
};

PyType_Spec kf_spec = {
    "kestrom_libs.kit_function",
    sizeof(KitFunction),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kf_slots,
};

PyTypeObject* function_type() {
    // Kept for the life of the process: every function of the module holds its type.
    static PyTypeObject* type = nullptr;
    if (!type) {
        type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kf_spec));
        if (!type) throw py::error_already_set();
    }
    return type;
}

// Fills the binding tables from the Python twin's code object.
void read_parameters(FunctionInfo& f) {
    py::object code = f.twin.attr("__code__");
    const int argcount = code.attr("co_argcount").cast<int>();
    const int posonly = code.attr("co_posonlyargcount").cast<int>();
    const int kwonly = code.attr("co_kwonlyargcount").cast<int>();
    const int flags = code.attr("co_flags").cast<int>();
    const bool has_varargs = flags & 0x04;   // CO_VARARGS
    const bool has_varkw = flags & 0x08;     // CO_VARKEYWORDS
    py::tuple varnames = code.attr("co_varnames");
    py::object pos_defaults = f.twin.attr("__defaults__");
    py::object kw_defaults = f.twin.attr("__kwdefaults__");

    f.npos = argcount;
    f.nposonly = posonly;
    f.names.clear();
    f.defaults.clear();
    const Py_ssize_t ndef = pos_defaults.is_none() ? 0 : py::len(pos_defaults);
    for (int i = 0; i < argcount; ++i) {
        f.names.push_back(varnames[i]);
        const Py_ssize_t d = i - (argcount - ndef);
        f.defaults.push_back(d >= 0 ? py::object(pos_defaults[py::int_(d)]) : py::object());
    }
    f.varargs_slot = -1;
    if (has_varargs) {
        f.varargs_slot = static_cast<Py_ssize_t>(f.names.size());
        f.names.push_back(varnames[argcount + kwonly]);
        f.defaults.push_back(py::object());
    }
    for (int i = 0; i < kwonly; ++i) {
        py::object name = varnames[argcount + i];
        f.names.push_back(name);
        py::object d;
        if (!kw_defaults.is_none() && kw_defaults.contains(name)) d = kw_defaults[name];
        f.defaults.push_back(d);
    }
    f.varkw_slot = -1;
    if (has_varkw) {
        f.varkw_slot = static_cast<Py_ssize_t>(f.names.size());
        f.names.push_back(varnames[argcount + kwonly + (has_varargs ? 1 : 0)]);
        f.defaults.push_back(py::object());
    }
    f.total = static_cast<Py_ssize_t>(f.names.size());
}

}  // namespace

py::object make_function(PyObject* globals, const std::string& module_name, const char* name,
                         const std::string& qualname, const char* signature, Impl impl,
                         const char* doc) {
    // The twin: a Python function with the declared signature, defined in the module
    // namespace so defaults and annotations evaluate as in a def statement there.
    std::string source = std::string("def _kit_twin") + signature + ":\n    pass\n";
    py::dict local;
    py::object ran = check(PyRun_String(source.c_str(), Py_file_input, globals, local.ptr()));
    py::object twin = local["_kit_twin"];
    twin.attr("__name__") = py::str(name);
    twin.attr("__qualname__") = py::str(qualname);
    twin.attr("__module__") = py::str(module_name);

    auto info = std::make_unique<FunctionInfo>();
    info->impl = impl;
    info->module_name = module_name;
    info->qualname = qualname;
    info->twin = twin;
    read_parameters(*info);

    PyTypeObject* tp = function_type();
    auto* kf = PyObject_GC_New(KitFunction, tp);
    if (!kf) throw py::error_already_set();
    kf->vectorcall = kf_vectorcall;
    kf->dict = nullptr;
    kf->weakrefs = nullptr;
    kf->globals = Py_NewRef(globals);
    kf->info = info.release();
    kf->dict = PyDict_New();
    PyObject_GC_Track(reinterpret_cast<PyObject*>(kf));
    py::object fn = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(kf));
    if (!kf->dict) throw py::error_already_set();

    py::module_ inspect = py::module_::import("inspect");
    fn.attr("__name__") = py::str(name);
    fn.attr("__qualname__") = py::str(qualname);
    fn.attr("__module__") = py::str(module_name);
    fn.attr("__doc__") = doc ? py::object(py::str(doc)) : py::object(py::none());
    fn.attr("__defaults__") = twin.attr("__defaults__");
    fn.attr("__kwdefaults__") = twin.attr("__kwdefaults__");
    fn.attr("__annotations__") = twin.attr("__annotations__");
    fn.attr("__signature__") = inspect.attr("signature")(twin);
    return fn;
}

const FunctionInfo* function_info(PyObject* obj) {
    if (!obj || Py_TYPE(obj) != function_type()) return nullptr;
    return reinterpret_cast<KitFunction*>(obj)->info;
}

bool is_own_function(py::handle fn, Impl impl) {
    const FunctionInfo* info = function_info(fn.ptr());
    return info && info->impl == impl;
}

bool is_running_function(py::handle fn, const Call& c) { return function_info(fn.ptr()) == c.info; }

}  // namespace kit
