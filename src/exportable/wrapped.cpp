// Helpers shared by the classes that wrap scikit-learn estimators.
#include "exportable/wrapped.h"

#include <pybind11/numpy.h>

namespace exportable {

py::object flat_if_one_column(py::handle Z) {
    if (!py::isinstance<py::array>(Z)) return same(Z);
    const py::array z = py::reinterpret_borrow<py::array>(Z);
    if (z.ndim() == 2 && z.shape(1) == 1) return Z.attr("ravel")();
    return same(Z);
}

bool estimator_is_fitted(py::handle estimator) {
    py::object check = kit::import_from("sklearn.utils.validation", "check_is_fitted");
    py::object not_fitted = kit::import_from("sklearn.exceptions", "NotFittedError");
    try {
        check(estimator);
    } catch (py::error_already_set& e) {
        if (e.matches(not_fitted)) return false;
        throw;
    }
    return true;
}

bool wrapper_is_fitted(py::handle self, const char* flag, const char* estimator) {
    if (!kit::truth(self.attr(flag))) return true;
    return py::hasattr(self, estimator) && estimator_is_fitted(self.attr(estimator));
}

}  // namespace exportable
