// TB2: transformer objects over ordered pairs of distinct columns of a frame, each column
// looked up by its label; the transforming method keeps the name `tansform`.
#include "genweave/appliers.h"

namespace genweave {
namespace {
namespace ap = applier;

namespace init {
// The uid is built from the name argument as given, not from the fallback that name receives when
// it is absent, so two instances with no name pass the same input to make_uid.
constexpr char sig[] =
    "(self, tans_class, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, "
    "tgraph=None, apply_all=True)";
enum Slot { SELF, TANS_CLASS, NAME, DATATYPES1, FC1, DATATYPES2, FC2, TGRAPH, APPLY_ALL };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], name = c[NAME];
    self.attr("apply_all") = c[APPLY_ALL];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("tans_class") = c[TANS_CLASS];
    self.attr("name") = kit::or_else(name, [&] { return derived_name(c[TANS_CLASS]); });
    self.attr("datatypes1") = c[DATATYPES1];
    self.attr("datatypes2") = c[DATATYPES2];
    // A new empty list is made on each call, so instances never share one constraint list.
    self.attr("feat_constraints1") = kit::or_default(c[FC1], py::list());
    self.attr("feat_constraints2") = kit::or_default(c[FC2], py::list());
    self.attr("uid") = kit::make_uid(c, "TB2-", name);
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace init

// Whether the column under `label` of df is admitted as argument 1 or 2.
bool admitted(py::handle self, py::handle df, py::handle label, int arg) {
    // The dtype test runs first, and the constraint method is called only for columns whose dtype
    // text is in the datatypes. fit resolves these datatypes before it asks for candidates; the
    // descriptor uses them as they stand.
    py::object column = df[label];
    py::object types = self.attr(arg == 1 ? "datatypes1" : "datatypes2");
    if (!kit::contains(types, kit::text_of(column.attr("dtype")))) return false;
    return kit::truth(self.attr(arg == 1 ? "all_fc1_satisifed" : "all_fc2_satisifed")(column));
}

py::list admitted_labels(py::handle self, py::handle df, int arg) {
    py::list out;
    // Labels are taken in the frame's own column order, so the admitted list keeps that order.
    for (py::handle label : kit::list_copy(df.attr("columns")))
        if (admitted(self, df, label, arg)) out.append(label);
    return out;
}

namespace descriptor {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
// Each dimension is an independent list, so a label admitted for both arguments appears in both.
// get_candidates, by contrast, drops a pair of a label with itself.
py::object impl(kit::Call& c) {
    py::object desc = c.g("CandidatesSpaceDescriptor")();
    py::list first = admitted_labels(c[SELF], c[DF], 1);
    py::list second = admitted_labels(c[SELF], c[DF], 2);
    desc.attr("add_dimension_spec")(first);
    desc.attr("add_dimension_spec")(second);
    return desc;
}
}  // namespace descriptor

namespace candidates {
constexpr char sig[] = "(self, df)";
enum Slot { SELF, DF };
// Pairs are ordered and never repeat a label. For example, with columns p, q and r all admitted
// both ways, the result is (p,q), (p,r), (q,p), (q,r), (r,p), (r,q): six pairs, n*(n-1).
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], df = c[DF];
    py::list labels = kit::list_copy(df.attr("columns"));
    py::list pairs;
    for (py::handle a : labels) {
        if (!admitted(self, df, a, 1)) continue;
        for (py::handle b : labels)
            if (!kit::compare(b, a, Py_EQ) && admitted(self, df, b, 2)) pairs.append(py::make_tuple(a, b));
    }
    return std::move(pairs);
}
}  // namespace candidates

py::object frame_of(kit::Call& c, py::handle X) { return c.g("pd").attr("DataFrame")(X); }

