// What older pandas did and today's pandas does differently, each in one place, so that a
// change of pandas (its 3.x text dtype, say) is a one-place change.
#pragma once

#include "kit/kit.h"
#include "kit/ops.h"

namespace kit {

// "Is this an object-like column": the one test of a dtype for the object kind.
inline bool is_object_dtype(py::handle dtype) { return equals_text(dtype, "object"); }

// pd.to_datetime(column) as older pandas ran it: each value parsed on its own. pandas 2 fixes
// one format from the first value unless format="mixed"; the format-inference notices
// (UserWarning) say nothing to the caller and are muted. `pd` and `UserWarning` are looked
// up at call time in the calling module.
inline py::object to_datetime_mixed(const Call& c, py::handle column) {
    py::object warnings = py::module_::import("warnings");
    py::object guard = warnings.attr("catch_warnings")();
    guard.attr("__enter__")();
    py::object result;
    try {
        warnings.attr("simplefilter")("ignore", c.g("UserWarning"));
        result = c.g("pd").attr("to_datetime")(column, py::arg("format") = "mixed");
    } catch (...) {
        guard.attr("__exit__")(py::none(), py::none(), py::none());
        throw;
    }
    guard.attr("__exit__")(py::none(), py::none(), py::none());
    return result;
}

}  // namespace kit
