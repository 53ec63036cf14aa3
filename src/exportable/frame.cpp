// What every exportable class shares: its bases, class keyword and trivial members.
#include "exportable/exportable.h"

namespace exportable {

kit::Class estimator_class(kit::Module& m, const char* name, const char* doc) {
    kit::Class c(m, name, {m.g("BaseEstimator"), m.g("TransformerMixin")});
    c.keyword("auto_wrap_output_keys", py::none());
    c.attr("__doc__", doc ? py::object(py::str(doc)) : py::object(py::none()));
    return c;
}

py::object always_fitted(kit::Call& c) { return py::bool_(true); }

py::object fit_nothing(kit::Call& c) { return same(c[FIT_SELF]); }

}  // namespace exportable
