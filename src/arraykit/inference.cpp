// String compression, column type discovery, category discovery and date tests.
#include "arraykit/inference.h"
#include "kernels/floatparse.h"
#include "kernels/floatrepr.h"
#include "kernels/md5.h"
#include "kernels/strclass.h"
#include "compat/pandas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace arraykit {

namespace infer {

void unpack2(py::handle result, py::object& a, py::object& b) {
    if (!PyObject_HasAttrString(result.ptr(), "__iter__") && !PySequence_Check(result.ptr()))
        kit::raise(PyExc_TypeError,
                   std::string("cannot unpack non-iterable ") + Py_TYPE(result.ptr())->tp_name + " object");
    py::list items = kit::list_copy(result);
    if (items.size() > 2) kit::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (items.size() < 2)
        kit::raise(PyExc_ValueError,
                   "not enough values to unpack (expected 2, got " + std::to_string(items.size()) + ")");
    a = items[0];
    b = items[1];
}

}  // namespace infer

using kit::text_concat;
using infer::equals_text;
using infer::truth;
using infer::unpack2;

namespace {

// ---------------------------------------------------------------- text helpers

bool text_isalnum(PyObject* s) {
    Py_ssize_t n = 0;
    if (PyUnicode_CheckExact(s)) {
        if (const char* d = ascii_text(s, n)) return kernels::ascii_isalnum(d, static_cast<std::size_t>(n));
    }
    py::object r = kit::check(PyObject_CallMethod(s, "isalnum", nullptr));
    return truth(r);
}

// The text numpy's astype(str) gives for one element of an object column: str() of it,
// bytes decoded as ASCII, trailing NUL characters dropped (fixed-width text cannot hold them).
py::object element_text(PyObject* elt) {
    py::object s;
    if (PyUnicode_CheckExact(elt)) {
        s = py::reinterpret_borrow<py::object>(elt);
    } else if (PyBytes_Check(elt)) {
        s = kit::check(PyUnicode_DecodeASCII(PyBytes_AS_STRING(elt), PyBytes_GET_SIZE(elt), nullptr));
    } else {
        s = kit::check(PyObject_Str(elt));
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
    Py_ssize_t end = n;
    while (end > 0 && PyUnicode_READ_CHAR(s.ptr(), end - 1) == 0) --end;
    if (end != n) s = kit::check(PyUnicode_Substring(s.ptr(), 0, end));
    return s;
}

py::object md5_int(const void* data, std::size_t size) {
    char hex[33];
    kernels::md5_hex(kernels::md5(data, size), hex);
    return kit::check(PyLong_FromString(hex, nullptr, 16));
}

// compress_string on a text: whitespace removed (as_string) or its MD5 read as an integer.
py::object compress_text(py::handle s, bool as_string) {
    PyObject* p = s.ptr();
    if (as_string) {
        Py_ssize_t n = 0;
        const char* d = PyUnicode_CheckExact(p) ? ascii_text(p, n) : nullptr;
        if (d) {
            if (!kernels::ascii_has_space(d, static_cast<std::size_t>(n)))
                return py::reinterpret_borrow<py::object>(s);
            const std::string r = kernels::ascii_remove_space(d, static_cast<std::size_t>(n));
            return kit::check(PyUnicode_FromStringAndSize(r.data(), static_cast<Py_ssize_t>(r.size())));
        }
        py::object parts = s.attr("split")();
        return py::str("").attr("join")(parts);
    }
    if (PyUnicode_CheckExact(p)) {
        Py_ssize_t n = 0;
        if (const char* d = ascii_text(p, n)) return md5_int(d, static_cast<std::size_t>(n));
        // Not kept in the string object (PyUnicode_AsUTF8 would cache a copy there).
        py::object b = kit::check(PyUnicode_AsUTF8String(p));
        return md5_int(PyBytes_AS_STRING(b.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(b.ptr())));
    }
    py::object b = s.attr("encode")();
    Py_buffer view;
    if (PyObject_GetBuffer(b.ptr(), &view, PyBUF_SIMPLE) < 0) throw py::error_already_set();
    py::object out;
    try {
        out = md5_int(view.buf, static_cast<std::size_t>(view.len));
    } catch (...) {
        PyBuffer_Release(&view);
        throw;
    }
    PyBuffer_Release(&view);
    return out;
}

// `value in misslist`, the list's own membership (a MarkerList for a real list).
class Membership {
public:
    explicit Membership(py::handle container) : container_(container) {
        if (PyList_Check(container.ptr())) list_.reset(new MarkerList(container));
    }
    bool contains(py::handle v) const {
        if (list_) return list_->contains(v);
        return kit::check(PySequence_Contains(container_.ptr(), v.ptr())) == 1;
    }

private:
    py::handle container_;
    std::unique_ptr<MarkerList> list_;
};

char dtype_kind(py::handle arr) {
    return py::reinterpret_borrow<py::array>(arr).dtype().kind();
}

bool is_1d_object_array(py::handle X) {
    return is_object_array(X) && py::reinterpret_borrow<py::array>(X).ndim() == 1;
}

}  // namespace

// ---------------------------------------------------------------- compress_string

namespace compress_string {
constexpr char sig[] = "(s, compress_type='string')";
enum Slot { S, COMPRESS_TYPE };
py::object impl(kit::Call& c) {
    return compress_text(c[S], equals_text(c[COMPRESS_TYPE], "string"));
}
}  // namespace compress_string

// ---------------------------------------------------------------- compress_str_column

namespace {

struct Compressor {
    kit::Call& c;
    py::handle compress_type;
    bool string_mode, hash_mode, native;
    py::object fn, pd, nan;
    Membership miss;

    Compressor(kit::Call& call, py::handle misslist, py::handle ct)
        : c(call), compress_type(ct), miss(misslist) {
        string_mode = equals_text(ct, "string");
        hash_mode = equals_text(ct, "hash");
        fn = c.g("compress_string");
        native = kit::is_own_function(fn, compress_string::impl);
        pd = c.g("pd");
        nan = c.g("np").attr("nan");
    }

