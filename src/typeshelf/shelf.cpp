// The methods of TypeShelf: numpy type-name lists, NaN clean-up of Series and unique names.
#include "typeshelf/typeshelf.h"

#include "kit/ops.h"

#include <iterator>

namespace typeshelf {

static const char* const kNumericNames[] = {
    "intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16",
    "int32", "int64", "short", "long", "longlong", "float16", "float32", "float64"};
constexpr int kIntCount = 14;  // the integer names come first
constexpr int kAllCount = static_cast<int>(std::size(kNumericNames));

static py::list names(int from, int to) {
    py::list out;
    for (int i = from; i < to; ++i) out.append(py::str(kNumericNames[i]));
    return out;
}

py::object numeric_data_types(kit::Call&) { return names(0, kAllCount); }
py::object int_data_types(kit::Call&) { return names(0, kIntCount); }
py::object float_data_types(kit::Call&) { return names(kIntCount, kAllCount); }

py::object get_basic_types(kit::Call& c) {
    py::handle cat = c[0];
    py::object shelf = c.g("TypeShelf");
    if (kit::equals_text(cat, "numeric")) return shelf.attr("NumericDataTypes")();
    if (kit::equals_text(cat, "float")) return shelf.attr("FloatDataTypes")();
    if (kit::equals_text(cat, "int") || kit::equals_text(cat, "integer")) return shelf.attr("IntDataTypes")();
    py::list one;
    one.append(cat);
    return one;
}

py::object replace_nan_and_inf(kit::Call& c) {
    py::handle col = c[0];
    py::object np = c.g("np");
    py::object inf = np.attr("inf");
    py::object minus_inf = kit::check(PyNumber_Negative(inf.ptr()));
    py::int_ zero(0);
    if (kit::truth(np.attr("isnan")(col).attr("any")())) {
        py::object r = col.attr("replace")(np.attr("nan"), zero);
        r = r.attr("replace")(inf, zero);
        return r.attr("replace")(minus_inf, zero);
    }
    if (kit::truth(np.attr("isinf")(col).attr("any")())) {
        py::object r = col.attr("replace")(inf, zero);
        return r.attr("replace")(minus_inf, zero);
    }
    return py::reinterpret_borrow<py::object>(col);
}

py::object all_feats_numeric(kit::Call& c) {
    py::handle df = c[0];
    for (py::handle label : df.attr("columns")) {
        try {
            py::object dtype = df[label].attr("dtype");
            py::object allowed = c.g("TypeShelf").attr("NumericDataTypes")();
            // The interpreter's `in`: whatever the list method returns, its answer is taken
            // by truth value (numpy's dtype == name decides each element of a list).
            if (!kit::contains(allowed, dtype)) return py::bool_(false);
        } catch (py::error_already_set& e) {
            if (!kit::is_exception_family(e)) throw;
            c.print(df.attr("columns"));
            c.print(df[label]);
            throw;
        }
    }
    return py::bool_(true);
}

py::object get_unique_column_name(kit::Call& c) {
    py::object name = py::reinterpret_borrow<py::object>(c[0]);
    py::handle existing = c[1];
    while (kit::contains(existing, name)) {
        // Left to right: a name that cannot take the hyphen fails before a digit is drawn,
        // so the shared generator is not advanced by a failed call.
        py::object hyphened = kit::concat({name, py::str("-")});
        py::object digit = c.g("random").attr("randint")(0, 9);
        name = kit::concat({hyphened, kit::text_of(digit)});
    }
    return name;
}

}  // namespace typeshelf

