// The steps that every feature applier shares (see appliers.h).
#include "genweave/appliers.h"

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "genweave/memory_room.h"
#include "kernels/strided.h"
#include "kit/arrays.h"
#include "shared/typeshelf_methods.h"

namespace genweave::applier {

// ---------------------------------------------------------------- fit

namespace {
// The column arguments with the applier's defaults (Columns). `before_describing(cols,
// describe)` is called before the descriptions are built from the names (cols.jsons None).
template <class BeforeDescribing>
Columns effective_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                          py::handle col_as_json_objects, BeforeDescribing before_describing) {
    Columns out;
    out.names = kit::or_else(col_names, [&] { return self.attr("col_names"); });
    out.dtypes = kit::or_else(col_dtypes, [&] { return self.attr("col_dtypes"); });
    out.jsons = kit::or_else(col_as_json_objects, [&] { return self.attr("col_as_json_objects"); });
    if (out.jsons.is_none() && !out.names.is_none()) {
        py::object describe = c.g("TypeShelf").attr("get_json_for_name");
        before_describing(out, describe);
        py::list described = kit::new_list();
        for (py::handle name : out.names) described.append(describe(name));
        out.jsons = described;
    }
    return out;
}

void keep_columns(py::handle self, const Columns& cols, bool write_back) {
    if (write_back) {
        self.attr("col_names") = cols.names;
        self.attr("col_dtypes") = cols.dtypes;
    }
    store_fitted_columns(self, cols);
}
}  // namespace

void store_fitted_columns(py::handle self, const Columns& cols) {
    self.attr("col_names_") = cols.names;
    self.attr("col_dtypes_") = cols.dtypes;
    self.attr("col_as_json_objects_") = cols.jsons;
}

Columns fit_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                    py::handle col_as_json_objects, bool write_back) {
    Columns cols = effective_columns(c, self, col_names, col_dtypes, col_as_json_objects,
                                     [](const Columns&, py::handle) {});
    keep_columns(self, cols, write_back);
    return cols;
}

bool fails(kit::Call& c, py::handle result) {
    if (result.ptr() == Py_False) return true;
    py::object numpy_bool = c.g("np").attr("bool_");
    return kit::is_instance(result, numpy_bool) && !kit::truth(result);
}

bool constraints_hold(kit::Call& c, py::handle tgraph, py::handle constraints, py::handle column,
                      py::handle col_name) {
    const bool cache = !tgraph.is_none();
    for (py::handle predicate : constraints) {
        py::object fcname = predicate.attr("__name__");
        py::object result;
        if (cache && kit::truth(tgraph.attr("fcache_contains_key")(fcname, col_name))) {
            result = tgraph.attr("does_col_satisfy_fc")(fcname, col_name);
        } else {
            result = kit::check(PyObject_CallOneArg(predicate.ptr(), column.ptr()));
            if (cache) tgraph.attr("add_to_fc_cache")(fcname, col_name, result);
        }
        if (fails(c, result)) return false;
    }
    return true;
}

namespace {
// str(col_dtypes[colid]); when that fails, the applier's diagnostic lines, then the error.
py::object dtype_text(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                      py::handle colid, OnBadDtype on_bad) {
    try {
        return kit::text_of(kit::check(PyObject_GetItem(col_dtypes.ptr(), colid.ptr())));
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e) || on_bad == OnBadDtype::Silent) throw;
        if (on_bad == OnBadDtype::PrintColumnCount) c.print(kit::shape_item(X, 1));
        else c.print(col_names);
        c.print(kit::column_of(X, colid));
        throw;
    }
}
}  // namespace

bool column_admissible(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                       py::handle colid, py::handle datatypes, const ColumnTest& test, OnBadDtype on_bad) {
    py::object type_text = dtype_text(c, X, col_names, col_dtypes, colid, on_bad);
    // Resolved anew at every column, through the module's function as it is bound then; the
    // module's own function answers the membership without making the list where it can.
    static const kit::Name resolve_name("resolve_basic_datatypes");
    py::object resolve = c.g(resolve_name);
    bool allowed = false;
    if (!kit::is_own_function(resolve, resolve_basic_datatypes::impl))
        allowed = kit::contains(resolve(datatypes), type_text);
    else if (std::optional<bool> held = resolve_basic_datatypes::resolved_holds(c, datatypes, type_text))
        allowed = *held;
    else
        allowed = kit::contains(resolve_basic_datatypes::resolve(c, datatypes), type_text);
    if (!allowed) return false;
    py::object name = kit::check(PyObject_GetItem(col_names.ptr(), colid.ptr()));
    return test(kit::column_of(X, colid), name);
}

