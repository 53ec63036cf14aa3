// StringLabeler: string columns of an array become label codes (categorical ones) or
// nanosecond epochs (date/time text); other string columns are left out, and the rest keep
// their declared dtypes. The name and dtype of every result column are recorded.
#include "featbench/featbench.h"

#include <string>

namespace featbench {
namespace {

namespace init {
constexpr char sig[] = "(self, drop_string_cols=True, datetime_to_epoch=True, col_names=None, col_dtypes=None)";
enum Slot { SELF, DROP_STRING_COLS, DATETIME_TO_EPOCH, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("drop_string_cols") = c[DROP_STRING_COLS];
    self.attr("datetime_to_epoch") = c[DATETIME_TO_EPOCH];
    self.attr("name") = py::str("StringLabeler");
    self.attr("uid") = kit::make_uid(c, "TA2-", self.attr("name"));
    self.attr("long_name") = self.attr("uid");
    self.attr("col_names") = c[COL_NAMES];
    self.attr("col_dtypes") = c[COL_DTYPES];
    return py::none();
}
}  // namespace init

// Sorts string column i into date/time, categorical or neither (the last stays in
// string_feats_ alone, and transform leaves it out).
void classify_string_column(kit::Call& c, py::handle self, py::handle X, Py_ssize_t i) {
    py::int_ pos(i);
    self.attr("string_feats_").attr("append")(pos);
    py::object FC = c.g("FC");
    if (kit::is_true_object(self.attr("datetime_to_epoch")) &&
        kit::truth(FC.attr("is_string_in_datetime_format")(kit::column_of(X, i)))) {
        self.attr("string_datetime_feats_").attr("append")(pos);
        return;
    }
    if (kit::truth(FC.attr("is_categorical")(kit::column_of(X, i)))) {
        self.attr("string_categorical_feats_").attr("append")(pos);
        self.attr("label_maps_")[pos] = self.attr("get_label_map")(kit::column_of(X, i));
    }
}

namespace fit {
constexpr char sig[] = "(self, X, y, col_names=None, col_dtypes=None)";
enum Slot { SELF, X, Y, COL_NAMES, COL_DTYPES };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object names = kit::or_else(c[COL_NAMES], [&] { return self.attr("col_names"); });
    py::object dtypes = kit::or_else(c[COL_DTYPES], [&] { return self.attr("col_dtypes"); });
    self.attr("col_names") = names;
    self.attr("col_names_") = names;
    self.attr("col_dtypes") = dtypes;
    self.attr("col_dtypes_") = dtypes;
    self.attr("col_count_") = kit::shape_item(c[X], 1);
    self.attr("string_feats_") = py::list();
    self.attr("string_categorical_feats_") = py::list();
    self.attr("label_maps_") = py::dict();
    self.attr("string_datetime_feats_") = py::list();
    const Py_ssize_t count = kit::extent(c[X], 1);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!compat::is_object_dtype(dtypes[py::int_(i)])) continue;
        classify_string_column(c, self, c[X], i);
    }
    return kit::owned(c[SELF]);
}
}  // namespace fit

// One result column: its values with a trailing axis, its name and its recorded dtype.
void add_piece(py::handle self, py::list& pieces, py::handle values, py::handle name, py::handle dtype) {
    pieces.append(with_trailing_axis(values));
    self.attr("new_column_names_").attr("append")(name);
    self.attr("new_column_dtypes_").attr("append")(dtype);
}

