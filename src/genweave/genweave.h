// Internal to genweave: the class groups that the module body creates, in its order.
#pragma once
#include "kit/kit.h"
#include "kit/ops.h"
#include "compat/pandas.h"

namespace genweave {
namespace py = pybind11;

// descriptors.cpp: the candidate search-space descriptors (three classes, in their order).
void define_descriptors(kit::Module& m);

// shelf.cpp: the module function and genweave's own TypeShelf.
py::object resolve_basic_datatypes(kit::Call& c);
void define_typeshelf(kit::Module& m);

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

// unary.cpp, binary.cpp: the function appliers (shared steps in appliers.h).
void define_ta1(kit::Module& m);
void define_ta2(kit::Module& m);

// registry.cpp: transform names to appliers, and the fixed name lists.
void define_transform_base(kit::Module& m);

// Small helpers shared by the class groups.
using compat::is_object_dtype;
// The key [:, colids] of a 2-D selection: every row, the given column(s).
inline py::tuple column_key(py::handle colids) {
    return py::make_tuple(kit::check(PySlice_New(nullptr, nullptr, nullptr)), colids);
}
// A `fit` that learns nothing.
inline py::object return_self(kit::Call& c) { return py::reinterpret_borrow<py::object>(c[0]); }
// str(uuid.uuid4()), through the module's `uuid` as it is bound when the call runs.
inline py::str new_uuid_text(kit::Call& c) { return py::str(c.g("uuid").attr("uuid4")()); }

}  // namespace genweave
