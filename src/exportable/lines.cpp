// Start and end lines of the exportable transformers.
#include "exportable/lines.h"

#include "kit/ops.h"

namespace exportable {

// Shape (3, 4, 5) gives rows 3; reshape(3, -1) has shape (3, 20), so the text is "3x20". Shape
// (5,) reshapes to (5, 1) and gives "5x1".
py::str array_sizes(py::handle a) {
    py::object shape = a.attr("shape");
    py::object rows = shape[py::int_(0)];
    py::str rows_text(kit::text_of(rows));
    py::object columns;
    if (kit::compare(rows, py::int_(0), Py_EQ)) {
        // reshape(0, -1) is ambiguous for numpy; the trailing sizes say the same thing.
        columns = py::int_(1);
        // Shape (0, 4, 5) multiplies 1 by 4 and then by 5, giving "0x20"; an empty one-dimensional
        // array skips the loop and gives "0x1".
        const Py_ssize_t n = kit::length(shape);
        for (Py_ssize_t i = 1; i < n; ++i)
            columns = kit::check(PyNumber_Multiply(columns.ptr(), py::object(shape[py::int_(i)]).ptr()));
    } else {
        py::object again = kit::shape_item(a, 0);
        columns = kit::shape_item(a.attr("reshape")(again, -1), 1);
    }
    return py::str(kit::concat({rows_text, py::str("x"), kit::text_of(columns)}));
}

// A list of four entries gives "4x1".
py::str list_sizes(py::handle a) {
    return py::str(kit::concat({kit::text_of(py::int_(kit::length(a))), py::str("x"), py::str("1")}));
}

DebugLines::DebugLines(const kit::Call& c, const char* cls, const char* method, bool timed)
    : c_(c), cls_(cls), method_(method), timed_(timed) {}

// Tests the Python truth of the module's value, so any truthy value switches a line on, not only
// True.
bool DebugLines::flag(const char* name) const { return kit::truth(c_.g(name)); }

void DebugLines::start(py::handle a, Sizes sizes) {
    if (!flag("debug")) return;
    const std::string prefix = std::string(cls_) + ": Starting " + method_ + "(";
    c_.print(kit::concat({py::str(prefix), sizes(a), py::str(")")}));
    // The clock is read after the start line is printed, so printing that line is not counted in
    // the elapsed time.
    if (timed_ && flag("debug_timings")) start_time_ = c_.g("time")();
}

void DebugLines::end(py::handle a, Sizes sizes, const char* untimed_close) {
    if (!flag("debug")) return;
    const std::string prefix = std::string(cls_) + ": Ending " + method_ + "(";
    // A flag switched on after the start block leaves no start time: the line goes untimed.
    if (timed_ && flag("debug_timings") && start_time_) {
        // The elapsed seconds are the difference of two calls to the module's time, printed as
        // Python's text of that number.
        py::object elapsed = kit::check(PyNumber_Subtract(c_.g("time")().ptr(), start_time_.ptr()));
        py::object head = kit::concat({py::str(prefix), sizes(a)});
        c_.print(kit::concat({head, py::str("), elapsed_time (s): "), kit::text_of(elapsed)}));
        return;
    }
    // Also the end line of a set built untimed; callers pass ")\n" to follow it with an empty
    // line.
    c_.print(kit::concat({py::str(prefix), sizes(a), py::str(untimed_close)}));
}

}  // namespace exportable
