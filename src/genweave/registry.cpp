// TransformBase: transform names to new, unfitted appliers, and the fixed name lists.
// The table below is the one place where a transform name meets its implementation. Every
// object it hands out is looked up when the call runs (module globals, numpy, colprobe,
// elemcalc, featbench), so rebinding any of them is seen by the next call.
#include "genweave/genweave.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace genweave {
namespace {

enum class Applier { TA1, TA2, TB1, TGen, TAM };

// Where a row's transform object comes from.
enum class Source {
    Numpy,      // np.<object>
    Elemcalc,   // Elemcalc.<object>
    Featbench,  // a featbench class, imported by the call
    Global,     // a genweave module global (a scikit-learn class), handed over as the class
    NewGlobal,  // a new instance of that module global, made by the call
};

struct Row {
    const char* name;
    Applier applier;
    Source source;
    const char* object;
    // One data-type name per argument, arguments separated by '|' (nullptr: none).
    const char* types;
    // Per argument the colprobe predicates, comma-separated; arguments separated by '|'.
    const char* constraints;
    // Keyword arguments of a new instance (Source::NewGlobal).
    py::dict (*keywords)();
};

py::dict no_keywords() { return py::dict(); }
py::dict nystroem_keywords() { return py::dict(py::arg("n_components") = 10); }
py::dict binning_keywords() {
    return py::dict(py::arg("n_bins") = 10, py::arg("encode") = "ordinal", py::arg("strategy") = "uniform");
}

constexpr const char* NC = "is_not_categorical";
constexpr const char* LT80 = "is_lt80pc_unique_int";

#define UNARY(name, fn) {name, Applier::TA1, Source::Numpy, fn, "numeric", NC, nullptr}
#define FLOAT_UNARY(name, fn) {name, Applier::TA1, Source::Numpy, fn, "float", NC, nullptr}
#define BINARY(name, fn) {name, Applier::TA2, Source::Numpy, fn, "numeric|numeric", "is_not_categorical|is_not_categorical", nullptr}
#define GROUPBY(name, cls) {name, Applier::TGen, Source::Featbench, cls, "int|numeric", "is_lt80pc_unique_int|is_not_categorical", nullptr}
#define LATLONG "is_latitude|is_longitude|is_latitude|is_longitude"

const Row kRows[] = {
    {"sqrt", Applier::TA1, Source::Numpy, "sqrt", "numeric", "is_non_negative,is_not_categorical", nullptr},
    {"log", Applier::TA1, Source::Numpy, "log", "numeric", "is_positive,is_not_categorical", nullptr},
    UNARY("exp", "exp"),
    UNARY("round", "rint"),
    UNARY("square", "square"),
    {"cube", Applier::TA1, Source::Elemcalc, "cube", "numeric", NC, nullptr},
    UNARY("cbrt", "cbrt"),
    FLOAT_UNARY("tanh", "tanh"),
    FLOAT_UNARY("sin", "sin"),
    FLOAT_UNARY("cos", "cos"),
    FLOAT_UNARY("tan", "tan"),
    UNARY("abs", "absolute"),
    {"sigmoid", Applier::TA1, Source::Elemcalc, "sigmoid", "numeric", NC, nullptr},
    {"freq", Applier::TB1, Source::Featbench, "Frequency", "int", LT80, nullptr},
    BINARY("product", "multiply"),
    BINARY("sum", "add"),
    BINARY("diff", "subtract"),
    BINARY("min", "fmin"),
    BINARY("max", "fmax"),
    BINARY("divide", "true_divide"),
    {"onehot", Applier::TB1, Source::Global, "OneHotEncoder", "int", "is_categorical,is_positive", nullptr},
    {"stdscaler", Applier::TB1, Source::Global, "StandardScaler", "numeric", NC, nullptr},
    {"minmaxscaler", Applier::TB1, Source::Global, "MinMaxScaler", "numeric", NC, nullptr},
    {"dtextr", Applier::TA1, Source::Elemcalc, "date_extract", "int64", "is_epoch", nullptr},
    {"pair", Applier::TGen, Source::Elemcalc, "hash_pair", "int|int", "is_lt80pc_unique_int|is_lt80pc_unique_int", nullptr},
    {"pca", Applier::TAM, Source::NewGlobal, "PCA", nullptr, nullptr, no_keywords},
    {"ica", Applier::TAM, Source::NewGlobal, "FastICA", nullptr, nullptr, no_keywords},
    {"nystroem", Applier::TAM, Source::NewGlobal, "Nystroem", nullptr, nullptr, nystroem_keywords},
    {"featureagglomeration", Applier::TAM, Source::NewGlobal, "FeatureAgglomeration", nullptr, nullptr, no_keywords},
    GROUPBY("groupbymean", "GroupByMean"),
    GROUPBY("groupbystd", "GroupByStd"),
    GROUPBY("groupbymin", "GroupByMin"),
    GROUPBY("groupbymax", "GroupByMax"),
    GROUPBY("groupbymedian", "GroupByMedian"),
    {"nxor", Applier::TGen, Source::Featbench, "NXOR", "numeric|numeric", "is_not_categorical|is_not_categorical", nullptr},
    {"binning", Applier::TGen, Source::NewGlobal, "KBinsDiscretizer", "numeric", NC, binning_keywords},
    {"clusterdbscan", Applier::TAM, Source::Featbench, "ClusterDBSCAN", nullptr, nullptr, nullptr},
    {"isoforestanomaly", Applier::TAM, Source::Featbench, "IsolationForestAnomaly", nullptr, nullptr, nullptr},
    {"speed", Applier::TGen, Source::Elemcalc, "speed", "numeric|int64|int64", "is_distance|is_epoch|is_epoch", nullptr},
    {"distance", Applier::TGen, Source::Elemcalc, "distance", "float|float|float|float", LATLONG, nullptr},
    {"m_distance", Applier::TGen, Source::Elemcalc, "m_distance", "float|float|float|float", LATLONG, nullptr},
};

#undef UNARY
#undef FLOAT_UNARY
#undef BINARY
#undef GROUPBY
#undef LATLONG

// The featbench names every lookup imports first, in their import order.
const char* const kFeatbenchNames[] = {"Frequency", "Pair", "GroupByMean", "GroupByStd", "GroupByMedian",
                                       "GroupByMax", "GroupByMin", "NXOR", "ClusterDBSCAN",
                                       "IsolationForestAnomaly"};
constexpr const char* kFeatbench = "kestrom_libs.quarvis.transforms.featbench";

const char* const kAllNames[] = {
    "sqrt", "log", "round", "square", "cbrt", "sin", "cos", "tan", "abs", "sigmoid", "freq", "product",
    "max", "diff", "sum", "divide", "stdscaler", "minmaxscaler", "pca", "groupbymean", "groupbystd",
    "groupbymin", "groupbymax", "groupbymedian", "nxor", "cube", "nystroem", "featureagglomeration",
    "binning", "clusterdbscan", "isoforestanomaly"};
const char* const kUnaryNames[] = {"sqrt", "log", "round", "square", "cbrt", "tanh", "sin",
                                   "cos", "tan", "abs", "sigmoid", "freq", "dtextr"};
const char* const kBinaryNames[] = {"product", "min", "max", "diff", "sum", "divide",
                                    "groupbystd", "groupbymean", "groupbymin", "groupbymax",
                                    "groupbymedian"};

template <size_t N>
py::list names_list(const char* const (&names)[N]) {
    py::list out;
    for (const char* n : names) out.append(py::str(n));
    return out;
}

// The '|'-separated parts of a table field.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

py::str text(std::string_view s) { return py::str(s.data(), s.size()); }

// One argument's constraint list: the predicates looked up on colprobe now.
py::list predicates(py::handle fc, std::string_view names) {
    py::list out;
    for (std::string_view n : split(names, ',')) out.append(fc.attr(text(n)));
    return out;
}

// trName == name, as the interpreter's `==` answers it; an exact str is compared as text.
bool name_matches(py::handle tr_name, const char* name) {
    if (PyUnicode_CheckExact(tr_name.ptr())) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(tr_name.ptr(), &size);
        // Text that has no UTF-8 form (lone surrogates) equals no ASCII name.
        if (utf8 == nullptr) {
            PyErr_Clear();
            return false;
        }
        return static_cast<size_t>(size) == std::strlen(name) && std::memcmp(utf8, name, size) == 0;
    }
    return kit::truth(kit::check(PyObject_RichCompare(tr_name.ptr(), py::str(name).ptr(), Py_EQ)));
}

