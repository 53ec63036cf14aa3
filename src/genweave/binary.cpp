// TA2: one new column per ordered pair of distinct columns, the first admissible for argument
// 1 and the second for argument 2, from a two-argument element-wise function.
#include "genweave/appliers.h"
#include "genweave/join.h"

#include <string>

namespace genweave {
namespace {
namespace ap = applier;

namespace init {
constexpr char sig[] =
    "(self, fun, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, tgraph=None, "
    "apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot {
    SELF, FUN, NAME, DATATYPES1, FEAT_CONSTRAINTS1, DATATYPES2, FEAT_CONSTRAINTS2, TGRAPH, APPLY_ALL,
    COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS
};
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("col_names") = c[COL_NAMES];
    self.attr("col_dtypes") = c[COL_DTYPES];
    self.attr("col_as_json_objects") = c[COL_AS_JSON_OBJECTS];
    self.attr("apply_all") = c[APPLY_ALL];
    self.attr("fun") = c[FUN];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("name") = kit::or_else(c[NAME], [&] { return c[FUN].attr("__name__"); });
    self.attr("datatypes1") = c[DATATYPES1];
    self.attr("datatypes2") = c[DATATYPES2];
    self.attr("_datatypes_converted") = py::bool_(false);
    self.attr("feat_constraints1") = kit::or_default(c[FEAT_CONSTRAINTS1], kit::new_list());
    self.attr("feat_constraints2") = kit::or_default(c[FEAT_CONSTRAINTS2], kit::new_list());
    // the name as passed: an applier built with None carries "None" here
    self.attr("uid") = kit::make_uid(c, "TA2-", c[NAME]);
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace init

// The test of one argument position (1 or 2) for one column. Only argument 1 prints the
// names and the column when a dtype entry cannot be read.
bool admissible(kit::Call& c, py::handle self, int arg, py::handle df, py::handle col_names,
                py::handle col_dtypes, py::handle colid) {
    py::object test_method = self.attr(arg == 1 ? "all_fc1_satisifed" : "all_fc2_satisifed");
    auto test = [&](py::handle column, py::handle name) { return kit::truth(test_method(column, name)); };
    return ap::column_admissible(c, df, col_names, col_dtypes, colid, self.attr(arg == 1 ? "datatypes1" : "datatypes2"),
                                 test, arg == 1 ? ap::OnBadDtype::PrintNames : ap::OnBadDtype::Silent);
}

py::list scan(kit::Call& c, py::handle self, int arg, py::handle df, py::handle col_names, py::handle col_dtypes) {
    return ap::scan_columns(c, df, [&](py::handle colid) { return admissible(c, self, arg, df, col_names, col_dtypes, colid); });
}

namespace descriptor {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::object desc = c.g("CandidatesSpaceDescriptor")();
    py::list first = scan(c, c[SELF], 1, c[DF], c[COL_NAMES], c[COL_DTYPES]);
    py::list second = scan(c, c[SELF], 2, c[DF], c[COL_NAMES], c[COL_DTYPES]);
    desc.attr("add_dimension_spec")(first);
    desc.attr("add_dimension_spec")(second);
    return desc;
}
}  // namespace descriptor

// Whether every column's dtype entry reads as text. Only then may the descriptor count the
// pairs before they are listed: its scan of argument 1 prints on an entry it cannot read,
// where the listing, meeting that entry first in its test of argument 2, raises silently.
bool dtype_entries_readable(kit::Call& c, py::handle df, py::handle col_dtypes) {
    try {
        for (py::handle colid : c.g("range")(kit::shape_item(df, 1)))
            kit::text_of(kit::check(PyObject_GetItem(col_dtypes.ptr(), colid.ptr())));
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        return false;
    }
    return true;
}

// Listing order: c1 ascending, and for each admissible c1 every other c2 ascending; the
// test of argument 2 is made again for every c1, as a predicate may answer differently.
namespace candidates {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], df = c[DF], names = c[COL_NAMES], dtypes = c[COL_DTYPES];
    // the count before the listing: pairs that memory cannot hold are refused at once
    py::object size = py::none();
    if (dtype_entries_readable(c, df, dtypes)) {
        size = self.attr("get_candidates_space_descriptor")(df, names, dtypes).attr("get_size")();
        ap::refuse_unlistable(size, ap::listed_bytes(2, /*tupled=*/true));
    }
    // the ids made once: every pair holds these objects, not a new integer of its own
    py::list ids = kit::list_copy(c.g("range")(kit::shape_item(df, 1)));
    py::list pairs = kit::new_list();
    for (py::handle c1 : ids) {
        if (!admissible(c, self, 1, df, names, dtypes, c1)) continue;
        for (py::handle c2 : ids)
            if (!kit::compare(c2, c1, Py_EQ) && admissible(c, self, 2, df, names, dtypes, c2))
                pairs.append(kit::tuple_of({c1, c2}));
    }
    if (size.is_none()) ap::check_candidate_count(self, df, names, dtypes, pairs);
    else ap::check_candidate_count(size, pairs);
    return std::move(pairs);
}
}  // namespace candidates

