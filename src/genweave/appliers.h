// What the feature appliers (TA1, TA2, TGen, TB1, TAM, ...) do alike: the effective column
// arguments of `fit`, the column scan with the caller's constraint cache, the candidate
// limit, the per-candidate computation (in the caller's thread or a process pool), the
// clean-up of computed columns, unique names, column descriptions and the generated-column
// attributes. Each applier keeps only its own candidate shapes, names and joining rules.
#pragma once
#include "genweave/genweave.h"

#include <functional>
#include <memory>

namespace genweave::applier {

// ---------------------------------------------------------------- fit

// The column arguments of `fit`, with the applier's defaults filled in: names and dtypes
// fall back to the attributes `col_names` and `col_dtypes`; descriptions to the attribute
// `col_as_json_objects`, or, when that is None and names are known, to one input
// description per name (TypeShelf.get_json_for_name).
struct Columns {
    py::object names, dtypes, jsons;
};
Columns effective_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                          py::handle col_as_json_objects);
// Sets col_names_, col_dtypes_ and col_as_json_objects_.
void store_fitted_columns(py::handle self, const Columns& cols);
// fit's first steps: the effective columns, written back into the attributes col_names and
// col_dtypes when `write_back`, then stored (store_fitted_columns).
Columns fit_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                    py::handle col_as_json_objects, bool write_back);

// A constraint result fails a column only when it is False or a numpy boolean false.
bool fails(kit::Call& c, py::handle result);

// The constraint test over one list of predicates, in order, stopping at the first failure.
// With a tgraph, a cached result (fcache_contains_key / does_col_satisfy_fc) is used as it
// stands and every fresh result is stored (add_to_fc_cache) before it is judged.
bool constraints_hold(kit::Call& c, py::handle tgraph, py::handle constraints, py::handle column,
                      py::handle col_name);

// What a scan prints before re-raising when a dtype entry cannot be read or made text.
enum class OnBadDtype {
    PrintColumnCount,  // the number of columns of X, then the column
    PrintNames,        // the col_names object, then the column
    Silent,
};
// Called with the column (1-D view) and its entry of col_names; true when admissible.
using ColumnTest = std::function<bool(py::handle column, py::handle col_name)>;

// Whether column `colid` of X is admissible for one argument position: its dtype text is in
// resolve_basic_datatypes(datatypes) (resolved anew at every test), and then `test` passes.
bool column_admissible(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                       py::handle colid, py::handle datatypes, const ColumnTest& test, OnBadDtype on_bad);

// The column ids of X (range(X.shape[1])) that `admissible` takes, ascending.
using ColumnIdTest = std::function<bool(py::handle colid)>;
py::list scan_columns(kit::Call& c, py::handle X, const ColumnIdTest& admissible);
// The admissible column ids of X for one argument position (column_admissible), ascending.
py::list scan_columns(kit::Call& c, py::handle X, py::handle col_names, py::handle col_dtypes,
                      py::handle datatypes, const ColumnTest& test, OnBadDtype on_bad);

// The check that closes get_candidates: self.get_candidates_space_descriptor is asked for the
// same arguments, and under assertions its size is the number of listed candidates.
void check_candidate_count(py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes,
                           py::handle listed);

// get_candidates_space_descriptor and get_candidates of an applier whose candidates are the
// column ids of one scan, `Scan(c, self, df, col_names, col_dtypes)`: the descriptor holds
// the scan as its one dimension; the listing is the scan made again, then checked
// (check_candidate_count).
using ColumnScan = py::list (*)(kit::Call& c, py::handle self, py::handle df, py::handle col_names,
                                py::handle col_dtypes);
template <ColumnScan Scan>
struct OneScanCandidates {
    static constexpr char sig[] = "(self, df, col_names, col_dtypes)";
    enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
    static py::object descriptor(kit::Call& c) {
        py::object desc = c.g("CandidatesSpaceDescriptor")();
        desc.attr("add_dimension_spec")(Scan(c, c[SELF], c[DF], c[COL_NAMES], c[COL_DTYPES]));
        return desc;
    }
    static py::object candidates(kit::Call& c) {
        py::list ids = Scan(c, c[SELF], c[DF], c[COL_NAMES], c[COL_DTYPES]);
        check_candidate_count(c[SELF], c[DF], c[COL_NAMES], c[COL_DTYPES], ids);
        return std::move(ids);
    }
};

