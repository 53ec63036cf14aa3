// The scan of column type discovery: text tags, the kind of each value in ascending order,
// the scans over the distinct values by their dtype, and the type decision.
#include "arraykit/whatis.h"
#include "kernels/floatparse.h"
#include "kernels/numbers.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace arraykit {
namespace whatis {

// ---------------------------------------------------------------- text tags

// An empty text or a single non-alphanumeric character: once a value was recognised, such a
// text is taken for a missing-value marker.
bool marker_like(PyObject* text) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
    return len == 0 || (len == 1 && !text_isalnum(text));
}

namespace {

// An "e" or "E" in a text: a text that float() accepts and that holds one is a number in
// scientific notation ("1e+05"), a float text like one with a decimal point. The words
// float() accepts (inf, infinity, nan) hold neither letter.
bool has_exponent_mark(PyObject* text) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
    for (Py_UCS4 mark : {Py_UCS4('e'), Py_UCS4('E')}) {
        const Py_ssize_t at = PyUnicode_FindChar(text, mark, 0, len, 1);
        if (at == -2) throw py::error_already_set();
        if (at >= 0) return true;
    }
    return false;
}

}  // namespace

unsigned char text_tag(PyObject* p) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(p);
    unsigned char tag = marker_like(p) ? kTagShort : kTagChar;
    // The usual shape of number text is settled on its bytes; every other text gets the
    // full tests below.
    if (PyUnicode_IS_ASCII(p)) {
        const auto shape = kernels::plain_number_shape(static_cast<const char*>(PyUnicode_DATA(p)),
                                                       static_cast<std::size_t>(len));
        if (shape == kernels::NumShape::Int) return static_cast<unsigned char>(tag | kTagInt);
        if (shape == kernels::NumShape::Float) return static_cast<unsigned char>(tag | kTagFloat);
    }
    const Py_ssize_t dot = PyUnicode_FindChar(p, '.', 0, len, 1);
    if (dot == -2) throw py::error_already_set();
    if (dot >= 0) {
        if (is_float(p)) tag |= kTagFloat;
    } else if (is_int(p)) {
        tag |= kTagInt;
    } else if (has_exponent_mark(p) && is_float(p)) {
        tag |= kTagFloat;
    }
    return tag;
}

// The order of the sorted distinct values for two exact str: code points.
bool text_less(PyObject* a, PyObject* b) {
    if (PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
        const Py_ssize_t la = PyUnicode_GET_LENGTH(a), lb = PyUnicode_GET_LENGTH(b);
        const int r = std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(std::min(la, lb)));
        return r < 0 || (r == 0 && la < lb);
    }
    return PyUnicode_Compare(a, b) < 0;
}

// ---------------------------------------------------------------- the kind of each value

Classifier::Classifier(kit::Call& call, ScanState& state) : c(call), s(state) {
    isint_fn = c.g("isint");
    isfloat_fn = c.g("isfloat");
    native_isint = kit::is_own_function(isint_fn, isint::impl);
    native_isfloat = kit::is_own_function(isfloat_fn, isfloat::impl);
}

int Classifier::tagged_kind(py::handle v, Py_ssize_t i, unsigned char tag) {
    if (s.found_nonmissing && (tag & kTagShort)) {
        s.weird.append(v);
        return -1;
    }
    s.running = kChar;
    if (tag & kTagInt) return saw_number(i, kIntStr);
    if (tag & kTagFloat) return saw_number(i, kFloatStr);
    return saw_plain_text(v);
}

int Classifier::saw_number(Py_ssize_t i, int kind) {
    s.running = kind;
    s.fill_start(uniq, i);
    (kind == kIntStr ? s.found_int_str : s.found_float_str) = true;
    s.found_nonmissing = true;
    return kind;
}

int Classifier::saw_plain_text(py::handle v) {
    s.found_string = true;
    if ((s.found_int_str || s.found_float_str) && !s.start_contains(v)) s.add_start(v);
    return kChar;
}

int Classifier::text_kind(py::handle v, Py_ssize_t i) {
    PyObject* p = v.ptr();
    const Py_ssize_t len = PyUnicode_GET_LENGTH(p);
    if (s.found_nonmissing && marker_like(p)) {
        s.weird.append(v);
        return -1;
    }
    int kind = kChar;
    s.running = kChar;
    const Py_ssize_t dot = PyUnicode_FindChar(p, '.', 0, len, 1);
    if (dot == -2) throw py::error_already_set();
    const bool has_dot = dot >= 0;
    const bool decimal = has_dot || has_exponent_mark(p);
    // The module's own tests have nothing to show on an exact str: the one whose answer
    // cannot matter is skipped (int() for dotted texts, float() for the others).
    const bool exact = PyUnicode_CheckExact(p);
    if (!(exact && native_isint && has_dot) && text_isint(v) && !has_dot) kind = saw_number(i, kIntStr);
    if (!(exact && native_isfloat && !decimal) && text_isfloat(v) && decimal) kind = saw_number(i, kFloatStr);
    if (kind == kChar) saw_plain_text(v);
    return kind;
}

