// The start and end lines that the exportable transformers print while the module's `debug`
// is on, with the elapsed time while `debug_timings` is on as well. Every logging `fit` and
// `transform` uses one DebugLines:
//
//     exportable::DebugLines lines(c, "ColumnSelector", "transform");
//     lines.start(c[X]);
//     ... the method's work ...
//     lines.end(Y);
//
// The flags, `time` and `print` are module names looked up afresh at every check, so a flag
// switched in the middle of a call takes effect at the next check. With `debug` off each
// block reads the flag once and touches nothing else.
#pragma once

#include "kit/kit.h"

#include <string>

namespace exportable {
namespace py = pybind11;

// "<rows>x<columns>" of an array: rows are A.shape[0], columns the second size of
// A.reshape(rows, -1) (1 for one dimension, the product of the trailing sizes otherwise).
// An array without rows cannot be reshaped that way: its columns are the product of its
// trailing sizes. An object without `shape` raises AttributeError.
py::str array_sizes(py::handle a);
// "<len>x1" of a list (ColumnSelector's lines for a list input).
py::str list_sizes(py::handle a);

class DebugLines {
public:
    using Sizes = py::str (*)(py::handle);

    // `cls` is the bare class name, `method` "fit" or "transform". A line set built with
    // timed=false never reads `debug_timings` or the clock (start line and untimed end line).
    DebugLines(const kit::Call& c, const char* cls, const char* method, bool timed = true);

    // Start block: the start line of `a`, then the clock when `debug_timings` is on too.
    void start(py::handle a, Sizes sizes = array_sizes);
    // End block: the timed end line when this call took the clock and `debug_timings` is
    // still on; otherwise the untimed one, closed by `untimed_close`.
    void end(py::handle a, Sizes sizes = array_sizes, const char* untimed_close = ")");

private:
    bool flag(const char* name) const;

    const kit::Call& c_;
    const char* cls_;
    const char* method_;
    bool timed_;
    py::object start_time_;  // set only when this call's start block read the clock
};

}  // namespace exportable
