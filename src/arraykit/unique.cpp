// Unique values of a column, with exclusions and the text fallback for mixed columns.
#include "arraykit/functions.h"
#include "kit/ops.h"
#include "kernels/hash.h"
#include "kernels/strided.h"
#include "kernels/unique.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace arraykit {

namespace {



// Order keys of a set of exact str objects for kernels::order_by_key: their first characters
// packed high to low, zeros past the end. One-byte texts use the ranks of the characters that
// occur (a column of number texts needs 4 bits a character, so 16 characters fit and ties
// that need a full comparison are rare); wider texts use their code points.
class TextKeys {
public:
    template <class Text>
    TextKeys(std::size_t k, Text text) {
        int widest = PyUnicode_1BYTE_KIND;
        for (std::size_t a = 0; a < k; ++a) widest = std::max(widest, static_cast<int>(PyUnicode_KIND(text(a))));
        if (widest != PyUnicode_1BYTE_KIND) {
            bits_ = widest == PyUnicode_2BYTE_KIND ? 16 : 21;
            chars_ = 64 / bits_;
            return;
        }
        // Only the characters a key can hold count: at most 32 (keys of 2 bits or more).
        bool used[256] = {};
        for (std::size_t a = 0; a < k; ++a) {
            PyObject* s = text(a);
            const Py_UCS1* d = PyUnicode_1BYTE_DATA(s);
            const Py_ssize_t len = std::min<Py_ssize_t>(PyUnicode_GET_LENGTH(s), 32);
            for (Py_ssize_t i = 0; i < len; ++i) used[d[i]] = true;
        }
        unsigned symbols = 0;
        for (int ch = 0; ch < 256; ++ch) rank_[ch] = used[ch] ? static_cast<std::uint16_t>(++symbols) : 0;
        bits_ = 2;
        while ((1u << bits_) <= symbols) ++bits_;
        chars_ = 64 / bits_;
        ranked_ = true;
    }

    std::uint64_t key(PyObject* s) const {
        const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
        const int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        std::uint64_t key = 0;
        for (int i = 0; i < chars_; ++i) {
            std::uint64_t sym = 0;
            if (i < len) {
                const Py_UCS4 cp = PyUnicode_READ(kind, data, i);
                sym = ranked_ ? rank_[cp] : cp;
            }
            key = (key << bits_) | sym;
        }
        return key;
    }

private:
    std::uint16_t rank_[256] = {};
    int bits_ = 8;
    int chars_ = 8;
    bool ranked_ = false;
};

// Grouping of exact str objects at positions of `obj`, in order of first occurrence.
template <class Obj>
kernels::Groups group_texts(std::int64_t n, Obj obj, bool want_group_of) {
    auto hash = [&](std::int64_t i) {
        const Py_hash_t h = PyObject_Hash(obj(i));
        if (h == -1) throw py::error_already_set();
        return static_cast<std::uint64_t>(h);
    };
    auto equal = [&](std::int64_t i, std::int64_t j) { return text_equal(obj(i), obj(j)); };
    return kernels::group_positions(n, hash, equal, want_group_of);
}

// Grouping and order of exact str objects at positions of `obj`; with `tag`, the tag of each
// distinct text (in the result's order) goes to `tags`.
template <class Obj>
kernels::UniqueResult unique_texts(std::int64_t n, Obj obj, bool want_inverse,
                                   const std::function<unsigned char(PyObject*)>& tag = nullptr,
                                   std::vector<unsigned char>* tags = nullptr) {
    const kernels::Groups g = group_texts(n, obj, want_inverse);
    const std::size_t k = g.first.size();
    auto text = [&](std::size_t a) { return obj(g.first[a]); };
    std::vector<unsigned char> group_tags;
    if (tag) {
        group_tags.resize(k);
        for (std::size_t a = 0; a < k; ++a) group_tags[a] = tag(text(a));
    }
    const TextKeys keys(k, text);
    const std::vector<std::int64_t> order = kernels::order_by_key(
        k, [&](std::int64_t a) { return keys.key(text(static_cast<std::size_t>(a))); },
        [&](std::int64_t a, std::int64_t b) {
            return PyUnicode_Compare(text(static_cast<std::size_t>(a)), text(static_cast<std::size_t>(b))) < 0;
        });
    if (tag && tags) {
        tags->resize(k);
        for (std::size_t j = 0; j < k; ++j) (*tags)[j] = group_tags[static_cast<std::size_t>(order[j])];
    }
    return kernels::unique_in_order(g, order, want_inverse);
}

// The result tuple of np.unique from the grouped column: `values(r)` builds the distinct
// values array.
template <class Values>
py::object unique_result(const kernels::UniqueResult& r, bool ret_index, bool ret_inverse,
                         bool ret_counts, Values values) {
    py::object uniques = values(r);
    if (!ret_index && !ret_inverse && !ret_counts) return uniques;
    py::list parts;
    parts.append(uniques);
    if (ret_index) parts.append(kit::to_array(r.first));
    if (ret_inverse) parts.append(kit::to_array(r.inverse));
    if (ret_counts) parts.append(kit::to_array(r.counts));
    return py::tuple(parts);
}

// Makes `exc` the interpreter's currently handled exception for the guard's lifetime.
class HandledException {
public:
    explicit HandledException(py::handle exc) {
        PyErr_GetExcInfo(&type_, &value_, &trace_);
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr()));
        PyObject* trace = PyException_GetTraceback(exc.ptr());   // new reference or null
        Py_INCREF(type);
        Py_INCREF(exc.ptr());
        PyErr_SetExcInfo(type, exc.ptr(), trace);                 // steals all three
    }
    ~HandledException() { PyErr_SetExcInfo(type_, value_, trace_); }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* trace_ = nullptr;
};

