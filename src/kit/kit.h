// The binding kit: turns C++ code into functions, classes and modules that look and behave
// like plain Python ones (readable signatures, Class.method qualnames, pickling by reference,
// ordinary heap classes with Python bases, module names looked up at call time).
//
// A module is written as
//
//     namespace get_basic_types {
//     constexpr char sig[] = "(cat)";
//     enum Slot { CAT };
//     py::object impl(kit::Call& c) { ... c[CAT] ... }
//     }
//
//     KIT_MODULE(typeshelf, "kestrom_libs.utils.typeshelf") {
//         m.import_as("numpy", "np");
//         kit::Class c(m, "TypeShelf");
//         c.staticmethod("get_basic_types", get_basic_types::sig, get_basic_types::impl);
//         c.finish();
//     }
//
// where every implementation has the shape `py::object impl(kit::Call& c)`, declares its
// parameter-list text and an enum naming its argument slots next to it, and reads its
// arguments by slot name.
//
// kit/ops.h holds the interpreter's everyday operations on objects (bool, len, str, ==, in,
// +, list, isinstance, x[:, j], x.shape[k], x.ndim, `v is True`, "None -> default", the uid
// text) as one call each, the tests of builtin scalars (exact str, int, float, bool, None)
// that native loops read themselves, and new lists, tuples, ints, dicts, sets and texts that
// raise MemoryError where pybind11's constructors would abort; use them rather than a module's
// own copy. kit/arrays.h reads numpy arrays
// for native loops. The sources: errors.cpp (error conversion), function.cpp (the native
// function type and argument binder), class.cpp (Class), module.cpp (name lookup, imports,
// Module, initialisation). kit/detail/ holds what those sources share among themselves:
// modules include kit.h, ops.h and arrays.h only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

namespace kit {
namespace py = pybind11;

struct Call;
using Impl = py::object (*)(Call&);

// ---------------------------------------------------------------- errors

// Sets a Python exception and unwinds to the nearest entry point, which hands it to Python.
[[noreturn]] void raise(PyObject* type, const std::string& message);
[[noreturn]] void raise(PyObject* type);                 // exception with no message
[[noreturn]] void raise_object(py::handle exception);    // raise an existing exception instance
// Throws if a C API call reported an error (NULL / -1 with the indicator set).
py::object check(PyObject* new_reference);
int check(int status);
// Converts the C++ exception in flight into the Python error indicator. Only for catch(...).
// An error the interpreter already holds (a MemoryError that pybind11 left set when it threw
// on a failed allocation) is kept as it is.
void set_python_error_from_current_exception() noexcept;

// Internal invariant: raises AssertionError() with no message unless the interpreter runs
// with -O (read at each call, as a Python assert statement would be).
bool assertions_enabled();
#define KIT_ASSERT(cond) \
    do { if (::kit::assertions_enabled() && !(cond)) ::kit::raise(PyExc_AssertionError); } while (0)

// A clean-up step where nothing may be raised (a destructor, during unwinding too): an error
// already set is kept, and one the step raises (it returns false with the error set) is
// reported as unraisable for `where`, as the interpreter reports a failing __exit__ while
// another error unwinds.
template <class Step>
void clean_up(PyObject* where, Step step) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!step()) PyErr_WriteUnraisable(where);
    PyErr_Restore(type, value, tb);
}

