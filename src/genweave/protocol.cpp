// The steps that every feature applier shares (see appliers.h).
#include "genweave/appliers.h"

#include <optional>

#include <pybind11/numpy.h>

#include "kernels/columns.h"
#include "kit/function.h"
#include "shared/typeshelf_methods.h"

namespace genweave::applier {

// ---------------------------------------------------------------- fit

Columns effective_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                          py::handle col_as_json_objects) {
    // Each column argument given explicitly wins over the matching stored attribute. The JSON
    // descriptions fall back first to the stored col_as_json_objects, then are built one per name
    // with TypeShelf.get_json_for_name. For example, with every argument None, self.col_names
    // ['a','b'] and no stored descriptions, jsons becomes [describe('a'), describe('b')].
    Columns out;
    out.names = col_names.is_none() ? self.attr("col_names") : py::reinterpret_borrow<py::object>(col_names);
    out.dtypes = col_dtypes.is_none() ? self.attr("col_dtypes") : py::reinterpret_borrow<py::object>(col_dtypes);
    out.jsons = py::reinterpret_borrow<py::object>(col_as_json_objects);
    if (out.jsons.is_none()) {
        out.jsons = self.attr("col_as_json_objects");
        // When the names are unknown too, jsons stays None, since there is nothing to describe.
        if (out.jsons.is_none() && !out.names.is_none()) {
            py::object describe = c.g("TypeShelf").attr("get_json_for_name");
            py::list described;
            for (py::handle name : out.names) described.append(describe(name));
            out.jsons = described;
        }
    }
    return out;
}

// The trailing-underscore attributes hold what fit settled on, kept apart from the unsuffixed
// attributes that act as defaults for the next call.
void store_fitted_columns(py::handle self, const Columns& cols) {
    self.attr("col_names_") = cols.names;
    self.attr("col_dtypes_") = cols.dtypes;
    self.attr("col_as_json_objects_") = cols.jsons;
}

Columns fit_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                    py::handle col_as_json_objects, bool write_back) {
    Columns cols = effective_columns(c, self, col_names, col_dtypes, col_as_json_objects);
    // With write_back, the resolved names and dtypes also become the defaults, so a later fit
    // called with None arguments reuses them through effective_columns.
    if (write_back) {
        self.attr("col_names") = cols.names;
        self.attr("col_dtypes") = cols.dtypes;
    }
    store_fitted_columns(self, cols);
    return cols;
}

// Only Python False or a falsy numpy bool_ counts as a failed constraint. Any other falsy result
// passes: a predicate returning 0 or None does not reject the column, while np.False_ does.
bool fails(kit::Call& c, py::handle result) {
    if (result.ptr() == Py_False) return true;
    py::object numpy_bool = c.g("np").attr("bool_");
    return kit::check(PyObject_IsInstance(result.ptr(), numpy_bool.ptr())) == 1 && !kit::truth(result);
}

bool constraints_hold(kit::Call& c, py::handle tgraph, py::handle constraints, py::handle column,
                      py::handle col_name) {
    // The cache is used only when a tgraph is present. Entries are keyed by the predicate's
    // __name__ and the column name, so two predicates sharing a __name__ share an entry.
    const bool cache = !tgraph.is_none();
    for (py::handle predicate : constraints) {
        py::object fcname = predicate.attr("__name__");
        py::object result;
        // On a cache hit the predicate is not called at all.
        if (cache && kit::truth(tgraph.attr("fcache_contains_key")(fcname, col_name))) {
            result = tgraph.attr("does_col_satisfy_fc")(fcname, col_name);
        } else {
            result = kit::check(PyObject_CallOneArg(predicate.ptr(), column.ptr()));
            // The raw return value is cached before the failure test, so later hits are judged by
            // the same fails() rule.
            if (cache) tgraph.attr("add_to_fc_cache")(fcname, col_name, result);
        }
        // The loop stops at the first failure, so later predicates are neither run nor cached for
        // this column. An empty constraint list admits the column.
        if (fails(c, result)) return false;
    }
    return true;
}