    // Category columns repeat their labels: each distinct text is compressed once per call
    // (up to a bound, so a column of all-distinct texts does not build a huge table).
    py::dict memo;
    Py_ssize_t memo_room = 1 << 16;

    py::object compress(py::handle text) {
        if (!native) return fn(text, py::arg("compress_type") = compress_type);
        if (!PyUnicode_CheckExact(text.ptr())) return compress_text(text, string_mode);
        PyObject* hit = PyDict_GetItemWithError(memo.ptr(), text.ptr());
        if (hit) return py::reinterpret_borrow<py::object>(hit);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object value = compress_text(text, string_mode);
        if (memo_room > 0) {
            --memo_room;
            kit::check(PyDict_SetItem(memo.ptr(), text.ptr(), value.ptr()));
        }
        return value;
    }

    // The new value of an element, or an empty object to leave it as it is.
    py::object decide(py::handle elt, py::handle text) {
        const bool null = is_null(elt, pd);
        if (!null && !miss.contains(text) && !text_isalnum(text.ptr())) return compress(text);
        if (hash_mode) {
            if (null || miss.contains(text)) return nan;
            return compress(text);
        }
        return py::object();
    }
};

// In place over a one-dimensional object array; returns how many elements were replaced.
Py_ssize_t compress_object_array(Compressor& z, py::array arr) {
    // The flag as the array records it: a subclass's copy() may hand back the read-only original.
    if (!arr.writeable()) kit::raise(PyExc_ValueError, "assignment destination is read-only");
    Py_ssize_t replaced = 0;
    const Py_ssize_t n = arr.shape(0);
    const Py_ssize_t stride = arr.strides(0);
    char* base = static_cast<char*>(arr.mutable_data());
    for (Py_ssize_t i = 0; i < n; ++i) {
        char* cell = base + i * stride;
        PyObject* elt = kit::load_object(cell);
        py::object keep = py::reinterpret_borrow<py::object>(elt);
        py::object text = element_text(elt);
        py::object v = z.decide(keep, text);
        if (!v) continue;
        PyObject* old = kit::load_object(cell);
        kit::store_object(cell, v.release().ptr());
        Py_XDECREF(old);
        ++replaced;
    }
    return replaced;
}

// Whether every value of an object column can be stored in a 'U' or 'S' column of `itemsize`
// bytes as it is: texts (ASCII for 'S', or bytes) short enough and without trailing NULs.
bool fits_fixed_width(const py::array& work, char kind, Py_ssize_t itemsize) {
    const Py_ssize_t n = work.shape(0);
    const Py_ssize_t stride = work.strides(0);
    const char* base = static_cast<const char*>(work.data());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = kit::load_object(base + i * stride);
        Py_ssize_t len = 0;
        Py_UCS4 last = 0;
        if (PyUnicode_Check(v)) {
            len = PyUnicode_GET_LENGTH(v);
            if (len > 0) last = PyUnicode_READ_CHAR(v, len - 1);
            if (kind == 'S' && !PyUnicode_IS_ASCII(v)) return false;
            if (kind == 'U') len *= 4;
        } else if (kind == 'S' && PyBytes_Check(v)) {
            len = PyBytes_GET_SIZE(v);
            if (len > 0) last = static_cast<unsigned char>(PyBytes_AS_STRING(v)[len - 1]);
        } else {
            return false;
        }
        if (len > itemsize || (len > 0 && last == 0)) return false;
    }
    return true;
}

}  // namespace

namespace compress_str_column {
constexpr char sig[] = "(X, misslist, compress_type='string')";
enum Slot { X, MISSLIST, COMPRESS_TYPE };
py::object impl(kit::Call& c) {
    py::object np = c.g("np");
    py::object x = py::reinterpret_borrow<py::object>(c[X]);
    if (PyList_Check(x.ptr())) x = np.attr("asarray")(x);
    py::object kind = x.attr("dtype").attr("kind");
    if (!kit::check(PySequence_Contains(py::str("OSUV").ptr(), kind.ptr()))) return x;
    const bool is_array = py::isinstance<py::array>(x);
    if (is_array && py::reinterpret_borrow<py::array>(x).ndim() != 1)
        kit::raise(PyExc_ValueError, "compress_str_column expects a one-dimensional column");
    Compressor z(c, c[MISSLIST], c[COMPRESS_TYPE]);
    const char k = is_array ? dtype_kind(x) : 'O';

    if (is_array && k == 'O' && is_1d_object_array(x)) {
        // In place; a read-only column (a frame's data under pandas 3) in a copy.
        x = compat::writable_or_copy(x);
        compress_object_array(z, py::reinterpret_borrow<py::array>(x));
        return x;
    }
    if (is_array && (k == 'U' || k == 'S')) {
        // Work on an object copy; write texts back in place in string mode (whitespace removal
        // only shortens them), hand back the object column otherwise: hashes, NaN or a longer
        // text from a replaced compress_string do not fit a fixed-width column.
        py::array work = kit::numpy_own(x, py::dtype("O"));
        const Py_ssize_t replaced = compress_object_array(z, work);
        const py::array fixed = py::reinterpret_borrow<py::array>(x);
        if (z.string_mode && replaced == 0) return x;
        // Whitespace removal only shortens a text, but it can leave a NUL at the end, which
        // a fixed-width column drops on read: every result is checked.
        if (z.string_mode && fits_fixed_width(work, k, fixed.itemsize())) {
            x = compat::writable_or_copy(x);
            x[py::ellipsis()] = work;
            return x;
        }
        return std::move(work);
    }
    // Other columns (void, array-likes): the element-by-element form.
    py::object text_copy = compat::astype_text(x, c.g("str"));
    if (is_array && k == 'V' && !z.string_mode) x = x.attr("astype")(c.g("object"));
    // pandas' text dtypes hold text only: hashes and NaN go into an object copy, as they do
    // for fixed-width columns.
    if (!is_array && !z.string_mode && compat::is_pandas_text_dtype(x.attr("dtype")))
        x = x.attr("astype")(c.g("object"));
    if (is_array) x = compat::writable_or_copy(x);
    const Py_ssize_t n = py::cast<Py_ssize_t>(text_copy.attr("shape")[py::int_(0)]);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::int_ key(i);
        py::object text = text_copy[key];
        py::object elt = x[key];
        py::object v = z.decide(elt, text);
        if (v) x[key] = v;
    }
    return x;
}
}  // namespace compress_str_column