enum class Column { Str, Float, Int, Unsupported };

// What np.unique would do on this object column, decided without comparing anything: the
// grouped route is taken only where equal values are interchangeable (exact str; floats
// without NaN and without both signed zeros; exact ints within 64 bits).
Column classify(const PyObject* const* items, Py_ssize_t n, std::vector<std::int64_t>& ints) {
    if (n == 0) return Column::Unsupported;
    PyObject* first = const_cast<PyObject*>(items[0]);
    if (PyUnicode_CheckExact(first)) {
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!PyUnicode_CheckExact(items[i])) return Column::Unsupported;
        return Column::Str;
    }
    if (PyFloat_CheckExact(first)) {
        bool neg_zero = false, pos_zero = false;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* v = const_cast<PyObject*>(items[i]);
            if (!PyFloat_CheckExact(v)) return Column::Unsupported;
            const double d = PyFloat_AS_DOUBLE(v);
            if (std::isnan(d)) return Column::Unsupported;
            if (d == 0.0) (std::signbit(d) ? neg_zero : pos_zero) = true;
        }
        return (neg_zero && pos_zero) ? Column::Unsupported : Column::Float;
    }
    if (PyLong_CheckExact(first)) {
        ints.resize(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* v = const_cast<PyObject*>(items[i]);
            if (!PyLong_CheckExact(v)) return Column::Unsupported;
            int overflow = 0;
            const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
            if (overflow) return Column::Unsupported;
            if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
            ints[static_cast<std::size_t>(i)] = x;
        }
        return Column::Int;
    }
    return Column::Unsupported;
}

py::object object_values(py::handle np, const PyObject* const* items, const kernels::UniqueResult& r) {
    py::array out = np.attr("empty")(static_cast<py::ssize_t>(r.first.size()),
                                      py::arg("dtype") = py::module_::import("builtins").attr("object"));
    PyObject** w = static_cast<PyObject**>(out.mutable_data());
    for (std::size_t j = 0; j < r.first.size(); ++j) {
        PyObject* v = const_cast<PyObject*>(items[r.first[j]]);
        Py_INCREF(v);
        Py_XSETREF(w[j], v);
    }
    return out;
}

// The cells of a one-dimensional fixed-width text column, packed one after another.
std::vector<unsigned char> copy_cells(const kit::Cells& c) {
    const std::size_t itemsize = static_cast<std::size_t>(c.itemsize);
    const std::size_t n = static_cast<std::size_t>(c.length);
    std::vector<unsigned char> cells(n * itemsize);
    kernels::pack_strided(cells.data(), c.data, n, itemsize, c.stride);
    return cells;
}