py::list scan_columns(kit::Call& c, py::handle X, const ColumnIdTest& admissible) {
    py::list out = kit::new_list();
    for (py::handle colid : c.g("range")(kit::shape_item(X, 1)))
        if (admissible(colid)) out.append(colid);
    return out;
}

py::list scan_columns(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                      py::handle datatypes, const ColumnTest& test, OnBadDtype on_bad) {
    return scan_columns(c, X, [&](py::handle colid) {
        return column_admissible(c, X, col_names, col_dtypes, colid, datatypes, test, on_bad);
    });
}

void check_candidate_count(py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes,
                           py::handle listed) {
    py::object desc = self.attr("get_candidates_space_descriptor")(df, col_names, col_dtypes);
    check_candidate_count(desc.attr("get_size")(), listed);
}

void check_candidate_count(py::handle size, py::handle listed) {
    KIT_ASSERT(kit::compare(size, kit::int_of(kit::length(listed)), Py_EQ));
}

namespace {
// What an object of `size` bytes takes from the interpreter's small-object allocator: a block
// of the size rounded up to 16 bytes, in 16 KiB pools within 1 MiB arenas whose headers and
// alignment add about 2 %. Past 512 bytes an object comes from malloc, whose header is 16 bytes.
std::size_t allocated(std::size_t size) {
    if (size > 512) return size + 16;
    const std::size_t block = (size + 15) / 16 * 16;
    return block + (block + 49) / 50;
}
}  // namespace

std::size_t list_slot_bytes() {
    // a list grows by about one eighth beyond what it holds
    return sizeof(PyObject*) + sizeof(PyObject*) / 8;
}

std::uint64_t descriptions_bytes(py::handle describe, py::handle names) {
    if (!is_own_json_for_name(describe)) return 0;
    if (!PyList_CheckExact(names.ptr()) && !PyTuple_CheckExact(names.ptr())) return 0;
    // {"name": "$" + str(name)}: the dict behind the collector's header, its table of one key
    // (what __sizeof__ adds to the object for a dict of one key), and the text, at least as
    // long as an exact str name and one character; then its slot in the list
    py::dict one = kit::new_dict();
    kit::check(PyDict_SetItemString(one.ptr(), "name", Py_None));
    const Py_ssize_t dict_size = PyLong_AsSsize_t(kit::check(PyObject_CallMethod(one.ptr(), "__sizeof__", nullptr)).ptr());
    if (dict_size == -1 && PyErr_Occurred()) throw py::error_already_set();
    const std::size_t dict_object = static_cast<std::size_t>(PyDict_Type.tp_basicsize);
    const std::size_t table = static_cast<std::size_t>(dict_size) > dict_object ? static_cast<std::size_t>(dict_size) - dict_object : 0;
    const std::size_t fixed = allocated(2 * sizeof(void*) + dict_object) + allocated(table) + list_slot_bytes();
    const std::size_t text = sizeof(PyASCIIObject) + 2;  // "$", the name's characters, the terminating NUL
    std::uint64_t total = 0;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(names.ptr());
    PyObject** items = PySequence_Fast_ITEMS(names.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const std::size_t chars = PyUnicode_CheckExact(items[i]) ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(items[i])) : 0;
        total += fixed + allocated(text + chars);
    }
    return total;
}

std::size_t listed_bytes(std::size_t arity, bool tupled) {
    if (tupled) {
        // the tuple behind the collector's header of two pointers, and its slot in the list
        const std::size_t tuple = 2 * sizeof(void*) + static_cast<std::size_t>(PyTuple_Type.tp_basicsize) +
                                  arity * static_cast<std::size_t>(PyTuple_Type.tp_itemsize);
        return allocated(tuple) + list_slot_bytes();
    }
    // A bare id is an int of its own, made by the scan that lists it and again by the scan that
    // checks the listing against the descriptor, each with its slot.
    const std::size_t id = static_cast<std::size_t>(PyLong_Type.tp_basicsize + PyLong_Type.tp_itemsize);
    return 2 * (allocated(id) + list_slot_bytes());
}

