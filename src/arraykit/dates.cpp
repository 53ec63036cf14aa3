// Date tests: monotonic date columns and columns of dates.
#include "arraykit/functions.h"
#include "compat/pandas.h"

namespace arraykit {

namespace {

// Converts the column with compat::to_datetime_mixed and returns the named pandas property of the
// result. A column that compat::may_be_dates rejects answers False, and so does an error accepted
// by kit::is_exception_family; any other error is rethrown.
py::object monotonic(kit::Call& c, py::handle column, const char* property) {
    if (!compat::may_be_dates(column)) return py::bool_(false);
    try {
        py::object converted = compat::to_datetime_mixed(c, column);
        // The property's own value is returned rather than a fresh Python bool.
        return converted.attr(property);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        return py::bool_(false);
    }
}

}  // namespace

namespace numpy_is_column_monotonic_increasing {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return monotonic(c, c[COLUMN], "is_monotonic_increasing"); }
}  // namespace numpy_is_column_monotonic_increasing

namespace numpy_is_column_monotonic_decreasing {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return monotonic(c, c[COLUMN], "is_monotonic_decreasing"); }
}  // namespace numpy_is_column_monotonic_decreasing

namespace numpy_is_column_datetime {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
// Only whether the conversion raises matters; its result is discarded.
py::object impl(kit::Call& c) {
    if (!compat::may_be_dates(c[COLUMN])) return py::bool_(false);
    try {
        compat::to_datetime_mixed(c, c[COLUMN]);
        return py::bool_(true);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        return py::bool_(false);
    }
}
}  // namespace numpy_is_column_datetime

}  // namespace arraykit