// ---------------------------------------------------------------- numpy_whatis

namespace {

enum Kind { kMissing, kChar, kDate, kIntStr, kFloatStr, kFloatNum, kFloatInt, kIntNum, kBool, kUnknown, kKinds };
const char* const kKindNames[kKinds] = {"missing", "char_str", "date_str", "int_str", "float_str",
                                        "float_num", "float_int_num", "int_num", "boolean", "Unknown"};


// Float64 elements that can be read as C doubles: a big-endian column (">f8") is read through
// the interpreter like any other dtype.
bool is_native_float64(const py::array& a) { return a.dtype().equal(py::dtype::of<double>()); }

// Distinct texts of a one-dimensional object column with their counts, ascending (one hash
// pass over the rows, then a sort of the distinct values by the shared kernel).
// Declines (returns false) when an element is not an exact str, except nulls it may skip.
// The texts of a one-dimensional object column of exact str (borrowed from it), nulls left
// out with `skip_nulls`; false when another value occurs.
bool collect_texts(py::handle values, bool skip_nulls, std::vector<PyObject*>& texts) {
    if (!is_1d_object_array(values)) return false;
    py::array arr = py::reinterpret_borrow<py::array>(values);
    const Py_ssize_t n = arr.shape(0);
    const Py_ssize_t stride = arr.strides(0);
    const char* base = static_cast<const char*>(arr.data());
    texts.clear();
    texts.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = kit::load_object(base + i * stride);
        if (!PyUnicode_CheckExact(v)) {
            if (skip_nulls && (v == Py_None || (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))))
                continue;
            return false;
        }
        texts.push_back(v);
    }
    return true;
}

bool fast_unique_texts(py::handle values, bool skip_nulls, py::object np, py::object& uniq,
                       py::object& counts, const std::function<unsigned char(PyObject*)>& tag,
                       std::vector<unsigned char>* tags) {
    std::vector<PyObject*> texts;
    if (!collect_texts(values, skip_nulls, texts)) return false;
    std::vector<PyObject*> distinct;
    std::vector<std::int64_t> cnt;
    sorted_distinct_texts(texts, distinct, cnt, tag, tags);
    const Py_ssize_t k = static_cast<Py_ssize_t>(distinct.size());
    py::array out = py::reinterpret_borrow<py::array>(np.attr("empty")(k, py::arg("dtype") = py::str("O")));
    PyObject** w = static_cast<PyObject**>(out.mutable_data());
    py::array_t<std::int64_t> counts_out(k);
    std::int64_t* cw = counts_out.mutable_data();
    for (Py_ssize_t j = 0; j < k; ++j) {
        PyObject* text = distinct[static_cast<std::size_t>(j)];
        Py_INCREF(text);
        Py_XDECREF(w[j]);
        w[j] = text;
        cw[j] = cnt[static_cast<std::size_t>(j)];
    }
    uniq = std::move(out);
    counts = std::move(counts_out);
    return true;
}

// The distinct values and counts of a column, through the module's get_unique_values; a
// column of plain texts is counted natively when that function is still the module's own.
// With `tag`, a natively counted column also gets tags[j] = tag(uniq[j]); `tags` stays empty
// otherwise.
void unique_counts(kit::Call& c, py::handle values, bool skip_nulls, py::object& uniq, py::object& counts,
                   const std::function<unsigned char(PyObject*)>& tag = nullptr,
                   std::vector<unsigned char>* tags = nullptr) {
    py::object np = c.g("np");
    py::object fn = c.g("get_unique_values");
    if (kit::is_own_function(fn, get_unique_values::impl) && fast_unique_texts(values, skip_nulls, np, uniq, counts, tag, tags))
        return;
    if (tags) tags->clear();
    py::object result;
    if (skip_nulls) {
        py::list exclusion;
        exclusion.append(np.attr("nan"));
        result = fn(values, exclusion, py::arg("return_counts") = true);
    } else {
        result = fn(values, py::arg("return_counts") = true);
    }
    unpack2(result, uniq, counts);
}

// A one-dimensional float64, integer or boolean array.
bool numeric_column(py::handle X) {
    if (!py::isinstance<py::array>(X)) return false;
    py::array a = py::reinterpret_borrow<py::array>(X);
    const char k = a.dtype().kind();
    return a.ndim() == 1 && (is_native_float64(a) || k == 'i' || k == 'u' || k == 'b');
}

// An empty text or a single non-alphanumeric character: once a value was recognised, such a
// text is taken for a missing-value marker.
bool marker_like(PyObject* text) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(text);
    return len == 0 || (len == 1 && !text_isalnum(text));
}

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

// The answers text_kind needs about an exact str, with the module's own isint and
// isfloat: kTagInt / kTagFloat for its number form, kTagShort for an empty text or a
// single non-alphanumeric character. They depend on the text alone, so they are worked
// out once per distinct text while it is in cache.
enum : unsigned char { kTagChar = 0, kTagInt = 1, kTagFloat = 2, kTagShort = 4 };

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

// The kind a tag stands for.
int tag_kind(unsigned char t) { return (t & kTagInt) ? kIntStr : (t & kTagFloat) ? kFloatStr : kChar; }

// The order of the sorted distinct values for two exact str: code points.
bool text_less(PyObject* a, PyObject* b) {
    if (PyUnicode_KIND(a) == PyUnicode_1BYTE_KIND && PyUnicode_KIND(b) == PyUnicode_1BYTE_KIND) {
        const Py_ssize_t la = PyUnicode_GET_LENGTH(a), lb = PyUnicode_GET_LENGTH(b);
        const int r = std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(std::min(la, lb)));
        return r < 0 || (r == 0 && la < lb);
    }
    return PyUnicode_Compare(a, b) < 0;
}

