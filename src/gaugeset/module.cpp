// kestrom_libs.sklearn.gaugeset: scoring functions, and their scorers in scikit-learn's
// registry (registered by the module's own GaugeSet instance, so importing registers).
#include "kit/arrays.h"
#include "kit/kit.h"
#include "kit/ops.h"
#include "kernels/gini.h"

#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace py = pybind11;

py::object power_half(py::handle x) {
    return kit::check(PyNumber_Power(x.ptr(), py::float_(0.5).ptr(), Py_None));
}

namespace root_mean_squared_error {
constexpr char sig[] = "(y_true, y_pred, sample_weight=None, multioutput='uniform_average')";
enum Slot { Y_TRUE, Y_PRED, SAMPLE_WEIGHT, MULTIOUTPUT };
py::object impl(kit::Call& c) {
    py::object mse = c.g("mean_squared_error")(c[Y_TRUE], c[Y_PRED], py::arg("sample_weight") = c[SAMPLE_WEIGHT],
                                                py::arg("multioutput") = c[MULTIOUTPUT]);
    return power_half(mse);
}
}  // namespace root_mean_squared_error

bool has_negative(kit::Call& c, py::handle y) {
    py::object np = c.g("np");
    py::object values = np.attr("asarray")(y, py::arg("dtype") = np.attr("float64"));
    return kit::truth(np.attr("any")(np.attr("less")(values, py::int_(0))));
}

namespace root_mean_squared_log_error {
constexpr char sig[] = "(y_true, y_pred, sample_weight=None, multioutput='uniform_average')";
enum Slot { Y_TRUE, Y_PRED, SAMPLE_WEIGHT, MULTIOUTPUT };
py::object impl(kit::Call& c) {
    py::object msle = c.g("mean_squared_log_error")(c[Y_TRUE], c[Y_PRED], py::arg("sample_weight") = c[SAMPLE_WEIGHT],
                                                     py::arg("multioutput") = c[MULTIOUTPUT]);
    // scikit-learn >= 1.5 takes log1p of values down to -1; the logarithmic error is only
    // meant for non-negative targets, so negative values stay an error here. Checked after
    // scikit-learn's own validation, so its messages come first for malformed input.
    if (has_negative(c, c[Y_TRUE]) || has_negative(c, c[Y_PRED]))
        kit::raise(PyExc_ValueError,
                   "Mean Squared Logarithmic Error cannot be used when targets contain "
                   "negative values.");
    return power_half(msle);
}
}  // namespace root_mean_squared_log_error

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One input of gini as a contiguous, aligned float64 vector of n values. Converted by numpy, so
// values that do not convert fail with numpy's own error.
Doubles gini_column(kit::Call& c, py::handle x, Py_ssize_t n) {
    static const char* const kShape = "gini expects one-dimensional actual and pred of equal length";
    py::object np = c.g("np");
    py::object arr = np.attr("asarray")(x, py::arg("dtype") = np.attr("float64"));
    py::tuple shape = arr.attr("shape");
    const Py_ssize_t ndim = static_cast<Py_ssize_t>(shape.size());
    // A column vector is one column as well; anything wider would silently mix columns.
    const bool column = ndim == 2 && shape[1].cast<Py_ssize_t>() == 1;
    if (!(ndim == 1 || column) || shape[0].cast<Py_ssize_t>() != n) kit::raise(PyExc_ValueError, kShape);
    if (column) arr = arr.attr("ravel")();
    Doubles values(arr);
    // The kernel reads exactly these n values, so the buffer itself is checked, not what `np`
    // said about it.
    if (values.ndim() != 1 || values.shape(0) != n) kit::raise(PyExc_ValueError, kShape);
    // numpy keeps a view at an odd offset (np.frombuffer(..., offset=1)) as it is; a double
    // must not be read from there, so such input is copied into a fresh, aligned array.
    const std::optional<kit::View<double>> view = kit::native_view<double>(values);
    if (!view || !view->packed()) {
        Doubles aligned(n);
        std::memcpy(aligned.mutable_data(), values.data(), static_cast<std::size_t>(n) * sizeof(double));
        values = aligned;
    }
    return values;
}

// The values are taken as float64 after being stacked with the row positions; stacking refuses
// dtypes with no common type with integers (datetime64: numpy's DTypePromotionError, a
// TypeError), even where a direct float conversion would read the raw ticks.
void refuse_what_stacking_refuses(kit::Call& c, py::handle actual, py::handle pred) {
    py::object np = c.g("np");
    np.attr("result_type")(np.attr("asarray")(actual), np.attr("asarray")(pred), np.attr("intp"));
}

