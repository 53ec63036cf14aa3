// AllPassPreprocessingTransformer: hands its input on unchanged; the reference instance of
// the common protocol and of the start and end lines.
#include "exportable/exportable.h"

namespace exportable {
namespace {

constexpr char kName[] = "AllPassPreprocessingTransformer";

namespace init {
constexpr char sig[] = "(self)";
py::object impl(kit::Call& c) { return py::none(); }
}  // namespace init

py::object fit(kit::Call& c) {
    DebugLines lines(c, kName, "fit");
    lines.start(c[FIT_X]);
    lines.end(c[FIT_X]);
    return kit::owned(c[FIT_SELF]);
}

py::object transform(kit::Call& c) {
    DebugLines lines(c, kName, "transform");
    lines.start(c[TR_X]);
    py::object Y = kit::owned(c[TR_X]);
    lines.end(Y);
    return Y;
}

// Any input passes, every dtype is kept.
constexpr Accepts kAllPassTags{true, false, "float64,float32"};

}  // namespace

void define_all_pass(kit::Module& m) {
    kit::Class c = estimator_class(m, kName, nullptr);
    c.method("__init__", init::sig, init::impl);
    c.method("fit", fit_sig, fit);
    c.method("transform", transform_sig, transform);
    c.stateless();
    tags_method<kAllPassTags>(c);
    c.finish();
}

}  // namespace exportable
