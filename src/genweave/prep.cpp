// Frame preparation steps: MakeDFReady (keep numeric columns), DropTransform (drop one
// column), PreprocessDF (parse object columns as datetimes where pandas can).
#include "genweave/genweave.h"

namespace genweave {
namespace {

py::object iloc_column(py::handle frame, py::handle i) { return frame.attr("iloc")[column_key(i)]; }

// ------------------------------------------------------------------ MakeDFReady

py::object mdr_init(kit::Call& c) {
    py::handle self = c[0];
    py::object name = kit::concat({py::str("SkReady-"), new_uuid_text(c)});
    self.attr("name") = name;
    self.attr("uid") = self.attr("name");
    self.attr("long_name") = self.attr("uid");
    self.attr("run_") = py::none();
    return py::none();
}

// A column whose dtype test fails is reported and skipped. The label is shown through
// str() so that integer or tuple labels do not break the report itself.
py::object mdr_fit(kit::Call& c) {
    py::handle self = c[0];
    self.attr("run_") = py::bool_(true);
    py::object frame = c.g("pd").attr("DataFrame")(c[1]);
    const Py_ssize_t count = kit::length(frame.attr("columns"));
    py::list kept;
    self.attr("numeric_colids_") = kept;
    for (Py_ssize_t i = 0; i < count; ++i) {
        py::int_ pos(i);
        try {
            py::str dtype_name(iloc_column(frame, pos).attr("dtype"));
            py::object numeric = c.g("TypeShelf").attr("NumericDataTypes")();
            if (kit::contains(numeric, dtype_name)) kept.append(pos);
        } catch (py::error_already_set& e) {
            if (!kit::is_exception_family(e)) throw;
            py::object column = iloc_column(frame, pos);
            c.print(column);
            c.print(kit::concat({py::str("colname="), py::str(column.attr("name"))}));
        }
    }
    return py::reinterpret_borrow<py::object>(self);
}

py::object mdr_transform(kit::Call& c) {
    py::handle self = c[0], X = c[1];
    if (self.attr("run_").is_none()) kit::raise(PyExc_ValueError, "MakeDFReady issue");
    try {
        return X.attr("iloc")[column_key(self.attr("numeric_colids_"))];
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        py::object present = py::str(py::int_(py::len(X.attr("columns"))));
        c.print(kit::concat({py::str("present columns: "), present}));
        c.print(kit::concat({py::str("numeric columns to keep"), py::str(self.attr("numeric_colids_"))}));
        // Raised from within the handler: the selection error stays attached as the context.
        py::object issue = c.g("Exception")(py::str("Issue in MakeDFReady.transform"));
        PyException_SetContext(issue.ptr(), e.value().inc_ref().ptr());
        kit::raise_object(issue);
    }
}

// ------------------------------------------------------------------ DropTransform

py::object drop_init(kit::Call& c) {
    py::handle self = c[0];
    self.attr("columnStrCommaSep") = c[1];
    self.attr("uid") = kit::concat({py::str("Drop_"), new_uuid_text(c)});
    return py::none();
}

// The label is compared whole: a label holding commas names one column.
py::object drop_transform(kit::Call& c) {
    py::handle self = c[0];
    py::object frame = c.g("pd").attr("DataFrame")(c[1]);
    py::list labels = kit::list_copy(frame.attr("columns"));
    labels.attr("remove")(self.attr("columnStrCommaSep"));
    return frame[labels];
}

// ------------------------------------------------------------------ PreprocessDF

py::object pre_init(kit::Call& c) {
    c[0].attr("uid") = kit::concat({py::str("T1-preproc_"), new_uuid_text(c)});
    return py::none();
}

// Only a ValueError means "not dates here"; any other conversion error propagates.
py::object pre_transform(kit::Call& c) {
    py::object frame = c.g("pd").attr("DataFrame")(c[1]);
    py::object out = frame.attr("copy")(py::arg("deep") = false);
    for (py::handle label : frame.attr("columns")) {
        if (!is_object_dtype(out[label].attr("dtype"))) continue;
        py::object converted;
        try {
            converted = compat::to_datetime_mixed(c, frame[label]);
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_ValueError)) continue;
            throw;
        }
        // pandas infers chained assignment from the frame's reference count; called from
        // native code the frame lacks the reference a Python local would hold.
        py::object local = out;
        out[label] = converted;
    }
    return out;
}

}  // namespace

void define_make_df_ready(kit::Module& m) {
    kit::Class c(m, "MakeDFReady");
    c.method("__init__", "(self)", mdr_init);
    c.method("transform", "(self, X, n_jobs=1)", mdr_transform);
    c.method("fit", "(self, X, y)", mdr_fit);
    c.finish();
}

void define_drop_transform(kit::Module& m) {
    kit::Class c(m, "DropTransform", {m.g("QuarvisTransformer")});
    c.keyword("auto_wrap_output_keys", py::none());
    c.method("__init__", "(self, columnStrCommaSep)", drop_init);
    c.method("transform", "(self, df, n_jobs=1)", drop_transform);
    c.method("fit", "(self, X, y)", return_self);
    c.finish();
}

void define_preprocess_df(kit::Module& m) {
    kit::Class c(m, "PreprocessDF", {m.g("QuarvisTransformer")});
    c.keyword("auto_wrap_output_keys", py::none());
    c.method("__init__", "(self)", pre_init);
    c.method("transform", "(self, df, n_jobs=1)", pre_transform);
    c.method("fit", "(self, X, y)", return_self);
    c.finish();
}

}  // namespace genweave
