// Feature selectors over the columns of a 2-D array: FS1 (univariate F scores), FS2 (model
// importances), FS3 (a fixed list of positions to drop).
#include "genweave/genweave.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace genweave {
namespace {

// The fields that FS1 and FS2 share.
void score_selector_fields(kit::Call& c, const char* name, py::handle self, py::handle must_keep,
                           py::handle additional, py::handle ptype) {
    self.attr("long_name") = kit::concat({py::str(std::string(name) + "-"), kit::uuid_text(c)});
    self.attr("uid") = self.attr("long_name");
    self.attr("name") = py::str(name);
    self.attr("additional_col_count_to_keep") = additional;
    self.attr("cols_ids_must_keep") = must_keep;
    self.attr("ptype") = ptype;
}

// How many columns to choose beyond the must-keep ones. `scores` is read only by the mean
// rule. In the mean rule a NaN score counts as 0 and a +inf score counts as above the mean of
// the others, so one constant or one perfectly separating column cannot make it keep nothing.
py::object k_rule(kit::Call& c, py::handle self, py::handle X,
                  const std::function<py::object()>& scores) {
    py::object a = self.attr("additional_col_count_to_keep");
    py::int_ one(1), zero(0);
    if (kit::compare(a, one, Py_GE)) return a;
    if (kit::compare(zero, a, Py_LT) && kit::compare(a, one, Py_LT)) {
        py::object columns = kit::shape_item(X, 1);
        py::int_ must(py::len(self.attr("cols_ids_must_keep")));
        py::object free = columns - must;
        return c.g("int")(free * a);
    }
    py::object np = c.g("np");
    py::object values = np.attr("array")(scores(), py::arg("dtype") = np.attr("float64")).attr("ravel")();
    kit::check(PyObject_SetItem(values.ptr(), np.attr("isnan")(values).ptr(), py::float_(0.0).ptr()));
    py::object top = np.attr("isposinf")(values);
    py::object rest = values[~top];
    if (py::len(rest) == 0) return np.attr("count_nonzero")(top).attr("__int__")();
    // Huge finite scores (scikit-learn caps infinite F values at the largest float) would
    // overflow the plain sum; dividing first keeps the mean finite.
    const double n = static_cast<double>(py::len(rest));
    const double largest = np.attr("max")(np.attr("abs")(rest)).cast<double>();
    py::object mean = largest > std::numeric_limits<double>::max() / n
        ? np.attr("sum")(rest / py::float_(n))
        : np.attr("mean")(rest);
    py::object above = kit::check(PyObject_RichCompare(values.ptr(), mean.ptr(), Py_GT));
    return np.attr("count_nonzero")(above).attr("__int__")();
}

// Position of the greatest score, ties to the lowest position, as max() over the enumerated
// scores keyed on the score picks it. Plain floats, numpy float64 and small ints compare
// natively; anything else goes through the interpreter's comparison. `float64_type` is read
// as a double only when it is a float subtype (nullptr: no such type).
Py_ssize_t argmax(const py::list& scores, PyObject* float64_type) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(scores.size());
    std::vector<double> fast;
    fast.reserve(static_cast<size_t>(n));
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject* v = PyList_GET_ITEM(scores.ptr(), j);
        PyObject* t = reinterpret_cast<PyObject*>(Py_TYPE(v));
        if (PyFloat_CheckExact(v) || t == float64_type) {
            fast.push_back(PyFloat_AS_DOUBLE(v));
        } else if (PyLong_CheckExact(v)) {
            int overflow = 0;
            long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
            if (overflow || x > (1LL << 53) || x < -(1LL << 53)) break;
            fast.push_back(static_cast<double>(x));
        } else {
            break;
        }
    }
    Py_ssize_t best = 0;
    if (static_cast<Py_ssize_t>(fast.size()) == n) {
        for (Py_ssize_t j = 1; j < n; ++j)
            if (fast[static_cast<size_t>(j)] > fast[static_cast<size_t>(best)]) best = j;
        return best;
    }
    for (Py_ssize_t j = 1; j < n; ++j) {
        // Items are read afresh: a comparison may run Python code that changes the list.
        if (j >= static_cast<Py_ssize_t>(scores.size()) || best >= static_cast<Py_ssize_t>(scores.size()))
            break;
        py::object v = scores[static_cast<size_t>(j)];
        py::object b = scores[static_cast<size_t>(best)];
        if (kit::compare(v, b, Py_GT)) best = j;
    }
    return best;
}

