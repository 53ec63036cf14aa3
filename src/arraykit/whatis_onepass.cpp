// The one-pass routes of column type discovery: numeric columns read from their buffer and
// text columns read row by row, without building or sorting distinct values.
#include "arraykit/whatis.h"
#include "kernels/floatrepr.h"
#include "kernels/numbers.h"
#include "kit/ops.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace arraykit {
namespace whatis {

namespace {

// ---------------------------------------------------------------- numeric columns

// The markers of a numeric column as number sets (a null marker matches NaN, a text marker
// nothing); false unless every marker is a builtin scalar.
bool number_markers(py::handle refs, std::vector<kernels::NumberSet>& sets, std::vector<char>& null) {
    if (refs.is_none()) return true;
    if (!PyList_CheckExact(refs.ptr())) return false;
    const Py_ssize_t k = PyList_GET_SIZE(refs.ptr());
    sets.assign(static_cast<std::size_t>(k), kernels::NumberSet());
    null.assign(static_cast<std::size_t>(k), 0);
    for (Py_ssize_t j = 0; j < k; ++j) {
        PyObject* m = PyList_GET_ITEM(refs.ptr(), j);
        if (kit::is_none_or_nan(m)) null[static_cast<std::size_t>(j)] = 1;
        else if (!add_number_member(sets[static_cast<std::size_t>(j)], m)) return false;
        sets[static_cast<std::size_t>(j)].finish();
    }
    return true;
}

// True while every module function the column type discovery calls is the module's own, so
// that one pass over a numeric buffer answers as those calls would.
bool own_functions(kit::Call& c) {
    return kit::is_own_function(c.g("numpy_flatten_column"), numpy_flatten_column::impl) &&
           kit::is_own_function(c.g("numpy_compute_missing_indicator"), numpy_compute_missing_indicator::impl) &&
           kit::is_own_function(c.g("numpy_isin"), numpy_isin::impl) &&
           kit::is_own_function(c.g("indicator_mask"), indicator_mask::impl) &&
           kit::is_own_function(c.g("get_unique_values"), get_unique_values::impl);
}

}  // namespace

// numpy_whatis of a one-dimensional float64 or int64 array without statistics: the markers,
// the missing values and the kinds in one typed pass over the buffer, with the GIL released.
// An empty object when the column or the markers need the general route.
py::object numeric_whatis(kit::Call& c, py::handle x, py::handle refs, py::handle stop_at_one, bool use_decided) {
    // an array of the class the module's np calls ndarray, read by its record
    if (Py_TYPE(x.ptr()) != reinterpret_cast<PyTypeObject*>(c.g("np").attr("ndarray").ptr())) return py::object();
    const py::object plain = kit::plain_view(x);
    std::optional<kit::Cells> cells = kit::native_view<double>(plain);
    if (!cells) cells = kit::native_view<std::int64_t>(plain);
    if (!cells) return py::object();
    std::vector<kernels::NumberSet> sets;
    std::vector<char> null;
    if (!number_markers(refs, sets, null) || !own_functions(c)) return py::object();
    // Stopping at the first marker found leaves the others unsought: the general route.
    if (!sets.empty() && kit::truth(stop_at_one)) return py::object();
    const kernels::NumberBuffer buf = number_buffer(*cells);
    kernels::NumberProfile prof;
    {
        py::gil_scoped_release no_gil;
        prof = kernels::profile_numbers(buf, sets, null, /*skip_nan=*/sets.empty());
    }
    long long cnt[kKinds] = {0};
    cnt[kMissing] = prof.missing;
    cnt[kFloatInt] = prof.whole > 0;
    cnt[kFloatNum] = prof.fraction > 0;
    cnt[kIntNum] = prof.integer > 0;
    bool moved = false;
    const int decided = decide_type(cnt, false, moved);
    int running = buf.size - prof.missing == 0 ? kMissing : kUnknown;
    if (prof.integer > 0) running = kIntNum;
    else if (prof.fraction > 0) running = kFloatNum;
    else if (prof.whole > 0) running = kFloatInt;
    py::list found_markers;
    for (std::size_t j = 0; j < prof.found.size(); ++j)
        if (prof.found[j]) found_markers.append(PyList_GET_ITEM(refs.ptr(), static_cast<Py_ssize_t>(j)));
    return py::make_tuple(found_markers, py::str(kKindNames[use_decided ? decided : running]));
}

// ---------------------------------------------------------------- text columns in one pass

namespace {

// One non-missing value of a text column as the scan reads it: an exact str of the column, or
// the ASCII text of a number (a column mixing texts and numbers is scanned on its values'
// text forms).
struct RowText {
    const void* data = nullptr;  // for a number's text, its arena offset until the arena is complete
    Py_ssize_t len = 0;
    PyObject* value = nullptr;   // the column's element
    unsigned char kind = PyUnicode_1BYTE_KIND;
    bool number = false;         // the text of a number, kept in the arena
    unsigned char tag = 0;
};

Py_UCS4 row_char(const RowText& t, Py_ssize_t i) { return PyUnicode_READ(t.kind, t.data, i); }

// Code-point order, as str and numpy's fixed-width text compare.
bool row_less(const RowText& a, const RowText& b) {
    const Py_ssize_t n = std::min(a.len, b.len);
    if (a.kind == PyUnicode_1BYTE_KIND && b.kind == PyUnicode_1BYTE_KIND) {
        const int r = std::memcmp(a.data, b.data, static_cast<std::size_t>(n));
        return r < 0 || (r == 0 && a.len < b.len);
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 x = row_char(a, i), y = row_char(b, i);
        if (x != y) return x < y;
    }
    return a.len < b.len;
}

bool row_equal(const RowText& a, const RowText& b) {
    if (a.len != b.len) return false;
    if (a.kind == b.kind) return std::memcmp(a.data, b.data, static_cast<std::size_t>(a.len) * a.kind) == 0;
    for (Py_ssize_t i = 0; i < a.len; ++i)
        if (row_char(a, i) != row_char(b, i)) return false;
    return true;
}

// The caller's markers as the one-pass missing-value indicator reads them: exact str ones
// compared by text, other non-null ones looked up in a dictionary (so that 1, 1.0 and True
// meet as the interpreter has them meet), and the null ones (None, NaN) matching every null.
struct TextMarkers {
    py::handle list;
    std::vector<std::pair<PyObject*, std::size_t>> texts;
    py::dict numbers;   // value -> list of positions
    std::vector<std::size_t> nulls;
    std::vector<char> found;

