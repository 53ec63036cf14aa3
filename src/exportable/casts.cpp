// float32_transform and boolean2float: one dtype cast each, done by arraykit's function of
// the module name given below (looked up at every call); any other dtype passes through as
// the same object.
#include "exportable/exportable.h"

namespace exportable {
namespace {

constexpr char kFloat32[] = "float32_transform";
constexpr char kFloat32Doc[] = "\n    Transforms a float64 numpy array to float32\n    ";
constexpr char kConvertFloat32[] = "convert_float32";
constexpr char kBoolean2Float[] = "boolean2float";
constexpr char kBoolean2FloatDoc[] = "\n    This is a template for classes\n    ";
constexpr char kNumpyBoolean2Float[] = "numpy_boolean2float";

namespace init {
constexpr char sig[] = "(self, activate_flag=True)";
enum Slot { SELF, ACTIVATE_FLAG };
py::object impl(kit::Call& c) {
    c[SELF].attr("activate_flag") = c[ACTIVATE_FLAG];
    return py::none();
}
}  // namespace init

template <const char* Name>
py::object fit(kit::Call& c) { return fit_logged(c, Name); }

template <const char* Name, const char* Cast>
py::object transform(kit::Call& c) {
    return switched_transform(c, Name, "activate_flag", [&] { return c.g(Cast)(c[TR_X]); });
}

template <const char* Name, const char* Doc, const char* Cast, const Accepts& Tags>
void define_cast(kit::Module& m) {
    kit::Class c = estimator_class(m, Name, Doc);
    c.method("__init__", init::sig, init::impl);
    c.method("fit", fit_sig, fit<Name>);
    c.method("transform", transform_sig, transform<Name, Cast>);
    c.stateless();
    tags_method<Tags>(c);
    c.finish();
}

// What scikit-learn is told: float32 stays, float64 becomes float32; booleans become float64
// and every other dtype passes through.
constexpr Accepts kFloat32Tags{false, false, "float32"};
constexpr Accepts kBoolean2FloatTags{false, false, "float64,float32"};

}  // namespace

void define_float32_transform(kit::Module& m) {
    define_cast<kFloat32, kFloat32Doc, kConvertFloat32, kFloat32Tags>(m);
}

void define_boolean2float(kit::Module& m) {
    define_cast<kBoolean2Float, kBoolean2FloatDoc, kNumpyBoolean2Float, kBoolean2FloatTags>(m);
}

}  // namespace exportable
