// NumpyApplyAlongAxis (a function applied to chosen columns or rows, the array reassembled
// around the results) and NumpyPermuteArray (columns or rows reordered by arraykit's
// numpy_permute_array).
#include "exportable/exportable.h"
#include "kernels/placement.h"

#include <string>
#include <vector>

namespace exportable {
namespace {

// Slice `i` of `a` along `axis` 0 (column i) or 1 (row i); `key` may also be a position list.
py::object slice_of(py::handle a, bool columns, py::handle key) {
    return columns ? py::object(kit::column_of(a, key)) : py::object(a[key]);
}

// ------------------------------------------------------------------ NumpyApplyAlongAxis

constexpr char kApply[] = "NumpyApplyAlongAxis";
constexpr char kApplyDoc[] =
    "\n    Transformer that applies a function to 1-D slices along the given axis on a subset of "
    "rows or columns\n    ";

namespace apply_init {
constexpr char sig[] = "(self, func1d, axis=None, index_list=None, *args, **kwargs)";
enum Slot { SELF, FUNC1D, AXIS, INDEX_LIST, ARGS, KWARGS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("func1d") = c[FUNC1D];
    self.attr("axis") = kit::or_default(c[AXIS], py::int_(0));
    self.attr("index_list") = kit::or_default(c[INDEX_LIST], py::list());
    self.attr("args") = c[ARGS];
    self.attr("kwargs") = c[KWARGS];
    return py::none();
}
}  // namespace apply_init

// scikit-learn reads parameters from the constructor's signature and refuses one with *args;
// the three named parameters are the object's parameters (get_params, repr, clone).
namespace apply_params {
constexpr char sig[] = "(cls)";
py::object impl(kit::Call& c) {
    py::list names;
    for (const char* n : {"axis", "func1d", "index_list"}) names.append(py::str(n));
    return names;
}
}  // namespace apply_params

// operator.index(v) as a C integer; IndexError when it does not fit.
std::int64_t as_index(py::handle v) {
    const Py_ssize_t n = PyNumber_AsSsize_t(kit::check(PyNumber_Index(v.ptr())).ptr(), PyExc_IndexError);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    return n;
}

// Slot k of every listed position, negative ones counted from the end of `extent` slices.
std::vector<std::int64_t> placement_of(py::handle index_list, std::int64_t extent) {
    std::vector<std::int64_t> positions;
    for (py::handle entry : py::iter(index_list)) positions.push_back(as_index(entry));
    try {
        return kernels::place(positions, extent);
    } catch (const kernels::BadPlacement& p) {
        if (p.kind == kernels::BadPlacement::OUT_OF_RANGE)
            kit::raise(PyExc_IndexError, "index_list entry " + std::to_string(p.entry) + " (" +
                                             std::to_string(p.position) + ") is out of range for " +
                                             std::to_string(extent) + " slices");
        kit::raise(PyExc_ValueError, "index_list names position " + std::to_string(p.position) +
                                         " twice (entries " + std::to_string(p.earlier) + " and " +
                                         std::to_string(p.entry) + ")");
    }
}

// The results of func1d placed at their listed positions, X's own slices everywhere else.
py::object apply_and_place(kit::Call& c, py::handle X, py::handle self, bool columns) {
    py::object np = c.g("np");
    py::object index_list = self.attr("index_list");
    py::object axis = self.attr("axis");
    py::object chosen = slice_of(X, columns, index_list);
    const std::int64_t extent = as_index(kit::shape_item(X, columns ? 1 : 0));
    const std::vector<std::int64_t> slot = placement_of(index_list, extent);
    py::object results = np.attr("apply_along_axis")(self.attr("func1d"), axis, chosen);
    py::list slices;
    for (std::int64_t i = 0; i < extent; ++i) {
        if (slot[i] >= 0)
            slices.append(slice_of(results, columns, py::int_(slot[i])));
        else
            slices.append(slice_of(X, columns, py::int_(i)));
    }
    py::object Y = np.attr("asarray")(slices);
    return columns ? py::object(Y.attr("T")) : Y;
}

py::object apply_transform(kit::Call& c) {
    py::handle self = c[TR_SELF], X = c[TR_X];
    DebugLines lines(c, kApply, "transform", /*timed=*/false);
    lines.start(X);
    py::object Y = kit::owned(X);
    py::object axis = self.attr("axis");
    const bool columns = kit::compare(axis, py::int_(0), Py_EQ);
    if (kit::truth(self.attr("index_list")) && (columns || kit::compare(axis, py::int_(1), Py_EQ)))
        Y = apply_and_place(c, X, self, columns);
    lines.end(Y);
    return Y;
}

// ------------------------------------------------------------------ NumpyPermuteArray

constexpr char kPermute[] = "NumpyPermuteArray";
constexpr char kPermuteDoc[] = "\n    Rearranges columns or rows of a numpy array based on a list of indices\n    ";

namespace permute_init {
constexpr char sig[] = "(self, permutation_indices=None, axis=None)";
constexpr char doc[] =
    "\n        :param permutation_indices: list of indexes based on which columns will be rearranged"
    "\n        :param axis: 0 permute along columns, 1, permute along rows\n        ";
enum Slot { SELF, PERMUTATION_INDICES, AXIS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("permutation_indices") =
        kit::or_default(c[PERMUTATION_INDICES], py::list());
    self.attr("axis") = kit::or_default(c[AXIS], py::int_(0));
    return py::none();
}
}  // namespace permute_init

py::object permute_transform(kit::Call& c) {
    py::handle self = c[TR_SELF], X = c[TR_X];
    DebugLines lines(c, kPermute, "transform");
    lines.start(X);
    py::object Y = kit::owned(X);
    if (kit::compare(X.attr("ndim"), py::int_(1), Py_GT))
        Y = c.g("numpy_permute_array")(X, self.attr("permutation_indices"), self.attr("axis"));
    // Sizes of the input, also when fewer indices kept fewer slices.
    lines.end(X, array_sizes, ")\n");
    return Y;
}

// What scikit-learn is told of these classes.
constexpr Accepts kReorderTags{true, false, "float64,float32"};

}  // namespace

void define_numpy_apply_along_axis(kit::Module& m) {
    kit::Class c = estimator_class(m, kApply, kApplyDoc);
    c.method("__init__", apply_init::sig, apply_init::impl);
    c.method("fit", fit_sig, fit_nothing);
    c.method("transform", transform_sig, apply_transform);
    c.stateless();
    c.classmethod("_get_param_names", apply_params::sig, apply_params::impl);
    tags_method<kReorderTags>(c);
    c.finish();
}

void define_numpy_permute_array(kit::Module& m) {
    kit::Class c = estimator_class(m, kPermute, kPermuteDoc);
    c.method("__init__", permute_init::sig, permute_init::impl, permute_init::doc);
    c.method("fit", fit_sig, fit_nothing);
    c.method("transform", transform_sig, permute_transform);
    c.stateless();
    tags_method<kReorderTags>(c);
    c.finish();
}

}  // namespace exportable