// What the scan has found so far: the running type (the kind of the last value scanned),
// which kinds occurred, their counts, the plain texts that stand out once a number text
// exists and the discovered marker that ends the scan.
struct ScanState {
    int running;
    bool found_nonmissing = false, found_int_str = false, found_float_str = false, found_string = false;
    py::list start;     // start_missing_string_values_list
    py::set start_set;  // the same texts, for the membership test
    py::list weird;     // weird_new_missing_values_list
    long long cnt[kKinds] = {0};
    long long wcnt[kKinds] = {0};
    std::vector<PyObject*> pending_start;   // scan_texts: the stand-out strings, unsorted
    bool start_pending = false;

    explicit ScanState(int start_type) : running(start_type) {}

    void count(int kind, long long weight) {
        cnt[kind] += 1;
        wcnt[kind] += weight;
    }

    // At the first number text (position i of the sorted values uniq), after plain texts
    // only: the values before it stand out.
    void fill_start(py::handle uniq, Py_ssize_t i) {
        if (found_int_str || found_float_str || !found_string) return;
        py::object head = uniq[py::slice(0, i, 1)].attr("tolist")();
        start = py::list(head);
        start_set = py::set();
        for (py::handle h : start) {
            if (PyObject_Hash(h.ptr()) == -1) {
                PyErr_Clear();
                continue;
            }
            start_set.add(h);
        }
    }

    bool start_contains(py::handle v) {
        if (PyObject_Hash(v.ptr()) != -1) return start_set.contains(v);
        PyErr_Clear();
        return kit::check(PySequence_Contains(start.ptr(), v.ptr())) == 1;
    }

    void add_start(py::handle v) {
        start.append(v);
        if (PyObject_Hash(v.ptr()) != -1) start_set.add(v);
        else PyErr_Clear();
    }

    // start_missing_string_values_list after scan_texts.
    void ensure_start() {
        if (!start_pending) return;
        std::sort(pending_start.begin(), pending_start.end(), text_less);
        start = py::list(pending_start.size());
        for (std::size_t j = 0; j < pending_start.size(); ++j) start[j] = py::handle(pending_start[j]);
        start_pending = false;
    }
};

// The kind of one value at a time, taken in the ascending order of the distinct values, with
// the scan state updated as the value is seen. Texts go through the module's isint and
// isfloat, answered natively while they are the module's own.
struct Classifier {
    kit::Call& c;
    ScanState& s;
    py::handle uniq;   // the sorted distinct values being classified (fill_start reads them)
    bool native_isint, native_isfloat;
    py::object isint_fn, isfloat_fn, np_integer, integral, np_bool;

    Classifier(kit::Call& call, ScanState& state) : c(call), s(state) {
        isint_fn = c.g("isint");
        isfloat_fn = c.g("isfloat");
        native_isint = kit::is_own_function(isint_fn, isint::impl);
        native_isfloat = kit::is_own_function(isfloat_fn, isfloat::impl);
    }

    // Both text tests are the module's own, so text_tag answers as they would.
    bool native_texts() const { return native_isint && native_isfloat; }
    bool text_isint(py::handle v) { return native_isint ? is_int(v) : truth(isint_fn(v)); }
    bool text_isfloat(py::handle v) { return native_isfloat ? is_float(v) : truth(isfloat_fn(v)); }

    // text_kind for an exact str from its tag.
    int tagged_kind(py::handle v, Py_ssize_t i, unsigned char tag) {
        if (s.found_nonmissing && (tag & kTagShort)) {
            s.weird.append(v);
            return -1;
        }
        s.running = kChar;
        if (tag & kTagInt) return saw_number(i, kIntStr);
        if (tag & kTagFloat) return saw_number(i, kFloatStr);
        return saw_plain_text(v);
    }

    // A number text at position i: it becomes the running type and starts the number part.
    int saw_number(Py_ssize_t i, int kind) {
        s.running = kind;
        s.fill_start(uniq, i);
        (kind == kIntStr ? s.found_int_str : s.found_float_str) = true;
        s.found_nonmissing = true;
        return kind;
    }

    // A plain text: once a number text was seen, it stands out (each distinct text once).
    int saw_plain_text(py::handle v) {
        s.found_string = true;
        if ((s.found_int_str || s.found_float_str) && !s.start_contains(v)) s.add_start(v);
        return kChar;
    }

    // Kind of a text value; -1 when it is the discovered marker and the scan ends.
    int text_kind(py::handle v, Py_ssize_t i) {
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

    void lazy_types() {
        if (np_integer) return;
        py::object np = c.g("np");
        np_integer = np.attr("integer");
        np_bool = np.attr("bool_");
        integral = c.g("numbers").attr("Integral");
    }

    // Kind of any value; kUnknown when none of the tests recognises it.
    int value_kind(py::handle v, Py_ssize_t i) {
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
            integer = kit::check(PyObject_IsInstance(p, np_integer.ptr())) == 1 ||
                      kit::check(PyObject_IsInstance(p, integral.ptr())) == 1;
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
            boolean = kit::check(PySequence_Contains(type_text.ptr(), py::str("bool").ptr())) == 1 ||
                      kit::check(PyObject_IsInstance(p, np_bool.ptr())) == 1;
        }
        if (boolean) {
            kind = s.running = kBool;
            s.found_nonmissing = true;
        }
        return kind;
    }