py::object column(py::handle X, py::handle colid) {
    return py::reinterpret_borrow<py::object>(X)[column_key(colid)];
}

namespace {
// str(col_dtypes[colid]); when that fails, the applier's diagnostic lines, then the error.
py::object dtype_text(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                      py::handle colid, OnBadDtype on_bad) {
    // With Silent the lookup error is rethrown without output. Otherwise the column count or the
    // names are printed, then the column itself, and the same error is rethrown. Exceptions
    // outside the family always propagate untouched.
    try {
        return kit::text_of(kit::check(PyObject_GetItem(col_dtypes.ptr(), colid.ptr())));
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e) || on_bad == OnBadDtype::Silent) throw;
        if (on_bad == OnBadDtype::PrintColumnCount) c.print(X.attr("shape")[py::int_(1)]);
        else c.print(col_names);
        c.print(column(X, colid));
        throw;
    }
}
}  // namespace

bool column_admissible(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                       py::handle colid, py::handle datatypes, const ColumnTest& test, OnBadDtype on_bad) {
    // The dtype check runs before the custom test, so the test only sees columns whose basic
    // datatype is allowed. A bad dtype entry raises here rather than counting as inadmissible.
    py::object type_text = dtype_text(c, X, col_names, col_dtypes, colid, on_bad);
    py::object allowed = c.g("resolve_basic_datatypes")(datatypes);
    if (!kit::contains(allowed, type_text)) return false;
    py::object name = kit::check(PyObject_GetItem(col_names.ptr(), colid.ptr()));
    return test(column(X, colid), name);
}

py::list scan_columns(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                      py::handle datatypes, const ColumnTest& test, OnBadDtype on_bad) {
    py::list admissible;
    // The colids are the ints from range(X.shape[1]), so the admissible list is ascending and
    // positional, whatever the column labels are.
    for (py::handle colid : c.g("range")(X.attr("shape")[py::int_(1)]))
        if (column_admissible(c, X, col_names, col_dtypes, colid, datatypes, test, on_bad)) admissible.append(colid);
    return admissible;
}

py::object limited_candidates(py::handle self, py::handle descriptor) {
    py::object tgraph = self.attr("tgraph");
    // None tells fit_candidates to fall back to the full candidate list. This happens when there
    // is no tgraph, or when it sets no per-node limit.
    if (tgraph.is_none()) return py::none();
    py::object limit = tgraph.attr("max_feature_generate_one_node");
    if (limit.is_none()) return py::none();
    return self.attr("reduce_count_of_candidates_from_search_space_descriptor")(descriptor, limit);
}

void fit_candidates(py::handle self, const char* attr, py::handle X, const Columns& cols, const Relist& relist) {
    py::object desc = self.attr("get_candidates_space_descriptor")(X, cols.names, cols.dtypes);
    // The attribute already holds None while the reducer runs, so the reducer never sees a
    // previous fit's candidates.
    self.attr(attr) = py::none();
    self.attr(attr) = limited_candidates(self, desc);
    // A limited result is stored as returned; relist applies only to the unlimited list below.
    if (!self.attr(attr).is_none()) return;
    py::object listed = self.attr("get_candidates")(X, cols.names, cols.dtypes);
    if (!relist) {
        self.attr(attr) = listed;
        return;
    }
    py::list out;
    for (py::handle candidate : listed) out.append(relist(candidate));
    self.attr(attr) = out;
}

// ---------------------------------------------------------------- transform

bool pool_mode(py::handle tgraph) {
    // The flag is compared by identity with True, so a truthy value such as 1 keeps the sequential
    // path.
    return !tgraph.is_none() && tgraph.attr("multiprocessing").ptr() == Py_True;
}