// Groups n fixed-width text cells of `Unit` code units each (4-byte units for 'U', bytes for
// 'S'), packed one after another from `base`; no Python objects, so it runs without the GIL.
template <class Unit>
kernels::UniqueResult group_text_cells(const unsigned char* base, std::int64_t n, std::size_t itemsize, bool rv) {
    const std::size_t units = itemsize / sizeof(Unit);
    auto cell = [&](std::int64_t i) { return base + static_cast<std::size_t>(i) * itemsize; };
    auto hash = [&](std::int64_t i) { return kernels::fnv1a64(cell(i), itemsize); };
    auto equal = [&](std::int64_t i, std::int64_t j) { return std::memcmp(cell(i), cell(j), itemsize) == 0; };
    auto key = [&](std::int64_t i) { return kernels::cell_key<Unit>(cell(i), units); };
    auto less = [&](std::int64_t i, std::int64_t j) { return kernels::cells_less<Unit>(cell(i), cell(j), units); };
    return kernels::unique_groups(n, hash, equal, key, less, rv);
}

// The grouped answer for a one-dimensional 'U' or 'S' array (its cells `text`); empty when
// np.unique must run.
py::object unique_text_array(py::handle np, const py::array& a, const kit::Cells& text, bool ri, bool rv, bool rc) {
    const Py_ssize_t n = text.length;
    const std::size_t itemsize = static_cast<std::size_t>(text.itemsize);
    if (n == 0 || itemsize == 0) return py::object();
    // The passes below run without the GIL and read each cell several times: they work on
    // a copy taken under the GIL, so another thread writing the caller's array meanwhile
    // cannot make the grouping or the sort order inconsistent.
    const std::vector<unsigned char> cells = copy_cells(text);
    const unsigned char* base = cells.data();
    const bool wide = text.kind == 'U';
    kernels::UniqueResult r;
    {
        py::gil_scoped_release no_gil;   // raw text cells only
        r = wide ? group_text_cells<std::uint32_t>(base, n, itemsize, rv)
                 : group_text_cells<std::uint8_t>(base, n, itemsize, rv);
    }
    return unique_result(r, ri, rv, rc, [&](const kernels::UniqueResult& res) {
        py::array out = np.attr("empty")(static_cast<py::ssize_t>(res.first.size()), py::arg("dtype") = a.dtype());
        auto* w = static_cast<unsigned char*>(out.mutable_data());
        for (std::size_t j = 0; j < res.first.size(); ++j)
            std::memcpy(w + j * itemsize, base + static_cast<std::size_t>(res.first[j]) * itemsize, itemsize);
        return py::object(out);
    });
}

// Groups n exact floats (both zeros one value, as numpy's unique has them).
kernels::UniqueResult group_floats(const PyObject* const* items, std::int64_t n, bool rv) {
    auto val = [&](std::int64_t i) { return PyFloat_AS_DOUBLE(const_cast<PyObject*>(items[i])); };
    auto hash = [&](std::int64_t i) {
        return kernels::fmix64(kernels::bits_of<std::uint64_t>(kernels::fold_zero(val(i))));
    };
    auto equal = [&](std::int64_t i, std::int64_t j) { return val(i) == val(j); };
    auto key = [&](std::int64_t i) { return kernels::double_key(val(i)); };
    auto less = [&](std::int64_t i, std::int64_t j) { return val(i) < val(j); };
    return kernels::unique_groups(n, hash, equal, key, less, rv);
}

// Groups the integer values read off an all-int column.
kernels::UniqueResult group_ints(const std::vector<std::int64_t>& ints, bool rv) {
    auto val = [&](std::int64_t i) { return ints[static_cast<std::size_t>(i)]; };
    auto hash = [&](std::int64_t i) { return kernels::fmix64(static_cast<std::uint64_t>(val(i))); };
    auto equal = [&](std::int64_t i, std::int64_t j) { return val(i) == val(j); };
    auto key = [&](std::int64_t i) { return kernels::int_key(val(i)); };
    auto less = [&](std::int64_t i, std::int64_t j) { return val(i) < val(j); };
    return kernels::unique_groups(static_cast<std::int64_t>(ints.size()), hash, equal, key, less, rv);
}