// The result piece of input column i, if it has one.
void transform_column(kit::Call& c, py::handle self, py::handle X, Py_ssize_t i, py::list& pieces) {
    py::int_ pos(i);
    py::object column = kit::column_of(X, i);
    py::object name = self.attr("col_names_")[pos];
    py::object np = c.g("np");
    if (kit::contains(self.attr("string_categorical_feats_"), pos)) {
        py::object codes = self.attr("get_labels")(column, self.attr("label_maps_")[pos]);
        add_piece(self, pieces, codes, kit::concat({kit::text_of(name), py::str("__catlist")}),
                  np.attr("dtype")(np.attr("int16")));
    } else if (kit::contains(self.attr("string_datetime_feats_"), pos)) {
        py::object epochs = self.attr("get_epochs_from_datetime")(column);
        add_piece(self, pieces, epochs, kit::concat({kit::text_of(name), py::str("__dt")}),
                  np.attr("dtype")(np.attr("int64")));
    } else if (!kit::contains(self.attr("string_feats_"), pos)) {
        py::object dtype = self.attr("col_dtypes_")[pos];
        add_piece(self, pieces, column.attr("astype")(dtype), name, dtype);
    }
}

namespace transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object count = kit::shape_item(c[X], 1);
    py::list pieces;
    self.attr("new_column_names_") = py::list();
    self.attr("new_column_dtypes_") = py::list();
    py::object fitted = self.attr("col_count_");
    if (kit::compare(count, fitted, Py_NE))
        kit::raise(PyExc_ValueError, "Input dimensions not the same as in fit (" + py::str(fitted).cast<std::string>() +
                                         ") and predict (" + py::str(count).cast<std::string>() + ")");
    const Py_ssize_t n = py::cast<Py_ssize_t>(count);
    for (Py_ssize_t i = 0; i < n; ++i) transform_column(c, self, c[X], i, pieces);
    py::object out = c.g("np").attr("concatenate")(py::tuple(pieces), 1);
    const Py_ssize_t expected = n - kit::length(self.attr("string_feats_")) +
                                kit::length(self.attr("string_categorical_feats_")) +
                                kit::length(self.attr("string_datetime_feats_"));
    KIT_ASSERT(kit::extent(out, 1) == expected);
    return out;
}
}  // namespace transform

// Nanoseconds since 1970 (the parser gives nanosecond dates on every pandas line); NaT is
// the smallest int64.
namespace epochs {
constexpr char sig[] = "(self, column)";
enum Slot { SELF, COLUMN };
py::object impl(kit::Call& c) {
    // A text that cannot be a date (too long, or a lone surrogate) does not parse.
    if (!compat::may_be_dates(c[COLUMN]))
        kit::raise(PyExc_ValueError, "a text longer than 256 characters or holding a lone surrogate is not a date");
    py::object parsed = compat::to_datetime_mixed(c, c[COLUMN]);
    return c.g("pd").attr("DatetimeIndex")(parsed).attr("asi8");
}
}  // namespace epochs

// The codes of a column; -1 for a value the map lacks. The output type is fixed (numpy's
// default integer), so a column without rows gives an empty result too.
namespace get_labels {
constexpr char sig[] = "(column, label_map)";
enum Slot { COLUMN, LABEL_MAP };
py::object impl(kit::Call& c) {
    py::object np = c.g("np");
    py::list otypes;
    otypes.append(np.attr("int_"));
    py::object mapping = np.attr("vectorize")(py::handle(c[LABEL_MAP]).attr("get"), py::arg("otypes") = otypes);
    return mapping(c[COLUMN], -1);
}
}  // namespace get_labels

namespace get_label_map {
constexpr char sig[] = "(dfc, /)";
enum Slot { DFC };
py::object impl(kit::Call& c) {
    py::dict labels;
    Py_ssize_t next = 0;
    for (py::handle v : c[DFC]) {
        if (labels.contains(v)) continue;
        labels[v] = py::int_(next++);
    }
    return std::move(labels);
}
}  // namespace get_label_map

}  // namespace

void define_string_labeler(kit::Module& m) {
    kit::Class c(m, "StringLabeler");
    c.method("__init__", init::sig, init::impl);
    c.method("fit", fit::sig, fit::impl);
    c.method("transform", transform::sig, transform::impl);
    c.method("get_epochs_from_datetime", epochs::sig, epochs::impl);
    c.staticmethod("get_labels", get_labels::sig, get_labels::impl);
    c.staticmethod("get_label_map", get_label_map::sig, get_label_map::impl);
    c.finish();
}

}  // namespace featbench