namespace {
// What a pool worker holds for the tasks of one map: the callable and the data. Set by the
// pool initializer in the worker process only; never released (the worker ends with it).
PyObject* worker_fn = nullptr;
PyObject* worker_data = nullptr;

namespace pool_start {
constexpr char sig[] = "(fn, X)";
enum Slot { FN, X };
py::object impl(kit::Call& c) {
    // Py_XSETREF drops any earlier reference if the initializer runs again in the same process.
    Py_XSETREF(worker_fn, Py_NewRef(c[FN].ptr()));
    Py_XSETREF(worker_data, Py_NewRef(c[X].ptr()));
    return py::none();
}
}  // namespace pool_start

namespace pool_run {
constexpr char sig[] = "(task)";
enum Slot { TASK };
py::object impl(kit::Call& c) {
    // Raised when the function is called in a process that the pool initializer never ran in.
    if (!worker_fn) kit::raise(PyExc_RuntimeError, "pool worker was not started");
    return py::reinterpret_borrow<py::object>(worker_fn)(c[TASK], py::handle(worker_data));
}
}  // namespace pool_run

// The callable and the data travel once per worker through initargs; map then sends only the
// tasks. Pool.map returns results in task order, matching the sequential path.
py::list run_in_pool(kit::Call& c, py::handle n_jobs, py::handle fn, py::handle tasks, py::handle X) {
    py::object pool = c.g("multiprocessing").attr("Pool")(
        n_jobs, py::arg("initializer") = c.g("_pool_worker_start"), py::arg("initargs") = py::make_tuple(fn, X));
    py::object results;
    try {
        results = pool.attr("map")(c.g("_pool_worker_run"), tasks);
    } catch (py::error_already_set& e) {
        // a worker's error: its pool is idle and can be shut down in order; an interrupt
        // may leave tasks running, so those workers are stopped
        pool.attr(kit::is_exception_family(e) ? "close" : "terminate")();
        pool.attr("join")();
        throw;
    }
    pool.attr("close")();
    pool.attr("join")();
    return kit::list_copy(results);
}
}  // namespace

py::list run_tasks(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                   py::handle X) {
    // Both branches call fn(task, X), in task order, with the same arguments that pool_run passes
    // in a worker.
    if (pool_mode(tgraph)) return run_in_pool(c, n_jobs, fn, tasks, X);
    py::list results;
    for (py::handle task : tasks) results.append(fn(task, X));
    return results;
}

py::object clean_output(kit::Call& c, py::handle out, py::handle X) {
    py::object np = c.g("np");
    py::object result = py::reinterpret_borrow<py::object>(out);
    // The output is copied when it is X itself, or when it is an ndarray that is read-only or may
    // share memory with X. This keeps the value handed to replace_nan_and_inf from being X or a
    // read-only view of it. may_share_memory can report overlap that is not there; that only costs
    // an extra copy.
    bool copy = out.is(X);
    if (!copy && kit::check(PyObject_IsInstance(out.ptr(), np.attr("ndarray").ptr())) == 1) {
        copy = !kit::truth(out.attr("flags").attr("writeable")) ||
               kit::truth(np.attr("may_share_memory")(out, X));
    }
    if (copy) result = result.attr("copy")();
    return c.g("TypeShelf").attr("replace_nan_and_inf")(result);
}

// ---------------------------------------------------------------- names and descriptions

namespace {
// A name that only an equal str can equal, with a hash consistent with that equality.
bool plain_name(py::handle name) {
    // Exact str, int, float, bool or None: for these, a str can equal the name only if the name is
    // that same str. So 1 never collides with '1'.
    return PyUnicode_CheckExact(name.ptr()) || PyLong_CheckExact(name.ptr()) || PyFloat_CheckExact(name.ptr()) ||
           PyBool_Check(name.ptr()) || name.is_none();
}

bool own_unique_name_function(kit::Call& c) {
    // The set-based shortcut is taken only while TypeShelf.get_unique_column_name is still this
    // module's own implementation, whose behaviour on a set is known.
    return kit::is_own_function(c.g("TypeShelf").attr("get_unique_column_name"), typeshelf::get_unique_column_name::impl);
}
}  // namespace