void Classifier::lazy_types() {
    if (np_integer) return;
    py::object np = c.g("np");
    np_integer = np.attr("integer");
    np_bool = np.attr("bool_");
    integral = c.g("numbers").attr("Integral");
}

int Classifier::value_kind(py::handle v, Py_ssize_t i) {
    PyObject* p = v.ptr();
    if (PyUnicode_Check(p)) return text_kind(v, i);
    int kind = kUnknown;
    if (PyFloat_Check(p)) {
        kind = float_kind(PyFloat_AS_DOUBLE(p));
        if (PyFloat_CheckExact(p)) return kind;
    }
    bool integer = PyLong_Check(p);
    if (!integer) {
        lazy_types();
        integer = kit::is_instance(p, np_integer) || kit::is_instance(p, integral);
    }
    if (integer) {
        kind = s.running = kIntNum;
        s.found_nonmissing = true;
    }
    if (PyLong_CheckExact(p)) return kind;
    bool boolean = PyBool_Check(p);
    if (!boolean) {
        lazy_types();
        py::str type_text(py::handle(reinterpret_cast<PyObject*>(Py_TYPE(p))));
        boolean = kit::contains(type_text, "bool") || kit::is_instance(p, np_bool);
    }
    if (boolean) {
        kind = s.running = kBool;
        s.found_nonmissing = true;
    }
    return kind;
}

int Classifier::float_kind(double d) {
    int kind;
    if (kernels::is_whole(d)) {
        kind = kFloatInt;
        if (s.running != kFloatNum) s.running = kFloatInt;
    } else {
        kind = s.running = kFloatNum;
    }
    s.found_nonmissing = true;
    return kind;
}

// ---------------------------------------------------------------- the scans

// Which kinds occur among the values of a numeric column (numeric_column), without their
// distinct values: each occurring kind is marked with a count of 1.
void scan_presence(KindCounts& s, py::array values, bool skip_nan) {
    const char k = values.dtype().kind();
    const Py_ssize_t n = values.shape(0);
    if (n == 0) return;
    if (k != 'f') {
        const int kind = (k == 'b') ? kBool : kIntNum;
        s.running = kind;
        s.found_nonmissing = true;
        s.cnt[kind] = 1;
        return;
    }
    // A float64 column (numeric_column): its buffer as it is (as the array records it now).
    const std::optional<kit::Cells> cells = kit::native_cells(kit::plain_view(values));
    if (!cells || !kernels::reads_numbers(cells->kind, static_cast<std::size_t>(cells->itemsize))) return;
    const kernels::NumberProfile prof = kernels::profile_numbers(number_buffer(*cells), {}, {}, skip_nan);
    const bool whole = prof.whole > 0, fraction = prof.fraction > 0;
    if (whole) s.cnt[kFloatInt] = 1;
    if (fraction) s.cnt[kFloatNum] = 1;
    if (whole || fraction) {
        s.found_nonmissing = true;
        s.running = fraction ? kFloatNum : kFloatInt;
    }
}

namespace {

// The ascending scan over sorted distinct float64 values read from their buffer.
void scan_float64(Classifier& cl, const kit::View<double>& values, const std::vector<long long>& weights) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(weights.size());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const double d = kernels::load<double>(values.data + i * values.stride);
        cl.s.count(cl.float_kind(d), weights[static_cast<std::size_t>(i)]);
    }
}

// The ascending scan over sorted distinct integer or boolean values: one kind for all.
void scan_integers(KindCounts& s, char dtype_kind, const std::vector<long long>& weights) {
    const int kind = (dtype_kind == 'b') ? kBool : kIntNum;
    for (long long w : weights) {
        s.running = kind;
        s.found_nonmissing = true;
        s.count(kind, w);
    }
}