// True when the error `e` is an instance of the Exception family: a Python `except Exception`.
inline bool is_exception_family(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// ---------------------------------------------------------------- calls

struct FunctionInfo;

// A fixed name made an interned str at its first use and kept for the process, as the
// interpreter keeps its own identifiers: a lookup by it neither decodes nor hashes the text,
// and a class attribute found by it comes from the interpreter's type cache. For a name that a
// loop looks up once per element; declared `static` where it is used.
class Name {
public:
    explicit constexpr Name(const char* text) : text_(text) {}
    const char* text() const { return text_; }
    // The interned str (borrowed); throws (MemoryError) when it cannot be made.
    PyObject* get() const;

private:
    const char* text_;
    mutable PyObject* str_ = nullptr;
};

// The bound arguments of one call, in the order of the declared signature: positional
// parameters, then *args (a tuple), then keyword-only parameters, then **kwargs (a dict).
// Defaults are already filled in.
struct Call {
    PyObject** slots;
    Py_ssize_t count;
    PyObject* globals;          // the defining module's namespace
    const FunctionInfo* info;

    py::handle operator[](Py_ssize_t i) const { return slots[i]; }
    Py_ssize_t size() const { return count; }

    // A module-level name, looked up when the call runs (module namespace, then builtins),
    // so rebinding a module attribute takes effect at the next call. NameError if absent.
    py::object g(const char* name) const;
    py::object g(const Name& name) const;
    // The defining module's dotted name.
    const std::string& module_name() const;

    // The interpreter's print, looked up at call time (so redirections of sys.stdout apply).
    template <class... A>
    void print(A&&... args) const {
        py::object p = g("print");
        p(std::forward<A>(args)...);
    }
};

// Looks a name up in a module namespace, then in builtins; raises NameError when absent.
py::object lookup(PyObject* globals, const char* name);
py::object lookup(PyObject* globals, const Name& name);

// `from module import name`, run when called: the module's attribute, or its submodule of that
// name; the interpreter's ImportError otherwise.
py::object import_from(const char* module, const char* name);

// ---------------------------------------------------------------- modules and classes

class Module {
public:
    Module(py::module_ mod, std::string dotted);

    py::module_ mod;
    py::dict ns;
    std::string dotted;

    // `import name` (binds the top-level package) and `import dotted.name as alias`.
    py::object import(const char* name);
    py::object import_as(const char* name, const char* alias);
    // `from module import name [as alias]`
    py::object from_import(const char* module, const char* name, const char* alias = nullptr);

    void set(const char* name, py::handle value);
    py::object g(const char* name) const { return lookup(ns.ptr(), name); }

    // A module-level function. `signature` is Python parameter-list text, e.g.
    // "(x, /, y=None, *, flag: bool = True) -> bool"; its defaults and annotations are
    // evaluated in the module namespace as it stands, as a `def` statement would.
    py::object def(const char* name, const char* signature, Impl impl, const char* doc = nullptr);

    // A function object that is not bound in the module (for class bodies).
    py::object function(const char* name, const std::string& qualname, const char* signature,
                        Impl impl, const char* doc = nullptr);
};

class Class {
public:
    // An ordinary heap class `name(*bases)`, created by calling `metaclass` (default: type,
    // or the metaclass the bases imply) with a namespace that holds `__module__`,
    // `__qualname__` and the members added below, in that order.
    Class(Module& m, const char* name, std::vector<py::object> bases = {},
          py::object metaclass = py::object());

    Class& method(const char* name, const char* signature, Impl impl, const char* doc = nullptr);
    Class& abstractmethod(const char* name, const char* signature, Impl impl);
    Class& staticmethod(const char* name, const char* signature, Impl impl, const char* doc = nullptr);
    Class& classmethod(const char* name, const char* signature, Impl impl, const char* doc = nullptr);
    Class& property(const char* name, Impl getter);
    Class& attr(const char* name, py::handle value);
    // A class keyword, as in `class C(Base, key=value)`: passed to the metaclass call and so
    // to the bases' __init_subclass__.
    Class& keyword(const char* name, py::handle value);
    // The class's fit learns nothing: it always answers fitted to scikit-learn
    // (__sklearn_is_fitted__), and a transformer's tags say it needs no fit unless the class
    // answers __sklearn_tags__ itself.
    Class& stateless();

    // Creates the class and binds it in the module under its name; returns it.
    // A class with scikit-learn's TransformerMixin among its bases (directly or further up)
    // gets the class keyword `auto_wrap_output_keys=None` unless it sets that keyword itself,
    // so its `transform` stays its own function. When its bases hide the mixin's tags
    // (BaseEstimator first, or no BaseEstimator at all) and it defines no __sklearn_tags__,
    // it also gets one: scikit-learn's tags with the transformer part set.
    py::object finish();

    const std::string& qualname() const { return qualname_; }

private:
    Module& m_;
    std::string name_, qualname_;
    py::tuple bases_;
    py::object metaclass_;
    py::dict ns_;
    py::dict keywords_;
    bool stateless_ = false;
};

// ---------------------------------------------------------------- module definition

using Body = void (*)(Module&);
// Returns the module definition for PyInit_*: multi-phase initialisation whose create slot
// hands back the module made by an earlier, successful initialisation in this process.
PyObject* module_init(const char* dotted, Body body, PyModuleDef* def, PyModuleDef_Slot* slots);

}  // namespace kit

#define KIT_MODULE(short_name, dotted_name)                                                  \
    static void kit_body_##short_name(::kit::Module& m);                                     \
    extern "C" PYBIND11_EXPORT PyObject* PyInit_##short_name() {                             \
        static PyModuleDef def;                                                              \
        static PyModuleDef_Slot slots[4];                                                    \
        return ::kit::module_init(dotted_name, kit_body_##short_name, &def, slots);          \
    }                                                                                        \
    static void kit_body_##short_name(::kit::Module& m)