NameBook::NameBook(kit::Call& c, py::handle input_names, bool generated_first)
    : c_(c), inputs_(py::reinterpret_borrow<py::object>(input_names)), generated_first_(generated_first) {
    // Any non-plain input name turns the shortcut off for the whole book. Only str names go into
    // taken_, because no other plain name can clash with a str proposal. For example, inputs ['a',
    // 3, None] give taken_ {'a'} with the shortcut kept.
    fast_ = own_unique_name_function(c);
    if (!fast_) return;
    for (py::handle name : inputs_) {
        if (!plain_name(name)) {
            fast_ = false;
            return;
        }
        if (PyUnicode_CheckExact(name.ptr())) taken_.add(name);
    }
}

// Each returned name is recorded, so later proposals from the same book avoid it. A non-str result
// turns the shortcut off for every later call.
py::object NameBook::unique(py::handle proposed) {
    py::object make = c_.g("TypeShelf").attr("get_unique_column_name");
    py::object name;
    if (fast_ && PyUnicode_CheckExact(proposed.ptr())) {
        name = make(proposed, taken_);
    } else {
        py::object inputs = kit::list_copy(inputs_);
        // The slow path rebuilds the full list on each call, with generated names before or after
        // the inputs as generated_first_ says.
        py::object existing = generated_first_ ? kit::concat({generated_, inputs}) : kit::concat({inputs, generated_});
        name = make(proposed, existing);
    }
    generated_.append(name);
    if (PyUnicode_CheckExact(name.ptr())) taken_.add(name);
    else fast_ = false;
    return name;
}

// For example, op 'sum' with params [j1, j2] gives {'expression': {'op': 'sum', 'params': [j1,
// j2]}}.
py::dict expression(py::handle op, py::handle params) {
    py::dict inner;
    inner["op"] = op;
    inner["params"] = params;
    py::dict out;
    out["expression"] = inner;
    return out;
}

void store_generated(py::handle self, const Generated& g) {
    // These are the same three attributes that Tproxy.transform copies from its wrapped object.
    self.attr("new_column_names_") = g.names;
    self.attr("new_column_dtypes_") = g.dtypes;
    self.attr("new_column_as_json_objects_") = g.jsons;
}

Generated describe_candidates(kit::Call& c, py::handle self, py::handle candidates, const py::list& dtypes,
                              bool generated_first, const Inputs& inputs, const Propose& propose) {
    // Fit must already have stored col_names_ and col_as_json_objects_. The dtypes list is read by
    // candidate position, so it needs at least one entry per candidate.
    py::object names = self.attr("col_names_"), jsons = self.attr("col_as_json_objects_");
    py::object op = self.attr("name");
    NameBook book(c, names, generated_first);
    Generated g;
    std::size_t i = 0;
    for (py::handle candidate : candidates) {
        py::list texts, params;
        for (py::handle colid : inputs(candidate)) {
            texts.append(kit::text_of(names[colid]));
            params.append(jsons[colid]);
        }
        // The proposal is made from the input columns' names as text; the expression keeps their
        // JSON descriptions in the same order.
        g.names.append(book.unique(propose(texts)));
        g.dtypes.append(dtypes[i++]);
        g.jsons.append(expression(op, params));
    }
    return g;
}

