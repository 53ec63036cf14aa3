// What every exportable class shares: its bases, class keyword and trivial members.
#include "exportable/exportable.h"

#include <string>

namespace exportable {

// The bases are read from the module's BaseEstimator and TransformerMixin names when the class is
// built; a null doc leaves __doc__ as None.
kit::Class estimator_class(kit::Module& m, const char* name, const char* doc) {
    kit::Class c(m, name, {m.g("BaseEstimator"), m.g("TransformerMixin")});
    c.attr("__doc__", doc ? py::object(py::str(doc)) : py::object(py::none()));
    return c;
}

// Starts from the tags BaseEstimator gives the instance c[0], then overwrites four of them from
// the Accepts entry.
py::object transformer_tags(kit::Call& c, const Accepts& a) {
    py::object tags = c.g("BaseEstimator").attr("__sklearn_tags__")(c[0]);
    py::object utils = py::module_::import("sklearn.utils");
    py::list preserves;
    const std::string listed = a.preserves;
    // Splits the comma list: "float64,float32" gives ["float64", "float32"], "float64" gives one
    // entry, and an empty text gives no entry, so no dtype is listed as preserved.
    for (size_t at = 0; at < listed.size();) {
        size_t comma = listed.find(',', at);
        if (comma == std::string::npos) comma = listed.size();
        preserves.append(py::str(listed.substr(at, comma - at)));
        at = comma + 1;
    }
    using namespace pybind11::literals;
    tags.attr("transformer_tags") = utils.attr("TransformerTags")("preserves_dtype"_a = preserves);
    tags.attr("requires_fit") = py::bool_(a.requires_fit);
    py::object input = tags.attr("input_tags");
    input.attr("allow_nan") = py::bool_(true);
    input.attr("string") = py::bool_(a.text);
    return tags;
}

// Returns the instance itself as a new reference, so fit(...).transform(...) chains.
py::object fit_nothing(kit::Call& c) { return kit::owned(c[FIT_SELF]); }

py::object fit_logged(kit::Call& c, const char* cls) {
    DebugLines lines(c, cls, "fit");
    lines.start(c[FIT_X]);
    attr_true(c[FIT_SELF], "activate_flag");
    lines.end(c[FIT_X]);
    return kit::owned(c[FIT_SELF]);
}

}  // namespace exportable