void refuse_unlistable(py::handle count, std::size_t bytes_each, std::uint64_t held) {
    PyObject* index = PyNumber_Index(count.ptr());
    if (!index) {
        PyErr_Clear();
        return;
    }
    py::object n = py::reinterpret_steal<py::object>(index);
    if (kit::compare(n, py::int_(0), Py_LE)) return;
    const unsigned long long k = PyLong_AsUnsignedLongLong(n.ptr());
    const bool wide = k == static_cast<unsigned long long>(-1) && PyErr_Occurred();
    PyErr_Clear();
    const std::uint64_t each = bytes_each;
    if (!wide && (each == 0 || k <= (UINT64_MAX - held) / each) && memory_can_hold(k * each + held)) return;
    // a count past 64 bits is not written out: its text could be longer than the
    // interpreter converts
    const std::string count_text = wide ? "more than 2**64" : std::to_string(k);
    kit::raise(PyExc_MemoryError, count_text +
                                      " candidates cannot be listed in memory; a limit on the candidates (the "
                                      "tgraph's max_feature_generate_one_node) draws them without listing them");
}

py::object limited_candidates(py::handle self, py::handle descriptor) {
    py::object tgraph = self.attr("tgraph");
    if (tgraph.is_none()) return py::none();
    py::object limit = tgraph.attr("max_feature_generate_one_node");
    if (limit.is_none()) return py::none();
    return self.attr("reduce_count_of_candidates_from_search_space_descriptor")(descriptor, limit);
}

// ---------------------------------------------------------------- fit of a listing applier

namespace {
std::size_t one_id(py::handle) { return 1; }
std::size_t bare_id_bytes(py::handle) { return listed_bytes(1, /*tupled=*/false); }
bool applies_to_all(py::handle self) { return kit::is_true_object(self.attr("apply_all")); }
}  // namespace

Listing column_ids_listing(void (*before_scans)(kit::Call& c, py::handle self)) {
    return Listing{"colids_", one_id, bare_id_bytes, nullptr, applies_to_all, before_scans};
}

Columns ListingFit::columns(py::handle col_names, py::handle col_dtypes, py::handle col_as_json_objects) {
    Columns cols = effective_columns(c_, self_, col_names, col_dtypes, col_as_json_objects,
                                     [&](const Columns& known, py::handle describe) { count_first(known, describe); });
    keep_columns(self_, cols, /*write_back=*/true);
    return cols;
}

void ListingFit::count_first(const Columns& known, py::handle describe) {
    const std::uint64_t descriptions = descriptions_bytes(describe, known.names);
    if (descriptions <= kUncheckedBytes) return;
    // each scan of the count holds an id and its slot per column, and the count as much again
    // in the copies it makes
    const std::uint64_t scans = static_cast<std::uint64_t>(listing_.arity(self_)) *
                                static_cast<std::uint64_t>(kit::length(known.names)) *
                                listed_bytes(1, /*tupled=*/false);
    if (memory_can_hold(descriptions + scans)) return;
    if (listing_.lists && !listing_.lists(self_)) return;
    before_scans();
    const std::size_t each = listing_.bytes_each(self_);
    // a limit on the candidates draws them without listing them: nothing to count
    py::object tgraph = self_.attr("tgraph");
    if (!tgraph.is_none() && !tgraph.attr("max_feature_generate_one_node").is_none()) return;
    counted_ = self_.attr("get_candidates_space_descriptor")(X_, known.names, known.dtypes);
    refuse_unlistable(counted_.attr("get_size")(), listing_.relist ? 2 * each : each, descriptions);
}

void ListingFit::before_scans() {
    if (scans_ready_) return;
    scans_ready_ = true;
    if (listing_.before_scans) listing_.before_scans(c_, self_);
}

void ListingFit::candidates(const Columns& cols) {
    const std::size_t each = listing_.bytes_each(self_);
    const char* attr = listing_.attr;
    py::object desc = counted_ ? counted_
                               : py::object(self_.attr("get_candidates_space_descriptor")(X_, cols.names, cols.dtypes));
    self_.attr(attr) = py::none();
    self_.attr(attr) = limited_candidates(self_, desc);
    if (!self_.attr(attr).is_none()) return;
    refuse_unlistable(desc.attr("get_size")(), listing_.relist ? 2 * each : each);
    py::object listed = self_.attr("get_candidates")(X_, cols.names, cols.dtypes);
    if (!listing_.relist) {
        self_.attr(attr) = listed;
        return;
    }
    py::list out = kit::new_list();
    for (py::handle candidate : listed) out.append(listing_.relist(candidate));
    self_.attr(attr) = out;
}