namespace {
// The dtype of np.concatenate(parts, axis=1): found on empty row slices, one per distinct dtype.
py::object joined_dtype(kit::Call& c, py::handle parts) {
    // Zero-row slices let concatenate compute the promoted dtype without copying data. A repeated
    // dtype cannot change the promotion, so only one sample per dtype is kept. For example,
    // float32, float32 and int64 parts give float64.
    py::object no_rows = py::slice(0, 0, 1);
    py::list seen, samples;
    for (py::handle p : parts) {
        py::object dtype = p.attr("dtype");
        if (kit::contains(seen, dtype)) continue;
        seen.append(dtype);
        samples.append(p[no_rows]);
    }
    return c.g("np").attr("concatenate")(samples, py::arg("axis") = 1).attr("dtype");
}

// Columns of 2-D arrays of `dtype` itself (no cast, no objects) with `rows` rows.
bool native_columns(py::handle parts, const py::dtype& dtype, py::ssize_t rows, std::vector<kernels::ColumnRef>& cols) {
    // Object dtypes are refused, since their cells hold references that a raw byte copy would not
    // count. Every part must be a 2-D array with exactly `rows` rows and exactly this dtype.
    if (dtype.attr("hasobject").cast<bool>()) return false;
    for (py::handle p : parts) {
        if (!py::isinstance<py::array>(p)) return false;
        py::array a = py::reinterpret_borrow<py::array>(p);
        if (a.ndim() != 2 || a.shape(0) != rows || (!a.dtype().is(dtype) && !a.dtype().equal(dtype))) return false;
        const char* base = static_cast<const char*>(a.data());
        // One reference per column: the base pointer advanced by k column strides, stepping by the
        // row stride. This works for any memory order.
        for (py::ssize_t k = 0; k < a.shape(1); ++k) cols.push_back({base + k * a.strides(1), a.strides(0)});
    }
    return true;
}

// Arrays of the output's dtype placed into `out`: whole joins at once, or single-column
// results after its first `lead` columns a batch at a time (what a band of rows writes).
class Placer {
public:
    // The first `lead` output columns are left for the head; single-column results go after them.
    Placer(py::array out, py::ssize_t lead) : out_(std::move(out)), lead_(lead), rows_(out_.shape(0)) {}

    bool fits(py::handle r) const {
        if (!py::isinstance<py::array>(r)) return false;
        py::array a = py::reinterpret_borrow<py::array>(r);
        return a.ndim() == 2 && a.shape(0) == rows_ && a.shape(1) == 1 &&
               (a.dtype().is(out_.dtype()) || a.dtype().equal(out_.dtype()));
    }
    // Results queue until 64 are pending, then are written in one pass, so the output is filled a
    // band at a time rather than per column.
    void add(py::object r) {
        pending_.append(std::move(r));
        if (pending_.size() == kBatch) flush();
    }
    // Places `arrays` (their dtype is the output's) at output column `at`.
    void place(py::handle arrays, py::ssize_t at) {
        std::vector<kernels::ColumnRef> cols;
        if (!native_columns(arrays, out_.dtype(), rows_, cols)) kit::raise(PyExc_SystemError, "column placement mismatch");
        place(cols, at);
    }
    void place(const std::vector<kernels::ColumnRef>& cols, py::ssize_t at) {
        const auto itemsize = static_cast<std::size_t>(out_.itemsize());
        const py::ssize_t row_stride = out_.strides(0);
        char* dst = static_cast<char*>(out_.mutable_data()) + at * out_.itemsize();
        // The GIL is dropped only for the raw byte copy, which touches no Python objects.
        py::gil_scoped_release unlocked;
        kernels::place_columns(cols, rows_, dst, row_stride, itemsize);
    }
    void flush() {
        // Pending columns start right after the head and everything already flushed. Flushing an
        // empty list writes nothing.
        place(pending_, lead_ + placed_);
        placed_ += static_cast<py::ssize_t>(pending_.size());
        pending_ = py::list();
    }
    // What was given so far, as a list: views of the placed columns, then the pending ones.
    py::list taken() {
        py::list out;
        for (py::ssize_t k = 0; k < placed_; ++k)
            out.append(out_[py::make_tuple(py::slice(0, rows_, 1), py::slice(lead_ + k, lead_ + k + 1, 1))]);
        for (py::handle p : pending_) out.append(p);
        return out;
    }
    py::array& out() { return out_; }

private:
    static constexpr std::size_t kBatch = 64;
    py::array out_;
    py::ssize_t lead_, rows_, placed_ = 0;
    py::list pending_;
};
}  // namespace

