// What the feature appliers (TA1, TA2, TGen, TB1, TAM, ...) do alike: the effective column
// arguments of `fit`, the column scan with the caller's constraint cache, the candidate
// limit, the per-candidate computation (in the caller's thread or a process pool), the
// clean-up of computed columns, unique names, column descriptions and the generated-column
// attributes (the join of the new columns after X: join.h). Each applier keeps only its own
// candidate shapes, names and joining rules.
#pragma once
#include "genweave/genweave.h"

#include <cstdint>
#include <functional>

namespace genweave::applier {

// ---------------------------------------------------------------- fit

// The column arguments of `fit`, with the applier's defaults filled in: names and dtypes
// fall back to the attributes `col_names` and `col_dtypes`; descriptions to the attribute
// `col_as_json_objects`, or, when that is None and names are known, to one input
// description per name (TypeShelf.get_json_for_name).
struct Columns {
    py::object names, dtypes, jsons;
};
// Sets col_names_, col_dtypes_ and col_as_json_objects_.
void store_fitted_columns(py::handle self, const Columns& cols);
// fit's first steps: the effective columns, written back into the attributes col_names and
// col_dtypes when `write_back`, then stored (store_fitted_columns). A fit that lists candidates
// takes these steps through ListingFit::columns.
Columns fit_columns(kit::Call& c, py::handle self, py::handle col_names, py::handle col_dtypes,
                    py::handle col_as_json_objects, bool write_back);

// What the descriptions that `describe` (TypeShelf.get_json_for_name) makes of `names` take
// at the least, in the list that holds them; 0 where that cannot be told without running the
// caller's code (a function other than the module's own, names that are not a list or tuple).
std::uint64_t descriptions_bytes(py::handle describe, py::handle names);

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
// The same check against a size the descriptor gave before the listing.
void check_candidate_count(py::handle size, py::handle listed);

// What listing one candidate of `arity` column ids takes on this interpreter, as measured on
// real listings (the allocator's blocks and pools, the list's over-allocation): a tuple of the
// ids (which the scans share) and its slot in the list; a bare id (tupled false, TA1 and TB1)
// is an int of its own in the listing and in the scan that checks it, with the check's
// ranking of the ids.
std::size_t listed_bytes(std::size_t arity, bool tupled);
// One more slot in a list that grows by appending (a second list of the same candidates).
std::size_t list_slot_bytes();

// Refuses with MemoryError, before anything is listed, `count` candidates (a descriptor's
// get_size) of `bytes_each` bytes each that memory cannot hold (memory_can_hold in
// memory_room.h).
// A count that is not an integer is left to the listing's own check. `held`: bytes that fit
// must hold besides the listing and has not made yet (the descriptions, when they are counted
// before they are built).
void refuse_unlistable(py::handle count, std::size_t bytes_each, std::uint64_t held = 0);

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

// ---------------------------------------------------------------- fit of a listing applier

// How an applier's fit lists its candidates (TA1, TB1, TA2, TGen). The functions are asked
// only where the fit needs what they tell, as some read the applier's attributes.
using Relist = py::object (*)(py::handle listed);
struct Listing {
    const char* attr;                            // the attribute that receives the candidates
    std::size_t (*arity)(py::handle self);       // column ids per candidate: scans of a count
    std::size_t (*bytes_each)(py::handle self);  // what one listed candidate holds (listed_bytes)
    Relist relist = nullptr;                     // each listed candidate made anew: two lists held
    bool (*lists)(py::handle self) = nullptr;    // whether this fit lists at all (none: it does)
    // what the fit does before it scans the columns (none: nothing), once
    void (*before_scans)(kit::Call& c, py::handle self) = nullptr;
};
// What TA1 and TB1 list: bare column ids of one scan, into colids_, where apply_all is True.
Listing column_ids_listing(void (*before_scans)(kit::Call& c, py::handle self) = nullptr);

// The fit of an applier that lists candidates: its column arguments (columns), then its
// candidates (candidates). Before the listing, a count whose candidates memory cannot hold is
// refused with MemoryError (refuse_unlistable). Called without descriptions, the fit builds
// one per column (col_as_json_objects_) before anything is listed; where they take more than
// kUncheckedBytes (memory_room.h) and memory cannot hold them besides the scans of a count,
// the count comes first, before the descriptions are built, and is refused there, with the
// same message, where memory cannot hold its candidates besides them; the listing then uses
// the descriptor that count made. A limit on the candidates (the tgraph's
// max_feature_generate_one_node) draws them without listing them: nothing is counted then.
class ListingFit {
public:
    ListingFit(kit::Call& c, py::handle self, py::handle X, Listing listing)
        : c_(c), self_(self), X_(X), listing_(listing) {}
    // fit_columns, written back, with the count first where the descriptions call for it.
    Columns columns(py::handle col_names, py::handle col_dtypes, py::handle col_as_json_objects);
    // The listing's before_scans, unless the count has run it.
    void before_scans();
    // The descriptor (self.get_candidates_space_descriptor, or the count's), the attribute set
    // to None, then to the limited candidates, or, when there are none, to self.get_candidates
    // (each listed candidate passed through the relist where there is one), after the count's
    // check (twice the bytes with a relist, which holds a second list while the first lives).
    void candidates(const Columns& cols);

private:
    // Called before descriptions that `describe` makes of known.names are built.
    void count_first(const Columns& known, py::handle describe);

    kit::Call& c_;
    py::handle self_, X_;
    Listing listing_;
    py::object counted_;  // the count's descriptor; none where the count did not come first
    bool scans_ready_ = false;
};

// X[:, list(cand)]: the columns of a candidate as numpy's indexing gives them (each picked
// column contiguous, the transpose of a new array of one row per column). A plain ndarray of
// two dimensions whose items hold no objects, and a candidate of ids of its columns, are
// copied by a native loop; anything else goes through X's own indexing.
py::object candidate_columns(py::handle X, py::handle cand);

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
    py::list generated_ = kit::new_list();
    py::set taken_ = kit::new_set();
};

// {"expression": {"op": op, "params": params}}
py::dict expression(py::handle op, py::handle params);

// The three generated-column lists of one transform call.
struct Generated {
    py::list names = kit::new_list(), dtypes = kit::new_list(), jsons = kit::new_list();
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
