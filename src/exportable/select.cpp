// ColumnSelector (range-checked selection of array columns or list elements, through
// arraykit's numpy_select_columns) and NumpyColumnSelector (numpy's own column indexing, a
// single column flattened to one dimension).
#include "exportable/exportable.h"

namespace exportable {
namespace {

// ------------------------------------------------------------------ ColumnSelector

constexpr char kColumnSelector[] = "ColumnSelector";
constexpr char kColumnSelectorDoc[] =
    "\n    Selects a subset of columns for a given numpy array or subset of elements of a list\n    ";

namespace cs_init {
constexpr char sig[] = "(self, columns_indices_list, activate_flag=True)";
constexpr char doc[] =
    "\n\n        :param columns_indices_list: list of indices to select numpy columns or list elements"
    "\n        :param activate_flag: determines whether transformer is active or not\n        ";
// The slots name the parameters of sig in the same order, so a parameter added to or moved in sig
// needs the same change here.
enum Slot { SELF, COLUMNS_INDICES_LIST, ACTIVATE_FLAG };
// The parameters are stored as given, with no check, and columns_selected_flag starts false until
// a transform sets it.
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("activate_flag") = c[ACTIVATE_FLAG];
    self.attr("columns_indices_list") = c[COLUMNS_INDICES_LIST];
    self.attr("columns_selected_flag") = py::bool_(false);
    return py::none();
}
}  // namespace cs_init

// A list is counted as its length by one column.
DebugLines::Sizes sizes_for(py::handle X) { return PyList_Check(X.ptr()) ? list_sizes : array_sizes; }

// Nothing is learned: the start and end lines both measure the same X, with a list counted by its
// length and an array by its sizes, and self comes back so that calls can chain.
py::object cs_fit(kit::Call& c) {
    DebugLines lines(c, kColumnSelector, "fit");
    lines.start(c[FIT_X], sizes_for(c[FIT_X]));
    lines.end(c[FIT_X], sizes_for(c[FIT_X]));
    return kit::owned(c[FIT_SELF]);
}

py::object cs_transform(kit::Call& c) {
    py::handle self = c[TR_SELF], X = c[TR_X];
    DebugLines lines(c, kColumnSelector, "transform");
    lines.start(X, sizes_for(X));
    // Y starts as X itself, so an inactive selector hands back the input object rather than a
    // copy.
    py::object Y = kit::owned(X);
    if (attr_true(self, "activate_flag")) {
        py::dict kw;
        kw["columns_indices_list"] = self.attr("columns_indices_list");
        // numpy_select_columns gets the stored indices as a keyword and answers with a pair: item
        // 0 is the selection, item 1 the flag kept as columns_selected_flag.
        py::object pair = c.g("numpy_select_columns")(X, **kw);
        Y = pair[py::int_(0)];
        self.attr("columns_selected_flag") = pair[py::int_(1)];
    } else {
        // The flag is reset while inactive, so a true value left by an earlier active transform
        // does not outlive it.
        self.attr("columns_selected_flag") = py::bool_(false);
    }
    // The end line of a list input counts the input, not the selection.
    if (PyList_Check(X.ptr()))
        lines.end(X, list_sizes);
    else
        lines.end(Y);
    return Y;
}

// ------------------------------------------------------------------ NumpyColumnSelector

constexpr char kNumpyColumnSelector[] = "NumpyColumnSelector";
constexpr char kNumpyColumnSelectorDoc[] = "\n    Selects a subset of columns of a numpy array\n    ";

namespace ncs_init {
constexpr char sig[] = "(self, columns=None)";
enum Slot { SELF, COLUMNS };
py::object impl(kit::Call& c) {
    // A None columns becomes a new empty list for each instance, so instances never share one
    // mutable list.
    c[SELF].attr("columns") = kit::or_default(c[COLUMNS], py::list());
    return py::none();
}
}  // namespace ncs_init

py::object ncs_transform(kit::Call& c) {
    py::handle self = c[TR_SELF], X = c[TR_X];
    DebugLines lines(c, kNumpyColumnSelector, "transform");
    lines.start(X);
    py::object Y = kit::owned(X);
    py::object columns = self.attr("columns");
    // Selection runs only when columns is non-empty and X is not one-dimensional. Empty columns or
    // a flat X returns X unchanged, so a column list given to a flat array is ignored.
    if (kit::truth(columns) && !kit::compare(X.attr("ndim"), py::int_(1), Py_EQ)) {
        py::object Z = kit::column_of(X, columns);
        // Z is X indexed by the stored columns, and numpy_flatten_column turns a one-column result
        // into one dimension before it is returned.
        Y = c.g("numpy_flatten_column")(Z);
    }
    lines.end(Y);
    return Y;
}

// What scikit-learn is told of these classes.
constexpr Accepts kSelectorTags{true, false, "float64,float32"};

}  // namespace

void define_column_selector(kit::Module& m) {
    // Both selector classes are built the same way. ColumnSelector's fit logs start and end lines,
    // while NumpyColumnSelector's fit is the shared fit_nothing.
    kit::Class c = estimator_class(m, kColumnSelector, kColumnSelectorDoc);
    c.method("__init__", cs_init::sig, cs_init::impl, cs_init::doc);
    c.method("fit", fit_sig, cs_fit);
    c.method("transform", transform_sig, cs_transform);
    c.stateless();
    // Both selectors report the same scikit-learn tags, from kSelectorTags.
    tags_method<kSelectorTags>(c);
    c.finish();
}

void define_numpy_column_selector(kit::Module& m) {
    kit::Class c = estimator_class(m, kNumpyColumnSelector, kNumpyColumnSelectorDoc);
    c.method("__init__", ncs_init::sig, ncs_init::impl);
    c.method("fit", fit_sig, fit_nothing);
    c.method("transform", transform_sig, ncs_transform);
    c.stateless();
    tags_method<kSelectorTags>(c);
    c.finish();
}

}  // namespace exportable
