// Frame adapters: imputation that keeps column labels and fit-time dtypes, and a step that
// turns a frame into its array.
#include "featbench/featbench.h"

namespace featbench {
namespace {

namespace imputer_init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
// Each instance builds its own Imputer from the module's globals. The uid comes from make_uid with
// the prefix "TA2-" and the name, and long_name repeats it.
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("sklimputr") = c.g("Imputer")();
    self.attr("name") = py::str("Imputer");
    self.attr("uid") = kit::make_uid(c, "TA2-", self.attr("name"));
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace imputer_init

namespace imputer_fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
// The fit-time dtypes of the frame X are kept in dtypes_, so transform can restore them after the
// imputer's output has lost them.
py::object impl(kit::Call& c) {
    c[SELF].attr("sklimputr").attr("fit")(c[X], c[Y]);
    c[SELF].attr("dtypes_") = c[X].attr("dtypes");
    return py::none();
}
}  // namespace imputer_fit

namespace imputer_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
// The imputer's filled output is wrapped in a DataFrame labelled with X's columns, then cast
// column by column to the dtypes recorded at fit. The mapping is keyed by label, so X should have
// the labels seen in fit.
py::object impl(kit::Call& c) {
    py::object filled = c[SELF].attr("sklimputr").attr("transform")(c[X]);
    py::object frame = c.g("pd").attr("DataFrame")(filled, py::arg("columns") = c[X].attr("columns"));
    py::object dtypes = c.g("dict")(c[SELF].attr("dtypes_"));
    return frame.attr("astype")(py::arg("dtype") = dtypes);
}
}  // namespace imputer_transform

namespace to_values_init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    // The uid is "TV-_" followed by the text of a uuid, and long_name and name both repeat it.
    self.attr("uid") = kit::concat({py::str("TV-_"), kit::uuid_text(c)});
    self.attr("long_name") = self.attr("uid");
    self.attr("name") = self.attr("long_name");
    return py::none();
}
}  // namespace to_values_init

namespace to_values_fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
// Nothing is learned; self is returned so that calls can chain.
py::object impl(kit::Call& c) { return kit::owned(c[SELF]); }
}  // namespace to_values_fit

namespace to_values_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
// The frame's labels are dropped, and the values array is what the next step receives.
py::object impl(kit::Call& c) { return c[X].attr("values"); }
}  // namespace to_values_transform

}  // namespace

void define_imputer_wrapper(kit::Module& m) {
    kit::Class c(m, "ImputerWrapper");
    c.method("__init__", imputer_init::sig, imputer_init::impl);
    c.method("fit", imputer_fit::sig, imputer_fit::impl);
    c.method("transform", imputer_transform::sig, imputer_transform::impl);
    c.finish();
}

void define_to_values(kit::Module& m) {
    // ToValues takes the module's QuarvisTransformer as its base, while ImputerWrapper is created
    // with no base listed.
    kit::Class c(m, "ToValues", {m.g("QuarvisTransformer")});
    c.method("__init__", to_values_init::sig, to_values_init::impl);
    c.method("fit", to_values_fit::sig, to_values_fit::impl);
    c.method("transform", to_values_transform::sig, to_values_transform::impl);
    c.stateless();
    c.finish();
}

}  // namespace featbench
