// kestrom_libs.quarvis.transforms.fitshell: QuarvisTransformer, the base class of the transform
// module's estimators: parameter reading, representation, cloning and random candidate reduction.
#include "kit/kit.h"
#include "kit/ops.h"

#include <string>
#include <utility>

namespace {
namespace py = pybind11;

py::object item(py::handle seq, Py_ssize_t i) { return kit::check(PySequence_GetItem(seq.ptr(), i)); }

// The part of str(x) between the first and the second single quote.
py::object quoted_part(py::handle x) {
    return item(py::str(x).attr("split")("'"), 1);
}

// Zero-argument super() inside __init__ names the class that defined it, whatever the
// instance's type. That is the deepest class along the instance's method resolution order
// whose own __init__ is this very function: a subclass that reuses it (`__init__ =
// QuarvisTransformer.__init__`) comes earlier, and starting from it would call us again
// forever. The module name may have been rebound, so it is only the last resort.
py::object defining_class(kit::Call& c, py::handle self) {
    py::tuple mro = py::reinterpret_borrow<py::tuple>(
        reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())->tp_mro));
    for (Py_ssize_t i = mro ? static_cast<Py_ssize_t>(mro.size()) - 1 : -1; i >= 0; --i) {
        PyObject* cls = PyTuple_GET_ITEM(mro.ptr(), i);
        PyObject* ns = PyType_Check(cls) ? reinterpret_cast<PyTypeObject*>(cls)->tp_dict : nullptr;
        if (!ns) continue;
        PyObject* init = PyDict_GetItemString(ns, "__init__");  // borrowed
        if (init && kit::is_running_function(init, c)) return kit::owned(cls);
    }
    return c.g("QuarvisTransformer");
}

namespace init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object super = c.g("super");
    super(defining_class(c, self), self).attr("__init__")();
    return py::none();
}
}  // namespace init

namespace get_params {
constexpr char sig[] = "(self, deep=True)";
enum Slot { SELF, DEEP };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object signature = c.g("inspect").attr("signature")(self.attr("__init__"));
    py::object own = self.attr("__dict__");
    py::dict out = kit::new_dict();
    for (py::handle name : signature.attr("parameters")) {
        // A dictionary lookup on purpose: class attributes and properties are not parameters.
        out[name] = kit::check(PyObject_GetItem(own.ptr(), name.ptr()));
    }
    return std::move(out);
}
}  // namespace get_params

namespace set_params {
constexpr char sig[] = "(self, **params)";
enum Slot { SELF, PARAMS };
py::object impl(kit::Call& c) {
    kit::raise(PyExc_NotImplementedError, "set_params not implemented yet");
}
}  // namespace set_params

namespace repr {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    return c.g("QuarvisTransformer").attr("_get_repr")(c[SELF]);
}
}  // namespace repr

