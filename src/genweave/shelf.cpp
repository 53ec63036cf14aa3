// genweave's own TypeShelf: the shared type-name and naming services of typeshelf, plus an
// in-place NaN clean-up for generated arrays and the input-column descriptions.
#include "genweave/genweave.h"
#include "shared/typeshelf_methods.h"
#include "kernels/columns.h"
#include "kit/arrays.h"

#include <optional>

#include <pybind11/numpy.h>

namespace genweave {
namespace {

py::object shelf(kit::Call& c) { return c.g("TypeShelf"); }

// The appliers clean every array of new columns they compute, so this works in place and
// hands back the same object; a read-only array (a frame's data under pandas 3) is cleaned in
// a copy instead, which is returned. Integer and boolean arrays pass through untouched.
namespace clean {
constexpr char sig[] = "(col)";
enum Slot { COL };

template <class T>
py::object sweep(py::object col, const T* values, Py_ssize_t n) {
    if (!kernels::any_nonfinite(values, n)) return col;
    py::array target = py::reinterpret_borrow<py::array>(compat::writable_or_copy(col));
    kernels::zero_nonfinite(static_cast<T*>(target.mutable_data()), target.size());
    return std::move(target);
}

// A C-contiguous, aligned float32/float64 ndarray is swept once natively, with the same
// result (a misaligned buffer cannot be read as floats: numpy's own tests take it).
std::optional<py::object> native(py::handle col) {
    if (auto v = kit::native_view<double>(col, kit::Dims::Flat); v && v->packed())
        return sweep<double>(kit::owned(col), v->packed(), v->length);
    if (auto v = kit::native_view<float>(col, kit::Dims::Flat); v && v->packed())
        return sweep<float>(kit::owned(col), v->packed(), v->length);
    return std::nullopt;
}

py::object impl(kit::Call& c) {
    if (auto done = native(c[COL])) return *done;
    py::object col = kit::owned(c[COL]);
    py::object np = c.g("np");
    py::int_ zero(0);
    for (const char* test : {"isnan", "isinf"}) {
        py::object mask = np.attr(test)(col);
        if (!kit::truth(mask.attr("any")())) continue;
        col = compat::writable_or_copy(col);
        kit::check(PyObject_SetItem(col.ptr(), mask.ptr(), zero.ptr()));
    }
    return col;
}
}  // namespace clean

// Column by column over a 2-D array, stopping at the first dtype that is not numeric.
namespace all_feats_numeric {
constexpr char sig[] = "(df)";
enum Slot { DF };
py::object impl(kit::Call& c) {
    py::handle df = c[DF];
    py::object count = kit::shape_item(df, 1);
    for (py::handle colid : c.g("range")(count)) {
        try {
            py::object dtype = kit::column_of(df, colid).attr("dtype");
            py::object allowed = shelf(c).attr("NumericDataTypes")();
            if (!kit::contains(allowed, dtype)) return py::bool_(false);
        } catch (py::error_already_set& e) {
            if (!kit::is_exception_family(e)) throw;
            c.print(kit::column_of(df, colid));
            throw;
        }
    }
    return py::bool_(true);
}
}  // namespace all_feats_numeric

namespace get_json_for_name {
constexpr char sig[] = "(name)";
enum Slot { NAME };
py::object impl(kit::Call& c) {
    py::dict d;
    d["name"] = kit::concat({py::str("$"), py::str(c[NAME])});
    return d;
}
}  // namespace get_json_for_name

// A description the map holds is passed on as that very object; the default is always
// built, so a name the map cannot hash fails the same way whether or not it is present.
namespace build_json_objects {
constexpr char sig[] = "(names, name_to_json_map)";
enum Slot { NAMES, NAME_TO_JSON_MAP };
py::object impl(kit::Call& c) {
    py::handle names = c[NAMES], mapping = c[NAME_TO_JSON_MAP];
    py::list out;
    for (py::handle name : names) {
        py::object fallback = shelf(c).attr("get_json_for_name")(name);
        out.append(mapping.attr("get")(name, fallback));
    }
    return out;
}
}  // namespace build_json_objects

}  // namespace

namespace resolve_basic_datatypes {
constexpr char sig[] = "(datatypes)";
enum Slot { DATATYPES };

namespace {
// The families of types that get_basic_types expands, each with the TypeShelf method whose list
// it gives.
struct Family {
    const char* name;
    kit::Name method;
    kit::Impl impl;
};
const Family kFamilies[] = {{"numeric", kit::Name("NumericDataTypes"), typeshelf::numeric_data_types::impl},
                            {"float", kit::Name("FloatDataTypes"), typeshelf::float_data_types::impl},
                            {"int", kit::Name("IntDataTypes"), typeshelf::int_data_types::impl},
                            {"integer", kit::Name("IntDataTypes"), typeshelf::int_data_types::impl}};

// The family an exact str `dt` names, or null.
const Family* family_of(py::handle dt) {
    for (const Family& f : kFamilies)
        if (PyUnicode_CompareWithASCIIString(dt.ptr(), f.name) == 0) return &f;
    return nullptr;
}

const kit::Name shelf_name("TypeShelf"), basic_name("get_basic_types");

// TypeShelf.get_basic_types as the module's function looks it up, once for each datatype.
py::object basic_types(kit::Call& c) { return kit::attr(c.g(shelf_name), basic_name); }

// Whether get_basic_types, as this module defined it, gives [dt] for `dt`: an exact str that
// names no family. That answer is the text itself, made without the call (the scans resolve
// their datatypes anew at every column).
bool names_itself(py::handle basic, py::handle dt) {
    return PyUnicode_CheckExact(dt.ptr()) && kit::is_own_function(basic, typeshelf::get_basic_types::impl) &&
           !family_of(dt);
}
}  // namespace

py::object resolve(kit::Call& c, py::handle datatypes) {
    py::list out = kit::new_list();
    for (py::handle dt : datatypes) {
        py::object basic = basic_types(c);
        if (names_itself(basic, dt)) kit::check(PyList_Append(out.ptr(), dt.ptr()));
        else out.attr("extend")(basic(dt));
    }
    return std::move(out);
}

std::optional<bool> resolved_holds(kit::Call& c, py::handle datatypes, py::handle text) {
    if (!PyUnicode_CheckExact(text.ptr())) return std::nullopt;
    if (!PyList_CheckExact(datatypes.ptr()) && !PyTuple_CheckExact(datatypes.ptr())) return std::nullopt;
    // TypeShelf a plain class, whose methods are found without running the caller's code
    py::object shelf = c.g(shelf_name);
    if (Py_TYPE(shelf.ptr()) != &PyType_Type) return std::nullopt;
    // every datatype first: one whose answer would run code is met before any answer is given
    // (the items are read by position, with the size read again, as a list is read safely)
    auto item = [&](Py_ssize_t i) { return py::handle(PySequence_Fast_GET_ITEM(datatypes.ptr(), i)); };
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(datatypes.ptr()); ++i) {
        py::object dt = kit::owned(item(i));
        if (!PyUnicode_CheckExact(dt.ptr()) || !kit::is_own_function(basic_types(c), typeshelf::get_basic_types::impl))
            return std::nullopt;
        const Family* f = family_of(dt);
        if (f && !kit::is_own_function(kit::attr(c.g(shelf_name), f->method), f->impl)) return std::nullopt;
    }
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(datatypes.ptr()); ++i) {
        const Family* f = family_of(item(i));
        if (f ? typeshelf::type_list_holds(f->impl, text.ptr()) : PyUnicode_Compare(item(i).ptr(), text.ptr()) == 0)
            return true;
    }
    return false;
}