    // Kind of a float: a fractional one keeps the running type at kFloatNum for good.
    int float_kind(double d) {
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
};

// ---------------------------------------------------------------- the scans

// Which kinds occur among the values of a numeric column (numeric_column), without their
// distinct values: each occurring kind is marked with a count of 1.
void scan_presence(ScanState& s, py::array values, bool skip_nan) {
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
    kernels::NumberBuffer buf;
    buf.kind = 'f';
    buf.itemsize = sizeof(double);
    buf.size = n;
    buf.stride = values.strides(0);
    buf.base = static_cast<const char*>(values.data());
    const kernels::NumberProfile prof = kernels::profile_numbers(buf, {}, {}, skip_nan);
    const bool whole = prof.whole > 0, fraction = prof.fraction > 0;
    if (whole) s.cnt[kFloatInt] = 1;
    if (fraction) s.cnt[kFloatNum] = 1;
    if (whole || fraction) {
        s.found_nonmissing = true;
        s.running = fraction ? kFloatNum : kFloatInt;
    }
}

// The ascending scan over sorted distinct float64 values read from their buffer.
void scan_float64(Classifier& cl, const py::array& ua, const std::vector<long long>& weights) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(weights.size());
    const char* base = static_cast<const char*>(ua.data());
    const Py_ssize_t stride = ua.strides(0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        double d;
        std::memcpy(&d, base + i * stride, sizeof d);
        cl.s.count(cl.float_kind(d), weights[static_cast<std::size_t>(i)]);
    }
}

