// Steps that generate nothing (TNoOp) or stand in for an already fitted object (Tproxy).
#include "genweave/genweave.h"

namespace genweave {
namespace {

// ------------------------------------------------------------------ Tproxy

py::object tproxy_init(kit::Call& c) {
    py::handle self = c[0], trobj = c[1];
    self.attr("trobj") = trobj;
    self.attr("long_name") = trobj.attr("long_name");
    self.attr("uid") = self.attr("long_name");
    self.attr("name") = trobj.attr("name");
    return py::none();
}

// The wrapped object runs with its own defaults; its generated-column attributes are
// shared, not copied.
py::object tproxy_transform(kit::Call& c) {
    py::handle self = c[0];
    py::object trobj = self.attr("trobj");
    py::object result = trobj.attr("transform")(c[1]);
    for (const char* name : {"new_column_names_", "new_column_dtypes_", "new_column_as_json_objects_"})
        self.attr(name) = trobj.attr(name);
    return result;
}

// ------------------------------------------------------------------ TNoOp

// `fun` is not kept (get_params reports None); only its name serves as a fallback. The uid
// carries the name argument as given, so "None" when it was None.
py::object tnoop_init(kit::Call& c) {
    py::handle self = c[0], fun = c[1], name = c[2], datatypes = c[3], constraints = c[4];
    self.attr("tgraph") = c[5];
    self.attr("fun") = py::none();
    self.attr("name") = name.is_none() ? fun.attr("__name__") : py::reinterpret_borrow<py::object>(name);
    self.attr("datatypes") = datatypes;
    self.attr("feat_constraints") =
        constraints.is_none() ? py::object(py::list()) : py::reinterpret_borrow<py::object>(constraints);
    self.attr("uid") = kit::concat({py::str("TNoOp-"), py::str(name), py::str("_"), new_uuid_text(c)});
    self.attr("long_name") = self.attr("uid");
    return py::none();
}

py::object tnoop_transform(kit::Call& c) { return py::reinterpret_borrow<py::object>(c[1]); }

py::object tnoop_fit(kit::Call& c) {
    c[0].attr("colids_") = py::list();
    return py::reinterpret_borrow<py::object>(c[0]);
}

}  // namespace

void define_tproxy(kit::Module& m) {
    kit::Class c(m, "Tproxy", {m.g("QuarvisTransformer")});
    c.keyword("auto_wrap_output_keys", py::none());
    c.method("__init__", "(self, trobj)", tproxy_init);
    c.method("fit", "(self, X, y, col_names, col_dtypes)", return_self);
    c.method("transform", "(self, X, n_jobs=1)", tproxy_transform);
    c.finish();
}

void define_tnoop(kit::Module& m) {
    kit::Class c(m, "TNoOp", {m.g("QuarvisTransformer")});
    c.keyword("auto_wrap_output_keys", py::none());
    c.method("__init__", "(self, fun, name, datatypes, feat_constraints, tgraph=None)", tnoop_init);
    c.method("transform", "(self, df, n_jobs=1)", tnoop_transform);
    c.method("fit", "(self, X, y)", tnoop_fit);
    c.finish();
}

}  // namespace genweave