// The grouped answer for a one-dimensional object array of one kind of value; empty when
// np.unique must run.
py::object unique_object_array(py::handle np, const py::array& a, bool ri, bool rv, bool rc) {
    const Py_ssize_t n = a.shape(0);
    // A contiguous, aligned view of the pointers.
    py::array contiguous = kit::numpy_own(a);
    const auto* items = static_cast<const PyObject* const*>(contiguous.data());
    std::vector<std::int64_t> ints;
    const Column kind_of_column = classify(items, n, ints);
    auto values = [&](const kernels::UniqueResult& res) { return object_values(np, items, res); };
    auto obj = [&](std::int64_t i) { return const_cast<PyObject*>(items[i]); };
    switch (kind_of_column) {
    case Column::Str:
        return unique_result(unique_texts(n, obj, rv), ri, rv, rc, values);
    case Column::Float:
        return unique_result(group_floats(items, n, rv), ri, rv, rc, values);
    case Column::Int:
        return unique_result(group_ints(ints, rv), ri, rv, rc, values);
    default:
        return py::object();
    }
}

// np.unique(y, ...) for one-dimensional columns it can answer by grouping; an empty object
// when np.unique itself must run.
py::object grouped_unique(py::handle np, py::handle y, bool ri, bool rv, bool rc) {
    // Only in place of numpy's own unique (the module's `np.unique` may have been replaced).
    if (!np.attr("unique").is(py::module_::import("numpy").attr("unique"))) return py::object();
    const std::optional<kit::Cells> cells = kit::native_cells(y);
    if (!cells) return py::object();
    py::array a = py::reinterpret_borrow<py::array>(y);
    if (cells->kind == 'U' || cells->kind == 'S') return unique_text_array(np, a, *cells, ri, rv, rc);
    if (cells->kind == 'O') return unique_object_array(np, a, ri, rv, rc);
    return py::object();
}

}  // namespace

void distinct_texts(const std::vector<PyObject*>& texts, std::vector<PyObject*>& distinct,
                    std::vector<std::int64_t>& counts, const std::function<unsigned char(PyObject*)>& tag,
                    std::vector<unsigned char>* tags) {
    auto obj = [&](std::int64_t i) { return texts[static_cast<std::size_t>(i)]; };
    kernels::Groups g = group_texts(static_cast<std::int64_t>(texts.size()), obj, false);
    const std::size_t k = g.first.size();
    distinct.resize(k);
    for (std::size_t a = 0; a < k; ++a) distinct[a] = obj(g.first[a]);
    if (tag && tags) {
        tags->resize(k);
        for (std::size_t a = 0; a < k; ++a) (*tags)[a] = tag(distinct[a]);
    }
    counts = std::move(g.counts);
}

void sorted_distinct_texts(const std::vector<PyObject*>& texts, std::vector<PyObject*>& distinct,
                           std::vector<std::int64_t>& counts,
                           const std::function<unsigned char(PyObject*)>& tag, std::vector<unsigned char>* tags) {
    auto obj = [&](std::int64_t i) { return texts[static_cast<std::size_t>(i)]; };
    kernels::UniqueResult r = unique_texts(static_cast<std::int64_t>(texts.size()), obj, false, tag, tags);
    distinct.resize(r.first.size());
    for (std::size_t j = 0; j < r.first.size(); ++j) distinct[j] = obj(r.first[j]);
    counts = std::move(r.counts);
}