// The ascending scan over sorted distinct values of any other dtype, value by value; it ends
// at the discovered marker. With one tag per value, they are all exact str.
void scan_objects(Classifier& cl, const std::vector<unsigned char>& tags, const std::vector<long long>& weights) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(weights.size());
    py::array ua = py::reinterpret_borrow<py::array>(cl.uniq);
    const bool objects = is_1d_object_array(cl.uniq);
    const char* items = objects ? static_cast<const char*>(ua.data()) : nullptr;
    const Py_ssize_t stride = objects ? ua.strides(0) : 0;
    auto item = [&](Py_ssize_t i) { return kit::load_object(items + i * stride); };
    const bool tagged = objects && tags.size() == static_cast<std::size_t>(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        int kind;
        if (tagged) {
            // The array holds the values; the tags say they are all exact str.
            kind = cl.tagged_kind(py::handle(item(i)), i, tags[static_cast<std::size_t>(i)]);
        } else {
            py::object v = objects ? kit::owned(item(i))
                                   : kit::check(PySequence_GetItem(cl.uniq.ptr(), i));
            kind = cl.value_kind(v, i);
        }
        if (kind < 0) break;
        cl.s.count(kind, weights[static_cast<std::size_t>(i)]);
    }
}

// The ascending scan over sorted distinct values held in a one-dimensional 'U' array (the
// text form of a column mixing texts and numbers). Each value is read from its cell as a str
// and tagged natively; the array's own element (a numpy str) is taken only where the scan
// keeps the value. False, before scanning, when the cells cannot be read in place.
bool scan_text_cells(Classifier& cl, const py::array& ua, const std::vector<long long>& weights) {
    if (!cl.native_texts()) return false;
    const std::optional<kit::Cells> cells = kit::native_cells(kit::plain_view(ua));
    const Py_ssize_t n = static_cast<Py_ssize_t>(weights.size());
    // the cells are read as code points where they lie
    if (!cells || cells->kind != 'U' || !cells->aligned || n > cells->length) return false;
    const Py_ssize_t stride = cells->stride;
    const Py_ssize_t units = cells->itemsize / static_cast<Py_ssize_t>(sizeof(Py_UCS4));
    const char* base = cells->data;
    ScanState& s = cl.s;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto* cell = reinterpret_cast<const Py_UCS4*>(base + i * stride);
        Py_ssize_t len = units;
        while (len > 0 && cell[len - 1] == 0) --len;   // numpy drops the padding on read
        PyObject* raw = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cell, len);
        py::object v;
        unsigned char tag = 0;
        if (raw) {
            v = py::reinterpret_steal<py::object>(raw);
            tag = text_tag(raw);
        } else {
            // A cell that is no text (a code point out of range): numpy's own read decides.
            PyErr_Clear();
            v = kit::check(PySequence_GetItem(ua.ptr(), i));
            const int kind = cl.value_kind(v, i);
            if (kind < 0) break;
            s.count(kind, weights[static_cast<std::size_t>(i)]);
            continue;
        }
        // The values the scan keeps (the discovered marker, stand-out texts) are numpy's own
        // elements, as the scan over the array's elements keeps them.
        const bool kept = ((tag & kTagShort) && s.found_nonmissing) ||
                          (tag_kind(tag) == kChar && (s.found_int_str || s.found_float_str));
        if (kept) v = kit::check(PySequence_GetItem(ua.ptr(), i));
        const int kind = cl.tagged_kind(v, i, tag);
        if (kind < 0) break;
        s.count(kind, weights[static_cast<std::size_t>(i)]);
    }
    return true;
}

}  // namespace

// The ascending scan over the sorted distinct values `uniq` (an array) with their counts.
void scan_sorted(Classifier& cl, py::handle uniq, const std::vector<unsigned char>& tags,
                 const std::vector<long long>& weights) {
    cl.uniq = uniq;
    py::array ua = py::reinterpret_borrow<py::array>(uniq);
    const char k = ua.dtype().kind();
    const bool flat = ua.ndim() == 1;
    if (const auto values = kit::native_view<double>(kit::plain_view(ua))) return scan_float64(cl, *values, weights);
    if (flat && (k == 'i' || k == 'u' || k == 'b')) return scan_integers(cl.s, k, weights);
    if (k == 'U' && scan_text_cells(cl, ua, weights)) return;
    scan_objects(cl, tags, weights);
}

namespace {

// Kind counts and occurrence counts over some of the distinct texts.
struct TextTally {
    long long c[kKinds] = {0}, w[kKinds] = {0};
    void add(unsigned char tag, std::int64_t weight) {
        const int kind = tag_kind(tag);
        c[kind] += 1;
        w[kind] += weight;
    }
};

// One pass over the distinct texts: the tally of them all, the smallest number text and the
// positions of the short texts (empty or one non-alphanumeric character).
TextTally survey_texts(const std::vector<PyObject*>& texts, const std::vector<std::int64_t>& weights,
                       const std::vector<unsigned char>& tags, PyObject*& first_number,
                       std::vector<std::size_t>& shorts) {
    TextTally all;
    for (std::size_t j = 0; j < texts.size(); ++j) {
        const unsigned char t = tags[j];
        all.add(t, weights[j]);
        if (tag_kind(t) != kChar && (!first_number || text_less(texts[j], first_number))) first_number = texts[j];
        if (t & kTagShort) shorts.push_back(j);
    }
    return all;
}

// The discovered marker: the smallest short text sorted after the smallest number text.
PyObject* discovered_marker(const std::vector<PyObject*>& texts, const std::vector<std::size_t>& shorts,
                            PyObject* first_number) {
    PyObject* marker = nullptr;
    if (first_number)
        for (std::size_t j : shorts)
            if (text_less(first_number, texts[j]) && (!marker || text_less(texts[j], marker))) marker = texts[j];
    return marker;
}

}  // namespace

