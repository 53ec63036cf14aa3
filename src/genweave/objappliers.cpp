// Appliers of transformer objects over a 2-D array: TB1 fits one object per admissible
// column, TAM one object over all columns at once.
#include "genweave/appliers.h"
#include "genweave/join.h"

namespace genweave {
namespace {
namespace ap = applier;

bool is_false(py::handle v) { return v.ptr() == Py_False; }

// Constructor attributes that TB1 and TAM share, stored before their own.
void store_fit_defaults(kit::Call& c, py::handle self, Py_ssize_t names, Py_ssize_t dtypes,
                        Py_ssize_t jsons) {
    self.attr("col_names") = c[names];
    self.attr("col_dtypes") = c[dtypes];
    self.attr("col_as_json_objects") = c[jsons];
}

// ------------------------------------------------------------------ TB1

namespace tb1_init {
constexpr char sig[] =
    "(self, tans_class, name, datatypes, feat_constraints, tgraph=None, apply_all=True, "
    "col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, TANS_CLASS, NAME, DATATYPES, FEAT_CONSTRAINTS, TGRAPH, APPLY_ALL, COL_NAMES,
            COL_DTYPES, COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], name = c[NAME];
    store_fit_defaults(c, self, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS);
    self.attr("tans_class") = c[TANS_CLASS];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("apply_all") = c[APPLY_ALL];
    self.attr("name") = kit::or_else(name, [&] { return derived_name(c[TANS_CLASS]); });
    self.attr("datatypes") = c[DATATYPES];
    self.attr("feat_constraints") = kit::or_default(c[FEAT_CONSTRAINTS], kit::new_list());
    self.attr("uid") = kit::make_uid(c, "TB1-", name);
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace tb1_init

// The admissible column positions of df, ascending: the dtype text is one of the datatypes
// fit resolved (not resolved again here), then the constraints hold.
py::list tb1_admissible(kit::Call& c, py::handle self, py::handle df, py::handle col_names, py::handle col_dtypes) {
    py::object types = self.attr("datatypes");
    py::object test = self.attr("all_fc_satisifed");
    return ap::scan_columns(c, df, [&](py::handle col) {
        return kit::contains(types, kit::text_of(col_dtypes[col])) && kit::truth(test(kit::column_of(df, col), col_names[col]));
    });
}

using TB1Candidates = ap::OneScanCandidates<tb1_admissible>;

// Column `col` of X as an n-by-1 array of its own: the object may write into what it is
// given (StandardScaler(copy=False) does), and the caller's X must stay as it is.
py::object column_block(py::handle X, py::handle col) {
    return kit::column_of(X, col).attr("reshape")(-1, 1).attr("copy")();
}

namespace tb1_fit {
// Before fit scans the columns: the scan tests the datatypes as fit resolves them, not
// resolved again.
void resolve_datatypes(kit::Call& c, py::handle self) {
    self.attr("datatypes") = c.g("resolve_basic_datatypes")(self.attr("datatypes"));
}

constexpr char sig[] = "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, X, Y, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], X = c[tb1_fit::X];
    ap::ListingFit fit(c, self, X, ap::column_ids_listing(resolve_datatypes));
    ap::Columns cols = fit.columns(c[COL_NAMES], c[COL_DTYPES], c[COL_AS_JSON_OBJECTS]);
    fit.before_scans();
    if (kit::is_true_object(self.attr("apply_all"))) {
        fit.candidates(cols);
    } else if (kit::extent(X, 1) != 1) {
        c.print(kit::concat({kit::text("More columns than 1 provided for apply_all in transform "),
                             self.attr("name")}));
        return py::none();
    } else {
        py::list only = kit::new_list();
        only.append(py::int_(0));
        self.attr("colids_") = only;
    }
    py::list objects = kit::new_list();
    self.attr("tobjects_") = objects;
    py::object factory = self.attr("tans_class");
    for (py::handle col : self.attr("colids_")) {
        py::object obj = new_transformer(c, self, factory);
        obj.attr("fit")(column_block(X, col));
        objects.append(obj);
    }
    return kit::owned(c[SELF]);
}
}  // namespace tb1_fit

namespace tb1_constraints {
constexpr char sig[] = "(self, dfc, dfcname)";
enum Slot { SELF, DFC, DFCNAME };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    // the scans ask this for every column
    static const kit::Name tgraph_name("tgraph"), constraints_name("feat_constraints");
    return py::bool_(ap::constraints_hold(c, kit::attr(self, tgraph_name), kit::attr(self, constraints_name), c[DFC], c[DFCNAME]));
}
}  // namespace tb1_constraints

