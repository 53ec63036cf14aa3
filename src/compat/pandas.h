// What older pandas did and today's pandas lines (2.x and 3.x) do differently, each in one
// place, so that a change of pandas is a one-place change.
#pragma once

#include <vector>

#include "kit/arrays.h"
#include "kit/kit.h"
#include "kit/ops.h"

#include <cmath>
#include <cstring>
#include <pybind11/numpy.h>

namespace compat {
namespace py = pybind11;

// Warnings of the given category (looked up by the caller) are muted while the guard lives,
// as inside `with warnings.catch_warnings(): warnings.simplefilter("ignore", category)`.
class MutedWarnings {
public:
    explicit MutedWarnings(py::handle category) {
        py::object warnings = py::module_::import("warnings");
        guard_ = warnings.attr("catch_warnings")();
        guard_.attr("__enter__")();
        try {
            warnings.attr("simplefilter")("ignore", category);
        } catch (...) {
            leave();
            throw;
        }
    }
    ~MutedWarnings() { leave(); }
    MutedWarnings(const MutedWarnings&) = delete;
    MutedWarnings& operator=(const MutedWarnings&) = delete;

private:
    // Restoring the filters must not throw from a destructor (kit::clean_up).
    void leave() noexcept {
        if (!guard_) return;
        kit::clean_up(guard_.ptr(), [this] {
            PyObject* r = PyObject_CallMethod(guard_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
            Py_XDECREF(r);
            return r != nullptr;
        });
        guard_ = py::object();
    }
    py::object guard_;
};

// pandas once it is imported, else nothing: no pandas object can exist before that, so a
// test that only asks "is this one of pandas' types" need not import it.
inline py::object pandas_if_loaded() {
    PyObject* pd = PyImport_GetModule(py::str("pandas").ptr());
    if (pd == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(pd);
}

inline bool is_instance_of_pandas(py::handle obj, const char* type_name) {
    py::object pd = pandas_if_loaded();
    return pd && kit::is_instance(obj, pd.attr(type_name));
}

// One of pandas' own text dtypes: "str" (pandas 3's default for text) or the opt-in "string".
// Such a column holds only text and missing values.
inline bool is_pandas_text_dtype(py::handle dtype) { return is_instance_of_pandas(dtype, "StringDtype"); }

// The text of one of pandas' text dtypes, as str() gives it on both pandas lines: "str" (the
// dtype whose missing value is NaN, pandas 3's default for text) or "string" (the one whose
// missing value is pd.NA). pandas names every StringDtype by its missing value alone, so the
// pyarrow-backed ones give these two texts as well. Only a Python text is read here: a dtype
// object is asked by its type (is_pandas_text_dtype), never by numpy's comparison with a text.
inline bool is_pandas_text_dtype_name(py::handle entry) {
    return PyUnicode_Check(entry.ptr()) && (kit::equals_text(entry, "str") || kit::equals_text(entry, "string"));
}

// "Is this an object-like (text) column": the one test of a dtype, or of a `col_dtypes` entry
// (a dtype or its text), for it. numpy's object dtype or its text "object", one of pandas' text
// dtypes or its text ("str", "string"); fixed-width numpy text is not.
inline bool is_object_dtype(py::handle dtype) {
    return kit::equals_text(dtype, "object") || is_pandas_text_dtype(dtype) || is_pandas_text_dtype_name(dtype);
}

// values.astype(str) as pandas 2 gave it: the text of every element, missing ones included
// ("nan", "None"). pandas 3 keeps missing values missing there; those get their text here.
// numpy arrays and every other object are converted as they are.
inline py::object astype_text(py::handle values, py::handle str_type) {
    py::object out = values.attr("astype")(str_type);
    if (!is_instance_of_pandas(out, "Series") && !is_instance_of_pandas(out, "DataFrame")) return out;
    py::object missing = out.attr("isna")();
    if (!kit::truth(missing.attr("to_numpy")().attr("any")())) return out;
    py::object object_type = py::module_::import("builtins").attr("object");
    py::object texts = values.attr("astype")(object_type).attr("map")(str_type);
    return out.attr("astype")(object_type).attr("mask")(missing, texts);
}

// A numpy array that the caller may clean in place: the array itself when it is writable,
// else a copy (pandas 3 hands out read-only views of a frame's data, and a caller's
// read-only array is never written). Anything else (a Series, say) is returned as it is:
// writing into it never reaches data it does not own. Callers keep using the returned object.
inline py::object writable_or_copy(py::handle values) {
    py::object v = kit::owned(values);
    if (kit::is_ndarray(v) && !py::reinterpret_borrow<py::array>(v).writeable())
        return v.attr("copy")();
    return v;
}

// Parsed dates in nanoseconds, as pandas 2 always gave them; pandas 3 takes the unit from
// the text ("s" or "us"). A date that nanoseconds cannot hold raises OutOfBoundsDatetime (a
// ValueError), as pandas 2's parser did, so such a column still stays text. Anything that is
// not dates (None, an object column) is returned as it is.
inline py::object as_nanoseconds(py::handle parsed) {
    py::object p = kit::owned(parsed);
    if (is_instance_of_pandas(p, "Series")) {
        if (!kit::equals_text(p.attr("dtype").attr("kind"), "M")) return p;
        return p.attr("dt").attr("as_unit")("ns");
    }
    // DatetimeIndex, Timestamp, NaT
    if (py::hasattr(p, "as_unit")) return p.attr("as_unit")("ns");
    return p;
}

// pd.to_datetime(column) as older pandas ran it: each value parsed on its own, in
// nanoseconds. pandas 2 fixes one format from the first value unless format="mixed"; the
// format-inference notices (UserWarning) say nothing to the caller and are muted. `pd` and
// `UserWarning` are looked up at call time in the calling module.
inline py::object to_datetime_mixed(const kit::Call& c, py::handle column) {
    MutedWarnings muted(c.g("UserWarning"));
    return as_nanoseconds(c.g("pd").attr("to_datetime")(column, py::arg("format") = "mixed"));
}

// frame.replace(values, value) as pandas 2 ran it on categorical columns: such a column changes
// only when one of `values` is among its categories (a missing entry never is one, so it stays
// missing); pandas 3 raises TypeError there instead. Frames without such a column go through
// one frame-wide replace.
inline py::object replace_in_frame(const kit::Call& c, py::handle frame, py::handle values, py::handle value) {
    py::object categorical = c.g("pd").attr("CategoricalDtype");
    py::list dtypes = kit::list_copy(frame.attr("dtypes"));
    std::vector<bool> kept(dtypes.size(), false);
    bool any_kept = false;
    for (size_t j = 0; j < dtypes.size(); ++j) {
        if (!kit::is_instance(dtypes[j], categorical)) continue;
        py::object categories = dtypes[j].attr("categories");
        bool hit = false;
        for (py::handle v : values) hit = hit || kit::contains(categories, v);
        kept[j] = !hit;
        any_kept = any_kept || kept[j];
    }
    if (!any_kept) return frame.attr("replace")(values, value);
    py::list columns;
    py::object iloc = frame.attr("iloc");
    for (size_t j = 0; j < dtypes.size(); ++j) {
        py::object column = kit::column_of(iloc, static_cast<Py_ssize_t>(j));
        columns.append(kept[j] ? column : column.attr("replace")(values, value));
    }
    return c.g("pd").attr("concat")(columns, py::arg("axis") = 1);
}

// pandas 3 aggregates some group-by statistics over rows that already come in key order,
// with no NaN among float values, by numpy's reduceat (numpy's pairwise summation for a
// mean, numpy's minimum and maximum), where pandas 2 goes row by row (a mean with
// compensation): the last bits of a mean, sums that pass infinity and the sign of a zero
// extreme differ. True when the installed pandas takes that route for the aggregate named
// `how` (its table of such aggregates names it); read from pandas' own module, never from a
// version number.
inline bool pandas_reduces_sorted_groups(const char* how) {
    PyObject* ops = PyImport_GetModule(py::str("pandas.core.groupby.ops").ptr());
    if (ops == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return false;
    }
    py::object module = py::reinterpret_steal<py::object>(ops);
    py::object table = py::getattr(module, "_REDUCEAT_UFUNCS", py::none());
    return py::isinstance<py::dict>(table) && table.contains(how);
}

// Texts that pandas' date parsing is not given when the only question is "are these dates":
// longer than any date is written (dateutil's parser takes time quadratic in the length of a
// text), or holding a lone surrogate (pandas 2.3's string hash table reads freed memory on
// one). Neither can be a date, so a column holding one is not a column of dates.
constexpr Py_ssize_t kLongestDateText = 256;

inline bool has_lone_surrogate(PyObject* v) {
    if (!PyUnicode_Check(v)) return false;
    const int kind = PyUnicode_KIND(v);
    if (kind == PyUnicode_1BYTE_KIND) return false;
    const void* data = PyUnicode_DATA(v);
    for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(v); i < n; ++i) {
        const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (ch >= 0xD800 && ch <= 0xDFFF) return true;
    }
    return false;
}

// A text in which no lone surrogate is left, that compares with every other stand-in as the
// texts compare: U+D7FF becomes U+D7FF U+0001, a lone surrogate u becomes U+D7FF followed by
// U+0002 + (u - U+D800), and nothing else changes. The replacements are ordered as the code
// points they replace and none is the start of another, so texts sort and compare equal as
// their stand-ins do; a text without those code points is its own stand-in (returned as it
// is), and no such text equals another's stand-in.
inline py::object standin_text(PyObject* v) {
    if (!PyUnicode_Check(v) || PyUnicode_KIND(v) == PyUnicode_1BYTE_KIND) return py::reinterpret_borrow<py::object>(v);
    const int kind = PyUnicode_KIND(v);
    const void* data = PyUnicode_DATA(v);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(v);
    auto escaped = [](Py_UCS4 ch) { return ch >= 0xD7FF && ch <= 0xDFFF; };
    Py_ssize_t extra = 0;
    for (Py_ssize_t i = 0; i < n; ++i) extra += escaped(PyUnicode_READ(kind, data, i));
    if (extra == 0) return py::reinterpret_borrow<py::object>(v);
    std::vector<Py_UCS4> out;
    out.reserve(static_cast<std::size_t>(n + extra));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (!escaped(ch)) {
            out.push_back(ch);
            continue;
        }
        out.push_back(0xD7FF);
        out.push_back(ch == 0xD7FF ? 1 : 2 + (ch - 0xD800));
    }
    PyObject* made = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data(), static_cast<Py_ssize_t>(out.size()));
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

inline bool may_be_date_text(PyObject* v) {
    if (PyBytes_Check(v)) return PyBytes_GET_SIZE(v) <= kLongestDateText;
    if (!PyUnicode_Check(v)) return true;
    return PyUnicode_GET_LENGTH(v) <= kLongestDateText && !has_lone_surrogate(v);
}

// True when `column` (a text, or anything numpy reads as an array) holds an element for
// which `hit` is true. Columns of other than text dtypes hold no text and are not read.
template <class Hit>
bool any_text(py::handle column, Hit hit) {
    if (PyUnicode_Check(column.ptr()) || PyBytes_Check(column.ptr())) return hit(column.ptr());
    // A failing lookup (no dtype) means "read the elements"; interrupts pass.
    auto clear_unless_interrupt = [] {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
    };
    if (PyObject* dtype = PyObject_GetAttrString(column.ptr(), "dtype")) {
        PyObject* kind = PyObject_GetAttrString(dtype, "kind");
        Py_DECREF(dtype);
        if (!kind) clear_unless_interrupt();
        const bool text_kind = kind && PyUnicode_Check(kind) && PyUnicode_GET_LENGTH(kind) == 1 &&
                               std::strchr("OSU", static_cast<int>(PyUnicode_READ_CHAR(kind, 0))) != nullptr;
        Py_XDECREF(kind);
        if (kind && !text_kind) return false;
    } else {
        clear_unless_interrupt();
    }
    // numpy's own conversion reads the elements, whatever the container says about itself.
    py::object numpy = py::module_::import("numpy");
    PyObject* values = PyObject_CallMethod(numpy.ptr(), "asarray", "OO", column.ptr(),
                                           reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (!values) {
        clear_unless_interrupt();   // not readable as an array: nothing to find
        return false;
    }
    py::object arr = py::reinterpret_steal<py::object>(values);
    py::list items = arr.attr("ravel")().attr("tolist")();
    for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.ptr()); i < n; ++i)
        if (hit(PyList_GET_ITEM(items.ptr(), i))) return true;
    return false;
}

