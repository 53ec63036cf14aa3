// Internal to genweave: the class groups that the module body creates, in its order.
#pragma once
#include "kit/kit.h"
#include "kit/ops.h"
#include "compat/pandas.h"

#include <optional>

namespace genweave {
namespace py = pybind11;

// descriptors.cpp: the candidate search-space descriptors (three classes, in their order).
void define_descriptors(kit::Module& m);

// shelf.cpp: the module function and genweave's own TypeShelf.
namespace resolve_basic_datatypes {
extern const char sig[];
py::object impl(kit::Call& c);
// What impl gives for `datatypes`, without a call through the interpreter.
py::object resolve(kit::Call& c, py::handle datatypes);
// Whether what impl gives for `datatypes` holds `text`, told without making the list, where
// that runs nothing but this module's own functions on exact str (a list or tuple of them, and
// an exact str text); nullopt elsewhere.
std::optional<bool> resolved_holds(kit::Call& c, py::handle datatypes, py::handle text);
}  // namespace resolve_basic_datatypes
void define_typeshelf(kit::Module& m);
// `fn` is still TypeShelf.replace_nan_and_inf as this module defined it.
bool is_own_clean(py::handle fn);
// `fn` is still TypeShelf.get_json_for_name as this module defined it.
bool is_own_json_for_name(py::handle fn);

// prep.cpp: frame preparation steps.
void define_make_df_ready(kit::Module& m);
void define_drop_transform(kit::Module& m);
void define_preprocess_df(kit::Module& m);

// passthrough.cpp: steps that generate nothing or delegate to a fitted object.
void define_tproxy(kit::Module& m);
void define_tnoop(kit::Module& m);

// select.cpp: feature selectors.
void define_fs1(kit::Module& m);
void define_fs2(kit::Module& m);
void define_fs3(kit::Module& m);

// unary.cpp, binary.cpp: the function appliers (shared steps in appliers.h / appliers.cpp).
void define_ta1(kit::Module& m);
void define_ta2(kit::Module& m);
// nary.cpp: TGen. objappliers.cpp: TB1 and TAM. pairframe.cpp: TB2.
void define_tgen(kit::Module& m);
void define_tb1(kit::Module& m);
void define_tb2(kit::Module& m);
void define_tam(kit::Module& m);

// registry.cpp: transform names to appliers, and the fixed name lists.
void define_transform_base(kit::Module& m);

// outputs.cpp: what the transformer-object and n-ary appliers share.
// The name an applier takes when none is given: a class's, function's or ufunc's own
// __name__, else the class name of the instance.
py::object derived_name(py::handle obj);
// getattr(obj, name), or None when it raises AttributeError; any other error propagates.
py::object attr_or_none(py::handle obj, const char* name);
// One new transformer from `factory`: a class is instantiated, an instance deep-copied (the
// base class's get_obj_clone_or_new_class_obj), any other callable called without arguments.
py::object new_transformer(const kit::Call& c, py::handle self, py::handle factory);
// An object's output as a numpy array, chosen by the name of its type; a tuple gives the
// first two Series as columns, or (tuple_items_joined) all items side by side unless its
// first item is a Series.
py::object normalise_output(const kit::Call& c, py::handle result, bool tuple_items_joined);
// arr[:, None]
py::object add_trailing_axis(py::handle arr);
// 1 for a 1-D array, else the length of its second axis.
Py_ssize_t output_count(py::handle arr);

// A `fit` that learns nothing, shared by the class groups.
namespace fit_nothing {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
inline py::object impl(kit::Call& c) { return kit::owned(c[SELF]); }
}  // namespace fit_nothing

}  // namespace genweave
