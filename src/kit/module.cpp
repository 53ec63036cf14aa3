// Modules, classes, name lookup and error conversion of the kit.
#include "kit/function.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace kit {

// ---------------------------------------------------------------- errors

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

// ---------------------------------------------------------------- lookup

py::object lookup(PyObject* globals, const char* name) {
    PyObject* key = PyUnicode_InternFromString(name);
    if (!key) throw py::error_already_set();
    py::object k = py::reinterpret_steal<py::object>(key);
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

py::object Call::g(const char* name) const { return lookup(globals, name); }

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

// ---------------------------------------------------------------- Class

Class::Class(Module& m, const char* name, std::vector<py::object> bases, py::object metaclass)
    : m_(m), name_(name), qualname_(name), metaclass_(std::move(metaclass)) {
    bases_ = py::tuple(bases.size());
    for (size_t i = 0; i < bases.size(); ++i) bases_[i] = bases[i];
    ns_["__module__"] = py::str(m.dotted);
    ns_["__qualname__"] = py::str(qualname_);
}

Class& Class::method(const char* name, const char* signature, Impl impl, const char* doc) {
    ns_[py::str(name)] = m_.function(name, qualname_ + "." + name, signature, impl, doc);
    return *this;
}

Class& Class::abstractmethod(const char* name, const char* signature, Impl impl) {
    py::object f = m_.function(name, qualname_ + "." + name, signature, impl);
    f.attr("__isabstractmethod__") = py::bool_(true);
    ns_[py::str(name)] = f;
    return *this;
}

Class& Class::staticmethod(const char* name, const char* signature, Impl impl, const char* doc) {
    py::object f = m_.function(name, qualname_ + "." + name, signature, impl, doc);
    // The builtin's constructor, not PyStaticMethod_New: only it copies __doc__, __name__ and
    // __wrapped__ onto the wrapper, as a decorated Python method has them.
    ns_[py::str(name)] = py::module_::import("builtins").attr("staticmethod")(f);
    return *this;
}

Class& Class::classmethod(const char* name, const char* signature, Impl impl, const char* doc) {
    py::object f = m_.function(name, qualname_ + "." + name, signature, impl, doc);
    ns_[py::str(name)] = py::module_::import("builtins").attr("classmethod")(f);
    return *this;
}

Class& Class::property(const char* name, Impl getter) {
    py::object f = m_.function(name, qualname_ + "." + name, "(self)", getter);
    ns_[py::str(name)] = py::module_::import("builtins").attr("property")(f);
    return *this;
}

Class& Class::attr(const char* name, py::handle value) {
    ns_[py::str(name)] = value;
    return *this;
}

Class& Class::keyword(const char* name, py::handle value) {
    keywords_[py::str(name)] = value;
    return *this;
}

namespace {

// scikit-learn's TransformerMixin when scikit-learn is loaded; a class can derive from it only
// then, so an empty object means no base is a transformer.
py::object loaded_transformer_mixin() {
    PyObject* base = PyDict_GetItemString(PyImport_GetModuleDict(), "sklearn.base");  // borrowed
    if (!base) return py::object();
    PyObject* mixin = PyObject_GetAttrString(base, "TransformerMixin");
    if (!mixin) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_steal<py::object>(mixin);
}

bool derives_from(const py::tuple& bases, py::handle cls) {
    for (auto b : bases)
        if (check(PyObject_IsSubclass(b.ptr(), cls.ptr())) == 1) return true;
    return false;
}

// The class of `cls`'s MRO whose own namespace holds `name` (the one attribute lookup finds),
// or an empty object.
py::object defining_class(py::handle cls, const char* name) {
    py::str key(name);
    for (auto k : py::reinterpret_borrow<py::tuple>(cls.attr("__mro__")))
        if (check(PySequence_Contains(k.attr("__dict__").ptr(), key.ptr())) == 1)
            return py::reinterpret_borrow<py::object>(k);
    return py::object();
}

// __sklearn_tags__ of a transformer whose own bases hide TransformerMixin's tags: BaseEstimator
// placed before the mixin answers without asking it, and a class on the mixin alone has no
// tags to start from. scikit-learn's tags of the object with the transformer part filled in.
py::object transformer_tags(Call& c) {
    py::handle self = c[0];
    py::module_ base = py::module_::import("sklearn.base");
    py::module_ utils = py::module_::import("sklearn.utils");
    py::object estimator = base.attr("BaseEstimator");
    py::object tags;
    if (check(PyObject_IsInstance(self.ptr(), estimator.ptr())) == 1) {
        tags = estimator.attr("__sklearn_tags__")(self);
    } else {
        using namespace pybind11::literals;
        tags = utils.attr("Tags")("estimator_type"_a = py::none(),
                                  "target_tags"_a = utils.attr("TargetTags")("required"_a = false));
    }
    if (tags.attr("transformer_tags").is_none()) tags.attr("transformer_tags") = utils.attr("TransformerTags")();
    return tags;
}

// True when the tags lookup of `cls` never reaches TransformerMixin's own: the first class
// that defines __sklearn_tags__ is BaseEstimator (which does not pass the call on), or the
// mixin is the first and nothing after it answers the call it passes on. scikit-learn before
// tags existed has no BaseEstimator.__sklearn_tags__: nothing to mend there.
bool hides_transformer_tags(py::handle cls, py::handle mixin) {
    py::object estimator = py::module_::import("sklearn.base").attr("BaseEstimator");
    if (!py::hasattr(estimator, "__sklearn_tags__")) return false;
    py::object first = defining_class(cls, "__sklearn_tags__");
    if (!first || first.is(estimator)) return true;
    if (!first.is(mixin)) return false;
    return check(PyObject_IsSubclass(cls.ptr(), estimator.ptr())) != 1;
}

}  // namespace

py::object Class::finish() {
    // Every transformer keeps its own `transform`: scikit-learn's set_output wrapper takes X by
    // position only and rebuilds tuples (ADAPTATIONS.md). The keyword is read per class, so
    // each subclass made here passes it again.
    py::object mixin = loaded_transformer_mixin();
    const bool transformer = mixin && derives_from(bases_, mixin);
    if (transformer && !keywords_.contains("auto_wrap_output_keys"))
        keywords_["auto_wrap_output_keys"] = py::none();
    py::object meta = metaclass_;
    if (!meta) {
        // The most derived metaclass of the bases, as a class statement would choose.
        PyTypeObject* winner = &PyType_Type;
        for (auto b : bases_) {
            PyTypeObject* t = Py_TYPE(b.ptr());
            if (PyType_IsSubtype(winner, t)) continue;
            if (PyType_IsSubtype(t, winner)) { winner = t; continue; }
            raise(PyExc_TypeError,
                  "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
                  "subclass of the metaclasses of all its bases");
        }
        meta = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(winner));
    }
    py::object cls = meta(py::str(name_), bases_, ns_, **keywords_);
    if (transformer && !ns_.contains("__sklearn_tags__") && hides_transformer_tags(cls, mixin))
        cls.attr("__sklearn_tags__") =
            m_.function("__sklearn_tags__", qualname_ + ".__sklearn_tags__", "(self)", transformer_tags);
    m_.set(name_.c_str(), cls);
    return cls;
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
