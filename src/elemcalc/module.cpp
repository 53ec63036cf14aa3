// kestrom_libs.quarvis.transforms.elemcalc: element-wise transform functions.
#include "kit/arrays.h"
#include "kit/kit.h"
#include "kit/ops.h"
#include "compat/pandas.h"
#include "kernels/hash.h"

#include <pybind11/numpy.h>

namespace {
namespace py = pybind11;

// A 1-D numpy column is read as an unnamed Series (the n-ary applier passes plain columns);
// anything else is used as given.
py::object as_series(kit::Call& c, py::handle x) {
    // numpy's own dimension count, not a subclass's `ndim` attribute
    if (kit::is_ndarray(x) && py::reinterpret_borrow<py::array>(x).ndim() == 1)
        return c.g("pd").attr("Series")(x);
    return kit::owned(x);
}

namespace date_extract {
constexpr char sig[] = "(epoch)";
enum Slot { EPOCH };
py::object impl(kit::Call& c) {
    // Each value parsed on its own, as pandas did before it fixed one format per column. A
    // text that cannot be a date (too long, or a lone surrogate) is not handed to the parser
    // and gives NaT.
    py::object x = compat::to_datetime_mixed(c, compat::without_non_date_texts(as_series(c, c[EPOCH])));
    py::object pd = c.g("pd");
    // pandas dropped dt.week; the ISO calendar week is the same number.
    py::object dt = x.attr("dt");
    py::object week = dt.attr("isocalendar")().attr("week");
    week = week.attr("astype")(kit::truth(week.attr("isna")().attr("any")()) ? "float64" : "int64");
    py::dict data;
    data["day"] = dt.attr("day");
    data["week"] = week;
    data["month"] = dt.attr("month");
    data["year"] = dt.attr("year");
    data["dayofweek"] = dt.attr("day_of_week");  // dt.dayofweek is going in pandas 4
    data["hour"] = dt.attr("hour");
    return pd.attr("DataFrame")(py::arg("data") = data);
}
}  // namespace date_extract

namespace dummyret2 {
constexpr char sig[] = "(x)";
enum Slot { X };
py::object impl(kit::Call& c) {
    return py::make_tuple(c[X], py::int_(2) * c[X]);
}
}  // namespace dummyret2

namespace hash_pair {
constexpr char sig[] = "(x, y)";
enum Slot { X, Y };
py::object impl(kit::Call& c) {
    py::object str = c.g("str");
    py::object text = as_series(c, c[X]).attr("apply")(str);
    text = text + py::str(",");
    text = text + as_series(c, c[Y]).attr("apply")(str);
    py::object object_type = c.g("object");
    // The loop below reads object pointers: numpy's own conversion insists on them, whatever
    // to_numpy gave back.
    py::array values = kit::numpy_own(text.attr("to_numpy")(py::arg("dtype") = object_type), py::dtype("O"));
    if (values.ndim() != 1) kit::raise(PyExc_ValueError, "hash_pair expects one-dimensional columns");
    const Py_ssize_t n = values.shape(0);
    PyObject* const* items = static_cast<PyObject* const*>(values.data());
    py::array_t<std::int64_t> out(n);
    std::int64_t* w = out.mutable_data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::handle item = items[i];
        // Every row is text after the concatenation; str() guards anything else.
        py::object s = PyUnicode_Check(item.ptr()) ? kit::owned(item)
                                                   : py::object(py::str(item));
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(s.ptr(), &size);
        if (utf8) {
            w[i] = kernels::stable_hash64(utf8, static_cast<std::size_t>(size));
            continue;
        }
        // Lone surrogates have no UTF-8 form; pass them through so that every str hashes.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
        PyErr_Clear();
        py::object bytes = kit::check(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogatepass"));
        w[i] = kernels::stable_hash64(PyBytes_AS_STRING(bytes.ptr()),
                                      static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    }
    return c.g("pd").attr("Series")(out, py::arg("index") = text.attr("index"),
                                   py::arg("name") = text.attr("name"));
}
}  // namespace hash_pair

namespace distance {
constexpr char sig[] = "(lat1, long1, lat2, long2)";
enum Slot { LAT1, LONG1, LAT2, LONG2 };
py::object impl(kit::Call& c) {
    py::handle lat1 = c[LAT1], long1 = c[LONG1], lat2 = c[LAT2], long2 = c[LONG2];
    py::object a = (lat1 - lat2) * (lat1 - lat2);
    py::object b = (long1 - long2) * (long1 - long2);
    return kit::check(PyNumber_Power((a + b).ptr(), py::float_(0.5).ptr(), Py_None));
}
}  // namespace distance

namespace m_distance {
constexpr char sig[] = "(lat1, long1, lat2, long2)";
enum Slot { LAT1, LONG1, LAT2, LONG2 };
py::object impl(kit::Call& c) {
    py::object a = kit::check(PyNumber_Absolute((c[LAT1] - c[LAT2]).ptr()));
    py::object b = kit::check(PyNumber_Absolute((c[LONG1] - c[LONG2]).ptr()));
    return a + b;
}
}  // namespace m_distance

namespace speed {
constexpr char sig[] = "(distance, time1, time2)";
enum Slot { DISTANCE, TIME1, TIME2 };
py::object impl(kit::Call& c) {
    return c[DISTANCE] / (c[TIME2] - c[TIME1]);
}
}  // namespace speed

namespace cube {
constexpr char sig[] = "(x)";
enum Slot { X };
py::object impl(kit::Call& c) { return c.g("np").attr("power")(c[X], py::int_(3)); }
}  // namespace cube

namespace sigmoid {
constexpr char sig[] = "(x)";
enum Slot { X };
py::object impl(kit::Call& c) {
    return c.g("scipy").attr("special").attr("expit")(c[X]);
}
}  // namespace sigmoid

}  // namespace

KIT_MODULE(elemcalc, "kestrom_libs.quarvis.transforms.elemcalc") {
    m.import("scipy");
    m.import_as("pandas", "pd");
    m.import_as("numpy", "np");
    m.def("date_extract", date_extract::sig, date_extract::impl);
    m.def("dummyret2", dummyret2::sig, dummyret2::impl);
    m.def("hash_pair", hash_pair::sig, hash_pair::impl);
    m.def("distance", distance::sig, distance::impl);
    m.def("m_distance", m_distance::sig, m_distance::impl);
    m.def("speed", speed::sig, speed::impl);
    m.def("cube", cube::sig, cube::impl);
    m.def("sigmoid", sigmoid::sig, sigmoid::impl);
}
