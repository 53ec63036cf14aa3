// Modules of the kit: name lookup at call time, imports into a module namespace, module
// functions, and the multi-phase initialisation behind KIT_MODULE.
#include "kit/detail/function.h"

#include <cstring>

namespace kit {

// ---------------------------------------------------------------- lookup

namespace {
py::object lookup_key(PyObject* globals, PyObject* key, const char* name) {
    PyObject* v = PyDict_GetItemWithError(globals, key);  // borrowed
    if (v) return py::reinterpret_borrow<py::object>(v);
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    if (builtins) {
        v = PyDict_GetItemWithError(builtins, key);
        if (v) return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred()) throw py::error_already_set();
    }
    PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw py::error_already_set();
}
}  // namespace

py::object lookup(PyObject* globals, const char* name) {
    PyObject* key = PyUnicode_InternFromString(name);
    if (!key) throw py::error_already_set();
    py::object k = py::reinterpret_steal<py::object>(key);
    return lookup_key(globals, key, name);
}

py::object lookup(PyObject* globals, const Name& name) { return lookup_key(globals, name.get(), name.text()); }

PyObject* Name::get() const {
    if (!str_) str_ = PyUnicode_InternFromString(text_);
    if (!str_) throw py::error_already_set();
    return str_;
}

py::object Call::g(const char* name) const { return lookup(globals, name); }
py::object Call::g(const Name& name) const { return lookup(globals, name); }

const std::string& Call::module_name() const { return info->module_name; }

// ---------------------------------------------------------------- Module

Module::Module(py::module_ m, std::string d) : mod(std::move(m)), dotted(std::move(d)) {
    ns = py::reinterpret_borrow<py::dict>(PyModule_GetDict(mod.ptr()));
}

py::object Module::import(const char* name) {
    // `import a.b` loads a.b and binds the top-level package a.
    py::module_::import(name);
    const std::string top = std::string(name).substr(0, std::string(name).find('.'));
    py::object bound = py::module_::import(top.c_str());
    set(top.c_str(), bound);
    return bound;
}

py::object Module::import_as(const char* name, const char* alias) {
    py::object loaded = py::module_::import(name);
    set(alias, loaded);
    return loaded;
}

py::object import_from(const char* module, const char* name) {
    py::object src = py::module_::import(module);
    if (PyObject_HasAttrString(src.ptr(), name)) return src.attr(name);
    // `from package import submodule` loads the submodule on demand.
    std::string sub = std::string(module) + "." + name;
    PyObject* m = PyImport_ImportModule(sub.c_str());
    if (!m) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(m);
}

py::object Module::from_import(const char* module, const char* name, const char* alias) {
    py::object value = import_from(module, name);
    set(alias ? alias : name, value);
    return value;
}

void Module::set(const char* name, py::handle value) { ns[py::str(name)] = value; }

py::object Module::function(const char* name, const std::string& qualname, const char* signature,
                            Impl impl, const char* doc) {
    return make_function(ns.ptr(), dotted, name, qualname, signature, impl, doc);
}

py::object Module::def(const char* name, const char* signature, Impl impl, const char* doc) {
    py::object f = function(name, name, signature, impl, doc);
    set(name, f);
    return f;
}

// ---------------------------------------------------------------- module initialisation

namespace {

struct ModuleState {
    PyModuleDef* def;
    const char* dotted;
    Body body;
    PyObject* done;  // the module a successful initialisation produced; kept for the process
};

std::vector<ModuleState>& states() {
    static std::vector<ModuleState> s;
    return s;
}

ModuleState* state_for(PyModuleDef* def) {
    for (auto& s : states())
        if (s.def == def) return &s;
    return nullptr;
}

// A module is initialised once per process and its objects belong to the main interpreter:
// handing them to another interpreter would share a namespace that interpreter wipes when it
// ends, and a first initialisation there cannot run (numpy and pybind11 are not made for it).
bool refuse_other_interpreters(const char* dotted) {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) return false;
    PyErr_Format(PyExc_ImportError,
                 "%s cannot be loaded in a sub-interpreter: it is initialised once per process, "
                 "in the main interpreter",
                 dotted);
    return true;
}

PyObject* create(PyObject* module_spec, PyModuleDef* def) {
    ModuleState* s = state_for(def);
    if (refuse_other_interpreters(s ? s->dotted : def->m_name)) return nullptr;
    if (s && s->done) return Py_NewRef(s->done);
    PyObject* name = PyObject_GetAttrString(module_spec, "name");
    if (!name) return nullptr;
    PyObject* m = PyModule_NewObject(name);
    Py_DECREF(name);
    return m;
}

int exec(PyObject* module) {
    ModuleState* s = state_for(PyModule_GetDef(module));
    if (!s) {
        PyErr_SetString(PyExc_SystemError, "kestrom_libs module without state");
        return -1;
    }
    if (s->done == module) return 0;
    if (refuse_other_interpreters(s->dotted)) return -1;
    prepare_thread();
    try {
        // pybind11 sets up its internals on first use, which is otherwise the first
        // error_already_set that dies; at the interpreter's recursion limit that set-up
        // fails and pybind11 recurses formatting its own error until the stack overflows.
        py::detail::get_internals();
        Module m(py::reinterpret_borrow<py::module_>(module), s->dotted);
        s->body(m);
    } catch (...) {
        set_python_error_from_current_exception();
        return -1;
    }
    s->done = Py_NewRef(module);
    return 0;
}

}  // namespace

PyObject* module_init(const char* dotted, Body body, PyModuleDef* def, PyModuleDef_Slot* slots) {
    if (!state_for(def)) {
        const char* short_name = std::strrchr(dotted, '.');
        short_name = short_name ? short_name + 1 : dotted;
        slots[0] = {Py_mod_create, reinterpret_cast<void*>(create)};
        slots[1] = {Py_mod_exec, reinterpret_cast<void*>(exec)};
        slots[2] = {0, nullptr};
        *def = PyModuleDef{PyModuleDef_HEAD_INIT, short_name, nullptr, 0, nullptr, slots,
                           nullptr, nullptr, nullptr};
        states().push_back(ModuleState{def, dotted, body, nullptr});
    }
    return PyModuleDef_Init(def);
}

}  // namespace kit