namespace {
// The ids of `cand` when every one is an exact int naming one of `ncols` columns.
bool column_ids(py::handle cand, Py_ssize_t ncols, std::vector<Py_ssize_t>& ids) {
    if (!PyTuple_CheckExact(cand.ptr()) && !PyList_CheckExact(cand.ptr())) return false;
    for (py::handle id : cand) {
        if (!PyLong_CheckExact(id.ptr())) return false;
        const Py_ssize_t j = PyLong_AsSsize_t(id.ptr());
        if (j == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (j < 0 || j >= ncols) return false;
        ids.push_back(j);
    }
    return !ids.empty();
}

// The native copy, or an empty object where numpy's indexing must answer. X's cells are
// asked of the kit (its record; either byte order, items holding no objects), and asked
// again after the new array is made (making it may run a finaliser that changes X).
py::object picked_columns(py::handle X, py::handle cand) {
    std::optional<kit::Grid> g = kit::native_grid(X, kit::Use::Copy);
    std::vector<Py_ssize_t> ids;
    // numpy lays out an empty or one-row result in its own way
    if (!g || g->rows < 2 || !column_ids(cand, g->cols, ids)) return py::object();
    const Py_ssize_t rows = g->rows, ncols = g->cols;
    const py::dtype dt = py::reinterpret_borrow<py::dtype>(g->dtype);
    py::array picked(dt, std::vector<Py_ssize_t>{static_cast<Py_ssize_t>(ids.size()), rows});
    g = kit::native_grid(X, kit::Use::Copy);
    if (!g || g->rows != rows || g->cols != ncols || !g->dtype.is(dt)) return py::object();
    const std::size_t item = static_cast<std::size_t>(g->itemsize);
    char* to = static_cast<char*>(picked.mutable_data());
    for (std::size_t k = 0; k < ids.size(); ++k)
        kernels::pack_strided(to + k * static_cast<std::size_t>(rows) * item, g->data + ids[k] * g->col_stride,
                              static_cast<std::size_t>(rows), item, g->row_stride);
    return picked.attr("T");
}
}  // namespace

py::object candidate_columns(py::handle X, py::handle cand) {
    if (py::object picked = picked_columns(X, cand)) return picked;
    return kit::column_of(X, kit::list_copy(cand));
}

// ---------------------------------------------------------------- transform

bool pool_mode(py::handle tgraph) {
    return !tgraph.is_none() && kit::is_true_object(tgraph.attr("multiprocessing"));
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
    Py_XSETREF(worker_fn, Py_NewRef(c[FN].ptr()));
    Py_XSETREF(worker_data, Py_NewRef(c[X].ptr()));
    return py::none();
}
}  // namespace pool_start

namespace pool_run {
constexpr char sig[] = "(task)";
enum Slot { TASK };
py::object impl(kit::Call& c) {
    if (!worker_fn) kit::raise(PyExc_RuntimeError, "pool worker was not started");
    return kit::owned(worker_fn)(c[TASK], py::handle(worker_data));
}
}  // namespace pool_run

// The standard library's process pool executor rather than multiprocessing.Pool: a worker
// that dies (os._exit, a crash, the OOM killer) or a result the parent cannot unpickle
// breaks the executor, which raises BrokenProcessPool, where Pool.map would wait for ever.
py::list run_in_pool(kit::Call& c, py::handle n_jobs, py::handle fn, py::handle tasks, py::handle X) {
    py::object executor = py::module_::import("concurrent.futures").attr("ProcessPoolExecutor")(
        n_jobs, py::arg("initializer") = c.g("_pool_worker_start"), py::arg("initargs") = kit::tuple_of({fn, X}));
    py::list results = kit::new_list();
    try {
        for (py::handle r : executor.attr("map")(c.g("_pool_worker_run"), tasks)) results.append(r);
    } catch (py::error_already_set& e) {
        // a worker's error or a broken pool: nothing more runs once the queued tasks are
        // cancelled; an interrupt stops the workers still busy (the executor keeps them in
        // `_processes`; stopping them is what Pool.terminate did)
        if (!kit::is_exception_family(e)) {
            py::object processes = py::getattr(executor, "_processes", py::none());
            if (!processes.is_none() && kit::truth(processes))
                for (py::handle p : kit::list_copy(processes.attr("values")())) p.attr("terminate")();
        }
        executor.attr("shutdown")(py::arg("wait") = true, py::arg("cancel_futures") = true);
        throw;
    }
    executor.attr("shutdown")(py::arg("wait") = true);
    return results;
}
}  // namespace