// fit's candidate limit: None without a tgraph or without a limit on it, otherwise what
// self.reduce_count_of_candidates_from_search_space_descriptor gives for the descriptor.
py::object limited_candidates(py::handle self, py::handle descriptor);

// fit's candidate steps: the descriptor (self.get_candidates_space_descriptor), the attribute
// `attr` set to None, then to the limited candidates, or, when there are none, to
// self.get_candidates (each listed candidate passed through `relist` when one is given).
using Relist = std::function<py::object(py::handle listed)>;
void fit_candidates(py::handle self, const char* attr, py::handle X, const Columns& cols,
                    const Relist& relist = nullptr);

// ---------------------------------------------------------------- transform

// tgraph is given and its `multiprocessing` is the True object itself.
bool pool_mode(py::handle tgraph);

// fn(task, X) for every task, results in task order. In pool mode a process pool executor of
// n_jobs workers receives fn and X once per worker (initializer) and each task carries only
// its own (small) argument; a worker that dies or a result that cannot come back raises
// (BrokenProcessPool) instead of waiting; the pool is shut down afterwards, also on failure.
py::list run_tasks(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                   py::handle X);

// A computed output, cleaned by TypeShelf.replace_nan_and_inf. An output that is X, may
// share memory with X, or is read-only is copied first, so the caller's data never changes.
py::object clean_output(kit::Call& c, py::handle out, py::handle X);

// Unique new names, as TypeShelf.get_unique_column_name makes them against the input names
// and the names generated so far in this call. While TypeShelf's own function is bound and
// every name is plain, membership goes through a set (same answers, no quadratic scan);
// otherwise the function gets the list, in the applier's order.
class NameBook {
public:
    // generated_first: the list is the generated names followed by the input names (else
    // the input names followed by the generated ones).
    NameBook(kit::Call& c, py::handle input_names, bool generated_first);
    // A unique name for `proposed`, recorded as generated.
    py::object unique(py::handle proposed);

private:
    kit::Call& c_;
    py::object inputs_;
    bool generated_first_;
    bool fast_;
    py::list generated_;
    py::set taken_;
};

// {"expression": {"op": op, "params": params}}
py::dict expression(py::handle op, py::handle params);

// The three generated-column lists of one transform call.
struct Generated {
    py::list names, dtypes, jsons;
};
// Sets new_column_names_, new_column_dtypes_ and new_column_as_json_objects_.
void store_generated(py::handle self, const Generated& g);

// One new column per candidate: `inputs(candidate)` gives its column ids in argument order,
// `propose(texts)` its proposed name from str() of those columns' names; the name is made
// unique (NameBook), the dtype is dtypes[i], and the description has op `name` and the
// inputs' descriptions (col_as_json_objects_) as params.
using Inputs = std::function<py::list(py::handle candidate)>;
using Propose = std::function<py::object(const py::list& texts)>;
Generated describe_candidates(kit::Call& c, py::handle self, py::handle candidates, const py::list& dtypes,
                              bool generated_first, const Inputs& inputs, const Propose& propose);