    // False unless `markers` is a list of builtin scalars.
    bool read(py::handle markers) {
        list = markers;
        if (!PyList_CheckExact(markers.ptr())) return false;
        const Py_ssize_t k = PyList_GET_SIZE(markers.ptr());
        found.assign(static_cast<std::size_t>(k), 0);
        for (Py_ssize_t j = 0; j < k; ++j) {
            PyObject* m = PyList_GET_ITEM(markers.ptr(), j);
            const auto pos = static_cast<std::size_t>(j);
            if (kit::is_none_or_nan(m)) {
                nulls.push_back(pos);
            } else if (PyUnicode_CheckExact(m)) {
                texts.emplace_back(m, pos);
            } else if (kit::is_builtin_number(m)) {
                PyObject* slot = PyDict_GetItemWithError(numbers.ptr(), m);
                if (!slot && PyErr_Occurred()) throw py::error_already_set();
                py::list positions = slot ? py::reinterpret_borrow<py::list>(slot) : py::list();
                if (!slot) numbers[py::handle(m)] = positions;
                positions.append(py::int_(j));
            } else {
                return false;
            }
        }
        return true;
    }

    bool empty() const { return found.empty(); }

    // Whether the element (an exact str or number) is a marker; the markers it matches are found.
    bool matches(PyObject* v) {
        bool hit = false;
        if (PyUnicode_CheckExact(v)) {
            for (const auto& [m, pos] : texts)
                if (text_equal(m, v)) {
                    found[pos] = 1;
                    hit = true;
                }
            return hit;
        }
        if (PyDict_GET_SIZE(numbers.ptr()) == 0) return false;
        PyObject* positions = PyDict_GetItemWithError(numbers.ptr(), v);
        if (!positions) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return false;
        }
        for (py::handle p : py::reinterpret_borrow<py::list>(positions)) found[p.cast<std::size_t>()] = 1;
        return true;
    }

