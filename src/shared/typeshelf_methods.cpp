// The TypeShelf methods that more than one module registers.
#include "shared/typeshelf_methods.h"

#include "kit/ops.h"

#include <cstring>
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

namespace numeric_data_types {
constexpr char sig[] = "()";
py::object impl(kit::Call&) { return names(0, kAllCount); }
}  // namespace numeric_data_types

namespace int_data_types {
constexpr char sig[] = "()";
py::object impl(kit::Call&) { return names(0, kIntCount); }
}  // namespace int_data_types

namespace float_data_types {
constexpr char sig[] = "()";
py::object impl(kit::Call&) { return names(kIntCount, kAllCount); }
}  // namespace float_data_types

bool type_list_holds(kit::Impl impl, PyObject* text) {
    // the names are ASCII: only an ASCII text of the same length can equal one
    if (!PyUnicode_IS_COMPACT_ASCII(text)) return false;
    const char* chars = static_cast<const char*>(PyUnicode_DATA(text));
    const std::size_t length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const int from = impl == float_data_types::impl ? kIntCount : 0;
    const int to = impl == int_data_types::impl ? kIntCount : kAllCount;
    for (int i = from; i < to; ++i)
        if (std::strlen(kNumericNames[i]) == length && std::memcmp(kNumericNames[i], chars, length) == 0) return true;
    return false;
}

namespace get_basic_types {
constexpr char sig[] = "(cat)";
enum Slot { CAT };
py::object impl(kit::Call& c) {
    py::handle cat = c[CAT];
    py::object shelf = c.g("TypeShelf");
    if (kit::equals_text(cat, "numeric")) return shelf.attr("NumericDataTypes")();
    if (kit::equals_text(cat, "float")) return shelf.attr("FloatDataTypes")();
    if (kit::equals_text(cat, "int") || kit::equals_text(cat, "integer")) return shelf.attr("IntDataTypes")();
    py::list one;
    one.append(cat);
    return one;
}
}  // namespace get_basic_types

namespace replace_nan_and_inf {
constexpr char sig[] = "(col)";
enum Slot { COL };
py::object impl(kit::Call& c) {
    py::handle col = c[COL];
    py::object np = c.g("np");
    py::object inf = np.attr("inf");
    py::object minus_inf = (-inf);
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
    return kit::owned(col);
}
}  // namespace replace_nan_and_inf

namespace all_feats_numeric {
constexpr char sig[] = "(df)";
enum Slot { DF };
py::object impl(kit::Call& c) {
    py::handle df = c[DF];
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
}  // namespace all_feats_numeric

namespace get_unique_column_name {
constexpr char sig[] = "(proposed_name, existing_name_list)";
enum Slot { PROPOSED_NAME, EXISTING_NAME_LIST };
py::object impl(kit::Call& c) {
    py::object name = kit::owned(c[PROPOSED_NAME]);
    py::handle existing = c[EXISTING_NAME_LIST];
    while (kit::contains(existing, name)) {
        // Left to right: a name that cannot take the hyphen fails before a digit is drawn,
        // so the shared generator is not advanced by a failed call.
        py::object hyphened = kit::concat({name, py::str("-")});
        py::object digit = c.g("random").attr("randint")(0, 9);
        name = kit::concat({hyphened, kit::text_of(digit)});
    }
    return name;
}
}  // namespace get_unique_column_name

}  // namespace typeshelf