py::object transform_object(kit::Call& c, const Row& row, const py::dict& featbench) {
    switch (row.source) {
        case Source::Numpy: return c.g("np").attr(row.object);
        case Source::Elemcalc: return c.g("Elemcalc").attr(row.object);
        case Source::Featbench: return featbench[row.object];
        case Source::Global: return c.g(row.object);
        case Source::NewGlobal: return c.g(row.object)(**row.keywords());
    }
    kit::raise(PyExc_SystemError, "unknown transform source");
}

// One argument's data-type list: a new list holding the one type name.
py::list type_list(std::string_view type) {
    py::list out;
    out.append(text(type));
    return out;
}

py::object build_applier(kit::Call& c, const Row& row, const py::dict& featbench, py::handle tgraph,
                         py::handle apply_all) {
    static const char* const kClassNames[] = {"TA1", "TA2", "TB1", "TGen", "TAM"};
    py::object applier = c.g(kClassNames[static_cast<int>(row.applier)]);
    py::object fun = transform_object(c, row, featbench);
    py::str name(row.name);
    py::dict keywords(py::arg("tgraph") = tgraph, py::arg("apply_all") = apply_all);
    if (row.applier == Applier::TAM) return applier(fun, name, **keywords);

    const std::vector<std::string_view> types = split(row.types, '|');
    const std::vector<std::string_view> constraints = split(row.constraints, '|');
    py::object fc = c.g("FC");
    if (row.applier == Applier::TA1 || row.applier == Applier::TB1)
        return applier(fun, name, type_list(types[0]), predicates(fc, constraints[0]), **keywords);
    if (row.applier == Applier::TA2)
        return applier(fun, name, type_list(types[0]), predicates(fc, constraints[0]), type_list(types[1]),
                       predicates(fc, constraints[1]), **keywords);
    py::list type_lists, constraint_lists;
    for (size_t i = 0; i < types.size(); ++i) {
        type_lists.append(type_list(types[i]));
        constraint_lists.append(predicates(fc, constraints[i]));
    }
    return applier(fun, name, py::int_(types.size()), type_lists, constraint_lists, **keywords);
}

