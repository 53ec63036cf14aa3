// Internal to exportable: what the replacing, imputing, encoding, scaling and text classes
// share beyond the frame of every class.
#pragma once
#include "exportable/exportable.h"

namespace exportable {
namespace py = pybind11;


// X.ndim == 1, read from the object as the caller handed it.
inline bool is_flat(py::handle X) { return kit::compare(X.attr("ndim"), py::int_(1), Py_EQ); }

// X.reshape(-1, 1) for a flat X, else X: what a scikit-learn estimator is handed.
inline py::object as_columns(py::handle X) {
    if (is_flat(X)) return X.attr("reshape")(-1, 1);
    return kit::owned(X);
}

// Y.reshape(Y.shape[0], -1): the first dimension kept, all further ones folded into one.
inline py::object rows_by_rest(py::handle Y) {
    return Y.attr("reshape")(kit::shape_item(Y, 0), -1);
}

// A wrapped estimator's one-column result back to one value per row: a dense result of
// exactly one column becomes flat; anything else (several columns, a sparse matrix) is
// returned as the estimator gave it.
py::object flat_if_one_column(py::handle Z);

// `estimator`, set to give its own output (arrays, sparse matrices) whatever scikit-learn's
// global transform_output says: the wrappers reshape, flatten and return what it gives, so a
// DataFrame from it would break them or leak out. Every estimator a wrapper makes goes
// through here.
py::object plain_output(py::object estimator);

// X as a wrapped estimator or a float cast is handed it: an object array holding pandas'
// missing scalar (pd.NA, from a nullable column) comes as a copy with None in its place, since
// scikit-learn's checks and numpy's float cast take the truth of comparisons with it, or
// float() of it, and raise. None is a value each of them already answers for: NaN once cast to
// floats, a category of its own to the encoders, a missing value to an imputer whose marker
// is None or pd.NA (whose mask is pandas' isna). X itself when it holds no pd.NA.
py::object missing_as_none(py::handle X);

// The one slot of __sklearn_is_fitted__(self).
enum IsFittedSlot { FITTED_SELF };

// The estimator a wrapper holds, brought in line with the wrapper's current attributes.
using InLine = py::object (*)(kit::Call& c, py::handle self);
// After-fit step of a wrapper, given the fitted estimator (before the end line).
using AfterFit = void (*)(py::handle self, py::handle estimator);

// `fit` of a wrapper with an `activate_flag`: the start and end lines (sizes of X) around, and
// while active the estimator that `in_line` gives fitted on X as columns, with y.
py::object fit_wrapper(kit::Call& c, const char* cls, InLine in_line, AfterFit after = nullptr);

// estimator.transform of X as columns; the one-column result of a flat X comes back flat.
py::object transform_columns(py::handle estimator, py::handle X);

// scikit-learn's own answer to "has this estimator been fitted" (check_is_fitted).
bool estimator_is_fitted(py::handle estimator);

// __sklearn_is_fitted__ of a wrapper: always fitted while its switch attribute is false,
// else once the estimator it holds under `estimator` exists and is fitted.
bool wrapper_is_fitted(py::handle self, const char* flag, const char* estimator);

}  // namespace exportable