    py::list found_list() const {
        py::list out;
        for (std::size_t j = 0; j < found.size(); ++j)
            if (found[j]) out.append(PyList_GET_ITEM(list.ptr(), static_cast<Py_ssize_t>(j)));
        return out;
    }
};

// The tag of an exact str, remembered by object for the column's repeated labels.
class TagCache {
public:
    unsigned char tag(PyObject* s) {
        Entry& e = slots_[(reinterpret_cast<std::uintptr_t>(s) >> 4) & (kSlots - 1)];
        if (e.text != s) {
            e.text = s;
            e.tag = text_tag(s);
        }
        return e.tag;
    }

private:
    static constexpr std::size_t kSlots = 4096;
    struct Entry {
        PyObject* text = nullptr;
        unsigned char tag = 0;
    };
    std::vector<Entry> slots_ = std::vector<Entry>(kSlots);
};

// The non-missing values of a one-dimensional object column of exact str, floats, ints,
// bools and None, with the markers found; false when the column holds anything else, or a
// null that no marker covers while markers are given (the general route decides those).
struct TextColumn {
    static constexpr Py_ssize_t kAhead = 16;
    std::vector<RowText> rows;   // non-missing values that are not null
    std::string arena;           // the numbers' texts
    Py_ssize_t n_rows = 0, n_nonmissing = 0;
    bool has_text = false, has_number = false, trailing_nul = false;
    // A column found to mix texts and numbers also gets its values as an object array in
    // row order (what the distinct-value service is handed), filled while each element is
    // in cache; `filled` of them are in it.
    py::object values;
    std::size_t filled = 0;

    void keep_values(const py::handle np) {
        if (!values) values = np.attr("empty")(n_rows, py::arg("dtype") = py::str("O"));
        PyObject** w = static_cast<PyObject**>(py::reinterpret_borrow<py::array>(values).mutable_data());
        for (; filled < rows.size(); ++filled) {
            Py_INCREF(rows[filled].value);
            Py_XSETREF(w[filled], rows[filled].value);
        }
    }

    bool read(const py::array& a, TextMarkers& markers, py::handle np) {
        n_rows = a.shape(0);
        const Py_ssize_t stride = a.strides(0);
        const char* base = static_cast<const char*>(a.data());
        // A column without a text is none of this route's (numbers answer elsewhere).
        Py_ssize_t first_text = 0;
        while (first_text < n_rows && !PyUnicode_CheckExact(kit::load_object(base + first_text * stride)))
            ++first_text;
        if (first_text == n_rows) return false;
        rows.reserve(static_cast<std::size_t>(n_rows));
        TagCache tags;
        bool null_seen = false;
        for (Py_ssize_t i = 0; i < n_rows; ++i) {
            // The elements of a column drawn from a pool lie anywhere in memory: the one a few
            // rows ahead is fetched while this one is read.
            if (i + kAhead < n_rows) {
                // Both lines an element's header and a short text's characters may span.
                const char* ahead = reinterpret_cast<const char*>(kit::load_object(base + (i + kAhead) * stride));
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 48);
            }
            PyObject* v = kit::load_object(base + i * stride);
            if (kit::is_none_or_nan(v)) {
                if (!markers.nulls.empty()) {
                    null_seen = true;
                    continue;   // missing
                }
                if (!markers.empty()) return false;
                ++n_nonmissing;  // left out of the values, still a non-missing row
                continue;
            }
            if (!markers.empty() && markers.matches(v)) continue;
            ++n_nonmissing;
            RowText r;
            r.value = v;
            if (PyUnicode_CheckExact(v)) {
                has_text = true;
                r.data = PyUnicode_DATA(v);
                r.len = PyUnicode_GET_LENGTH(v);
                r.kind = static_cast<unsigned char>(PyUnicode_KIND(v));
                r.tag = tags.tag(v);
                if (r.len > 0 && row_char(r, r.len - 1) == 0) trailing_nul = true;
            } else if (!number_tag(v, r)) {
                return false;
            }
            rows.push_back(r);
            if (has_number && has_text) keep_values(np);
        }
        if (null_seen)
            for (std::size_t j : markers.nulls) markers.found[j] = 1;
        return !(has_text && has_number) || number_texts();
    }