namespace gini {
constexpr char sig[] = "(actual, pred)";
enum Slot { ACTUAL, PRED };
py::object impl(kit::Call& c) {
    const Py_ssize_t n = kit::length(c[ACTUAL]);
    const Py_ssize_t n_pred = kit::length(c[PRED]);
    if (n != n_pred) {
        KIT_ASSERT(false);
        // Assertions off (python -O): the stacking of the columns is what fails, as in numpy.
        kit::raise(PyExc_ValueError,
                   "all the input array dimensions except for the concatenation axis must match "
                   "exactly, but along dimension 0, the array at index 0 has size " +
                       std::to_string(n) + " and the array at index 1 has size " +
                       std::to_string(n_pred));
    }
    refuse_what_stacking_refuses(c, c[ACTUAL], c[PRED]);
    Doubles actual = gini_column(c, c[ACTUAL], n);
    Doubles pred = gini_column(c, c[PRED], n);

    // The records are our own copy, filled while the GIL is held, so the sort without the GIL
    // cannot see another thread change or free the caller's buffers.
    std::vector<kernels::GiniRecord> records(static_cast<std::size_t>(n));
    kernels::fill_gini_records(actual.data(), pred.data(), records.size(), records.data());
    kernels::GiniSums sums;
    {
        py::gil_scoped_release nogil;
        sums = kernels::gini_sums(records);
    }

    // The divisions run on numpy scalars: a zero total gives NaN or infinity with numpy's
    // warning (or its error, under np.errstate), and the result is a numpy float64.
    py::object f64 = c.g("np").attr("float64");
    py::object g = f64(sums.cumulative) / f64(sums.total);
    g = g - py::float_((static_cast<double>(n) + 1.0) / 2.0);
    return g / py::int_(n);
}
}  // namespace gini

namespace normalized_gini_coefficient {
constexpr char sig[] = "(a, p)";
enum Slot { A, P };
py::object impl(kit::Call& c) {
    // Each call goes through whatever class the module name holds at that moment.
    py::object g = c.g("GaugeSet").attr("gini")(c[A], c[P]);
    py::object selfg = c.g("GaugeSet").attr("gini")(c[A], c[A]);
    return g / selfg;
}
}  // namespace normalized_gini_coefficient

// "sklearn" or a name under it; compared in Python's own terms, so any text is fine.
bool is_sklearn_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return false;
    if (PyUnicode_CompareWithASCIIString(name.ptr(), "sklearn") == 0) return true;
    return kit::check(static_cast<int>(PyUnicode_Tailmatch(name.ptr(), py::str("sklearn.").ptr(), 0, 8, -1))) == 1;
}

// True for an object that scikit-learn itself provides: a function of its own, or a scorer
// around one. Those stay in place (other code relies on their exact signatures).
bool sklearn_owns(py::handle obj) {
    py::object fn = py::getattr(obj, "_score_func", obj);
    return is_sklearn_name(py::getattr(fn, "__module__", py::none()));
}

void store_scorer(kit::Call& c, const char* key, py::handle scorer) {
    py::object registry = c.g("SCORERS");
    kit::check(PyObject_SetItem(registry.ptr(), py::str(key).ptr(), scorer.ptr()));
    // Where scikit-learn still has a public SCORERS apart from the registry, callers read it too.
    py::object me = c.g("me");
    if (PyObject_HasAttrString(me.ptr(), "SCORERS")) {
        py::object legacy = me.attr("SCORERS");
        if (!legacy.is(registry))
            kit::check(PyObject_SetItem(legacy.ptr(), py::str(key).ptr(), scorer.ptr()));
    }
}

// scikit-learn (1.2 and later) checks a `scoring` name against a set of the registry's names
// that each of its modules took when it was imported, so a name registered afterwards is
// refused by cross_val_score, the searches and the rest until it joins those sets. Modules
// imported later take their set from the registry and see the name already. Only the sets of
// a `scoring` parameter that hold scikit-learn's own scorer names are touched.
bool is_scoring_name_set(py::handle options) {
    if (!PySet_Check(options.ptr())) return false;
    for (const char* name : {"r2", "accuracy", "neg_mean_squared_error"})
        if (!py::reinterpret_borrow<py::set>(options).contains(name)) return false;
    return true;
}

