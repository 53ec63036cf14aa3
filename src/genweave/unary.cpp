// TA1: one new column per admissible column, from a one-argument element-wise function.
#include "genweave/appliers.h"
#include "genweave/join.h"

namespace genweave {
namespace {
namespace ap = applier;

// Printed by fit, followed by the instance's name, when apply_all is off and X has other than
// exactly one column.
const char kFitMessage[] = "More columns than 1 provided for apply_all in transform ";
// Printed by transform, followed by the instance's name, in the same one-column case.
const char kTransformMessage[] =
    " More than admissible number of columns provided for transform with apply_all=False for transform ";

namespace init {
constexpr char sig[] =
    "(self, fun, name=None, datatypes=None, feat_constraints=None, tgraph=None, apply_all=True, "
    "col_names=None, col_dtypes=None, col_as_json_objects=None)";
// Slot values index c[] in the order of sig's parameters, so adding or reordering a parameter
// means changing both together.
enum Slot { SELF, FUN, NAME, DATATYPES, FEAT_CONSTRAINTS, TGRAPH, APPLY_ALL, COL_NAMES, COL_DTYPES,
           COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("fun") = c[FUN];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("apply_all") = c[APPLY_ALL];
    self.attr("col_names") = c[COL_NAMES];
    self.attr("col_dtypes") = c[COL_DTYPES];
    self.attr("col_as_json_objects") = c[COL_AS_JSON_OBJECTS];
    // With no name given, the name is fun's __name__.
    self.attr("name") = kit::or_else(c[NAME], [&] { return c[FUN].attr("__name__"); });
    self.attr("datatypes") = c[DATATYPES];
    // Without constraints, each instance gets a list of its own rather than a shared default.
    self.attr("feat_constraints") =
        kit::or_default(c[FEAT_CONSTRAINTS], kit::new_list());
    // The uid comes from the "TA1-" prefix and the name, and long_name copies it.
    self.attr("uid") = kit::make_uid(c, "TA1-", self.attr("name"));
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace init

// The admissible column ids, ascending.
py::list scan(kit::Call& c, py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes) {
    // Looked up by the name registered in define_ta1, spelling included, so renaming one side
    // alone breaks the scan.
    py::object test_method = self.attr("all_fc_satisifed");
    auto test = [&](py::handle column, py::handle name) { return kit::truth(test_method(column, name)); };
    return ap::scan_columns(c, df, col_names, col_dtypes, self.attr("datatypes"), test,
                            ap::OnBadDtype::PrintColumnCount);
}

using Candidates = ap::OneScanCandidates<scan>;

namespace fit {
constexpr char sig[] = "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, X, Y, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    ap::ListingFit fit(c, self, c[X], ap::column_ids_listing());
    ap::Columns cols = fit.columns(c[COL_NAMES], c[COL_DTYPES], c[COL_AS_JSON_OBJECTS]);
    // With apply_all, the candidates are every column the scan admits: dtype accepted and all
    // feature constraints met.
    if (kit::is_true_object(self.attr("apply_all"))) {
        fit.candidates(cols);
        return kit::owned(self);
    }
    // one-column mode: the column is taken as it is, untested
    if (!kit::compare(kit::shape_item(c[X], 1), py::int_(1), Py_EQ)) {
        c.print(kit::concat({kit::text(kFitMessage), self.attr("name")}));
        return py::none();
    }
    py::list only = kit::new_list();
    only.append(py::int_(0));
    // The only column, id 0, becomes the single candidate.
    self.attr("colids_") = only;
    return kit::owned(self);
}
}  // namespace fit

namespace constraints {
constexpr char sig[] = "(self, dfc, col_name)";
enum Slot { SELF, DFC, COL_NAME };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    // the scans ask this for every column
    static const kit::Name tgraph_name("tgraph"), constraints_name("feat_constraints");
    return py::bool_(ap::constraints_hold(c, kit::attr(self, tgraph_name), kit::attr(self, constraints_name), c[DFC], c[COL_NAME]));
}
}  // namespace constraints

// fun's result with a trailing axis: (rows,) becomes (rows, 1).
py::object as_column(py::object result) {
    // Indexing with (..., None) appends an axis of length 1: shape (5,) gives (5, 1), and shape
    // (5, 3) gives (5, 3, 1).
    return result[kit::tuple_of({py::ellipsis(), py::none()})];
}

namespace exec_tr {
constexpr char sig[] = "(self, colid, df_)";
enum Slot { SELF, COLID, DF };
py::object impl(kit::Call& c) {
    // fun gets one whole column of the data, and its result is reshaped into a column before
    // clean_output sees it.
    py::object out = as_column(c[SELF].attr("fun")(kit::column_of(c[DF], c[COLID])));
    return ap::clean_output(c, out, c[DF]);
}
}  // namespace exec_tr

// New names, dtypes and descriptions of the new columns, in candidate order.
ap::Generated describe(kit::Call& c, py::handle self, py::handle colids, const py::list& dtypes) {
    py::object name = self.attr("name");
    // Each generated column has exactly one input column.
    auto inputs = [](py::handle colid) {
        py::list one = kit::new_list();
        one.append(colid);
        return one;
    };
    // The proposed name wraps the input's text in the function name: name "sqrt" and input "age"
    // give "sqrt(age)".
    auto propose = [&](const py::list& texts) { return kit::concat({name, kit::text("("), texts[0], kit::text(")")}); };
    return ap::describe_candidates(c, self, colids, dtypes, /*generated_first=*/true, inputs, propose);
}

namespace transform {
constexpr char sig[] = "(self, X, n_jobs=1, return_new_cols_only=False)";
enum Slot { SELF, X, N_JOBS, RETURN_NEW_COLS_ONLY };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], data = c[X];
    py::object np = c.g("np");
    KIT_ASSERT(kit::is_instance(data, np.attr("ndarray")));
    // Only the False object itself starts the one-column check; any other value of apply_all skips
    // it.
    if (self.attr("apply_all").ptr() == Py_False && !kit::compare(kit::shape_item(data, 1), py::int_(1), Py_EQ)) {
        c.print(kit::concat({kit::text(kTransformMessage), self.attr("name")}));
        return py::none();
    }
    // colids_ is the attribute fit sets: the admitted ids, or [0] in one-column mode.
    py::object colids = self.attr("colids_");
    // a numpy ufunc writes each new column straight into the joined block
    ap::Direct direct = ap::ufunc_direct(c, self, exec_tr::impl, self.attr("fun"), 1, data,
                                         [&](py::handle colid) { return kit::tuple_of({kit::column_of(data, colid)}); });
    // Runs exec_tr over colids with n_jobs and joins the results after the head that join_head
    // picks from data and return_new_cols_only.
    ap::Joined joined = ap::run_and_join(c, self.attr("tgraph"), c[N_JOBS], self.attr("exec_tr"), colids, data,
                                         ap::join_head(data, c[RETURN_NEW_COLS_ONLY]), direct);
    // When the join gives no output, join_nothing builds the result without new columns.
    py::object out = kit::or_else(joined.out, [&] { return ap::join_nothing(c, data, c[RETURN_NEW_COLS_ONLY]); });
    // The descriptions use the dtypes the run produced, so they can only be stored after it.
    ap::store_generated(self, describe(c, self, colids, joined.dtypes));
    return out;
}
}  // namespace transform

}  // namespace

// Registers TA1 as a subclass of QuarvisTransformer, each method under the name Python calls it
// by; finish comes after every method.
void define_ta1(kit::Module& m) {
    kit::Class c(m, "TA1", {m.g("QuarvisTransformer")});
    c.method("__init__", init::sig, init::impl);
    c.method("transform", transform::sig, transform::impl);
    c.method("get_candidates_space_descriptor", Candidates::sig, Candidates::descriptor);
    c.method("get_candidates", Candidates::sig, Candidates::candidates);
    c.method("namestr", ap::namestr::sig, ap::namestr::impl);
    c.method("fit", fit::sig, fit::impl);
    c.method("all_fc_satisifed", constraints::sig, constraints::impl);
    c.method("exec_tr", exec_tr::sig, exec_tr::impl);
    c.finish();
}

}  // namespace genweave
