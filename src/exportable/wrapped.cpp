// Helpers shared by the classes that wrap scikit-learn estimators.
#include "exportable/wrapped.h"
#include "compat/missing.h"
#include "kit/arrays.h"

#include <pybind11/numpy.h>

namespace exportable {

py::object flat_if_one_column(py::handle Z) {
    if (!kit::is_ndarray(Z)) return kit::owned(Z);
    const py::array z = py::reinterpret_borrow<py::array>(Z);
    // Only a numpy array of exactly two dimensions and one column is flattened: shape (5, 1)
    // becomes (5,). Shape (5, 3), a three-dimensional array or a sparse matrix comes back as it
    // was.
    if (z.ndim() == 2 && z.shape(1) == 1) return Z.attr("ravel")();
    return kit::owned(Z);
}

py::object plain_output(py::object estimator) {
    // only estimators scikit-learn wraps offer set_output; any other output is left as it is
    if (py::hasattr(estimator, "set_output")) estimator.attr("set_output")(py::arg("transform") = "default");
    return estimator;
}

namespace {
// The first place of `na` among the elements of a C-contiguous object array, or -1.
Py_ssize_t find_object(const py::array& a, PyObject* na) {
    // The elements are read as raw object pointers and compared by identity, not equality, so the
    // array must be C-contiguous with object dtype; missing_as_none passes numpy_own's array for
    // this.
    PyObject* const* items = static_cast<PyObject* const*>(a.data());
    for (Py_ssize_t i = 0, n = a.size(); i < n; ++i)
        if (items[i] == na) return i;
    return -1;
}
}  // namespace

py::object missing_as_none(py::handle X) {
    if (!kit::is_ndarray(X)) return kit::owned(X);
    // dtype and elements from the array object's own record, never from a subclass's attributes
    if (py::reinterpret_borrow<py::array>(X).dtype().kind() != 'O') return kit::owned(X);
    const py::object na = compat::pandas_missing();
    if (!na) return kit::owned(X);
    py::array own = kit::numpy_own(X);
    // The array is scanned before any copy, so an array without pd.NA costs no copy, and the
    // replacing loop starts at the first hit.
    Py_ssize_t first = find_object(own, na.ptr());
    if (first < 0) return kit::owned(X);
    // The replacement happens in a C-order copy, so the caller's X is never rewritten, and flat
    // indexing over items matches the element order.
    py::array out = kit::c_order_copy(own);
    PyObject** items = static_cast<PyObject**>(out.mutable_data());
    for (Py_ssize_t i = first, n = out.size(); i < n; ++i) {
        if (items[i] != na.ptr()) continue;
        // None gains a reference for its new slot before it is stored, and the copy's reference to
        // pd.NA for that slot is then released.
        Py_INCREF(Py_None);
        items[i] = Py_None;
        Py_DECREF(na.ptr());
    }
    return std::move(out);
}

py::object fit_wrapper(kit::Call& c, const char* cls, InLine in_line, AfterFit after) {
    py::handle self = c[FIT_SELF], X = c[FIT_X];
    DebugLines lines(c, cls, "fit");
    lines.start(X);
    // While inactive, no estimator is built or fitted, but both lines are still written and self
    // is returned.
    if (attr_true(self, "activate_flag")) {
        py::object estimator = in_line(c, self);
        estimator.attr("fit")(as_columns(missing_as_none(X)), c[FIT_Y]);
        if (after) after(self, estimator);
    }
    lines.end(X);
    return kit::owned(self);
}

py::object transform_columns(py::handle estimator, py::handle X) {
    py::object Z = estimator.attr("transform")(as_columns(missing_as_none(X)));
    // Flatness is judged on the caller's X, so a flat input gets a one-column result back flat,
    // and a two-dimensional input keeps whatever shape the estimator gives.
    return is_flat(X) ? flat_if_one_column(Z) : Z;
}

bool estimator_is_fitted(py::handle estimator) {
    py::object check = kit::import_from("sklearn.utils.validation", "check_is_fitted");
    py::object not_fitted = kit::import_from("sklearn.exceptions", "NotFittedError");
    try {
        check(estimator);
    } catch (py::error_already_set& e) {
        // Only NotFittedError means "not fitted". Any other error from the check propagates to the
        // caller.
        if (e.matches(not_fitted)) return false;
        throw;
    }
    return true;
}

bool wrapper_is_fitted(py::handle self, const char* flag, const char* estimator) {
    // A wrapper whose switch attribute is false counts as fitted whether or not it holds an
    // estimator.
    if (!kit::truth(self.attr(flag))) return true;
    // A wrapper with no estimator attribute yet answers false without running scikit-learn's
    // check.
    return py::hasattr(self, estimator) && estimator_is_fitted(self.attr(estimator));
}

}  // namespace exportable
