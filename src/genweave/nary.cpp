// TGen: one function of n columns (mode "A") or one transformer object fitted per ordered
// tuple of n distinct columns (mode "B"), each argument position with its own data types
// and feature constraints.
#include "genweave/appliers.h"
#include "genweave/join.h"
#include "shared/call_scratch.h"

#include <algorithm>
#include <optional>

namespace genweave {
namespace {
namespace ap = applier;


// Only a missing attribute means "absent"; any other error while reading it propagates.
bool callable_attr(py::handle obj, const char* name) {
    py::object value = attr_or_none(obj, name);
    return PyCallable_Check(value.ptr()) == 1;
}

namespace init {
constexpr char sig[] =
    "(self, fun, name, arg_count, datatypes_list, feat_constraints_list, tgraph=None, "
    "apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, FUN, NAME, ARG_COUNT, DATATYPES_LIST, FC_LIST, TGRAPH, APPLY_ALL, COL_NAMES,
            COL_DTYPES, COL_AS_JSON_OBJECTS };

py::object impl(kit::Call& c) {
    py::handle self = c[SELF], fun = c[FUN], name = c[NAME], arg_count = c[ARG_COUNT];
    self.attr("col_names") = c[COL_NAMES];
    self.attr("col_dtypes") = c[COL_DTYPES];
    self.attr("col_as_json_objects") = c[COL_AS_JSON_OBJECTS];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("apply_all") = c[APPLY_ALL];
    const bool object_mode = callable_attr(fun, "fit") && callable_attr(fun, "transform");
    self.attr("transform_type") = kit::text(object_mode ? "B" : "A");
    self.attr("fun") = fun;
    self.attr("name") = kit::or_else(name, [&] { return derived_name(fun); });
    self.attr("arg_count") = arg_count;
    self.attr("datatypes_list") = c[DATATYPES_LIST];
    self.attr("feat_constraints_list") = c[FC_LIST];
    if (kit::compare(arg_count, py::int_(1), Py_LT))
        kit::raise_object(py::handle(PyExc_ValueError)(
            kit::concat({kit::text("Need at least 1 argument. Provided "), kit::text_of(arg_count)})));
    py::int_ n_types = kit::int_of(kit::length(c[DATATYPES_LIST])), n_fcs = kit::int_of(kit::length(c[FC_LIST]));
    if (kit::compare(n_types, arg_count, Py_NE) || kit::compare(n_fcs, arg_count, Py_NE))
        kit::raise_object(py::handle(PyExc_ValueError)(kit::concat(
            {kit::text("Argument count does not match datatype_list ("), kit::text_of(n_types),
             kit::text(") or fc_list ("), kit::text_of(n_fcs), kit::text(")")})));
    self.attr("uid") = kit::make_uid(c, "Tgen-", name);
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace init

// The admissible column ids of argument position k, ascending; nothing is printed on a bad
// dtype entry.
py::list scan_position(kit::Call& c, py::handle self, py::handle df, py::handle k,
                       py::handle col_names, py::handle col_dtypes) {
    py::object fcs = self.attr("feat_constraints_list")[k];
    py::object method = self.attr("all_fc_satisifed");
    auto test = [&](py::handle column, py::handle name) { return kit::truth(method(fcs, column, name)); };
    return ap::scan_columns(c, df, col_names, col_dtypes, self.attr("datatypes_list")[k], test,
                            ap::OnBadDtype::Silent);
}

// The argument positions, arg_count (taken as 1 when arg_count is no integer, which the
// descriptor's range(arg_count) then refuses).
std::size_t arg_positions(py::handle self) {
    const Py_ssize_t count = PyNumber_AsSsize_t(self.attr("arg_count").ptr(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) PyErr_Clear();
    return static_cast<std::size_t>(std::max<Py_ssize_t>(count, 1));
}

// What one listed candidate holds: a tuple of arg_count ids.
std::size_t listed_bytes(py::handle self) { return ap::listed_bytes(arg_positions(self), /*tupled=*/true); }

// What fit holds for one candidate: the listed tuple, and its slot in the list of tuples that
// fit makes of the listing while the listing is alive.
std::size_t fitted_bytes(py::handle self) { return listed_bytes(self) + ap::list_slot_bytes(); }

// The length of the level that `admissible` grows from `tuples`: for each tuple, the
// admissible ids it does not hold yet. Counted only for what the listing itself makes (a list
// of tuples of native ints); nullopt for anything else.
std::optional<std::uint64_t> next_level_size(py::handle tuples, const py::list& admissible) {
    if (!PyList_CheckExact(tuples.ptr())) return std::nullopt;
    auto native = [](py::handle x, long long& v) {
        if (!PyLong_CheckExact(x.ptr())) return false;
        int overflow = 0;
        v = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
        return overflow == 0;
    };
    std::vector<long long> ids;
    for (py::handle x : admissible) {
        long long v = 0;
        if (!native(x, v)) return std::nullopt;
        ids.push_back(v);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::uint64_t total = 0;
    std::vector<long long> held;
    for (py::handle t : tuples) {
        if (!PyTuple_CheckExact(t.ptr())) return std::nullopt;
        held.clear();
        for (py::handle x : t) {
            long long v = 0;
            if (!native(x, v)) return std::nullopt;
            if (std::binary_search(ids.begin(), ids.end(), v)) held.push_back(v);
        }
        std::sort(held.begin(), held.end());
        total += ids.size() - static_cast<std::size_t>(std::unique(held.begin(), held.end()) - held.begin());
    }
    return total;
}

namespace descriptor {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object desc = c.g("CandidatesSpaceDescriptor")();
    py::object count = self.attr("arg_count");
    for (py::handle k : c.g("range")(count))
        desc.attr("add_dimension_spec")(scan_position(c, self, c[DF], k, c[COL_NAMES], c[COL_DTYPES]));
    return desc;
}
}  // namespace descriptor

namespace candidates_sub {
constexpr char sig[] = "(self, df, current_arg, colids_tuple_list, col_names, col_dtypes)";
enum Slot { SELF, DF, CURRENT_ARG, TUPLES, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], current = c[CURRENT_ARG];
    if (kit::compare(current, self.attr("arg_count"), Py_GE)) return kit::owned(c[TUPLES]);
    py::list admissible = scan_position(c, self, c[DF], current, c[COL_NAMES], c[COL_DTYPES]);
    if (admissible.size() == 0) return kit::new_list();
    if (kit::compare(current, py::int_(0), Py_GT)) {
        // every level stays held down the recursion: one that memory cannot hold is refused
        // before it grows, also where a later position would leave no candidate at all
        const Py_ssize_t level = PyNumber_AsSsize_t(current.ptr(), PyExc_OverflowError);
        if (level == -1 && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (const std::optional<std::uint64_t> size = next_level_size(c[TUPLES], admissible)) {
            const std::size_t arity = static_cast<std::size_t>(level) + 1;
            ap::refuse_unlistable(kit::int_of(static_cast<unsigned long long>(*size)),
                                  ap::listed_bytes(arity, /*tupled=*/true));
        }
    }
    py::list grown = kit::new_list();
    if (kit::compare(current, py::int_(0), Py_EQ)) {
        for (py::handle col : admissible) grown.append(kit::tuple_of({col}));
    } else {
        for (py::handle t : c[TUPLES])
            for (py::handle col : admissible)
                if (!kit::contains(t, col)) grown.append(kit::concat({t, kit::tuple_of({col})}));
    }
    if (grown.size() == 0) return std::move(grown);
    py::object next = kit::check(PyNumber_Add(current.ptr(), py::int_(1).ptr()));
    return self.attr("get_candidates_sub")(c[DF], next, grown, c[COL_NAMES], c[COL_DTYPES]);
}
}  // namespace candidates_sub

namespace candidates {
constexpr char sig[] = "(self, df, col_names, col_dtypes)";
enum Slot { SELF, DF, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    // the count before the listing: a space that memory cannot hold is refused at once
    py::object desc = self.attr("get_candidates_space_descriptor")(c[DF], c[COL_NAMES], c[COL_DTYPES]);
    py::object size = desc.attr("get_size")();
    ap::refuse_unlistable(size, listed_bytes(self));
    py::object listed = self.attr("get_candidates_sub")(c[DF], 0, kit::new_list(), c[COL_NAMES], c[COL_DTYPES]);
    ap::check_candidate_count(size, listed);
    return listed;
}
}  // namespace candidates

namespace combined_name {
constexpr char sig[] = "(self, candidate_cols_ids, col_names)";
enum Slot { SELF, CANDIDATE, COL_NAMES };
py::object impl(kit::Call& c) {
    py::object out = kit::text("");
    for (py::handle x : c[CANDIDATE]) out = kit::concat({out, kit::text_of(c[COL_NAMES][x]), kit::text("___")});
    return out;
}
}  // namespace combined_name

namespace frame_of_series {
constexpr char sig[] = "(tofseries)";
enum Slot { TOFSERIES };
py::object impl(kit::Call& c) {
    py::list series = kit::new_list();
    Py_ssize_t i = 0;
    for (py::handle s : c[TOFSERIES]) {
        s.attr("name") = kit::text_of(kit::int_of(i++));
        series.append(s);
    }
    return c.g("pd").attr("concat")(series, py::arg("axis") = 1);
}
}  // namespace frame_of_series


namespace fit {
constexpr char sig[] = "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)";
enum Slot { SELF, X, Y, COL_NAMES, COL_DTYPES, COL_AS_JSON_OBJECTS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], X = c[fit::X];
    ap::ListingFit fit(c, self, X, ap::Listing{"candidates_", arg_positions, fitted_bytes});
    ap::Columns cols = fit.columns(c[COL_NAMES], c[COL_DTYPES], c[COL_AS_JSON_OBJECTS]);
    fit.candidates(cols);
    // A single argument position draws bare column ids; every candidate is a tuple here.
    py::list tuples = kit::new_list();
    for (py::handle cand : self.attr("candidates_"))
        tuples.append(PyTuple_Check(cand.ptr()) ? kit::owned(cand) : py::object(kit::tuple_of({cand})));
    self.attr("candidates_") = tuples;
    if (kit::equals_text(self.attr("transform_type"), "B")) {
        py::list objects = kit::new_list();
        self.attr("tobjects_") = objects;
        py::object fun = self.attr("fun");
        // fitted objects may share what they derive from one column across the tuples
        shared::CallScratch scratch;
        for (py::handle cand : tuples) {
            py::object clone = self.attr("get_obj_clone_or_new_class_obj")(fun);
            clone.attr("fit")(ap::candidate_columns(X, cand));
            objects.append(clone);
        }
    }
    return kit::owned(c[SELF]);
}
}  // namespace fit

namespace constraints {
constexpr char sig[] = "(self, fcs, dfc, dfcname)";
enum Slot { SELF, FCS, DFC, DFCNAME };
py::object impl(kit::Call& c) {
    return py::bool_(ap::constraints_hold(c, c[SELF].attr("tgraph"), c[FCS], c[DFC], c[DFCNAME]));
}
}  // namespace constraints

// What one candidate returns: the function on its columns, or its fitted object's transform.
py::object candidate_result(kit::Call& c, py::handle self, py::handle X, py::handle cand,
                            Py_ssize_t i, bool object_mode) {
    if (object_mode) return self.attr("tobjects_")[kit::int_of(i)].attr("transform")(ap::candidate_columns(X, cand));
    py::object fn = self.attr("get_obj_clone_or_new_class_obj")(self.attr("fun"));
    py::list columns = kit::new_list();
    for (py::handle col : cand) columns.append(kit::column_of(X, col));
    py::object args = kit::check(PyList_AsTuple(columns.ptr()));
    return kit::check(PyObject_CallObject(fn.ptr(), args.ptr()));
}

// One candidate's normalised output: its columns cleaned, named, described and joined.
// `output` is the only reference to it, so that a fresh result can go into the block and
// be freed at once.
void add_candidate_outputs(kit::Call& c, py::handle self, py::handle X, py::handle cand, py::object output,
                           ap::NameBook& book, ap::Generated& g, ap::Join& join) {
    py::object name = self.attr("name"), jsons = self.attr("col_as_json_objects_");
    py::object inputs = self.attr("combined_param_name")(cand, self.attr("col_names_"));
    py::list params = kit::new_list();
    for (py::handle x : cand) params.append(jsons[x]);
    py::object arr = ap::clean_output(c, output, X);  // every column at once, never X itself
    output = py::object();
    const Py_ssize_t count = output_count(arr);
    const Py_ssize_t ndim = kit::length(arr.attr("shape"));
    auto record = [&](py::object proposed, py::object dtype, py::dict desc) {
        g.names.append(book.unique(proposed));
        g.dtypes.append(dtype);
        g.jsons.append(desc);
    };
    if (count == 1) {
        record(kit::concat({name, kit::text("("), inputs, kit::text(")")}), arr.attr("dtype"), ap::expression(name, params));
        py::object column = ndim == 1 ? add_trailing_axis(arr) : std::move(arr);
        arr = py::object();  // the join may free a result nobody else holds
        join.add(std::move(column));
        return;
    }
    for (Py_ssize_t x = 0; x < count; ++x) {
        py::int_ k = kit::int_of(x);
        py::object column = kit::column_of(arr, k);
        py::dict index = kit::new_dict();
        kit::check(PyDict_SetItemString(index.ptr(), "output_index", k.ptr()));
        py::list indexed = kit::new_list();
        indexed.append(index);
        for (py::handle p : params) indexed.append(p);
        record(kit::concat({name, kit::text("_"), kit::text_of(k), kit::text("("), inputs, kit::text(")")}),
               column.attr("dtype"), ap::expression(name, indexed));
        // a 2-D output is its columns side by side already: it joins whole, below
        if (ndim != 2) join.add(add_trailing_axis(column));
    }
    if (ndim == 2 && count > 0) join.add(std::move(arr), /*as_columns=*/true);
}

namespace transform {
constexpr char sig[] = "(self, X, n_jobs=1, return_new_cols_only=False)";
enum Slot { SELF, X, N_JOBS, RETURN_NEW_COLS_ONLY };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], X = c[transform::X];
    const bool object_mode = kit::equals_text(self.attr("transform_type"), "B");
    py::object candidates = self.attr("candidates_");
    ap::Generated g;
    ap::Join join(c, ap::join_head(X, c[RETURN_NEW_COLS_ONLY]), X, kit::length(candidates));
    if (kit::length(candidates) > 0) {
        ap::NameBook book(c, self.attr("col_names_"), /*generated_first=*/false);
        Py_ssize_t i = 0;
        for (py::handle cand : candidates) {
            py::object output = normalise_output(c, candidate_result(c, self, X, cand, i++, object_mode), true);
            add_candidate_outputs(c, self, X, cand, std::move(output), book, g, join);
        }
    }
    ap::store_generated(self, g);
    return join.finish();
}
}  // namespace transform

}  // namespace

void define_tgen(kit::Module& m) {
    kit::Class c(m, "TGen", {m.g("QuarvisTransformer")});
    c.method("__init__", init::sig, init::impl);
    c.method("transform", transform::sig, transform::impl);
    c.method("get_candidates_space_descriptor", descriptor::sig, descriptor::impl);
    c.method("get_candidates", candidates::sig, candidates::impl);
    c.method("get_candidates_sub", candidates_sub::sig, candidates_sub::impl);
    c.method("combined_param_name", combined_name::sig, combined_name::impl);
    c.method("namestr", ap::namestr::sig, ap::namestr::impl);
    c.staticmethod("get_df_from_tuple_of_series", frame_of_series::sig, frame_of_series::impl);
    c.method("fit", fit::sig, fit::impl);
    c.method("all_fc_satisifed", constraints::sig, constraints::impl);
    c.finish();
}

}  // namespace genweave