py::object join_columns(kit::Call& c, py::handle head, py::handle parts) {
    py::object np = c.g("np");
    py::object concatenate = np.attr("concatenate");
    // numpy writes a Fortran-ordered join (a frame's values often are) a column at a time
    // well; the band placement serves C-ordered joins with one dtype throughout
    const bool c_order = head.is_none() || (py::isinstance<py::array>(head) &&
                                            (py::reinterpret_borrow<py::array>(head).flags() & py::array::c_style));
    py::list all;
    py::object dtype;
    if (c_order && kit::length(parts) > 0) {
        // The head joins the dtype computation, so the fast path writes exactly the dtype that
        // concatenate would produce.
        dtype = joined_dtype(c, parts);
        if (!head.is_none()) {
            py::object no_rows = py::slice(0, 0, 1);
            py::object empty = np.attr("empty")(py::make_tuple(0, 0), dtype);
            dtype = concatenate(py::make_tuple(py::reinterpret_borrow<py::object>(head)[no_rows], empty),
                                py::arg("axis") = 1).attr("dtype");
            all.append(head);
        }
        for (py::handle p : parts) all.append(p);
    }
    std::vector<kernels::ColumnRef> cols;
    const py::ssize_t rows = all.size() ? all[0].attr("shape")[py::int_(0)].cast<py::ssize_t>() : 0;
    // When any part, or the head, differs from the joined dtype, numpy's concatenate does the join
    // instead. For example, a float32 head with float64 parts goes this way.
    if (!all.size() || !native_columns(all, py::reinterpret_borrow<py::dtype>(dtype), rows, cols)) {
        py::object joined = concatenate(parts, py::arg("axis") = 1);
        if (head.is_none()) return joined;
        return concatenate(py::make_tuple(head, joined), py::arg("axis") = 1);
    }
    // With a zero lead, all the column references are written in one call.
    Placer placer(np.attr("empty")(py::make_tuple(rows, static_cast<py::ssize_t>(cols.size())), dtype), 0);
    placer.place(cols, 0);
    return placer.out();
}

py::object join_new_columns(kit::Call& c, py::handle X, py::handle parts, py::handle return_new_cols_only) {
    py::object use = py::reinterpret_borrow<py::object>(parts);
    // With no parts, a zero-column float32 array is joined in, so X's rows still come back. The
    // dtype is promoted: an int64 X is returned as float64.
    if (kit::length(parts) == 0) {
        py::object np = c.g("np");
        use = py::make_tuple(np.attr("empty")(py::make_tuple(X.attr("shape")[py::int_(0)], 0), "float32"));
    }
    // return_new_cols_only is compared by identity with True; then only the new columns are
    // returned.
    return join_columns(c, return_new_cols_only.ptr() == Py_True ? py::handle(Py_None) : X, use);
}