py::list run_tasks(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                   py::handle X) {
    if (pool_mode(tgraph)) return run_in_pool(c, n_jobs, fn, tasks, X);
    py::list results = kit::new_list();
    for (py::handle task : tasks) results.append(fn(task, X));
    return results;
}

py::object clean_output(kit::Call& c, py::handle out, py::handle X) {
    py::object np = c.g("np");
    py::object result = kit::owned(out);
    bool copy = out.is(X);
    if (!copy && kit::is_instance(out, np.attr("ndarray"))) {
        copy = !kit::truth(out.attr("flags").attr("writeable")) ||
               kit::truth(np.attr("may_share_memory")(out, X));
    }
    if (copy) result = result.attr("copy")();
    return c.g("TypeShelf").attr("replace_nan_and_inf")(result);
}

// ---------------------------------------------------------------- names and descriptions

namespace {
bool own_unique_name_function(kit::Call& c) {
    return kit::is_own_function(c.g("TypeShelf").attr("get_unique_column_name"), typeshelf::get_unique_column_name::impl);
}
}  // namespace

NameBook::NameBook(kit::Call& c, py::handle input_names, bool generated_first)
    : c_(c), inputs_(kit::owned(input_names)), generated_first_(generated_first) {
    fast_ = own_unique_name_function(c);
    if (!fast_) return;
    // Only the names that are builtin scalars have an equality the set may answer for: of
    // them only an equal str can equal a proposed str, and their hashes agree with that.
    for (py::handle name : inputs_) {
        if (!kit::is_builtin_scalar(name.ptr())) {
            fast_ = false;
            return;
        }
        if (PyUnicode_CheckExact(name.ptr())) taken_.add(name);
    }
}

py::object NameBook::unique(py::handle proposed) {
    py::object make = c_.g("TypeShelf").attr("get_unique_column_name");
    py::object name;
    if (fast_ && PyUnicode_CheckExact(proposed.ptr())) {
        name = make(proposed, taken_);
    } else {
        py::object inputs = kit::list_copy(inputs_);
        py::object existing = generated_first_ ? kit::concat({generated_, inputs}) : kit::concat({inputs, generated_});
        name = make(proposed, existing);
    }
    generated_.append(name);
    if (PyUnicode_CheckExact(name.ptr())) taken_.add(name);
    else fast_ = false;
    return name;
}

py::dict expression(py::handle op, py::handle params) {
    py::dict inner = kit::new_dict();
    kit::check(PyDict_SetItemString(inner.ptr(), "op", op.ptr()));
    kit::check(PyDict_SetItemString(inner.ptr(), "params", params.ptr()));
    py::dict out = kit::new_dict();
    kit::check(PyDict_SetItemString(out.ptr(), "expression", inner.ptr()));
    return out;
}

void store_generated(py::handle self, const Generated& g) {
    self.attr("new_column_names_") = g.names;
    self.attr("new_column_dtypes_") = g.dtypes;
    self.attr("new_column_as_json_objects_") = g.jsons;
}

Generated describe_candidates(kit::Call& c, py::handle self, py::handle candidates, const py::list& dtypes,
                              bool generated_first, const Inputs& inputs, const Propose& propose) {
    Generated g;
    // names are read only at the candidates' positions: without a candidate, col_names_ may be None
    if (kit::length(candidates) == 0) return g;
    py::object names = self.attr("col_names_"), jsons = self.attr("col_as_json_objects_");
    py::object op = self.attr("name");
    NameBook book(c, names, generated_first);
    std::size_t i = 0;
    for (py::handle candidate : candidates) {
        py::list texts = kit::new_list(), params = kit::new_list();
        for (py::handle colid : inputs(candidate)) {
            texts.append(kit::text_of(names[colid]));
            params.append(jsons[colid]);
        }
        g.names.append(book.unique(propose(texts)));
        g.dtypes.append(dtypes[i++]);
        g.jsons.append(expression(op, params));
    }
    return g;
}

// ---------------------------------------------------------------- identity and the rest

py::object namestr::impl(kit::Call& c) {
    py::list out = kit::new_list();
    for (auto kv : kit::owned(c[NAMESPACE]).attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::tuple>(kv);
        if (py::object(pair[1]).ptr() == c[OBJ].ptr()) out.append(pair[0]);
    }
    return std::move(out);
}

void define_pool_workers(kit::Module& m) {
    m.def("_pool_worker_start", pool_start::sig, pool_start::impl);
    m.def("_pool_worker_run", pool_run::sig, pool_run::impl);
}

}  // namespace genweave::applier
