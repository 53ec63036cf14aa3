// StringLabeler2: every non-numeric column of a frame is encoded by an encoder of its own
// (scikit-learn's LabelEncoder or one of six category_encoders encoders), fixed for all
// columns or chosen per column from the result of the outside exploration tool.
#include "featbench/featbench.h"

#include <string>

namespace featbench {
namespace {

const char* const kMethods[] = {"best", "majority", "label", "target", "binary", "onehot", "backward-diff", "sum", "polynomial"};
// The category_encoders class of each encoder name other than "label".
const char* const kEncoderClasses[][2] = {
    {"target", "TargetEncoder"},     {"binary", "BinaryEncoder"}, {"onehot", "OneHotEncoder"},
    {"backward-diff", "BackwardDifferenceEncoder"}, {"sum", "SumEncoder"}, {"polynomial", "PolynomialEncoder"}};

py::list names_list(const char* const* first, const char* const* last) {
    py::list out;
    for (; first != last; ++first) out.append(py::str(*first));
    return out;
}

namespace init {
constexpr char sig[] = "(self, method, estimator, scorer, verbose=False)";
enum Slot { SELF, METHOD, ESTIMATOR, SCORER, VERBOSE };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("method") = c[METHOD];
    self.attr("estimator") = c[ESTIMATOR];
    self.attr("scorer") = c[SCORER];
    self.attr("verbose") = c[VERBOSE];
    self.attr("all_methods") = names_list(std::begin(kMethods), std::end(kMethods));
    self.attr("all_encoders") = names_list(std::begin(kMethods) + 2, std::end(kMethods));
    if (!kit::contains(self.attr("all_methods"), c[METHOD])) c.print("Not a recognizable method. Returning");
    return py::none();
}
}  // namespace init

// The column with its missing values replaced by its most frequent value (IndexError when
// it has none), the first that value_counts lists among equally frequent values. The column
// keeps its dtype: booleans in an object column stay objects. Texts that pandas' string hash
// table must not see are counted as their stand-ins, which value_counts ranks alike.
py::object filled(kit::Call& c, py::handle column) {
    StandIns s = stand_ins(c, column);
    py::object fill = original_of(s, s.column.attr("value_counts")().attr("index")[py::int_(0)]);
    return column.attr("where")(column.attr("notna")(), fill);
}

// What a category_encoders encoder is given: the column with its stand-ins (the same at fit
// and at transform), so that the library never hashes a text holding a lone surrogate and
// its numbers are those it gives for any other text.
py::object encoder_input(kit::Call& c, py::handle column) { return stand_ins(c, column).column.attr("to_frame")(); }

[[noreturn]] void no_encoder(py::handle label, py::handle method, py::handle name) {
    kit::raise(PyExc_ValueError, "no encoder can be chosen for column " + py::repr(label).cast<std::string>() +
                                     ": method " + py::repr(method).cast<std::string>() + " gives " +
                                     py::repr(name).cast<std::string>());
}

// An exploration name as an encoder name: lower-cased first, then as given.
py::object usable_name(py::handle self, py::handle name) {
    py::object encoders = self.attr("all_encoders");
    if (py::isinstance<py::str>(name)) {
        py::object lower = name.attr("lower")();
        if (kit::contains(encoders, lower)) return lower;
    }
    if (kit::contains(encoders, name)) return kit::owned(name);
    return py::object();
}

// The encoder name for the non-numeric column at position i.
py::object column_method(py::handle self, py::handle explore, py::handle majority, py::int_ i, py::handle label) {
    py::object method = self.attr("method");
    if (kit::contains(self.attr("all_encoders"), method)) return method;
    py::object name;
    if (kit::equals_text(method, "best")) {
        py::object ids = explore[py::str("Column_id")];
        py::object rows = explore[py::str("Best")][kit::check(PyObject_RichCompare(ids.ptr(), i.ptr(), Py_EQ))];
        name = rows.attr("iloc")[py::int_(0)];
    } else if (kit::equals_text(method, "majority")) {
        name = kit::owned(majority);
    } else {
        no_encoder(label, method, method);
    }
    py::object chosen = usable_name(self, name);
    if (!chosen) no_encoder(label, method, name);
    return chosen;
}

// The encoder `name` fitted on one filled column (its label c, X's row index).
py::object fitted_encoder(kit::Call& c, py::handle name, py::handle column, py::handle bigger, py::handle y) {
    if (kit::equals_text(name, "label")) {
        py::object source = kit::or_default(bigger, column);
        py::object encoder = c.g("LabelEncoder")();
        encoder.attr("fit")(source.attr("astype")(c.g("str")));
        return encoder;
    }
    for (const auto& entry : kEncoderClasses) {
        if (!kit::equals_text(name, entry[0])) continue;
        py::list cols;
        cols.append(column.attr("name"));
        py::object encoder = c.g("ce").attr(entry[1])(py::arg("cols") = cols);
        encoder.attr("fit")(encoder_input(c, column), y);
        return encoder;
    }
    kit::raise(PyExc_SystemError, "unknown encoder name");
}

py::object explore_columns(kit::Call& c, py::handle self, py::handle X, py::handle y, py::handle bigger) {
    py::object tools = py::module_::import("quarvis.eda").attr("EDATools")();
    return tools.attr("explore_numeric_representations_for_discreet_variables")(
        X, y, self.attr("estimator"), self.attr("scorer"), py::arg("verbose") = self.attr("verbose"),
        py::arg("X_bigger") = bigger);
}

namespace fit {
constexpr char sig[] = "(self, X, y, X_bigger=None)";
enum Slot { SELF, X, Y, X_BIGGER };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object explore = py::none(), majority = py::none();
    if (!kit::contains(self.attr("all_encoders"), self.attr("method"))) explore = explore_columns(c, self, c[X], c[Y], c[X_BIGGER]);
    py::object frame = as_frame(c, c[X]);
    py::object bigger = c[X_BIGGER].is_none() ? py::object(py::none()) : as_frame(c, c[X_BIGGER]);
    py::object part = frame.attr("select_dtypes")(py::arg("exclude") = c.g("TypeShelf").attr("NumericDataTypes")());
    py::dict fills;   // label -> filled column
    for (py::handle label : part.attr("columns")) fills[label] = filled(c, part[label]);
    py::list obj_ids, num_ids;
    self.attr("obj_colids_") = obj_ids;
    self.attr("num_colids_") = num_ids;
    self.attr("encoders_objects_") = py::dict();
    py::object labels = frame.attr("columns"), obj_labels = part.attr("columns");
    const Py_ssize_t count = kit::length(labels);
    for (Py_ssize_t i = 0; i < count; ++i)
        (kit::contains(obj_labels, labels[py::int_(i)]) ? obj_ids : num_ids).append(py::int_(i));
    if (kit::equals_text(self.attr("method"), "majority"))
        majority = explore[py::str("Best")].attr("value_counts")().attr("index")[py::int_(0)];
    for (py::handle id : obj_ids) {
        py::int_ i = py::reinterpret_borrow<py::int_>(id);
        py::object label = labels[i];
        py::object name = column_method(self, explore, majority, i, label);
        py::object big_column = bigger.is_none() ? py::object(py::none()) : iloc_column(bigger, i);
        self.attr("encoders_objects_")[i] = fitted_encoder(c, name, fills[label], big_column, c[Y]);
    }
    return kit::owned(c[SELF]);
}
}  // namespace fit