void admit_in_constraints(py::handle owner, py::handle str_options, const std::vector<py::str>& keys) {
    py::object own = py::getattr(owner, "__dict__", py::none());
    if (own.is_none()) return;
    for (const char* attr : {"_skl_parameter_constraints", "_parameter_constraints"}) {
        py::object constraints = own.attr("get")(attr);
        if (!PyDict_Check(constraints.ptr())) continue;
        py::object scoring = constraints.attr("get")("scoring");
        if (!PyList_Check(scoring.ptr())) continue;
        // A snapshot holding its own references: reading `options` may run Python code.
        py::object choices = kit::check(PyList_AsTuple(scoring.ptr()));
        for (py::handle constraint : py::reinterpret_borrow<py::tuple>(choices)) {
            if (!kit::is_instance(constraint, str_options)) continue;
            py::object options = constraint.attr("options");
            if (!is_scoring_name_set(options)) continue;
            for (const py::str& key : keys) kit::check(PySet_Add(options.ptr(), key.ptr()));
        }
    }
}

void admit_scoring_names(const std::vector<py::str>& keys) {
    if (keys.empty()) return;
    py::object str_options = py::module_::import("sklearn.utils._param_validation").attr("StrOptions");
    py::list modules = py::module_::import("sys").attr("modules").attr("items")();
    for (py::handle item : modules) {
        if (!is_sklearn_name(item[py::int_(0)])) continue;
        py::object ns = py::getattr(item[py::int_(1)], "__dict__", py::none());
        if (!PyDict_Check(ns.ptr())) continue;
        py::list values = py::reinterpret_borrow<py::dict>(ns).attr("values")();
        for (py::handle value : values)
            if (PyFunction_Check(value.ptr()) || PyType_Check(value.ptr()))
                admit_in_constraints(value, str_options, keys);
    }
}

void register_metric(kit::Call& c, const char* function, const char* key, bool greater_is_better,
                     std::vector<py::str>& stored) {
    py::object fun = c.g("GaugeSet").attr(function);
    py::object registry = c.g("SCORERS");
    py::str k(key);
    const bool kept = registry.contains(k) && sklearn_owns(registry[k]);
    if (!kept) {
        py::object scorer = c.g("make_scorer")(fun, py::arg("greater_is_better") = greater_is_better);
        store_scorer(c, key, scorer);
        stored.emplace_back(key);
    }
    py::object me = c.g("me");
    if (!(PyObject_HasAttrString(me.ptr(), function) && sklearn_owns(me.attr(function))))
        me.attr(function) = fun;
}

namespace init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    std::vector<py::str> stored;
    register_metric(c, "root_mean_squared_error", "neg_root_mean_squared_error", false, stored);
    register_metric(c, "root_mean_squared_log_error", "neg_root_mean_squared_log_error", false, stored);
    register_metric(c, "normalized_gini_coefficient", "normalized_gini_coefficient", true, stored);
    // The sibling package is optional: no class, or one that fails, registers nothing.
    try {
        py::object scorer = c.g("CompositeScorer")(py::arg("use_cache") = false);
        store_scorer(c, "CompositeScorer", scorer);
        stored.emplace_back("CompositeScorer");
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
    }
    // The registration itself is done. Opening scikit-learn's name checks is our own addition
    // and reaches into its internals: if they are not what we expect, the names stay usable
    // through get_scorer and the constructor (and so the import) still succeeds.
    try {
        admit_scoring_names(stored);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
    } catch (std::exception&) {
    }
    return py::none();
}
}  // namespace init

}  // namespace

KIT_MODULE(gaugeset, "kestrom_libs.sklearn.gaugeset") {
    m.import_as("numpy", "np");
    m.from_import("sklearn", "metrics", "me");
    // The dictionary that get_scorer and get_scorer_names read (the public SCORERS is gone).
    m.from_import("sklearn.metrics._scorer", "_SCORERS", "SCORERS");
    m.from_import("sklearn.metrics", "make_scorer");
    m.from_import("sklearn.metrics", "mean_squared_log_error");
    m.from_import("sklearn.metrics", "mean_squared_error");
    try {
        m.from_import("kestrom_common.sklearn.composite_scorer", "CompositeScorer");
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
    }

    kit::Class c(m, "GaugeSet");
    c.method("__init__", init::sig, init::impl);
    c.staticmethod("root_mean_squared_log_error",
                   root_mean_squared_log_error::sig, root_mean_squared_log_error::impl);
    c.staticmethod("root_mean_squared_error", root_mean_squared_error::sig, root_mean_squared_error::impl);
    c.staticmethod("gini", gini::sig, gini::impl);
    c.staticmethod("normalized_gini_coefficient",
                   normalized_gini_coefficient::sig, normalized_gini_coefficient::impl);
    py::object cls = c.finish();
    m.set("gaugeSet", cls());
}
