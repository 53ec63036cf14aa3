// Text columns: compression of "char_str" columns (CompressStrings) and conversion of
// "float_str" columns to floats (FloatStr2Float). Neither learns anything in fit, and
// neither changes the caller's X.
#include "exportable/wrapped.h"
#include "kit/arrays.h"

namespace exportable {
namespace {

using namespace pybind11::literals;

const char* const kCompressDoc =
    "\n    Removes spaces and special characters from string columns of a numpy array\n    ";

using kit::column_key;

bool fixed_width_text(py::handle Y) {
    const char kind = py::cast<std::string>(Y.attr("dtype").attr("kind"))[0];
    return kind == 'U' || kind == 'S';
}

// ------------------------------------------------------------------ CompressStrings

namespace compress_init {
constexpr char sig[] =
    "(self, compress_type='string', dtypes_list=None, misslist_list=None, "
    "missing_values_reference_list=None, activate_flag=True)";
enum Slot { SELF, COMPRESS_TYPE, DTYPES_LIST, MISSLIST_LIST, MISSING_VALUES_REFERENCE_LIST, ACTIVATE_FLAG };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("compress_type") = c[COMPRESS_TYPE];
    self.attr("dtypes_list") = kit::or_default(c[DTYPES_LIST], py::list());
    self.attr("misslist_list") = kit::or_default(c[MISSLIST_LIST], py::list());
    self.attr("activate_flag") = c[ACTIVATE_FLAG];
    self.attr("missing_values_reference_list") =
        kit::or_default(c[MISSING_VALUES_REFERENCE_LIST], c.g("global_missing_values_reference_list"));
    return py::none();
}
}  // namespace compress_init

py::object compress_fit(kit::Call& c) { return fit_logged(c, "CompressStrings"); }

// The columns are compressed in a copy of X, so X is never rewritten, also when a column
// fails part-way. Hashes, NaN or a longer text never go into a fixed-width text copy: it is
// widened to object first.
py::object compress_columns(kit::Call& c, py::handle self, py::handle X) {
    const bool flat = is_flat(X);
    const Py_ssize_t ncols = flat ? 1 : kit::extent(X, 1);
    py::object compress_type = self.attr("compress_type");
    py::object Y = X.attr("copy")();
    if (kit::equals_text(compress_type, "hash") && fixed_width_text(Y)) Y = Y.attr("astype")(c.g("object"));
    py::object dtypes = self.attr("dtypes_list"), misslists = self.attr("misslist_list");
    py::object compress = c.g("compress_str_column");
    for (Py_ssize_t j = 0; j < ncols; ++j) {
        py::object dtype_str = dtypes[py::int_(j)];
        py::object misslist = misslists[py::int_(j)];
        if (!kit::equals_text(dtype_str, "char_str")) continue;
        if (flat) {
            Y = compress(Y, misslist, compress_type);
            continue;
        }
        py::object col = Y[column_key(j)];
        py::object out = compress(col, misslist, compress_type);
        if (out.is(col)) continue;  // rewritten where it stands
        if (fixed_width_text(Y) && !fixed_width_text(out)) Y = Y.attr("astype")(c.g("object"));
        Y[column_key(j)] = out;
    }
    return Y;
}

namespace compress_transform {
constexpr const char* sig = transform_sig;
enum Slot { SELF = TR_SELF, X = TR_X };
py::object impl(kit::Call& c) {
    return switched_transform(c, "CompressStrings", "activate_flag", [&] { return compress_columns(c, c[SELF], c[X]); });
}
}  // namespace compress_transform

// ------------------------------------------------------------------ FloatStr2Float

namespace floatstr_init {
constexpr char sig[] = "(self, dtypes_list, missing_values_reference_list=None, activate_flag=True)";
enum Slot { SELF, DTYPES_LIST, MISSING_VALUES_REFERENCE_LIST, ACTIVATE_FLAG };
py::object impl(kit::Call& c) {
    py::handle self = c[SELF];
    self.attr("dtypes_list") = c[DTYPES_LIST];
    self.attr("missing_values_reference_list") =
        c.g("setValueOrDefault")(c[MISSING_VALUES_REFERENCE_LIST], c.g("global_missing_values_reference_list"));
    self.attr("activate_flag") = c[ACTIVATE_FLAG];
    return py::none();
}
}  // namespace floatstr_init

py::object floatstr_fit(kit::Call& c) { return fit_logged(c, "FloatStr2Float"); }

// Two dimensions: an object copy of X with the "float_str" columns converted; the other
// columns keep their values. Every entry of dtypes_list must name a column of X.
py::object convert_columns(kit::Call& c, py::handle self, py::handle X) {
    py::object markers = self.attr("missing_values_reference_list");
    py::object convert = c.g("numpy_floatstr2float");
    if (is_flat(X)) {
        if (kit::equals_text(self.attr("dtypes_list")[py::int_(0)], "float_str")) return convert(X, markers);
        return kit::owned(X);
    }
    // numpy's own copy and columns: a subclass's astype or indexing could hand back the
    // caller's array, which the conversion would then rewrite
    const py::object Y = kit::object_copy(X);
    const py::object Xv = kit::trusted(X);
    Py_ssize_t j = 0;
    for (py::handle dtype : self.attr("dtypes_list")) {
        py::object col = Xv[column_key(j)];
        if (kit::equals_text(dtype, "float_str"))
            Y[column_key(j)] = convert(col, markers);
        ++j;
    }
    return Y;
}

namespace floatstr_transform {
constexpr const char* sig = transform_sig;
enum Slot { SELF = TR_SELF, X = TR_X };
py::object impl(kit::Call& c) {
    return switched_transform(c, "FloatStr2Float", "activate_flag", [&] { return convert_columns(c, c[SELF], c[X]); });
}
}  // namespace floatstr_transform

// What scikit-learn is told of these classes.
constexpr Accepts kCompressTags{true, false, "float64,float32"};
constexpr Accepts kFloatStrTags{true, false, ""};

}  // namespace

void define_compress_strings(kit::Module& m) {
    kit::Class cls = estimator_class(m, "CompressStrings", kCompressDoc);
    cls.method("__init__", compress_init::sig, compress_init::impl);
    cls.method("fit", fit_sig, compress_fit);
    cls.method("transform", compress_transform::sig, compress_transform::impl);
    cls.stateless();
    tags_method<kCompressTags>(cls);
    cls.finish();
}

void define_float_str2float(kit::Module& m) {
    kit::Class cls = estimator_class(m, "FloatStr2Float", nullptr);
    cls.method("__init__", floatstr_init::sig, floatstr_init::impl);
    cls.method("fit", fit_sig, floatstr_fit);
    cls.method("transform", floatstr_transform::sig, floatstr_transform::impl);
    cls.stateless();
    tags_method<kFloatStrTags>(cls);
    cls.finish();
}

}  // namespace exportable
