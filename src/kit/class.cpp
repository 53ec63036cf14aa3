// Classes of the kit: ordinary heap classes built from a namespace, as a class statement
// would build them (with scikit-learn's transformer tags where the bases hide them).
#include "kit/detail/function.h"
#include "kit/ops.h"

namespace kit {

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

Class& Class::stateless() {
    stateless_ = true;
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
        if (contains(k.attr("__dict__"), key))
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
    if (is_instance(self, estimator)) {
        tags = estimator.attr("__sklearn_tags__")(self);
    } else {
        using namespace pybind11::literals;
        tags = utils.attr("Tags")("estimator_type"_a = py::none(),
                                  "target_tags"_a = utils.attr("TargetTags")("required"_a = false));
    }
    if (tags.attr("transformer_tags").is_none()) tags.attr("transformer_tags") = utils.attr("TransformerTags")();
    return tags;
}

// The same for a class whose fit learns nothing: its transform needs no earlier fit.
py::object stateless_transformer_tags(Call& c) {
    py::object tags = transformer_tags(c);
    tags.attr("requires_fit") = py::bool_(false);
    return tags;
}

// __sklearn_is_fitted__ of such a class: it keeps no attribute ending in "_", so without this
// scikit-learn (a Pipeline among others) would take a fitted object for an unfitted one.
py::object always_fitted(Call&) { return py::bool_(true); }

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
    if (stateless_)
        cls.attr("__sklearn_is_fitted__") =
            m_.function("__sklearn_is_fitted__", qualname_ + ".__sklearn_is_fitted__", "(self)", always_fitted);
    if (transformer && !ns_.contains("__sklearn_tags__") && (stateless_ || hides_transformer_tags(cls, mixin)))
        cls.attr("__sklearn_tags__") = m_.function("__sklearn_tags__", qualname_ + ".__sklearn_tags__", "(self)",
                                                   stateless_ ? stateless_transformer_tags : transformer_tags);
    m_.set(name_.c_str(), cls);
    return cls;
}

}  // namespace kit