namespace exec_tr {
constexpr char sig[] = "(self, i, df_)";
enum Slot { SELF, I, DF };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], df = c[DF];
    py::object pair = self.attr("colid_pairs_")[c[I]];
    py::object out = self.attr("fun")(kit::column_of(df, pair[py::int_(0)]), kit::column_of(df, pair[py::int_(1)]));
    return ap::clean_output(c, out[kit::tuple_of({py::ellipsis(), py::none()})], df);
}
}  // namespace exec_tr

// A listed pair becomes a new 2-tuple.
py::object pair_anew(py::handle pair) {
    py::object one = pair[py::int_(0)], two = pair[py::int_(1)];
    return kit::tuple_of({one, two});
}
std::size_t two_ids(py::handle) { return 2; }
std::size_t pair_bytes(py::handle) { return ap::listed_bytes(2, /*tupled=*/true); }
constexpr ap::Listing kPairs{"colid_pairs_", two_ids, pair_bytes, pair_anew};

namespace fit {
constexpr char sig[] = "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, X, Y, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    ap::ListingFit fit(c, self, c[X], kPairs);
    ap::Columns cols = fit.columns(c[COL_NAMES], c[COL_DTYPES], c[COL_AS_JSON_OBJECTS]);
    py::object resolve = c.g("resolve_basic_datatypes");
    self.attr("datatypes1") = resolve(self.attr("datatypes1"));
    self.attr("datatypes2") = resolve(self.attr("datatypes2"));
    fit.candidates(cols);
    return kit::owned(self);
}
}  // namespace fit

template <int Arg>
py::object constraints_of(kit::Call& c) {
    enum Slot { SELF, DFC, DFCNAME };
    py::handle self = c[SELF];
    py::object fcs = self.attr(Arg == 1 ? "feat_constraints1" : "feat_constraints2");
    return py::bool_(ap::constraints_hold(c, self.attr("tgraph"), fcs, c[DFC], c[DFCNAME]));
}
constexpr char kConstraintSig[] = "(self, dfc, dfcname)";

ap::Generated describe(kit::Call& c, py::handle self, py::handle pairs, const py::list& dtypes) {
    py::object name = self.attr("name");
    auto inputs = [](py::handle pair) {
        py::list both = kit::new_list();
        both.append(pair[py::int_(0)]);
        both.append(pair[py::int_(1)]);
        return both;
    };
    auto propose = [&](const py::list& texts) {
        return kit::concat({name, kit::text("("), texts[0], kit::text("__"), texts[1], kit::text(")")});
    };
    return ap::describe_candidates(c, self, pairs, dtypes, /*generated_first=*/false, inputs, propose);
}

namespace transform {
constexpr char sig[] = "(self, X, n_jobs=1, return_new_cols_only=False)";
enum Slot { SELF, X, N_JOBS, RETURN_NEW_COLS_ONLY };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], data = c[X];
    py::object pairs = self.attr("colid_pairs_");
    py::object tasks = c.g("range")(kit::length(pairs));
    const bool new_only = kit::truth(c[RETURN_NEW_COLS_ONLY]);
    // a numpy ufunc writes each new column straight into the joined block
    ap::Direct direct = ap::ufunc_direct(c, self, exec_tr::impl, self.attr("fun"), 2, data, [&](py::handle i) {
        py::object pair = pairs[i];
        return kit::tuple_of({kit::column_of(data, pair[py::int_(0)]), kit::column_of(data, pair[py::int_(1)])});
    });
    ap::Joined joined = ap::run_and_join(c, self.attr("tgraph"), c[N_JOBS], self.attr("exec_tr"), tasks, data,
                                         new_only ? py::handle(Py_None) : data, direct);
    ap::store_generated(self, describe(c, self, pairs, joined.dtypes));
    if (joined.out.is_none()) {
        c.print(kit::text((std::string(22, '-') + " empty column tuple would crash np.concatenate " + std::string(11, '-')).c_str()));
        return new_only ? py::object(kit::new_list()) : kit::owned(data);
    }
    return joined.out;
}
}  // namespace transform

}  // namespace

void define_ta2(kit::Module& m) {
    kit::Class c(m, "TA2", {m.g("QuarvisTransformer")});
    c.method("__init__", init::sig, init::impl);
    c.method("transform", transform::sig, transform::impl);
    c.method("get_candidates_space_descriptor", descriptor::sig, descriptor::impl);
    c.method("get_candidates", candidates::sig, candidates::impl);
    c.method("exec_tr", exec_tr::sig, exec_tr::impl);
    c.method("namestr", ap::namestr::sig, ap::namestr::impl);
    c.method("fit", fit::sig, fit::impl);
    c.method("all_fc1_satisifed", kConstraintSig, constraints_of<1>);
    c.method("all_fc2_satisifed", kConstraintSig, constraints_of<2>);
    c.finish();
}

}  // namespace genweave