// The new columns of one transform call, joined after X into one block: what
// np.concatenate((X, np.concatenate(parts, axis=1)), axis=1) gives in values, dtype and memory
// order (without X: the inner join alone). The inner join is Fortran-ordered only when every
// part with more than one row and column is, so one-column results joined after a
// Fortran-ordered X give C order, and a single new column follows X's order.
//
// The block is allocated at the first part, sized for `expected` new columns, in numpy's
// dtype for the nested join (X's dtype promoted with that of the parts joined among
// themselves, every value passing through the latter). A part that nobody else can reach
// (the caller hands over its only reference, no other object holds its memory, no weak
// reference leads to it) is copied in at once and freed, so the separate results never pile
// up, when its values can be taken back exactly; in C order a few such parts wait to be
// written together in row tiles. Any other part (a buffer the function reuses, an array it
// keeps or reaches through a weak reference) is copied only in `finish`, as a join after all
// candidates would see it. X's part is copied last, as numpy's own assignment copies it, so
// a function that writes into the column it is handed gives the join of X as it is after the
// call. Shapes, strides and dtypes are those numpy records for each array (never a
// subclass's attributes), read again at every copy. Whatever the fast path cannot take
// exactly (a subclass that numpy's concatenation would return, a dtype that changes the
// promotion, a row count that differs or is zero, a layout vote that flips, more or fewer
// columns than expected, X or a held part changed since it was seen) turns the rest into
// numpy's own nested join, with the parts as they are then and those already copied taken
// back from the block in their own dtypes.
class Join {
public:
    // head: X, or None when only the new columns are returned. `rows_of` gives the row count
    // of the empty float32 block used when no part is added.
    Join(kit::Call& c, py::handle head, py::handle rows_of, py::ssize_t expected);
    ~Join();
    // One 2-D array of new columns, in output order. Pass the only reference you hold.
    // `as_columns`: the part stands for its columns joined one by one (each a one-column
    // array, which has no say in numpy's choice of layout).
    void add(py::object part, bool as_columns = false);
    py::object finish();
    // Where a ufunc may write the next new column instead of returning a new array, when the
    // block is (or, started now, would be) of `dtype` for every new column so far and has
    // room: a writable 1-D view of the block's column in Fortran order (`in_block`: the
    // writer cleans it), a fresh column otherwise (cleaned on its copy into a row tile).
    // `array` is empty when neither applies, or when the block's rows are not `length`.
    // commit_column() once it is written.
    struct Column {
        py::object array;
        bool in_block = false;
    };
    Column next_column(py::handle dtype, py::ssize_t length);
    void commit_column(Column column);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// run_tasks with every result added to a Join of X (head None: the results alone), and the
// dtype of every result; `out` is None when there is no task.
struct Joined {
    py::object out;
    py::list dtypes;
};
// `direct`, when given, may compute a task straight into the join in the caller's thread: it
// returns true when it did (and appended the column's dtype), false for fn's route.
using Direct = std::function<bool(py::handle task, Join& join, py::list& dtypes)>;
Joined run_and_join(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                    py::handle X, py::handle head, const Direct& direct = nullptr);

// The Direct of an applier whose exec_tr computes fun(args...)[..., None] and cleans it with
// TypeShelf.replace_nan_and_inf: each task's column is written by fun straight into the join,
// with the same clean-up, values, dtype and warnings. Given only while self.exec_tr is still
// the method made from `exec_tr` (nobody rebound it), fun is a numpy ufunc of `nin` inputs
// and one output, X a plain 2-D ndarray and the clean-up genweave's own; empty otherwise, and
// a task whose arguments numpy gives no native float result still takes exec_tr's route.
// `args_of(task)` gives fun's arguments for one task.
using TaskArgs = std::function<py::tuple(py::handle task)>;
Direct ufunc_direct(kit::Call& c, py::handle self, kit::Impl exec_tr, py::handle fun, int nin, py::handle X,
                    TaskArgs args_of);

// What an applier returns when it has no new column: an empty float32 block of X's rows,
// alone when return_new_cols_only is the True object, else joined after X.
py::object join_nothing(kit::Call& c, py::handle X, py::handle return_new_cols_only);

// The head of a Join: None when return_new_cols_only is the True object, else X.
inline py::handle join_head(py::handle X, py::handle return_new_cols_only) {
    return kit::is_true_object(return_new_cols_only) ? py::handle(Py_None) : X;
}

// ---------------------------------------------------------------- identity and the rest

// `namestr(self, obj, namespace)`: the keys of `namespace` whose value is `obj` itself.
namespace namestr {
constexpr char sig[] = "(self, obj, namespace)";
enum Slot { SELF, OBJ, NAMESPACE };
py::object impl(kit::Call& c);
}  // namespace namestr

// ---------------------------------------------------------------- module body

// The two private functions that pool workers run (started with fn and X, then per task).
void define_pool_workers(kit::Module& m);

}  // namespace genweave::applier