// False when `column` holds a text that may_be_date_text refuses.
inline bool may_be_dates(py::handle column) {
    return !any_text(column, [](PyObject* v) { return !may_be_date_text(v); });
}

// pandas 2.3's string hash table reads freed memory on a text holding a lone surrogate (and
// groups such texts wrongly): a column holding one is grouped and looked up without it.
inline bool holds_lone_surrogate(py::handle column) { return any_text(column, has_lone_surrogate); }

// The column with every text that may_be_date_text refuses replaced by None (a missing
// value to the date parser); any other column is returned as it is.
inline py::object without_non_date_texts(py::handle column) {
    py::object col = kit::owned(column);
    if (!is_instance_of_pandas(col, "Series") || may_be_dates(col)) return col;
    py::object keep = py::module_::import("numpy").attr("frompyfunc")(
        py::cpp_function([](py::handle v) { return may_be_date_text(v.ptr()); }), 1, 1)(col);
    return col.attr("where")(keep.attr("astype")("bool"), py::none());
}

// True when the one-dimensional `column` holds at least one number (a Python or numpy int,
// float or bool that is not NaN) and nothing else but missing values (None, NaN, pd.NA,
// pd.NaT). pandas' date parser takes a number for nanoseconds since 1970, so such a column
// parses although it holds no date text: a question about date text must not ask the parser
// about it. A column of missing values alone, or one that holds anything else (texts among
// the numbers included), is left to the parser.
inline bool holds_only_numbers(py::handle column) {
    if (PyObject* dtype = PyObject_GetAttrString(column.ptr(), "dtype")) {
        py::object owned = py::reinterpret_steal<py::object>(dtype);
        if (is_pandas_text_dtype(owned)) return false;   // text and missing values only
    } else {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
    }
    py::object numpy = py::module_::import("numpy");
    // numpy's own conversion reads the cells, whatever a subclass says about itself
    PyObject* values = PyObject_CallMethod(numpy.ptr(), "asarray", "OO", column.ptr(),
                                           reinterpret_cast<PyObject*>(&PyBaseObject_Type));
    if (!values) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    py::array arr = py::reinterpret_steal<py::array>(values);
    if (arr.ndim() != 1) return false;
    py::object pandas = py::module_::import("pandas");
    py::object na = pandas.attr("NA"), nat = pandas.attr("NaT");
    py::object integer = numpy.attr("integer"), floating = numpy.attr("floating"), boolean = numpy.attr("bool_");
    if (!PyType_Check(integer.ptr()) || !PyType_Check(floating.ptr()) || !PyType_Check(boolean.ptr())) return false;
    auto is_a = [](PyObject* v, const py::object& type) {
        return PyObject_TypeCheck(v, reinterpret_cast<PyTypeObject*>(type.ptr())) != 0;
    };
    bool number_seen = false;
    // The array's own iterator checks every index against the array as it is at that step.
    for (py::handle cell : arr) {
        PyObject* v = cell.ptr();
        if (v == Py_None || v == na.ptr() || v == nat.ptr()) continue;
        if (PyFloat_Check(v)) {
            number_seen |= !std::isnan(PyFloat_AS_DOUBLE(v));
            continue;
        }
        if (PyLong_Check(v) || is_a(v, integer) || is_a(v, boolean)) {
            number_seen = true;
            continue;
        }
        if (!is_a(v, floating)) return false;
        // numpy's floats other than a double's width: NaN is the one value unequal to itself
        // (asked by comparison, not PyObject_RichCompareBool, which takes identity for
        // equality). A subclass whose comparison fails is still a number by its type.
        PyObject* differs = PyObject_RichCompare(v, v, Py_NE);
        const int nan = differs ? PyObject_IsTrue(differs) : -1;
        Py_XDECREF(differs);
        if (nan < 0) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
            PyErr_Clear();
        }
        number_seen |= nan != 1;
    }
    return number_seen;
}

}  // namespace compat