namespace fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object resolve = c.g("resolve_basic_datatypes");
    // Resolution must come before get_candidates, because admitted compares column dtype text
    // against these lists.
    self.attr("datatypes1") = resolve(self.attr("datatypes1"));
    self.attr("datatypes2") = resolve(self.attr("datatypes2"));
    // For a numpy X the labels become the positions 0..n-1, so pairs hold integer labels.
    py::object df = frame_of(c, c[X]);
    self.attr("col_id_pairs_") = self.attr("get_candidates")(df);
    py::object tgraph = self.attr("tgraph");
    // Candidates are reduced only when a tgraph exists and its per-node limit is not None;
    // otherwise every admitted pair is kept.
    if (!tgraph.is_none() && !py::object(tgraph.attr("max_feature_generate_one_node")).is_none())
        self.attr("col_id_pairs_") = self.attr("reduce_count_of_candidates")(
            self.attr("col_id_pairs_"), tgraph.attr("max_feature_generate_one_node"));
    py::list objects;
    // The list is stored first and filled in place. Object i is fitted on the two-column frame of
    // pair i, and both exec_tr and tansform rely on that index match.
    self.attr("tobjects_") = objects;
    py::object factory = self.attr("tans_class");
    for (py::handle pair : self.attr("col_id_pairs_")) {
        py::list labels;
        labels.append(pair[py::int_(0)]);
        labels.append(pair[py::int_(1)]);
        py::object obj = new_transformer(c, self, factory);
        obj.attr("fit")(df[labels]);
        objects.append(obj);
    }
    return kit::owned(self);
}
}  // namespace fit

py::object constraints_for(kit::Call& c, py::handle self, py::handle dfc, const char* list_name) {
    // The column's own name attribute serves as its name, since TB2 looks columns up by label.
    return py::bool_(ap::constraints_hold(c, self.attr("tgraph"), self.attr(list_name), dfc, dfc.attr("name")));
}
namespace fc1 {
constexpr char sig[] = "(self, dfc)";
enum Slot { SELF, DFC };
py::object impl(kit::Call& c) { return constraints_for(c, c[SELF], c[DFC], "feat_constraints1"); }
}  // namespace fc1
namespace fc2 {
constexpr char sig[] = "(self, dfc)";
enum Slot { SELF, DFC };
py::object impl(kit::Call& c) { return constraints_for(c, c[SELF], c[DFC], "feat_constraints2"); }
}  // namespace fc2

namespace exec_tr {
constexpr char sig[] = "(self, i, df_)";
enum Slot { SELF, I, DF };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], df = c[DF];
    // The i-th pair and the i-th object belong together. The pair's columns are passed as two
    // separate columns of df_, each looked up by its label.
    py::object pair = self.attr("col_id_pairs_")[c[I]];
    py::object obj = self.attr("tobjects_")[c[I]];
    return obj.attr("transform")(df[pair[py::int_(0)]], df[pair[py::int_(1)]]);
}
}  // namespace exec_tr

// An object's output as a frame, chosen by the name of its type.
py::object output_frame(kit::Call& c, py::handle output) {
    py::object make = c.g("pd").attr("DataFrame");
    // A Series becomes a one-column frame of its values, and a csr_matrix is densified. Anything
    // else is handed to DataFrame as it is.
    py::object kind = py::type::handle_of(output).attr("__name__");
    if (kit::equals_text(kind, "Series")) return make(output.attr("to_numpy")());
    if (kit::equals_text(kind, "csr_matrix")) return make(output.attr("todense")());
    return make(output);
}

