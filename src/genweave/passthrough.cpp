// Steps that generate nothing (TNoOp) or stand in for an already fitted object (Tproxy).
#include "genweave/genweave.h"

namespace genweave {
namespace {

// ------------------------------------------------------------------ Tproxy

namespace tproxy_init {
constexpr char sig[] = "(self, trobj)";
enum Slot { SELF, TROBJ };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], trobj = c[TROBJ];
    self.attr("trobj") = trobj;
    self.attr("long_name") = trobj.attr("long_name");
    self.attr("uid") = self.attr("long_name");
    self.attr("name") = trobj.attr("name");
    return py::none();
}
}  // namespace tproxy_init

// Nothing to learn: the wrapped object is already fitted.
namespace tproxy_fit {
constexpr char sig[] = "(self, X, y, col_names, col_dtypes)";
constexpr kit::Impl impl = fit_nothing::impl;
}  // namespace tproxy_fit

// The wrapped object runs with its own defaults; its generated-column attributes are
// shared, not copied.
namespace tproxy_transform {
constexpr char sig[] = "(self, X, n_jobs=1)";
enum Slot { SELF, X, N_JOBS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object trobj = self.attr("trobj");
    py::object result = trobj.attr("transform")(c[X]);
    for (const char* name : {"new_column_names_", "new_column_dtypes_", "new_column_as_json_objects_"})
        self.attr(name) = trobj.attr(name);
    return result;
}
}  // namespace tproxy_transform

// ------------------------------------------------------------------ TNoOp

// `fun` is not kept (get_params reports None); only its name serves as a fallback. The uid
// carries the name argument as given, so "None" when it was None.
namespace tnoop_init {
constexpr char sig[] = "(self, fun, name, datatypes, feat_constraints, tgraph=None)";
enum Slot { SELF, FUN, NAME, DATATYPES, FEAT_CONSTRAINTS, TGRAPH };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], fun = c[FUN], name = c[NAME], datatypes = c[DATATYPES], constraints = c[FEAT_CONSTRAINTS];
    self.attr("tgraph") = c[TGRAPH];
    self.attr("fun") = py::none();
    self.attr("name") = kit::or_else(name, [&] { return fun.attr("__name__"); });
    self.attr("datatypes") = datatypes;
    self.attr("feat_constraints") =
        kit::or_default(constraints, py::list());
    self.attr("uid") = kit::concat({py::str("TNoOp-"), py::str(name), py::str("_"), kit::uuid_text(c)});
    self.attr("long_name") = self.attr("uid");
    return py::none();
}
}  // namespace tnoop_init

namespace tnoop_transform {
constexpr char sig[] = "(self, df, n_jobs=1)";
enum Slot { SELF, DF, N_JOBS };
py::object impl(kit::Call& c) { return kit::owned(c[DF]); }
}  // namespace tnoop_transform

namespace tnoop_fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    c[SELF].attr("colids_") = py::list();
    return kit::owned(c[SELF]);
}
}  // namespace tnoop_fit

}  // namespace

void define_tproxy(kit::Module& m) {
    kit::Class c(m, "Tproxy", {m.g("QuarvisTransformer")});
    c.method("__init__", tproxy_init::sig, tproxy_init::impl);
    c.method("fit", tproxy_fit::sig, tproxy_fit::impl);
    c.method("transform", tproxy_transform::sig, tproxy_transform::impl);
    c.stateless();
    c.finish();
}

void define_tnoop(kit::Module& m) {
    kit::Class c(m, "TNoOp", {m.g("QuarvisTransformer")});
    c.method("__init__", tnoop_init::sig, tnoop_init::impl);
    c.method("transform", tnoop_transform::sig, tnoop_transform::impl);
    c.method("fit", tnoop_fit::sig, tnoop_fit::impl);
    c.finish();
}

}  // namespace genweave
