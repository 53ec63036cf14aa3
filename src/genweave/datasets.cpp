// DatasetS, shared by genweave and arraykit (each module owns its own class object).
#include "genweave/datasets.h"

#include "kit/ops.h"

namespace {
namespace py = pybind11;

py::object init(kit::Call& c) {
    c[0].attr("df") = c[1];
    return py::none();
}

// The frame is duck-typed (columns, item access, withColumn returning the next frame).
// Labels are listed once, into a list of our own: a frame may hand out the very list that its
// withColumn grows, and the columns added here are never visited.
py::object add_new_columns(kit::Call& c) {
    py::handle self = c[0];
    py::handle fun = c[1];
    py::object columns = self.attr("df").attr("columns");
    py::list labels = kit::list_copy(columns);
    for (py::handle label : labels) {
        py::object df = self.attr("df");
        py::object with_column = df.attr("withColumn");
        py::object name = kit::concat({py::str("log"), label});
        py::object values = fun(df[label]);
        self.attr("df") = with_column(name, values);
    }
    return py::none();
}

py::object get_target_type(kit::Call& c) {
    py::object answer = c.g("FC").attr("is_not_categorical")(c[0]);
    return py::str(kit::truth(answer) ? "regression" : "classification");
}

}  // namespace

void define_datasets(kit::Module& m) {
    kit::Class c(m, "DatasetS");
    c.method("__init__", "(self, dataframe)", init);
    c.method("AddNewColumns", "(self, fun)", add_new_columns);
    c.staticmethod("GetTargetType", "(y)", get_target_type);
    c.finish();
}