namespace tb1_exec {
constexpr char sig[] = "(self, i, df_)";
enum Slot { SELF, I, DF };
// Only numpy outputs are cleaned here; sparse and frame outputs are cleaned once transform
// has turned them into arrays.
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object col = self.attr("colids_")[c[I]];
    py::object out = self.attr("tobjects_")[c[I]].attr("transform")(column_block(c[DF], col));
    if (!kit::is_instance(out, c.g("np").attr("ndarray"))) return out;
    return ap::clean_output(c, out, c[DF]);
}
}  // namespace tb1_exec

// One object's output for the input column named `base`, described by `base_json`, named
// and joined. A numpy output was cleaned by exec_tr already; sparse and frame outputs are
// cleaned as arrays here. `output` is the only reference to it (see Join::add).
void add_object_outputs(kit::Call& c, py::handle self, py::handle X, py::handle base, py::handle base_json,
                        py::object output, ap::NameBook& book, ap::Generated& g, ap::Join& join) {
    py::object name = self.attr("name");
    py::object arr = normalise_output(c, output, /*tuple_items_joined=*/false);
    if (!arr.is(output)) arr = ap::clean_output(c, arr, X);
    output = py::object();
    const Py_ssize_t count = output_count(arr);
    const Py_ssize_t ndim = kit::length(arr.attr("shape"));
    py::object base_text = kit::text_of(base);
    py::list params = kit::new_list();
    params.append(base_json);
    auto record = [&](py::object op) {
        g.names.append(book.unique(kit::concat({op, kit::text("("), base_text, kit::text(")")})));
        g.dtypes.append(arr.attr("dtype"));
        g.jsons.append(ap::expression(op, params));
    };
    if (count == 1) {
        record(name);
        py::object column = ndim == 1 ? add_trailing_axis(arr) : std::move(arr);
        arr = py::object();  // the join may free a result nobody else holds
        join.add(std::move(column));
        return;
    }
    for (Py_ssize_t k = 0; k < count; ++k) {
        py::int_ kk = kit::int_of(k);
        record(kit::concat({name, kit::text("_"), kit::text_of(kk)}));
        // a 2-D output is its columns side by side already: it joins whole, below
        if (ndim != 2) join.add(add_trailing_axis(kit::column_of(arr, kk)));
    }
    if (ndim == 2 && count > 0) join.add(std::move(arr), /*as_columns=*/true);
}

namespace tb1_transform {
constexpr char sig[] = "(self, X, n_jobs=1, return_new_cols_only=False)";
enum Slot { SELF, X, N_JOBS, RETURN_NEW_COLS_ONLY };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], X = c[tb1_transform::X];
    if (is_false(self.attr("apply_all")) && kit::extent(X, 1) != 1) {
        c.print(kit::concat({kit::text(" More than admissible number of columns provided for transform "
                                     "with apply_all=False for transform "), self.attr("name")}));
        return py::none();
    }
    py::object colids = self.attr("colids_");
    const Py_ssize_t n = kit::length(colids);
    // In a pool every object runs first; in the caller's thread each column's name and
    // description are read before its object runs.
    const bool pooled = ap::pool_mode(self.attr("tgraph"));
    py::list outputs = pooled ? ap::run_tasks(c, self.attr("tgraph"), c[N_JOBS], self.attr("exec_tr"), c.g("range")(n), X)
                              : kit::new_list();
    ap::Generated g;
    ap::Join join(c, ap::join_head(X, c[RETURN_NEW_COLS_ONLY]), X, n);
    if (n > 0) {
        ap::NameBook book(c, self.attr("col_names_"), /*generated_first=*/false);
        for (Py_ssize_t i = 0; i < n; ++i) {
            py::object col = colids[kit::int_of(i)];
            py::object base = self.attr("col_names_")[col];
            py::object base_json = self.attr("col_as_json_objects_")[col];
            py::object output;
            if (pooled) {
                output = outputs[i];
                outputs[i] = py::none();
            } else {
                output = self.attr("exec_tr")(i, X);
            }
            add_object_outputs(c, self, X, base, base_json, std::move(output), book, g, join);
        }
    }
    ap::store_generated(self, g);
    return join.finish();
}
}  // namespace tb1_transform

// ------------------------------------------------------------------ TAM

namespace tam_init {
constexpr char sig[] =
    "(self, tans_class, name, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, "
    "col_as_json_objects=None)";
enum Slot { SELF, TANS_CLASS, NAME, TGRAPH, APPLY_ALL, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], name = c[NAME];
    store_fit_defaults(c, self, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS);
    self.attr("apply_all") = c[APPLY_ALL];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("tans_class") = c[TANS_CLASS];
    self.attr("name") = kit::or_else(name, [&] { return derived_name(c[TANS_CLASS]); });
    self.attr("uid") = kit::make_uid(c, "TAM-", name);
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace tam_init

py::tuple all_positions(py::handle df) {
    const Py_ssize_t width = kit::extent(df, 1);
    py::tuple out = kit::new_tuple(width);
    for (Py_ssize_t i = 0; i < width; ++i) PyTuple_SET_ITEM(out.ptr(), i, kit::int_of(i).release().ptr());
    return out;
}

namespace tam_descriptor {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) { return c.g("SingletonCandidateSpaceDescriptor")(all_positions(c[DF])); }
}  // namespace tam_descriptor