// The scan over distinct exact str values given in any order (texts[j] with its
// occurrence count and tag), with the results of the ascending scan. That scan depends on
// the order only through three things: it ends at the smallest empty or single
// non-alphanumeric text sorted after the smallest number text (the discovered marker);
// the plain texts before that point, ascending, become the stand-out strings once a
// number text exists; and the running type is the kind of the last value scanned. Each
// is a minimum, maximum or sort of a few values, so the distinct values themselves need
// no sort. The running type is worked out only with `want_running`, the stand-out
// strings on demand (ScanState::ensure_start).
void scan_texts(ScanState& s, const std::vector<PyObject*>& texts, const std::vector<std::int64_t>& weights,
                const std::vector<unsigned char>& tags, bool want_running) {
    const std::size_t k = texts.size();
    PyObject* first_number = nullptr;
    std::vector<std::size_t> shorts;
    TextTally t = survey_texts(texts, weights, tags, first_number, shorts);
    PyObject* marker = discovered_marker(texts, shorts, first_number);
    // Values sorted after the marker are never reached by the scan.
    auto scanned = [&](std::size_t j) { return !marker || text_less(texts[j], marker); };
    if (marker) {
        t = TextTally();
        for (std::size_t j = 0; j < k; ++j)
            if (scanned(j)) t.add(tags[j], weights[j]);
        s.weird.append(py::handle(marker));
    }
    for (int kind : {kChar, kIntStr, kFloatStr}) {
        s.cnt[kind] += t.c[kind];
        s.wcnt[kind] += t.w[kind];
    }
    s.found_string = t.c[kChar] > 0;
    s.found_int_str = t.c[kIntStr] > 0;
    s.found_float_str = t.c[kFloatStr] > 0;
    s.found_nonmissing = s.found_int_str || s.found_float_str;
    if (want_running && k > 0) {
        std::size_t last = k;
        for (std::size_t j = 0; j < k; ++j)
            if (scanned(j) && (last == k || text_less(texts[last], texts[j]))) last = j;
        s.running = tag_kind(tags[last]);
    }
    s.pending_start.clear();
    if (first_number)
        for (std::size_t j = 0; j < k; ++j)
            if (tag_kind(tags[j]) == kChar && scanned(j)) s.pending_start.push_back(texts[j]);
    s.start_pending = !s.pending_start.empty();
}

// ---------------------------------------------------------------- the type decision

namespace {

// Several kinds occur. Text decides, unless it is one lone plain text (or a discovered
// marker exists) beside number texts: then the plain text counts as a marker and the number
// texts decide (`moved`). Any fractional float overrides everything.
int mixed_type(const long long* cnt, bool weird_found, bool& moved) {
    int decided = kUnknown;
    if (cnt[kChar] > 0) {
        decided = kChar;
        if (cnt[kChar] == 1 || weird_found) {
            if (cnt[kFloatStr] > 0) {
                decided = kFloatStr;
                moved = true;
            } else if (cnt[kIntStr] > 0) {
                decided = kIntStr;
                moved = true;
            }
        }
    } else if (cnt[kFloatStr] > 0) {
        decided = kFloatStr;
    }
    if (cnt[kFloatNum] > 0) decided = kFloatNum;
    return decided;
}

}  // namespace

// The column type from the kind counts alone (cnt[k] > 0: kind k occurs).
int decide_type(const long long* cnt, bool weird_found, bool& moved) {
    int only = -1, kinds = 0;
    for (int k = 1; k < kKinds; ++k)
        if (cnt[k] > 0) {
            only = k;
            ++kinds;
        }
    if (kinds == 0) return cnt[kMissing] > 0 ? kMissing : kUnknown;
    if (kinds == 1) return only;
    return mixed_type(cnt, weird_found, moved);
}

py::dict count_dict(const long long* values) {
    py::dict d;
    for (int k = 0; k < kKinds; ++k) d[py::str(kKindNames[k])] = py::int_(values[k]);
    return d;
}

}  // namespace whatis
}  // namespace arraykit
