// Frame preparation steps: MakeDFReady (keep numeric columns), DropTransform (drop one
// column), PreprocessDF (parse object columns as datetimes where pandas can).
#include "genweave/genweave.h"

namespace genweave {
namespace {

py::object iloc_column(py::handle frame, py::handle i) { return kit::column_of(frame.attr("iloc"), i); }

// ------------------------------------------------------------------ MakeDFReady

namespace mdr_init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object name = kit::concat({py::str("SkReady-"), kit::uuid_text(c)});
    self.attr("name") = name;
    self.attr("uid") = self.attr("name");
    self.attr("long_name") = self.attr("uid");
    self.attr("run_") = py::none();
    return py::none();
}
}  // namespace mdr_init

// A column whose dtype test fails is reported and skipped. The label is shown through
// str() so that integer or tuple labels do not break the report itself.
namespace mdr_fit {
constexpr char sig[] = "(self, X, y)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("run_") = py::bool_(true);
    py::object frame = c.g("pd").attr("DataFrame")(c[X]);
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
    return kit::owned(self);
}
}  // namespace mdr_fit

namespace mdr_transform {
constexpr char sig[] = "(self, X, n_jobs=1)";
enum Slot { SELF, X, N_JOBS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF], x = c[X];
    if (self.attr("run_").is_none()) kit::raise(PyExc_ValueError, "MakeDFReady issue");
    try {
        return kit::column_of(x.attr("iloc"), self.attr("numeric_colids_"));
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        py::object present = py::str(py::int_(py::len(x.attr("columns"))));
        c.print(kit::concat({py::str("present columns: "), present}));
        c.print(kit::concat({py::str("numeric columns to keep"), py::str(self.attr("numeric_colids_"))}));
        // Raised from within the handler: the selection error stays attached as the context.
        py::object issue = c.g("Exception")(py::str("Issue in MakeDFReady.transform"));
        PyException_SetContext(issue.ptr(), e.value().inc_ref().ptr());
        kit::raise_object(issue);
    }
}
}  // namespace mdr_transform

// ------------------------------------------------------------------ DropTransform

namespace drop_init {
constexpr char sig[] = "(self, columnStrCommaSep)";
enum Slot { SELF, COLUMNSTRCOMMASEP };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("columnStrCommaSep") = c[COLUMNSTRCOMMASEP];
    self.attr("uid") = kit::concat({py::str("Drop_"), kit::uuid_text(c)});
    return py::none();
}
}  // namespace drop_init

// The label is compared whole: a label holding commas names one column.
namespace drop_transform {
constexpr char sig[] = "(self, df, n_jobs=1)";
enum Slot { SELF, DF, N_JOBS };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    py::object frame = c.g("pd").attr("DataFrame")(c[DF]);
    py::list labels = kit::list_copy(frame.attr("columns"));
    labels.attr("remove")(self.attr("columnStrCommaSep"));
    return frame[labels];
}
}  // namespace drop_transform

// ------------------------------------------------------------------ PreprocessDF

namespace pre_init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    c[SELF].attr("uid") = kit::concat({py::str("T1-preproc_"), kit::uuid_text(c)});
    return py::none();
}
}  // namespace pre_init

// Only a ValueError means "not dates here"; any other conversion error propagates.
namespace pre_transform {
constexpr char sig[] = "(self, df, n_jobs=1)";
enum Slot { SELF, DF, N_JOBS };
py::object impl(kit::Call& c) {
    py::object frame = c.g("pd").attr("DataFrame")(c[DF]);
    py::object out = frame.attr("copy")(py::arg("deep") = false);
    for (py::handle label : frame.attr("columns")) {
        if (!compat::is_object_dtype(out[label].attr("dtype"))) continue;
        // text that cannot be a date (too long, or a lone surrogate) keeps the column text
        if (!compat::may_be_dates(frame[label])) continue;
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
}  // namespace pre_transform

}  // namespace

void define_make_df_ready(kit::Module& m) {
    kit::Class c(m, "MakeDFReady");
    c.method("__init__", mdr_init::sig, mdr_init::impl);
    c.method("transform", mdr_transform::sig, mdr_transform::impl);
    c.method("fit", mdr_fit::sig, mdr_fit::impl);
    c.finish();
}

void define_drop_transform(kit::Module& m) {
    kit::Class c(m, "DropTransform", {m.g("QuarvisTransformer")});
    c.method("__init__", drop_init::sig, drop_init::impl);
    c.method("transform", drop_transform::sig, drop_transform::impl);
    c.method("fit", fit_nothing::sig, fit_nothing::impl);
    c.stateless();
    c.finish();
}

void define_preprocess_df(kit::Module& m) {
    kit::Class c(m, "PreprocessDF", {m.g("QuarvisTransformer")});
    c.method("__init__", pre_init::sig, pre_init::impl);
    c.method("transform", pre_transform::sig, pre_transform::impl);
    c.method("fit", fit_nothing::sig, fit_nothing::impl);
    c.stateless();
    c.finish();
}

}  // namespace genweave