    // The tag the scan gives the text str() makes of a float, an int or a bool; false for
    // any other element. The text itself is written by number_texts.
    bool number_tag(PyObject* v, RowText& r) {
        if (PyFloat_CheckExact(v)) {
            // inf and -inf are words; every other float's text has a point or an exponent.
            r.tag = std::isfinite(PyFloat_AS_DOUBLE(v)) ? kTagFloat : kTagChar;
        } else if (PyBool_Check(v)) {
            r.tag = kTagChar;
        } else if (PyLong_CheckExact(v)) {
            r.tag = kTagInt;   // beyond 64 bits, number_texts declines
        } else {
            return false;
        }
        has_number = true;
        r.number = true;
        return true;
    }

    // The numbers' texts, once the column is known to hold texts too; false for an integer
    // beyond 64 bits (the general route writes those).
    bool number_texts() {
        for (RowText& r : rows) {
            if (!r.number) continue;
            char buf[40];
            std::size_t len;
            PyObject* v = r.value;
            if (PyFloat_CheckExact(v)) {
                len = kernels::float_repr(PyFloat_AS_DOUBLE(v), buf);
            } else if (PyBool_Check(v)) {
                len = v == Py_True ? 4 : 5;
                std::memcpy(buf, v == Py_True ? "True" : "False", len);
            } else {
                int overflow = 0;
                const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
                if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
                if (overflow) return false;
                len = static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, x).ptr - buf);
            }
            r.data = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(arena.size()));
            r.len = static_cast<Py_ssize_t>(len);
            arena.append(buf, len);
        }
        for (RowText& r : rows)
            if (r.number) r.data = arena.data() + reinterpret_cast<std::uintptr_t>(r.data);
        return true;
    }
};

// The answer of the ascending scan over the distinct texts of `rows` (in any order, repeats
// allowed), worked out from what the scan depends on: the smallest number text; the
// discovered marker, the smallest single non-alphanumeric character sorted after it, which
// ends the scan; the kinds met before that point (of plain texts, whether one or several
// distinct); the largest value scanned (the running type); and, only when the answer shows
// them, the distinct plain texts scanned, ascending. `as_scanned_text` gives the object the
// answer holds for a text (a str of the column, or a text of the text form).
struct TextScan {
    const std::vector<RowText>& rows;
    const RowText* first_number = nullptr;
    const RowText* marker = nullptr;
    Py_UCS4 marker_char = 0;
    bool any_int = false, any_float = false;
    int plain_count = 0;   // distinct plain texts scanned: 0, 1 or 2 (two or more)
    const RowText* last = nullptr;

    explicit TextScan(const std::vector<RowText>& r, bool want_running) : rows(r) {
        std::vector<char> short_seen;
        std::vector<Py_UCS4> shorts;
        for (const RowText& t : rows) {
            if (tag_kind(t.tag) != kChar) {
                if (!first_number || row_less(t, *first_number)) first_number = &t;
            } else if ((t.tag & kTagShort) && t.len == 1) {
                const Py_UCS4 ch = row_char(t, 0);
                if (ch < 128) {
                    if (short_seen.empty()) short_seen.assign(128, 0);
                    if (short_seen[ch]) continue;
                    short_seen[ch] = 1;
                }
                shorts.push_back(ch);
            }
        }
        if (first_number) {
            const Py_UCS4 lead = row_char(*first_number, 0);
            for (Py_UCS4 ch : shorts)
                if (ch > lead && (!marker || ch < marker_char)) {
                    marker_char = ch;
                    marker = &t_of(ch);
                }
        }
        for (const RowText& t : rows) {
            if (!scanned(t)) continue;
            const int kind = tag_kind(t.tag);
            if (kind == kIntStr) any_int = true;
            else if (kind == kFloatStr) any_float = true;
            else if (plain_count == 0) { plain_count = 1; first_plain_ = &t; }
            else if (plain_count == 1 && !row_equal(t, *first_plain_)) plain_count = 2;
            if (want_running && (!last || row_less(*last, t))) last = &t;
        }
    }

    // Values sorted after the discovered marker (and the marker) are never reached.
    bool scanned(const RowText& t) const {
        return !marker || t.len == 0 || row_char(t, 0) < marker_char;
    }

    // The distinct plain texts scanned, ascending, each the first row holding it.
    std::vector<const RowText*> plain_texts() const {
        std::vector<const RowText*> plain;
        for (const RowText& t : rows)
            if (tag_kind(t.tag) == kChar && scanned(t)) plain.push_back(&t);
        std::stable_sort(plain.begin(), plain.end(), [](const RowText* a, const RowText* b) { return row_less(*a, *b); });
        std::vector<const RowText*> distinct;
        for (const RowText* t : plain)
            if (distinct.empty() || !row_equal(*distinct.back(), *t)) distinct.push_back(t);
        return distinct;
    }

private:
    const RowText* first_plain_ = nullptr;