// The ascending scan over sorted distinct integer or boolean values: one kind for all.
void scan_integers(ScanState& s, char dtype_kind, const std::vector<long long>& weights) {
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
            py::object v = objects ? py::reinterpret_borrow<py::object>(item(i))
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
    if (!cl.native_texts() || ua.ndim() != 1 || ua.dtype().kind() != 'U' ||
        !ua.dtype().attr("isnative").cast<bool>())
        return false;
    const Py_ssize_t n = static_cast<Py_ssize_t>(weights.size());
    const Py_ssize_t stride = ua.strides(0);
    const Py_ssize_t units = ua.itemsize() / static_cast<Py_ssize_t>(sizeof(Py_UCS4));
    const char* base = static_cast<const char*>(ua.data());
    if (reinterpret_cast<std::uintptr_t>(base) % alignof(Py_UCS4) != 0 || stride % static_cast<Py_ssize_t>(alignof(Py_UCS4)) != 0 ||
        n > ua.shape(0))
        return false;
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

// The ascending scan over the sorted distinct values `uniq` (an array) with their counts.
void scan_sorted(Classifier& cl, py::handle uniq, const std::vector<unsigned char>& tags,
                 const std::vector<long long>& weights) {
    cl.uniq = uniq;
    py::array ua = py::reinterpret_borrow<py::array>(uniq);
    const char k = ua.dtype().kind();
    const bool flat = ua.ndim() == 1;
    if (flat && is_native_float64(ua)) return scan_float64(cl, ua, weights);
    if (flat && (k == 'i' || k == 'u' || k == 'b')) return scan_integers(cl.s, k, weights);
    if (k == 'U' && scan_text_cells(cl, ua, weights)) return;
    scan_objects(cl, tags, weights);
}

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
        const bool is_nan = PyFloat_CheckExact(m) && std::isnan(PyFloat_AS_DOUBLE(m));
        if (m == Py_None || is_nan) null[static_cast<std::size_t>(j)] = 1;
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

// numpy_whatis of a one-dimensional float64 or int64 array without statistics: the markers,
// the missing values and the kinds in one typed pass over the buffer, with the GIL released.
// An empty object when the column or the markers need the general route.
py::object numeric_whatis(kit::Call& c, py::handle x, py::handle refs, py::handle stop_at_one, bool use_decided) {
    if (!py::isinstance<py::array>(x) || Py_TYPE(x.ptr()) != reinterpret_cast<PyTypeObject*>(c.g("np").attr("ndarray").ptr()))
        return py::object();
    py::array a = py::reinterpret_borrow<py::array>(x);
    const bool f64 = a.dtype().equal(py::dtype::of<double>());
    if (a.ndim() != 1 || !(f64 || a.dtype().equal(py::dtype::of<std::int64_t>()))) return py::object();
    std::vector<kernels::NumberSet> sets;
    std::vector<char> null;
    if (!number_markers(refs, sets, null) || !own_functions(c)) return py::object();
    // Stopping at the first marker found leaves the others unsought: the general route.
    if (!sets.empty() && truth(stop_at_one)) return py::object();
    kernels::NumberBuffer buf;
    buf.kind = f64 ? 'f' : 'i';
    buf.itemsize = 8;
    buf.size = a.shape(0);
    buf.stride = a.strides(0);
    buf.base = static_cast<const char*>(a.data());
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
            if (m == Py_None || (PyFloat_CheckExact(m) && std::isnan(PyFloat_AS_DOUBLE(m)))) {
                nulls.push_back(pos);
            } else if (PyUnicode_CheckExact(m)) {
                texts.emplace_back(m, pos);
            } else if (PyFloat_CheckExact(m) || PyLong_CheckExact(m) || PyBool_Check(m)) {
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
            if (v == Py_None || (PyFloat_CheckExact(v) && std::isnan(PyFloat_AS_DOUBLE(v)))) {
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
                            : py::reinterpret_borrow<py::object>(t.value);
    if (!numpy_str || plain_str) return t.number ? s : py::object(py::str(s));
    return numpy_str(s);
}

// numpy_whatis of a one-dimensional object column of texts, or of texts mixed with numbers
// (read as their text forms, as the distinct-value service reads such a column), without
// statistics: one pass over the rows finds the markers and the values' kinds, no distinct
// values are built or sorted. An empty object when the general route must answer.
py::object text_whatis(kit::Call& c, py::handle x, py::handle markers_copy, py::handle stop_at_one,
                       bool use_decided) {
    if (Py_TYPE(x.ptr()) != py::detail::npy_api::get().PyArray_Type_ || !is_1d_object_array(x)) return py::object();
    TextMarkers markers;
    if (!markers.read(markers_copy)) return py::object();
    if (!markers.empty() && truth(stop_at_one)) return py::object();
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
        auto has = [&](const char* part) { return kit::check(PySequence_Contains(text.ptr(), py::str(part).ptr())) == 1; };
        if (!has("not supported between instances of") || !has("'str'")) return py::object();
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

// The column split into its missing and other values by the markers.
struct MissingSplit {
    py::object mask, found, nonmissing;
    bool skip_nulls;   // no markers: nulls are left out of the kinds instead
};

MissingSplit split_missing(kit::Call& c, py::handle x, py::handle markers, py::handle stop_at_one, py::handle debug) {
    MissingSplit m;
    Py_ssize_t n_markers = PyObject_Length(markers.ptr());
    if (n_markers < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        n_markers = truth(markers) ? 1 : 0;
    }
    if (n_markers > 0) {
        py::object ind = c.g("numpy_compute_missing_indicator")(
            x, markers, py::arg("stop_at_one_missing_value_flag") = stop_at_one, py::arg("debug") = debug);
        m.mask = ind[py::int_(0)];
        m.found = ind[py::int_(2)];
        m.nonmissing = x[~m.mask];
        m.skip_nulls = false;
    } else {
        m.mask = c.g("np").attr("zeros")(py::len(x), py::arg("dtype") = c.g("bool"));
        m.found = py::list();
        m.nonmissing = py::reinterpret_borrow<py::object>(x);
        m.skip_nulls = true;
    }
    return m;
}

// The debug lines of numpy_whatis, with the times they report; silent unless `on`.
struct WhatisTracer {
    kit::Call& c;
    const bool on;
    py::object t_begin, t_step;

    py::object now() const { return c.g("time").attr("time")(); }

    void begin(py::handle column) {
        if (!on) return;
        c.print(text_concat({py::str("numpy_whatis(): Starting. Column: "), kit::head_rows(column), py::str("\n\n")}));
        t_begin = now();
    }

    void scan_begins(Py_ssize_t n_unique) {
        if (!on) return;
        t_step = now();
        c.print(text_concat({py::str("numpy_whatis():Start finding dtype on"), py::int_(n_unique), py::str(" rows")}));
    }

    void scan_ends(Py_ssize_t n_unique) {
        if (!on) return;
        c.print(text_concat({py::str("numpy_whatis():Ending finding dtype on"), py::int_(n_unique),
                             py::str(" rows\nelapsed_time: numpy_isin_elapsed_end(s): "), now() - t_step}));
    }

    void datetime_begins(Py_ssize_t check_limit) {
        if (!on) return;
        c.print(text_concat({py::str("numpy_whatis():Starting checking datetime property  on"),
                             py::int_(check_limit), py::str(" rows")}));
        t_step = now();
    }

    void datetime_ends(Py_ssize_t check_limit) {
        if (!on) return;
        c.print(text_concat({py::str("numpy_whatis():Ending checking datetime property  on"), py::int_(check_limit),
                             py::str(" rows\nelapsed_time(s): "), now() - t_step}));
    }

    // The lines of the properties the statistics report without checking them, then the end.
    void finish(Py_ssize_t n_nonmissing) {
        if (!on) return;
        for (const char* property : {"monotonic", "contiguous"}) unchecked_property(property, n_nonmissing);
        c.print(text_concat({py::str("numpy_whatis():Ending_\nelapsed_time(s): "), now() - t_begin}));
    }

    void unchecked_property(const char* property, Py_ssize_t n_nonmissing) {
        const py::int_ limit(std::min<Py_ssize_t>(n_nonmissing, 50));
        py::object start = now();
        c.print(text_concat({py::str(std::string("numpy_whatis():Starting checking ") + property + " property  on "),
                             limit, py::str(" rows")}));
        py::object elapsed = now() - start;
        c.print(text_concat({py::str(std::string("numpy_whatis():Ending checking ") + property + " property on "),
                             limit, py::str(" rows\nelapsed_time(s): "), elapsed}));
    }
};

struct WhatisStats {
    py::handle type_name, found_markers, uniq, counts, mask;
    const long long* cnt;
    const long long* wcnt;
    py::handle weird;
    bool unique_flag, constant_flag, datetime_flag;
};

py::dict stats_dict(const WhatisStats& st) {
    py::dict stats;
    stats["dtype_str"] = st.type_name;
    stats["missing_values"] = st.found_markers;
    stats["unique_values"] = st.uniq;
    stats["unique_values_counts"] = st.counts;
    stats["missing_mask"] = st.mask;
    stats["dtypes_cnt"] = count_dict(st.cnt);
    stats["dtypes_weighted_cnt_dict"] = count_dict(st.wcnt);
    stats["weird_new_missing_values_list"] = st.weird;
    stats["unique_values_column_flag"] = py::bool_(st.unique_flag);
    stats["constant_column_flag"] = py::bool_(st.constant_flag);
    stats["datetime_column_flag"] = py::bool_(st.datetime_flag);
    stats["monotonic_column_flag"] = py::bool_(false);
    stats["contiguous_column_flag"] = py::bool_(false);
    return stats;
}


// The column as the type discovery reads it, flattened and with float32 widened, and its
// own copy of the markers.
py::object prepare_column(kit::Call& c, py::object x, py::handle refs, py::object& markers) {
    x = c.g("numpy_flatten_column")(x);
    markers = refs.is_none() ? py::object(py::list()) : refs.attr("copy")();
    if (py::object(x.attr("dtype")).equal(py::str("float32"))) x = x.attr("astype")(c.g("float"));
    return x;
}

// How the values reach the scan. Numbers without statistics: the type follows from which
// kinds occur, so one pass over the values replaces sorting them (Presence). Texts without
// statistics: nothing shows the distinct values, and the scan's results do not need them
// sorted (scan_texts), so they are only grouped (Unordered). Otherwise the sorted distinct
// values with their counts (Sorted).
enum class ScanRoute { Presence, Unordered, Sorted };

struct DistinctValues {
    ScanRoute route = ScanRoute::Sorted;
    Py_ssize_t n_unique = 0;
    py::object uniq, counts;                // Sorted: ascending, as get_unique_values gives them
    std::vector<long long> weights;         // Sorted: the counts as numbers
    std::vector<PyObject*> texts;           // Unordered: borrowed from the column
    std::vector<std::int64_t> text_counts;  // Unordered
    std::vector<unsigned char> tags;        // text_tag of each distinct value, when taken natively
};

bool presence_route(kit::Call& c, py::handle nonmissing, bool want_stats, bool debug) {
    return !want_stats && !debug && numeric_column(nonmissing) &&
           kit::is_own_function(c.g("get_unique_values"), get_unique_values::impl);
}

// The distinct texts of an all-text column, grouped and tagged; false when it is not one.
bool gather_unordered(kit::Call& c, const MissingSplit& miss, DistinctValues& d) {
    std::vector<PyObject*> texts;
    if (!kit::is_own_function(c.g("get_unique_values"), get_unique_values::impl) ||
        !collect_texts(miss.nonmissing, miss.skip_nulls, texts))
        return false;
    distinct_texts(texts, d.texts, d.text_counts);
    d.n_unique = static_cast<Py_ssize_t>(d.texts.size());
    d.tags.resize(d.texts.size());
    for (std::size_t j = 0; j < d.texts.size(); ++j) d.tags[j] = text_tag(d.texts[j]);
    return true;
}

// The sorted distinct values and their counts, as a plain contiguous array the scan reads.
void gather_sorted(kit::Call& c, const MissingSplit& miss, bool native_texts, DistinctValues& d) {
    py::object np = c.g("np");
    // Texts are tagged while they are counted, when the tags answer as the module's own
    // isint and isfloat would.
    std::function<unsigned char(PyObject*)> tag;
    if (native_texts) tag = text_tag;
    unique_counts(c, miss.nonmissing, miss.skip_nulls, d.uniq, d.counts, tag, &d.tags);
    if (!py::isinstance<py::array>(d.uniq)) d.uniq = np.attr("asarray")(d.uniq);
    d.uniq = kit::numpy_own(d.uniq);
    d.n_unique = py::len(d.uniq);
    d.weights.assign(static_cast<std::size_t>(d.n_unique), 0);
    py::array_t<std::int64_t> cw = np.attr("ascontiguousarray")(d.counts, py::arg("dtype") = np.attr("int64"));
    if (cw.ndim() != 1 || cw.shape(0) < d.n_unique)
        kit::raise(PyExc_ValueError, "numpy_whatis: the counts do not match the distinct values");
    const std::int64_t* p = cw.data();
    for (Py_ssize_t i = 0; i < d.n_unique; ++i) d.weights[static_cast<std::size_t>(i)] = p[i];
}

DistinctValues gather_distinct(kit::Call& c, const MissingSplit& miss, bool presence_only, bool want_stats,
                               bool native_texts) {
    DistinctValues d;
    if (presence_only) d.route = ScanRoute::Presence;
    else if (!want_stats && native_texts && gather_unordered(c, miss, d)) d.route = ScanRoute::Unordered;
    else gather_sorted(c, miss, native_texts, d);
    return d;
}

// The scan by the values' route; the scan state ends with the kinds and the running type.
void run_scan(Classifier& cl, const DistinctValues& d, bool want_running) {
    if (d.route == ScanRoute::Unordered) scan_texts(cl.s, d.texts, d.text_counts, d.tags, want_running);
    else if (d.route == ScanRoute::Sorted) scan_sorted(cl, d.uniq, d.tags, d.weights);
}

struct WhatisAnswer {
    py::list found_markers;
    py::str type_name;
};

// The type (decided from the counts, or the running type) and the markers found: those of
// the caller's list, the stand-out texts when they take part, then the discovered marker.
WhatisAnswer decide_answer(ScanState& s, py::handle found_refs, bool use_decided) {
    if (s.found_int_str && s.found_float_str) s.running = kFloatStr;
    bool moved = false;
    const int decided = decide_type(s.cnt, py::len(s.weird) > 0, moved);
    WhatisAnswer a;
    a.found_markers = kit::list_copy(found_refs);
    if (!use_decided || moved) {
        s.ensure_start();
        for (py::handle h : s.start) a.found_markers.append(h);
    }
    for (py::handle h : s.weird) a.found_markers.append(h);
    a.type_name = py::str(kKindNames[use_decided ? decided : s.running]);
    return a;
}

// The date probe only feeds the statistics, and only a text column can pass it.
bool datetime_column(kit::Call& c, const ScanState& s, py::handle uniq, Py_ssize_t check_limit, bool want_stats) {
    if (!want_stats || s.running != kChar) return false;
    py::object probe = c.g("FCplus").attr("is_column_string_in_datetime_format");
    return truth(probe(uniq[py::slice(0, check_limit, 1)]));
}

}  // namespace

namespace numpy_whatis {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, "
    "debug=False, use_dtype_str1_flag=True, return_stats_flag=False)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST, STOP_AT_ONE_MISSING_VALUE_FLAG, DEBUG,
           USE_DTYPE_STR1_FLAG, RETURN_STATS_FLAG };
py::object impl(kit::Call& c) {
    py::object x = py::reinterpret_borrow<py::object>(c[X]);
    py::handle refs = c[MISSING_VALUES_REFERENCE_LIST];
    const bool debug = truth(c[DEBUG]);
    const bool use_decided = truth(c[USE_DTYPE_STR1_FLAG]);
    const bool want_stats = truth(c[RETURN_STATS_FLAG]);
    if (!debug && !want_stats)
        if (py::object r = numeric_whatis(c, x, refs, c[STOP_AT_ONE_MISSING_VALUE_FLAG], use_decided)) return r;
    WhatisTracer tr{c, debug, py::object(), py::object()};
    tr.begin(x);
    py::object markers;
    x = prepare_column(c, x, refs, markers);
    if (!debug && !want_stats)
        if (py::object r = text_whatis(c, x, markers, c[STOP_AT_ONE_MISSING_VALUE_FLAG], use_decided)) return r;
    const MissingSplit miss = split_missing(c, x, markers, c[STOP_AT_ONE_MISSING_VALUE_FLAG], c[DEBUG]);
    const Py_ssize_t n_rows = py::len(x);
    const Py_ssize_t n_nonmissing = py::len(miss.nonmissing);

    const bool presence_only = presence_route(c, miss.nonmissing, want_stats, debug);
    ScanState s(n_nonmissing == 0 ? kMissing : kUnknown);
    Classifier cl(c, s);
    const DistinctValues d = gather_distinct(c, miss, presence_only, want_stats, cl.native_texts());
    s.cnt[kMissing] = s.wcnt[kMissing] = static_cast<long long>(n_rows - n_nonmissing);
    if (presence_only) scan_presence(s, py::reinterpret_borrow<py::array>(miss.nonmissing), miss.skip_nulls);
    tr.scan_begins(d.n_unique);
    run_scan(cl, d, !use_decided);
    tr.scan_ends(d.n_unique);
    const WhatisAnswer answer = decide_answer(s, miss.found, use_decided);

    const Py_ssize_t check_limit = std::min<Py_ssize_t>(d.n_unique, 50);
    tr.datetime_begins(check_limit);
    const bool datetime_flag = datetime_column(c, s, d.uniq, check_limit, want_stats);
    tr.datetime_ends(check_limit);
    tr.finish(n_nonmissing);
    if (!want_stats) return py::make_tuple(answer.found_markers, answer.type_name);
    WhatisStats st{answer.type_name, answer.found_markers, d.uniq, d.counts, miss.mask, s.cnt, s.wcnt, s.weird,
                   d.n_unique == n_nonmissing, d.n_unique == 1 || n_nonmissing == 0, datetime_flag};
    return py::make_tuple(answer.found_markers, answer.type_name, stats_dict(st));
}
}  // namespace numpy_whatis

// ---------------------------------------------------------------- numpy_get_categories

namespace numpy_get_categories {
constexpr char sig[] = "(X, cat_indices, missing_values_list, categories_list2=None)";
constexpr char sig_all_required[] = "(X, cat_indices, missing_values_list, categories_list2)";
enum Slot { X, CAT_INDICES, MISSING_VALUES_LIST, CATEGORIES_LIST2 };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    py::handle cat_indices = c[CAT_INDICES];
    py::handle missing_values_list = c[MISSING_VALUES_LIST];
    py::object out = c[CATEGORIES_LIST2].is_none() ? py::object(py::list())
                                                   : py::reinterpret_borrow<py::object>(c[CATEGORIES_LIST2]);
    const Py_ssize_t ndim = py::cast<Py_ssize_t>(x.attr("ndim"));
    const Py_ssize_t ncols = ndim == 1 ? 1 : py::cast<Py_ssize_t>(x.attr("shape")[py::int_(1)]);
    py::object whatis = c.g("numpy_whatis");
    py::object pd = c.g("pd");
    for (Py_ssize_t j = 0; j < ncols; ++j) {
        py::int_ jj(j);
        if (!kit::check(PySequence_Contains(cat_indices.ptr(), jj.ptr()))) continue;
        py::object column = ncols == 1 ? py::reinterpret_borrow<py::object>(x)
                                       : py::object(x[py::make_tuple(py::slice(py::none(), py::none(), py::none()), jj)]);
        py::object result = whatis(column, missing_values_list, py::arg("return_stats_flag") = true);
        py::object found = result[py::int_(0)];
        py::object type_name = result[py::int_(1)];
        py::object labels = result[py::int_(2)][py::str("unique_values")];
        if (equals_text(type_name, "char_str")) {
            // A label from a fixed-width text column goes through an object copy, so a longer
            // replacement (from a caller's compress_string) is not cut to the column's width.
            if (py::isinstance<py::array>(labels)) {
                const char k = dtype_kind(labels);
                if (k == 'U' || k == 'S') labels = labels.attr("astype")(c.g("object"));
            }
            py::object compress = c.g("compress_string");
            const bool native = kit::is_own_function(compress, compress_string::impl);
            Membership miss(found);
            const Py_ssize_t n = py::len(labels);
            for (Py_ssize_t i = 0; i < n; ++i) {
                py::object label = kit::check(PySequence_GetItem(labels.ptr(), i));
                if (is_null(label, pd) || miss.contains(label)) continue;
                if (truth(label.attr("isalnum")())) continue;
                py::object v = native && PyUnicode_Check(label.ptr()) ? compress_text(label, true) : compress(label);
                kit::check(PySequence_SetItem(labels.ptr(), i, v.ptr()));
            }
        }
        out.attr("append")(labels.attr("tolist")());
    }
    return out;
}
}  // namespace numpy_get_categories

// ---------------------------------------------------------------- date tests

namespace {

py::object monotonic(kit::Call& c, py::handle column, const char* property) {
    if (!compat::may_be_dates(column)) return py::bool_(false);
    try {
        py::object converted = compat::to_datetime_mixed(c, column);
        return converted.attr(property);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        return py::bool_(false);
    }
}

}  // namespace

namespace numpy_is_column_monotonic_increasing {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return monotonic(c, c[COLUMN], "is_monotonic_increasing"); }
}  // namespace numpy_is_column_monotonic_increasing

namespace numpy_is_column_monotonic_decreasing {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) { return monotonic(c, c[COLUMN], "is_monotonic_decreasing"); }
}  // namespace numpy_is_column_monotonic_decreasing

namespace numpy_is_column_datetime {
constexpr char sig[] = "(column, /)";
enum Slot { COLUMN };
py::object impl(kit::Call& c) {
    if (!compat::may_be_dates(c[COLUMN])) return py::bool_(false);
    try {
        compat::to_datetime_mixed(c, c[COLUMN]);
        return py::bool_(true);
    } catch (py::error_already_set& e) {
        if (!kit::is_exception_family(e)) throw;
        return py::bool_(false);
    }
}
}  // namespace numpy_is_column_datetime

}  // namespace arraykit