// The scores as a list with every NaN replaced by 0, or `scores` itself when none is NaN: the
// greedy choice compares with `>`, so a NaN left in place would be chosen before any number.
py::object nan_as_zero(kit::Call& c, py::handle scores) {
    py::object np = c.g("np");
    if (!kit::truth(np.attr("isnan")(scores).attr("any")())) return kit::owned(scores);
    py::list cleaned;
    for (py::handle s : scores) {
        const bool nan = PyFloat_Check(s.ptr()) ? std::isnan(PyFloat_AS_DOUBLE(s.ptr()))
                                                : kit::truth(np.attr("isnan")(s));
        if (nan)
            cleaned.append(py::int_(0));
        else
            cleaned.append(s);
    }
    return std::move(cleaned);
}

namespace find_k_top_indices {
constexpr char sig[] = "(self, fs_scores)";
enum Slot { SELF, FS_SCORES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object np = c.g("np");
    py::list scores = kit::list_copy(c[FS_SCORES]);  // a copy: neither the caller's scores nor the model's change
    py::list kept;
    self.attr("cols_to_keep_final_") = kept;
    py::object minus_inf = (-(np.attr("inf")));
    py::object must = self.attr("cols_ids_must_keep");
    const Py_ssize_t n_must = static_cast<Py_ssize_t>(py::len(must));
    for (Py_ssize_t i = 0; i < n_must; ++i) {
        py::object entry = must[py::int_(i)];
        kept.append(entry);
        kit::check(PyObject_SetItem(scores.ptr(), entry.ptr(), minus_inf.ptr()));
    }
    // The real numpy float64 decides which items are plain doubles, whatever `np` is bound to.
    py::object float64 = py::module_::import("numpy").attr("float64");
    PyObject* float64_type =
        PyType_Check(float64.ptr()) &&
                PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(float64.ptr()), &PyFloat_Type)
            ? float64.ptr()
            : nullptr;
    // max, enumerate and operator are the module's names as they stand at this call; the
    // native scan stands in for them only while they are the interpreter's own.
    py::object builtins = py::module_::import("builtins");
    py::object max_fn = c.g("max"), enumerate_fn = c.g("enumerate");
    py::object itemgetter = c.g("operator").attr("itemgetter");
    const bool native = max_fn.is(builtins.attr("max")) &&
                        enumerate_fn.is(builtins.attr("enumerate")) &&
                        itemgetter.is(py::module_::import("operator").attr("itemgetter"));
    for (py::handle step : c.g("range")(self.attr("k_"))) {
        (void)step;
        py::object pos, best;
        if (native && scores.size() > 0) {
            const Py_ssize_t p = argmax(scores, float64_type);
            pos = py::int_(p);
            best = scores[static_cast<size_t>(p)];
        } else {
            py::object pair = max_fn(enumerate_fn(scores), py::arg("key") = itemgetter(1));
            pos = pair[py::int_(0)];
            best = pair[py::int_(1)];
        }
        if (kit::compare(best, minus_inf, Py_EQ)) break;
        kept.append(pos);
        kit::check(PyObject_SetItem(scores.ptr(), pos.ptr(), minus_inf.ptr()));
    }
    kept.attr("sort")();
    return py::none();
}
}  // namespace find_k_top_indices

namespace fs_transform {
constexpr char sig[] = "(self, X, n_jobs=1)";
enum Slot { SELF, X, N_JOBS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], x = c[X];
    try {
        return kit::column_of(x, self.attr("cols_to_keep_final_"));
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        c.print(kit::concat({py::str("Error in executing FS"), py::str(e.value())}));
        c.print(kit::concat({py::str("columns to keep"), py::str(self.attr("cols_to_keep_final_"))}));
        py::object count = kit::shape_item(x, 1);
        c.print(kit::concat({py::str("# of columns in df : "), py::str(count)}));
        throw;
    }
}
}  // namespace fs_transform

// ------------------------------------------------------------------ FS1

namespace fs1_init {
constexpr char sig[] = "(self, cols_ids_must_keep, additional_col_count_to_keep, ptype)";
enum Slot { SELF, COLS_IDS_MUST_KEEP, ADDITIONAL_COL_COUNT_TO_KEEP, PTYPE };
py::object impl(kit::Call& c) {
    score_selector_fields(c, "FS1", c[SELF], c[COLS_IDS_MUST_KEEP], c[ADDITIONAL_COL_COUNT_TO_KEEP],
                          c[PTYPE]);
    return py::none();
}
}  // namespace fs1_init

