// Internal to exportable: the class groups that the module body creates, in its order, and
// the frame every class shares.
#pragma once

#include "exportable/lines.h"
#include "kit/kit.h"
#include "kit/ops.h"

namespace exportable {
namespace py = pybind11;

// One `define_<class>(m)` per class, called by the module body at the class's place.
// select.cpp
void define_column_selector(kit::Module& m);
void define_numpy_column_selector(kit::Module& m);
// reorder.cpp
void define_numpy_apply_along_axis(kit::Module& m);
void define_numpy_permute_array(kit::Module& m);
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
// passthrough.cpp
void define_all_pass(kit::Module& m);
// casts.cpp
void define_float32_transform(kit::Module& m);
void define_boolean2float(kit::Module& m);

// What a class tells scikit-learn about itself through __sklearn_tags__.
struct Accepts {
    bool text;                 // text (object or string arrays) is valid input
    bool requires_fit;         // false: `transform` needs no earlier `fit`
    const char* preserves;     // the float dtypes a transform keeps, comma-separated ("" none)
};

// A class on the module's BaseEstimator and TransformerMixin (looked up in the module as
// they stand when the class is made), with its docstring (nullptr: __doc__ is None). The
// kit keeps `transform` the class's own function (no set_output wrapper). Add the members
// (the tags with `tags_method`), then call finish().
kit::Class estimator_class(kit::Module& m, const char* name, const char* doc);

// __sklearn_tags__ of a class: scikit-learn's tags of the object with the transformer part
// that BaseEstimator, placed first among the bases, hides, and the input and fit parts of
// `a`. NaN is valid input everywhere: nothing here validates values, and the replacing
// classes exist for it. One-dimensional arrays are accepted too, but scikit-learn's tag for
// them means "only one-dimensional", so it stays off.
py::object transformer_tags(kit::Call& c, const Accepts& a);
constexpr char tags_sig[] = "(self)";
template <const Accepts& A>
py::object tags_of(kit::Call& c) { return transformer_tags(c, A); }
// Adds __sklearn_tags__ answering `A` to the class.
template <const Accepts& A>
void tags_method(kit::Class& cls) { cls.method("__sklearn_tags__", tags_sig, tags_of<A>); }

// Shared member implementations.
// Signature of a class's own __sklearn_is_fitted__ (a class whose fit stores nothing is
// marked `stateless()` instead: the kit answers always fitted).
constexpr char is_fitted_sig[] = "(self)";
// A `fit` that learns nothing and prints nothing: returns the object.
constexpr char fit_sig[] = "(self, X, y=None)";
py::object fit_nothing(kit::Call& c);
// A `fit` of class `cls` that learns nothing: its start and end lines, and between them the
// switch `activate_flag` read all the same (an object without it fails there). Returns the object.
py::object fit_logged(kit::Call& c, const char* cls);
// Slots of every `fit(self, X, y=None)` and `transform(self, X)`.
enum FitSlot { FIT_SELF, FIT_X, FIT_Y };
constexpr char transform_sig[] = "(self, X)";
enum TransformSlot { TR_SELF, TR_X };

// The truth of the instance attribute `name` (read and tested at every call).
inline bool attr_true(py::handle self, const char* name) { return kit::truth(self.attr(name)); }

// `transform(self, X)` of class `cls` behind its switch: the start and end lines around, and
// between them `work()` while the attribute `flag` is true (read at every call), else X itself.
template <class Work>
py::object switched_transform(kit::Call& c, const char* cls, const char* flag, Work&& work) {
    DebugLines lines(c, cls, "transform");
    lines.start(c[TR_X]);
    py::object Y = attr_true(c[TR_SELF], flag) ? py::object(work()) : kit::owned(c[TR_X]);
    lines.end(Y);
    return Y;
}

}  // namespace exportable