// from kestrom_libs.quarvis.transforms.featbench import Frequency, Pair, ...
py::dict import_featbench() {
    py::dict out;
    for (const char* n : kFeatbenchNames) out[n] = kit::import_from(kFeatbench, n);
    return out;
}

namespace get_transform_obj {
constexpr char sig[] = "(trName, tgraph=None, apply_all=True)";
enum Slot { TR_NAME, TGRAPH, APPLY_ALL };
py::object impl(kit::Call& c) {
    py::dict featbench = import_featbench();
    for (const Row& row : kRows)
        if (name_matches(c[TR_NAME], row.name)) return build_applier(c, row, featbench, c[TGRAPH], c[APPLY_ALL]);
    return py::none();
}
}  // namespace get_transform_obj

namespace validated_transform_names {
constexpr char sig[] = "(list_names)";
enum Slot { LIST_NAMES };
// The distinct names of the caller's list (in the set's order) that the full list holds.
py::object impl(kit::Call& c) {
    py::object distinct = kit::check(PySet_New(c[LIST_NAMES].ptr()));
    py::object full = c.g("TransformBase").attr("GetAllTransformNames")();
    py::list out;
    for (py::handle n : distinct)
        if (kit::contains(full, n)) out.append(n);
    return std::move(out);
}
}  // namespace validated_transform_names

constexpr char kNoArguments[] = "()";
py::object all_names(kit::Call&) { return names_list(kAllNames); }
py::object unary_names(kit::Call&) { return names_list(kUnaryNames); }
py::object binary_names(kit::Call&) { return names_list(kBinaryNames); }

}  // namespace

void define_transform_base(kit::Module& m) {
    kit::Class c(m, "TransformBase");
    c.staticmethod("ValidatedTransformNames",
                   validated_transform_names::sig, validated_transform_names::impl);
    c.staticmethod("GetAllTransformNames", kNoArguments, all_names);
    c.staticmethod("GetAllUnaryTransformNames", kNoArguments, unary_names);
    c.staticmethod("GetAllBinaryTransformNames", kNoArguments, binary_names);
    c.staticmethod("GetTransformObj", get_transform_obj::sig, get_transform_obj::impl);
    c.finish();
}

}  // namespace genweave
