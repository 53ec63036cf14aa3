// DatasetS, shared by genweave and arraykit (each module owns its own class object).
#include "shared/datasets.h"

#include "kit/ops.h"

namespace {
namespace py = pybind11;

namespace init {
constexpr char sig[] = "(self, dataframe)";
enum Slot { SELF, DATAFRAME };
py::object impl(kit::Call& c) {
    c[SELF].attr("df") = c[DATAFRAME];
    return py::none();
}
}  // namespace init

// The frame is duck-typed (columns, item access, withColumn returning the next frame).
// Labels are listed once, into a list of our own: a frame may hand out the very list that its
// withColumn grows, and the columns added here are never visited.
namespace add_new_columns {
constexpr char sig[] = "(self, fun)";
enum Slot { SELF, FUN };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::handle fun = c[FUN];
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
}  // namespace add_new_columns

namespace get_target_type {
constexpr char sig[] = "(y)";
enum Slot { Y };
py::object impl(kit::Call& c) {
    py::object answer = c.g("FC").attr("is_not_categorical")(c[Y]);
    return py::str(kit::truth(answer) ? "regression" : "classification");
}
}  // namespace get_target_type

}  // namespace

void define_datasets(kit::Module& m) {
    kit::Class c(m, "DatasetS");
    c.method("__init__", init::sig, init::impl);
    c.method("AddNewColumns", add_new_columns::sig, add_new_columns::impl);
    c.staticmethod("GetTargetType", get_target_type::sig, get_target_type::impl);
    c.finish();
}
