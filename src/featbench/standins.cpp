// Columns whose texts pandas' string hash table must not see (it reads freed memory on a
// text holding a lone surrogate), handed to pandas with every such text replaced by its
// stand-in (compat::standin_text): stand-ins sort and compare as the texts do, so pandas
// groups, orders and counts them as it would the texts, and its answer is then named by the
// texts again.
#include "featbench/featbench.h"

#include <cstring>

namespace featbench {
namespace {

bool may_hold_text(py::handle dtype) {
    py::object kind = py::getattr(dtype, "kind", py::none());
    if (!py::isinstance<py::str>(kind)) return true;
    const std::string k = kind.cast<std::string>();
    return k.size() == 1 && std::strchr("OSU", k[0]) != nullptr;
}

// The stand-ins of `items` (a list), recording each replaced text under its stand-in; `items`
// itself where no text needs one, so that such a column is read into one list only.
py::list stand_in_items(const py::list& items, py::dict& original, bool& changed) {
    py::list out;
    bool replaced = false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.ptr()); ++i) {
        PyObject* v = PyList_GET_ITEM(items.ptr(), i);
        py::object s = compat::standin_text(v);
        if (s.ptr() != v) {
            if (!replaced) out = items[py::slice(0, i, 1)];
            replaced = true;
            if (PyDict_SetDefault(original.ptr(), s.ptr(), v) == nullptr) throw py::error_already_set();
        }
        if (replaced) out.append(s);
    }
    changed = changed || replaced;
    return replaced ? out : items;
}

bool is_categorical(kit::Call& c, py::handle dtype) { return kit::is_instance(dtype, c.g("pd").attr("CategoricalDtype")); }

}  // namespace

StandIns stand_ins(kit::Call& c, py::handle column) {
    StandIns s;
    s.column = kit::owned(column);
    s.source_dtype = column.attr("dtype");
    if (!may_hold_text(s.source_dtype)) return s;
    py::object object_type = c.g("object");
    if (is_categorical(c, s.source_dtype)) {
        py::list categories = s.source_dtype.attr("categories").attr("to_numpy")(py::arg("dtype") = object_type).attr("tolist")();
        py::list renamed = stand_in_items(categories, s.original, s.changed);
        if (s.changed) s.column = column.attr("cat").attr("rename_categories")(renamed);
        return s;
    }
    py::list items = column.attr("to_numpy")(py::arg("dtype") = object_type).attr("tolist")();
    py::list replaced = stand_in_items(items, s.original, s.changed);
    if (s.changed)
        s.column = c.g("pd").attr("Series")(replaced, py::arg("index") = column.attr("index"), py::arg("name") = column.attr("name"),
                                            py::arg("dtype") = s.source_dtype);
    return s;
}

py::object original_of(const StandIns& s, py::handle v) {
    if (!s.changed || !PyUnicode_CheckExact(v.ptr())) return kit::owned(v);
    PyObject* o = PyDict_GetItemWithError(s.original.ptr(), v.ptr());
    if (o == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return kit::owned(o ? o : v.ptr());
}

py::object original_index(kit::Call& c, const StandIns& s, py::handle index) {
    if (!s.changed) return kit::owned(index);
    py::object pd = c.g("pd");
    if (is_categorical(c, s.source_dtype) && kit::is_instance(index, pd.attr("CategoricalIndex"))) {
        // the stand-in categories keep the texts' positions: the codes name the texts
        py::object values = pd.attr("Categorical").attr("from_codes")(index.attr("codes"), py::arg("dtype") = s.source_dtype);
        return pd.attr("CategoricalIndex")(values, py::arg("name") = index.attr("name"));
    }
    py::list items = index.attr("to_numpy")(py::arg("dtype") = c.g("object")).attr("tolist")();
    py::list named;
    for (py::handle v : items) named.append(original_of(s, v));
    return pd.attr("Index")(named, py::arg("dtype") = index.attr("dtype"), py::arg("name") = index.attr("name"));
}

py::object with_first_column(py::handle frame, py::handle column) {
    py::object out = frame.attr("copy")(py::arg("deep") = false);
    out.attr("isetitem")(0, column);
    return out;
}

}  // namespace featbench