py::object impl(kit::Call& c) { return resolve(c, c[DATATYPES]); }
}  // namespace resolve_basic_datatypes

bool is_own_clean(py::handle fn) { return kit::is_own_function(fn, clean::impl); }
bool is_own_json_for_name(py::handle fn) { return kit::is_own_function(fn, get_json_for_name::impl); }

void define_typeshelf(kit::Module& m) {
    kit::Class c(m, "TypeShelf");
    c.staticmethod("NumericDataTypes",
                   typeshelf::numeric_data_types::sig, typeshelf::numeric_data_types::impl);
    c.staticmethod("IntDataTypes", typeshelf::int_data_types::sig, typeshelf::int_data_types::impl);
    c.staticmethod("FloatDataTypes", typeshelf::float_data_types::sig, typeshelf::float_data_types::impl);
    c.staticmethod("get_basic_types", typeshelf::get_basic_types::sig, typeshelf::get_basic_types::impl);
    c.staticmethod("replace_nan_and_inf", clean::sig, clean::impl);
    c.staticmethod("all_feats_numeric", all_feats_numeric::sig, all_feats_numeric::impl);
    c.staticmethod("get_unique_column_name",
                   typeshelf::get_unique_column_name::sig, typeshelf::get_unique_column_name::impl);
    c.staticmethod("get_json_for_name", get_json_for_name::sig, get_json_for_name::impl);
    c.staticmethod("build_json_objects", build_json_objects::sig, build_json_objects::impl);
    c.finish();
}

}  // namespace genweave