namespace fs1_fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], x = c[X], y = c[Y];
    const bool classification = kit::equals_text(self.attr("ptype"), "classification");
    py::object score_func = c.g(classification ? "f_classif" : "f_regression");
    py::object selector = c.g("SelectKBest")(score_func, py::arg("k") = "all");
    selector.attr("fit")(x, y);
    self.attr("k_") = k_rule(c, self, x, [&] { return py::object(selector.attr("scores_")); });
    py::object scores = selector.attr("scores_");
    py::object cleaned = nan_as_zero(c, scores);
    if (!cleaned.is(scores)) selector.attr("scores_") = cleaned;
    self.attr("find_k_top_indices")(selector.attr("scores_"));
    return kit::owned(self);
}
}  // namespace fs1_fit

// ------------------------------------------------------------------ FS2

namespace fs2_init {
constexpr char sig[] = "(self, cols_ids_must_keep, additional_col_count_to_keep, ptype, eval_algo)";
enum Slot { SELF, COLS_IDS_MUST_KEEP, ADDITIONAL_COL_COUNT_TO_KEEP, PTYPE, EVAL_ALGO };
py::object impl(kit::Call& c) {
    score_selector_fields(c, "FS2", c[SELF], c[COLS_IDS_MUST_KEEP], c[ADDITIONAL_COL_COUNT_TO_KEEP],
                          c[PTYPE]);
    c[SELF].attr("eval_algo") = c[EVAL_ALGO];
    return py::none();
}
}  // namespace fs2_init

// The caller's model is never trained: a fresh instance (seeded) or a deep copy is, and it
// is released once the columns are chosen.
namespace fs2_fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], x = c[X], y = c[Y];
    py::object algo = self.attr("eval_algo");
    if (kit::truth(c.g("inspect").attr("isclass")(algo)))
        self.attr("eval_algo_") = algo(py::arg("random_state") = 7);
    else
        self.attr("eval_algo_") = c.g("copy").attr("deepcopy")(algo);
    self.attr("eval_algo_").attr("fit")(x, y);
    self.attr("k_") = k_rule(c, self, x, [&] {
        return py::object(self.attr("eval_algo_").attr("feature_importances_"));
    });
    // A copy with NaN as 0, as the mean rule counts it; the model's own array stays unchanged.
    py::object importances = self.attr("eval_algo_").attr("feature_importances_");
    self.attr("find_k_top_indices")(nan_as_zero(c, importances));
    kit::check(PyObject_DelAttrString(self.ptr(), "eval_algo_"));
    return kit::owned(self);
}
}  // namespace fs2_fit

// ------------------------------------------------------------------ FS3

namespace fs3_init {
constexpr char sig[] = "(self, colids_to_remove)";
enum Slot { SELF, COLIDS_TO_REMOVE };
py::object impl(kit::Call& c) {
    c[SELF].attr("colids_to_remove") = c[COLIDS_TO_REMOVE];
    return py::none();
}
}  // namespace fs3_init

namespace fs3_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], x = c[X];
    py::list positions = kit::list_copy(c.g("range")(kit::shape_item(x, 1)));
    // A copy of our own: the comparisons of the removal run the items' own code.
    py::list removed = kit::list_copy(self.attr("colids_to_remove"));
    for (py::handle colid : removed) positions.attr("remove")(colid);
    return kit::column_of(x, positions);
}
}  // namespace fs3_transform

}  // namespace

void define_fs1(kit::Module& m) {
    kit::Class c(m, "FS1", {m.g("QuarvisTransformer")});
    c.method("__init__", fs1_init::sig, fs1_init::impl);
    c.method("transform", fs_transform::sig, fs_transform::impl);
    c.method("fit", fs1_fit::sig, fs1_fit::impl);
    c.method("find_k_top_indices", find_k_top_indices::sig, find_k_top_indices::impl);
    c.finish();
}

void define_fs2(kit::Module& m) {
    kit::Class c(m, "FS2", {m.g("QuarvisTransformer")});
    c.method("__init__", fs2_init::sig, fs2_init::impl);
    c.method("transform", fs_transform::sig, fs_transform::impl);
    c.method("fit", fs2_fit::sig, fs2_fit::impl);
    c.method("find_k_top_indices", find_k_top_indices::sig, find_k_top_indices::impl);
    c.finish();
}

void define_fs3(kit::Module& m) {
    kit::Class c(m, "FS3", {m.g("QuarvisTransformer")});
    c.method("__init__", fs3_init::sig, fs3_init::impl);
    c.method("fit", fit_nothing::sig, fit_nothing::impl);
    c.method("transform", fs3_transform::sig, fs3_transform::impl);
    c.stateless();
    c.finish();
}

}  // namespace genweave