namespace get_unique_values {
constexpr char sig[] = "(y: np.ndarray, exclusion_list=None, return_index=False, return_inverse=False, "
    "return_counts=False, fast_str_conversion_flag=True)";
enum Slot { Y, EXCLUSION_LIST, RETURN_INDEX, RETURN_INVERSE, RETURN_COUNTS, FAST_STR_CONVERSION_FLAG };

namespace {

// np.unique(values, flags...), by grouping where that gives numpy's answer. The flags go to
// np.unique as given; the grouped route is tried only when all three are bools.
py::object unique_of(py::handle np, py::handle values, py::handle ret_index, py::handle ret_inverse,
                     py::handle ret_counts) {
    const bool plain_flags = PyBool_Check(ret_index.ptr()) && PyBool_Check(ret_inverse.ptr()) &&
                             PyBool_Check(ret_counts.ptr());
    if (plain_flags) {
        py::object grouped = grouped_unique(np, values, kit::is_true_object(ret_index),
                                            kit::is_true_object(ret_inverse), kit::is_true_object(ret_counts));
        if (grouped) return grouped;
    }
    return np.attr("unique")(values, ret_index, ret_inverse, ret_counts);
}

// Hands `e` to the module's TRELM_raise_exception, which always raises, as an except block
// calling it would.
[[noreturn]] void raise_through_handler(kit::Call& c, py::error_already_set& e) {
    py::object exc = e.value();
    py::object attached = py::reinterpret_steal<py::object>(PyException_GetTraceback(exc.ptr()));
    if (!attached && e.trace()) PyException_SetTraceback(exc.ptr(), e.trace().ptr());
    try {
        // `e` is the exception being handled while the error is raised, as in an except
        // block: the new exception's context is `e` even when the caller is itself
        // handling another exception.
        HandledException handling(exc);
        c.g("TRELM_raise_exception")(py::arg("exception_obj") = exc, py::arg("exception_trace_flag") = true);
    } catch (py::error_already_set& raised) {
        // Raised while handling `e`: record it as the context, as an except block would.
        if (PyObject* ctx = PyException_GetContext(raised.value().ptr())) {
            Py_DECREF(ctx);
        } else if (!raised.value().is(exc)) {
            PyException_SetContext(raised.value().ptr(), exc.inc_ref().ptr());
        }
        throw;
    }
    kit::raise(PyExc_AssertionError);   // TRELM_raise_exception always raises
}

// True when `e` is the TypeError of ordering texts against other values: a TypeError while the
// values hold a text. The interpreter words it "'<' not supported between instances of 'str'
// and ...", numpy 2 as a missing ufunc loop when one side is a numpy scalar; the column, not
// the wording, decides.
bool orders_text_against_other(py::error_already_set& e, py::handle np, py::handle values) {
    if (!e.matches(PyExc_TypeError)) return false;
    py::object flat = np.attr("ravel")(values);
    if (!kit::equals_text(flat.attr("dtype").attr("kind"), "O")) return false;
    for (py::handle item : flat)
        if (PyUnicode_Check(item.ptr())) return true;
    return false;
}

}  // namespace

py::object impl(kit::Call& c) {
    py::handle y = c[Y];
    py::handle exclusion_list = c[EXCLUSION_LIST];
    py::handle ret_index = c[RETURN_INDEX], ret_inverse = c[RETURN_INVERSE], ret_counts = c[RETURN_COUNTS];
    py::object y_to_process = kit::owned(y);
    if (!exclusion_list.is_none() && kit::truth(exclusion_list)) {
        py::object mask = c.g("numpy_isin")(y, exclusion_list);
        y_to_process = y[~mask];
    }
    py::object np = c.g("np");
    try {
        return unique_of(np, y_to_process, ret_index, ret_inverse, ret_counts);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        py::str text(e.value());
        if (!orders_text_against_other(e, np, y_to_process)) raise_through_handler(c, e);
        c.g("logger").attr("warning")(text + py::str(", Converting to string column"));
        // The element-by-element conversion writes in place: never into the caller's array.
        py::object to_convert = y_to_process;
        if (!kit::truth(c[FAST_STR_CONVERSION_FLAG]) && y_to_process.is(y)) to_convert = y_to_process.attr("copy")();
        py::object converted = c.g("numpy_column_float2str")(py::arg("X") = to_convert,
                                                             py::arg("fast_conversion_flag") = c[FAST_STR_CONVERSION_FLAG]);
        return unique_of(np, converted, ret_index, ret_inverse, ret_counts);
    }
}
}  // namespace get_unique_values

}  // namespace arraykit
