// Category discovery: numpy_get_categories.
#include "arraykit/functions.h"

namespace arraykit {

using kit::equals_text;
using kit::truth;

namespace numpy_get_categories {
constexpr char sig[] = "(X, cat_indices, missing_values_list, categories_list2=None)";
constexpr char sig_all_required[] = "(X, cat_indices, missing_values_list, categories_list2)";
enum Slot { X, CAT_INDICES, MISSING_VALUES_LIST, CATEGORIES_LIST2 };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    py::handle cat_indices = c[CAT_INDICES];
    py::handle missing_values_list = c[MISSING_VALUES_LIST];
    // A given categories_list2 is appended to and returned, so the caller's list grows across
    // calls; without one, a fresh list collects the labels.
    py::object out = kit::or_else(c[CATEGORIES_LIST2], [] { return py::list(); });
    const Py_ssize_t ndim = kit::ndim_of(x);
    // A one-dimensional X counts as a single column and is passed whole, without column_of.
    const Py_ssize_t ncols = ndim == 1 ? 1 : kit::extent(x, 1);
    py::object whatis = c.g("numpy_whatis");
    py::object pd = c.g("pd");
    for (Py_ssize_t j = 0; j < ncols; ++j) {
        py::int_ jj(j);
        // Membership is tested with a Python int, so out gets one entry per selected column in
        // column order, not in cat_indices order, and a repeated index adds nothing.
        if (!kit::contains(cat_indices, jj)) continue;
        py::object column = ncols == 1 ? kit::owned(x)
                                       : kit::column_of(x, jj);
        // whatis answers a sequence: [0] the missing markers it found, [1] the column's type name,
        // and [2] a stats mapping whose unique_values are the labels.
        py::object result = whatis(column, missing_values_list, py::arg("return_stats_flag") = true);
        py::object found = result[py::int_(0)];
        py::object type_name = result[py::int_(1)];
        py::object labels = result[py::int_(2)][py::str("unique_values")];
        if (equals_text(type_name, "char_str")) {
            // A label from a fixed-width text column goes through an object copy, so a longer
            // replacement (from a caller's compress_string) is not cut to the column's width.
            if (kit::is_ndarray(labels)) {
                const char k = dtype_kind(labels);
                if (k == 'U' || k == 'S') labels = labels.attr("astype")(c.g("object"));
            }
            py::object compress = c.g("compress_string");
            // While compress_string is still the module's own, str labels are compressed natively
            // in string mode; anything else calls the bound function.
            const bool native = kit::is_own_function(compress, compress_string::impl);
            const MarkerList miss(found, /*none_is_empty=*/false);
            const Py_ssize_t n = py::len(labels);
            for (Py_ssize_t i = 0; i < n; ++i) {
                py::object label = kit::check(PySequence_GetItem(labels.ptr(), i));
                // Nulls, found markers and alphanumeric labels stay as they are; e.g. "a b" is
                // compressed while "ab1" is kept.
                if (is_null(label, pd) || miss.contains(label)) continue;
                if (truth(label.attr("isalnum")())) continue;
                py::object v = native && PyUnicode_Check(label.ptr()) ? compress_text(label, true) : compress(label);
                // The compressed value replaces the label inside labels itself, which is then
                // listed below.
                kit::check(PySequence_SetItem(labels.ptr(), i, v.ptr()));
            }
        }
        out.attr("append")(labels.attr("tolist")());
    }
    return out;
}
}  // namespace numpy_get_categories

}  // namespace arraykit