namespace tam_candidates {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    if (kit::assertions_enabled()) {
        py::object desc = c[SELF].attr("get_candidates_space_descriptor")(c[DF], c[COL_NAMES], c[COL_DTYPES]);
        py::list got = kit::new_list(), want = kit::new_list();
        got.append(desc.attr("get_candidate")(0));
        want.append(all_positions(c[DF]));
        KIT_ASSERT(kit::compare(got, want, Py_EQ));
    }
    py::list out = kit::new_list();
    out.append(all_positions(c[DF]));
    return out;
}
}  // namespace tam_candidates

namespace tam_fit {
constexpr char sig[] = "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, X, Y, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS };
// An array without columns leaves nothing to fit: the object stays unfitted and transform
// generates no column.
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], X = c[tam_fit::X];
    ap::Columns cols = ap::fit_columns(c, self, c[COL_NAMES], c[COL_DTYPES], c[COL_AS_JSON_OBJECTS], /*write_back=*/true);
    self.attr("trans_class_obj_") = self.attr("get_obj_clone_or_new_class_obj")(self.attr("tans_class"));
    self.attr("cands") = self.attr("get_candidates")(X, cols.names, cols.dtypes);
    py::object cand = self.attr("cands")[py::int_(0)];
    if (kit::length(cand) > 0) self.attr("trans_class_obj_").attr("fit")(ap::candidate_columns(X, cand));
    return kit::owned(c[SELF]);
}
}  // namespace tam_fit

namespace tam_transform {
constexpr char sig[] = "(self, X, n_jobs=1, return_new_cols_only=False)";
enum Slot { SELF, X, N_JOBS, RETURN_NEW_COLS_ONLY };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], X = c[tam_transform::X];
    py::object cand = self.attr("cands")[py::int_(0)];
    ap::Generated g;
    if (kit::length(cand) == 0) {
        ap::store_generated(self, g);
        return ap::join_nothing(c, X, c[RETURN_NEW_COLS_ONLY]);
    }
    py::object Xtr = self.attr("trans_class_obj_").attr("transform")(ap::candidate_columns(X, cand));
    Xtr = ap::clean_output(c, Xtr, X);
    py::object name = self.attr("name"), describe = c.g("TypeShelf").attr("get_json_for_name");
    py::object given = kit::or_else(self.attr("col_names_"), [] { return kit::new_list(); });
    ap::NameBook book(c, given, /*generated_first=*/true);
    const Py_ssize_t count = kit::extent(Xtr, 1);
    for (Py_ssize_t k = 0; k < count; ++k) {
        py::int_ kk = kit::int_of(k);
        py::object unique = book.unique(kit::concat({name, kit::text("_"), kit::text_of(kk)}));
        g.names.append(unique);
        g.dtypes.append(kit::column_of(Xtr, kk).attr("dtype"));
        g.jsons.append(describe(unique));
    }
    ap::store_generated(self, g);
    if (kit::is_true_object(c[RETURN_NEW_COLS_ONLY])) return Xtr;
    ap::Join join(c, X, X, count);
    join.add(std::move(Xtr));
    return join.finish();
}
}  // namespace tam_transform

}  // namespace

void define_tb1(kit::Module& m) {
    kit::Class c(m, "TB1", {m.g("QuarvisTransformer")});
    c.method("__init__", tb1_init::sig, tb1_init::impl);
    c.method("transform", tb1_transform::sig, tb1_transform::impl);
    c.method("get_candidates_space_descriptor", TB1Candidates::sig, TB1Candidates::descriptor);
    c.method("get_candidates", TB1Candidates::sig, TB1Candidates::candidates);
    c.method("namestr", ap::namestr::sig, ap::namestr::impl);
    c.method("fit", tb1_fit::sig, tb1_fit::impl);
    c.method("all_fc_satisifed", tb1_constraints::sig, tb1_constraints::impl);
    c.method("exec_tr", tb1_exec::sig, tb1_exec::impl);
    c.finish();
}

void define_tam(kit::Module& m) {
    kit::Class c(m, "TAM", {m.g("QuarvisTransformer")});
    c.method("__init__", tam_init::sig, tam_init::impl);
    c.method("get_candidates_space_descriptor", tam_descriptor::sig, tam_descriptor::impl);
    c.method("get_candidates", tam_candidates::sig, tam_candidates::impl);
    c.method("fit", tam_fit::sig, tam_fit::impl);
    c.method("transform", tam_transform::sig, tam_transform::impl);
    c.finish();
}

}  // namespace genweave