// The encoded columns of input column i, named after it unless its label already shows.
py::object encoded_columns(kit::Call& c, py::handle self, py::handle frame, py::int_ i) {
    py::object label = frame.attr("columns")[i];
    py::object column = filled(c, iloc_column(frame, i));
    py::object encoder = self.attr("encoders_objects_")[i];
    py::object out;
    if (kit::is_instance(encoder, c.g("LabelEncoder"))) {
        // the string forms it learnt, and the input's rows
        py::object codes = encoder.attr("transform")(column.attr("astype")(c.g("str")));
        out = c.g("pd").attr("DataFrame")(codes, py::arg("index") = frame.attr("index"));
    } else {
        out = as_frame(c, encoder.attr("transform")(encoder_input(c, column)));
    }
    py::object own = kit::text_of(label);
    py::dict renames;
    for (py::handle n : kit::list_copy(out.attr("columns"))) {
        if (!kit::contains(kit::text_of(n), own)) renames[n] = kit::concat({own, py::str("_"), kit::text_of(n)});
    }
    return out.attr("rename")(py::arg("columns") = renames);
}

namespace transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object frame = as_frame(c, c[X]);
    py::list obj_ids = kit::list_copy(self.attr("obj_colids_"));
    py::object result = iloc_column(frame, self.attr("num_colids_"));
    for (py::handle id : obj_ids) {
        py::list both;
        both.append(result);
        both.append(encoded_columns(c, self, frame, py::reinterpret_borrow<py::int_>(id)));
        result = c.g("pd").attr("concat")(both, py::arg("axis") = 1);
    }
    if (kit::is_true_object(self.attr("verbose"))) {
        c.print(kit::concat({py::str("Original columns provided to transform(): "), py::str(kit::list_copy(frame.attr("columns")))}));
        c.print(kit::concat({py::str("Returned columns from the transform(): "), py::str(kit::list_copy(result.attr("columns")))}));
    }
    return result;
}
}  // namespace transform

}  // namespace

void define_string_labeler2(kit::Module& m) {
    kit::Class c(m, "StringLabeler2");
    c.method("__init__", init::sig, init::impl);
    c.method("fit", fit::sig, fit::impl);
    c.method("transform", transform::sig, transform::impl);
    c.finish();
}

}  // namespace featbench