namespace {
// The output for `n` single-column results like `first` after `head`, with head placed; none
// when the join is not such a one.
std::optional<Placer> start_placing(kit::Call& c, py::handle head, py::handle first, py::ssize_t n) {
    if (!py::isinstance<py::array>(first)) return std::nullopt;
    py::array r = py::reinterpret_borrow<py::array>(first);
    // Only a single column of non-object dtype starts a placement; anything else leaves the join
    // to join_columns.
    if (r.ndim() != 2 || r.shape(1) != 1 || r.dtype().attr("hasobject").cast<bool>()) return std::nullopt;
    py::object np = c.g("np");
    py::object dtype = r.dtype();
    py::ssize_t lead = 0;
    py::object h = py::reinterpret_borrow<py::object>(head);
    if (!head.is_none()) {
        if (!py::isinstance<py::array>(head)) return std::nullopt;
        py::array a = py::reinterpret_borrow<py::array>(head);
        if (a.ndim() != 2 || a.shape(0) != r.shape(0) || !(a.flags() & py::array::c_style)) return std::nullopt;
        py::object no_rows = py::slice(0, 0, 1);
        // The head must be a C-ordered 2-D array with the same rows, and the joined dtype must be
        // the result's own. For example, an int32 head with float64 results is cast to float64,
        // while a float64 head with float32 results returns none.
        dtype = np.attr("concatenate")(py::make_tuple(a[no_rows], r[no_rows]), py::arg("axis") = 1).attr("dtype");
        if (!kit::compare(dtype, r.dtype(), Py_EQ)) return std::nullopt;
        if (!kit::compare(a.dtype(), dtype, Py_EQ)) h = a.attr("astype")(dtype);
        lead = a.shape(1);
    }
    // The width assumes that every task yields one column; a result that does not fit ends the
    // placement.
    Placer placer(np.attr("empty")(py::make_tuple(r.shape(0), lead + n), dtype), lead);
    if (lead) placer.place(py::make_tuple(h), 0);
    return placer;
}
}  // namespace

// In pool mode all results are gathered first, then joined. Otherwise each result is placed as it
// arrives while it fits. On the first one that does not, taken() turns the placed and pending
// columns into a list, and every later result is appended to that list. dtypes records every
// result in task order. out stays None when there are no tasks.
Joined run_and_join(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                    py::handle X, py::handle head) {
    Joined j;
    j.out = py::none();
    py::list results;
    std::optional<Placer> placer;
    if (pool_mode(tgraph)) {
        results = run_tasks(c, tgraph, n_jobs, fn, tasks, X);
        for (py::handle r : results) j.dtypes.append(r.attr("dtype"));
    } else {
        bool listing = false;
        for (py::handle task : tasks) {
            py::object r = fn(task, X);
            j.dtypes.append(r.attr("dtype"));
            // A placement is started only for the first result, because a misfit sets listing and
            // it is never tried again.
            if (!listing && !placer) placer = start_placing(c, head, r, kit::length(tasks));
            if (!listing && (!placer || !placer->fits(r))) {
                listing = true;
                if (placer) results = placer->taken();
                placer.reset();
            }
            if (listing) results.append(r);
            else placer->add(r);
        }
    }
    if (placer) {
        // The placer survived, so every result fit; this writes the last partial batch.
        placer->flush();
        j.out = placer->out();
    } else if (results.size()) {
        j.out = join_columns(c, head, results);
    }
    return j;
}

// ---------------------------------------------------------------- identity and the rest

py::object make_uid(kit::Call& c, const char* prefix, py::handle name) {
    py::object id = c.g("uuid").attr("uuid4")();
    // For example, prefix 'P-' and name 'f' give 'P-f_' followed by the uuid4 text.
    return kit::concat({py::str(prefix), kit::text_of(name), py::str("_"), kit::text_of(id)});
}

py::object namestr::impl(kit::Call& c) {
    py::list out;
    for (auto kv : py::reinterpret_borrow<py::object>(c[NAMESPACE]).attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        // Keys are matched by identity with OBJ, not equality, in the mapping's iteration order.
        // The list is empty when nothing matches.
        if (py::object(pair[1]).ptr() == c[OBJ].ptr()) out.append(pair[0]);
    }
    return std::move(out);
}

void define_pool_workers(kit::Module& m) {
    // run_in_pool looks these functions up by these module names, so the names must stay in step.
    m.def("_pool_worker_start", pool_start::sig, pool_start::impl);
    m.def("_pool_worker_run", pool_run::sig, pool_run::impl);
}

}  // namespace genweave::applier