// Appends the columns of one pair's output frame to `result` under unique names.
void append_pair_columns(kit::Call& c, py::handle self, py::handle result, py::handle out,
                         py::handle a, py::handle b) {
    py::object name = self.attr("name");
    py::object inputs = kit::concat({py::str("("), kit::text_of(a), py::str("__"), kit::text_of(b), py::str(")")});
    py::list labels = kit::list_copy(out.attr("columns"));
    // A single output column is named name(a__b); otherwise the output's own label is added. For
    // example, name Ratio with output columns 0 and 1 over x and y gives Ratio_0(x__y) and
    // Ratio_1(x__y).
    const bool single = labels.size() == 1;
    py::object shelf = c.g("TypeShelf");
    for (size_t j = 0; j < labels.size(); ++j) {
        py::object proposed = single ? kit::concat({name, inputs})
                                     : kit::concat({name, py::str("_"), kit::text_of(labels[j]), inputs});
        // The result's columns are read again for each new column, so names added earlier in this
        // loop also count as taken.
        py::object final_name = shelf.attr("get_unique_column_name")(proposed, kit::list_copy(result.attr("columns")));
        // Taking the column by position and then its values drops the output's index, so rows line
        // up with result by position, not by label.
        py::object values = kit::column_of(out.attr("iloc"), static_cast<Py_ssize_t>(j));
        // insert at the end is a new column's assignment; frame[name] = ... from native code
        // would trip pandas' chained-assignment heuristic, which counts references.
        result.attr("insert")(kit::length(result.attr("columns")), final_name, values.attr("values"));
    }
}

namespace tansform {
constexpr char sig[] = "(self, X, n_jobs=1, return_new_cols_only=False)";
enum Slot { SELF, X, N_JOBS, RETURN_NEW_COLS_ONLY };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object pd = c.g("pd"), np = c.g("np");
    py::object df = frame_of(c, c[X]);
    // The shallow copy takes the new columns, while df keeps only the input columns that later
    // pairs read from.
    py::object result = df.attr("copy")(py::arg("deep") = false);
    py::object objects = self.attr("tobjects_");
    // k walks tobjects_ in step with col_id_pairs_; both come from the same fit.
    Py_ssize_t k = 0;
    for (py::handle pair : self.attr("col_id_pairs_")) {
        py::object a = pair[py::int_(0)], b = pair[py::int_(1)];
        // Each column of the pair is given to the object as a one-column frame.
        py::object first = pd.attr("DataFrame")(df[a]), second = pd.attr("DataFrame")(df[b]);
        py::object output = objects[py::int_(k++)].attr("transform")(first, second);
        append_pair_columns(c, self, result, output_frame(c, output), a, b);
    }
    py::object inf = np.attr("inf");
    py::list missing;
    missing.append(np.attr("nan"));
    missing.append(inf);
    // NaN, inf and -inf are all replaced by 0 across the whole result, original columns included.
    missing.append(kit::check(PyNumber_Negative(inf.ptr())));
    result = compat::replace_in_frame(c, result, missing, py::int_(0));
    // Nulls left after the replacement are only reported; the result is returned either way.
    py::object any_null = result.attr("isnull")().attr("any")().attr("any")();
    if (kit::truth(any_null))
        c.print(kit::concat({py::str("Null values in newly transformed df through "), kit::text_of(self.attr("name")),
                             py::str(" : "), kit::text_of(any_null), py::str(" ")}));
    return result;
}
}  // namespace tansform

}  // namespace

void define_tb2(kit::Module& m) {
    // The method names registered here must match what admitted calls (all_fc1_satisifed,
    // all_fc2_satisifed), and the transforming method is registered as tansform.
    kit::Class c(m, "TB2", {m.g("QuarvisTransformer")});
    c.method("__init__", init::sig, init::impl);
    c.method("tansform", tansform::sig, tansform::impl);
    c.method("get_candidates_space_descriptor", descriptor::sig, descriptor::impl);
    c.method("get_candidates", candidates::sig, candidates::impl);
    c.method("namestr", ap::namestr::sig, ap::namestr::impl);
    c.method("fit", fit::sig, fit::impl);
    c.method("all_fc1_satisifed", fc1::sig, fc1::impl);
    c.method("all_fc2_satisifed", fc2::sig, fc2::impl);
    c.method("exec_tr", exec_tr::sig, exec_tr::impl);
    c.finish();
}

}  // namespace genweave