    const RowText& t_of(Py_UCS4 ch) const {
        for (const RowText& t : rows)
            if (t.len == 1 && (t.tag & kTagShort) && row_char(t, 0) == ch) return t;
        return rows.front();   // not reached: ch came from a row
    }
};

// The object the general route's answer holds for a text: the column's own str when the
// column is all text; for a mixed column, an element of its text form (`numpy_str`), or a
// plain str for the texts listed before the first number text.
py::object scanned_text(const RowText& t, py::handle numpy_str, bool plain_str) {
    py::object s = t.number ? kit::check(PyUnicode_DecodeASCII(static_cast<const char*>(t.data), t.len, nullptr))
                            : kit::owned(t.value);
    if (!numpy_str || plain_str) return t.number ? s : py::object(py::str(s));
    return numpy_str(s);
}

}  // namespace

// numpy_whatis of a one-dimensional object column of texts, or of texts mixed with numbers
// (read as their text forms, as the distinct-value service reads such a column), without
// statistics: one pass over the rows finds the markers and the values' kinds, no distinct
// values are built or sorted. An empty object when the general route must answer.
py::object text_whatis(kit::Call& c, py::handle x, py::handle markers_copy, py::handle stop_at_one,
                       bool use_decided) {
    if (!kit::is_exact_ndarray(x) || !is_1d_object_array(x)) return py::object();
    TextMarkers markers;
    if (!markers.read(markers_copy)) return py::object();
    if (!markers.empty() && kit::truth(stop_at_one)) return py::object();
    if (!own_functions(c) || !kit::is_own_function(c.g("isint"), isint::impl) ||
        !kit::is_own_function(c.g("isfloat"), isfloat::impl))
        return py::object();
    py::array a = py::reinterpret_borrow<py::array>(x);
    TextColumn col;
    if (!col.read(a, markers, c.g("np")) || !col.has_text) return py::object();
    py::object numpy_str;
    if (col.has_number) {
        // The distinct-value service meets the mix when numpy's unique fails on it, says so,
        // and reads the column's text forms (where a trailing NUL would be lost).
        if (col.trailing_nul || !kit::is_own_function(c.g("numpy_column_float2str"), numpy_column_float2str::impl))
            return py::object();
        py::object np = c.g("np");
        py::module_ numpy = py::module_::import("numpy");
        if (!np.attr("unique").is(numpy.attr("unique"))) return py::object();
        py::object values = col.values[py::slice(0, static_cast<Py_ssize_t>(col.filled), 1)];
        py::str text;
        try {
            np.attr("unique")(values, false, false, true);
            return py::object();
        } catch (py::error_already_set& e) {
            if (!kit::is_exception_family(e)) throw;
            text = py::str(e.value());
        }
        if (!kit::contains(text, "not supported between instances of") || !kit::contains(text, "'str'"))
            return py::object();
        c.g("logger").attr("warning")(text + py::str(", Converting to string column"));
        numpy_str = numpy.attr("str_");
    }
    const TextScan scan(col.rows, !use_decided);
    long long cnt[kKinds] = {0};
    cnt[kMissing] = static_cast<long long>(col.n_rows - col.n_nonmissing);
    cnt[kChar] = scan.plain_count;
    cnt[kIntStr] = scan.any_int;
    cnt[kFloatStr] = scan.any_float;
    bool moved = false;
    const int decided = decide_type(cnt, scan.marker != nullptr, moved);
    py::list found = markers.found_list();
    if ((!use_decided || moved) && scan.first_number)
        for (const RowText* t : scan.plain_texts())
            found.append(scanned_text(*t, numpy_str, row_less(*t, *scan.first_number)));
    if (scan.marker) found.append(scanned_text(*scan.marker, numpy_str, false));
    int running = col.n_nonmissing == 0 ? kMissing : kUnknown;
    if (scan.last) running = tag_kind(scan.last->tag);
    if (scan.any_int && scan.any_float) running = kFloatStr;
    return py::make_tuple(found, py::str(kKindNames[use_decided ? decided : running]));
}

}  // namespace whatis
}  // namespace arraykit