// hasattr in which any failing lookup of the Exception family counts as absent.
bool has_attribute(py::handle v, const char* name) {
    PyObject* r = PyObject_GetAttrString(v.ptr(), name);
    if (r) {
        Py_DECREF(r);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// `for k, v in pairs`: each item unpacked into exactly two, with the interpreter's errors.
std::pair<py::object, py::object> unpack_pair(py::handle kv) {
    PyObject* it = PyObject_GetIter(kv.ptr());
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(kv.ptr())->tp_iter &&
            !PySequence_Check(kv.ptr())) {
            PyErr_Clear();
            kit::raise(PyExc_TypeError, std::string("cannot unpack non-iterable ") +
                                            Py_TYPE(kv.ptr())->tp_name + " object");
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    py::object got[2];
    for (int i = 0; i < 2; ++i) {
        PyObject* x = PyIter_Next(it);
        if (!x) {
            if (PyErr_Occurred()) throw py::error_already_set();
            kit::raise(PyExc_ValueError,
                       "not enough values to unpack (expected 2, got " + std::to_string(i) + ")");
        }
        got[i] = py::reinterpret_steal<py::object>(x);
    }
    PyObject* extra = PyIter_Next(it);
    if (extra) {
        Py_DECREF(extra);
        kit::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    }
    if (PyErr_Occurred()) throw py::error_already_set();
    return {got[0], got[1]};
}

namespace get_repr {
constexpr char sig[] = "(cls, instance)";
enum Slot { CLS, INSTANCE };
py::object impl(kit::Call& c) {
    py::handle instance = c[INSTANCE];
    py::object path = quoted_part(instance.attr("__class__"));
    py::list pieces = kit::new_list();
    py::object params = instance.attr("get_params")();
    py::object items = params.attr("items")();
    for (py::handle kv : items) {
        auto [k, v] = unpack_pair(kv);
        py::object piece;
        if (py::type::handle_of(v).is(c.g("numpy").attr("ufunc"))) {
            py::object head = kit::concat({k, kit::text(" = numpy.")});
            piece = kit::concat({head, quoted_part(v)});
        } else if (has_attribute(v, "get_params") && !kit::truth(c.g("inspect").attr("isclass")(v))) {
            // A class is shown plainly below: asking an estimator class for its
            // parameters without an instance fails, and a repr must not.
            py::object head = kit::concat({k, kit::text("=")});
            piece = kit::concat({head, c.g("QuarvisTransformer").attr("_get_repr")(v)});
        } else {
            py::str q = PyUnicode_CheckExact(v.ptr()) ? kit::text("'") : kit::text("");
            py::object head = kit::concat({k, kit::text(" = "), q});
            py::object text = kit::text_of(v);
            piece = kit::concat({head, text, q});
        }
        pieces.append(piece);
    }
    return kit::concat({path, kit::text("("), kit::text(", ").attr("join")(pieces), kit::text(")")});
}
}  // namespace get_repr

bool is_plain_int(py::handle limit) {
    py::object name = limit.attr("__class__").attr("__name__");
    return PyUnicode_Check(name.ptr()) && PyUnicode_CompareWithASCIIString(name.ptr(), "int") == 0;
}

// random.sample needs len(range(n)), which the interpreter caps at 2**63 - 1. Past that,
// the k distinct indices are drawn one at a time with randrange, repeats rejected: still
// uniform over the k-subsets, and still from the module's `random` (seeding repeats a run).
py::list draw_distinct(kit::Call& c, py::handle n, py::handle limit) {
    if (kit::compare(limit, py::int_(0), Py_LT))
        kit::raise(PyExc_ValueError, "Sample larger than population or is negative");
    // no list can hold that many draws: refuse at once, as random.sample does for such a k,
    // instead of drawing until memory runs out
    if (kit::compare(limit, kit::int_of(PY_SSIZE_T_MAX), Py_GT))
        kit::raise(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
    // the whole result is allocated before the first draw, as random.sample allocates its
    // own: a count that memory cannot hold fails at once with MemoryError, instead of after
    // seconds of growth towards the system's limit
    const Py_ssize_t k = py::cast<Py_ssize_t>(limit);
    py::list drawn = py::reinterpret_steal<py::list>(kit::check(PyList_New(k)).release());
    for (Py_ssize_t j = 0; j < k; ++j) PyList_SET_ITEM(drawn.ptr(), j, Py_NewRef(Py_None));
    py::object randrange = c.g("random").attr("randrange");
    py::set seen = kit::new_set();
    for (Py_ssize_t filled = 0; filled < k;) {
        py::object i = randrange(n);
        if (kit::contains(seen, i)) continue;
        seen.add(i);
        kit::check(PyList_SetItem(drawn.ptr(), filled++, i.release().ptr()));
    }
    return drawn;
}

// Sorted distinct draws from range(n): range is lazy, so a space of 10**12 candidates costs
// only the draws.
py::object draw_sorted(kit::Call& c, py::handle n, py::handle limit) {
    const bool sized = kit::compare(n, kit::int_of(PY_SSIZE_T_MAX), Py_LE);
    py::object drawn = sized ? c.g("random").attr("sample")(c.g("range")(n), limit) : draw_distinct(c, n, limit);
    drawn.attr("sort")();
    return drawn;
}

namespace reduce_count_of_candidates {
constexpr char sig[] = "(self, candidates, max_feature_generate_one_node)";
enum Slot { SELF, CANDIDATES, MAX_FEATURE_GENERATE_ONE_NODE };
py::object impl(kit::Call& c) {
    py::handle candidates = c[CANDIDATES], limit = c[MAX_FEATURE_GENERATE_ONE_NODE];
    py::object original = kit::owned(candidates);
    if (!is_plain_int(limit)) return original;
    py::int_ n = kit::int_of(kit::length(candidates));
    if (kit::compare(n, limit, Py_LE)) return original;
    py::list out = kit::new_list();
    for (py::handle i : draw_sorted(c, n, limit))
        out.append(kit::check(PyObject_GetItem(candidates.ptr(), i.ptr())));
    return std::move(out);
}
}  // namespace reduce_count_of_candidates

namespace reduce_from_descriptor {
constexpr char sig[] = "(self, tree_desc, max_feature_generate_one_node)";
enum Slot { SELF, TREE_DESC, MAX_FEATURE_GENERATE_ONE_NODE };
py::object impl(kit::Call& c) {
    py::handle tree_desc = c[TREE_DESC], limit = c[MAX_FEATURE_GENERATE_ONE_NODE];
    if (!is_plain_int(limit)) return py::none();
    if (kit::compare(tree_desc.attr("get_size")(), limit, Py_LE)) return py::none();
    py::list out = kit::new_list();
    for (py::handle i : draw_sorted(c, tree_desc.attr("get_size")(), limit))
        out.append(tree_desc.attr("get_candidate")(i));
    return std::move(out);
}
}  // namespace reduce_from_descriptor

namespace get_obj_clone_or_new_class_obj {
constexpr char sig[] = "(self, class_or_obj)";
enum Slot { SELF, CLASS_OR_OBJ };
py::object impl(kit::Call& c) {
    py::handle class_or_obj = c[CLASS_OR_OBJ];
    if (kit::truth(c.g("inspect").attr("isclass")(class_or_obj))) return class_or_obj();
    return c.g("copy").attr("deepcopy")(class_or_obj);
}
}  // namespace get_obj_clone_or_new_class_obj

const char* kDescriptorDoc =
    "\n"
    "        :param tree_desc:\n"
    "        :param max_feature_generate_one_node:\n"
    "        :return: returns list of candidates or None of this list should be generated "
    "explicitly by iterating through all combinations\n"
    "        ";

}  // namespace

KIT_MODULE(fitshell, "kestrom_libs.quarvis.transforms.fitshell") {
    m.import("inspect");
    py::object mixin = m.from_import("sklearn.base", "TransformerMixin");
    m.import("random");
    m.import("copy");
    m.import("numpy");
    kit::Class c(m, "QuarvisTransformer", {mixin});
    c.method("__init__", init::sig, init::impl);
    c.method("get_params", get_params::sig, get_params::impl);
    c.method("set_params", set_params::sig, set_params::impl);
    c.method("__repr__", repr::sig, repr::impl);
    c.classmethod("_get_repr", get_repr::sig, get_repr::impl);
    c.method("reduce_count_of_candidates", reduce_count_of_candidates::sig, reduce_count_of_candidates::impl);
    c.method("reduce_count_of_candidates_from_search_space_descriptor",
             reduce_from_descriptor::sig, reduce_from_descriptor::impl,
             kDescriptorDoc);
    c.method("get_obj_clone_or_new_class_obj",
             get_obj_clone_or_new_class_obj::sig, get_obj_clone_or_new_class_obj::impl);
    c.finish();
}
