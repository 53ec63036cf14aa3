// Internal to exportable: what the replacing, imputing, encoding, scaling and text classes
// share. Their start and end lines come from the module's own logging helpers.
#pragma once
#include "kit/kit.h"
#include "kit/ops.h"

namespace exportable {
namespace py = pybind11;

// replace.cpp
void define_numpy_replace_missing_values(kit::Module& m);
void define_numpy_replace_unknown_values(kit::Module& m);
// numeric.cpp
void define_opt_standard_scaler(kit::Module& m);
void define_num_imputer(kit::Module& m);
// categorical.cpp
void define_cat_imputer(kit::Module& m);
void define_cat_encoder(kit::Module& m);
// strings.cpp
void define_compress_strings(kit::Module& m);
void define_float_str2float(kit::Module& m);

inline py::object borrow(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

// `value if value is not None else fallback`
inline py::object or_default(py::handle value, py::handle fallback) {
    return borrow(value.is_none() ? fallback : value);
}

// X.ndim == 1, read from the object as the caller handed it.
inline bool is_flat(py::handle X) { return kit::compare(X.attr("ndim"), py::int_(1), Py_EQ); }

// X.reshape(-1, 1) for a flat X, else X: what a scikit-learn estimator is handed.
inline py::object as_columns(py::handle X) {
    if (is_flat(X)) return X.attr("reshape")(-1, 1);
    return borrow(X);
}

// Y.reshape(Y.shape[0], -1): the first dimension kept, all further ones folded into one.
inline py::object rows_by_rest(py::handle Y) {
    return Y.attr("reshape")(Y.attr("shape")[py::int_(0)], -1);
}

// A wrapped estimator's one-column result back to one value per row: a dense result of
// exactly one column becomes flat; anything else (several columns, a sparse matrix) is
// returned as the estimator gave it.
py::object flat_if_one_column(py::handle Z);

// scikit-learn's own answer to "has this estimator been fitted" (check_is_fitted).
bool estimator_is_fitted(py::handle estimator);

// __sklearn_is_fitted__ of a wrapper: always fitted while its switch attribute is false,
// else once the estimator it holds under `estimator` exists and is fitted.
bool wrapper_is_fitted(py::handle self, const char* flag, const char* estimator);

// __sklearn_is_fitted__ of a class that learns nothing: always fitted.
py::object always_fitted(kit::Call& c);

}  // namespace exportable
