// Column type discovery (numpy_whatis) inside kestrom_libs.utils.arraykit: the kinds a value
// can have, the tags of texts, the scan state and the scans, shared by the files of the type
// discovery (whatis.cpp, whatis_scan.cpp, whatis_onepass.cpp).
#pragma once
#include "arraykit/functions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace arraykit {
namespace whatis {

enum Kind { kMissing, kChar, kDate, kIntStr, kFloatStr, kFloatNum, kFloatInt, kIntNum, kBool, kUnknown, kKinds };
inline const char* const kKindNames[kKinds] = {"missing", "char_str", "date_str", "int_str", "float_str",
                                               "float_num", "float_int_num", "int_num", "boolean", "Unknown"};

// ---------------------------------------------------------------- text tags

// The answers text_kind needs about an exact str, with the module's own isint and
// isfloat: kTagInt / kTagFloat for its number form, kTagShort for an empty text or a
// single non-alphanumeric character. They depend on the text alone, so they are worked
// out once per distinct text while it is in cache.
enum : unsigned char { kTagChar = 0, kTagInt = 1, kTagFloat = 2, kTagShort = 4 };
unsigned char text_tag(PyObject* p);

// The kind a tag stands for.
inline int tag_kind(unsigned char t) { return (t & kTagInt) ? kIntStr : (t & kTagFloat) ? kFloatStr : kChar; }

// An empty text or a single non-alphanumeric character: once a value was recognised, such a
// text is taken for a missing-value marker.
bool marker_like(PyObject* text);

// The order of the sorted distinct values for two exact str: code points.
bool text_less(PyObject* a, PyObject* b);

// ---------------------------------------------------------------- the scan

// The flags and counts of the scan, plain values apart from the Python objects it keeps: the
// running type (the kind of the last value scanned), which kinds occurred and their counts.
struct KindCounts {
    int running;
    bool found_nonmissing = false, found_int_str = false, found_float_str = false, found_string = false;
    long long cnt[kKinds] = {0};
    long long wcnt[kKinds] = {0};

    explicit KindCounts(int start_type) : running(start_type) {}

    void count(int kind, long long weight) {
        cnt[kind] += 1;
        wcnt[kind] += weight;
    }
};

// What the scan has found so far: its flags and counts, the plain texts that stand out once a
// number text exists and the discovered marker that ends the scan.
struct ScanState : KindCounts {
    py::list start;     // start_missing_string_values_list
    py::set start_set;  // the same texts, for the membership test
    py::list weird;     // weird_new_missing_values_list
    std::vector<PyObject*> pending_start;   // scan_texts: the stand-out strings, unsorted
    bool start_pending = false;

    explicit ScanState(int start_type) : KindCounts(start_type) {}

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
        return kit::contains(start, v);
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

    Classifier(kit::Call& call, ScanState& state);

    // Both text tests are the module's own, so text_tag answers as they would.
    bool native_texts() const { return native_isint && native_isfloat; }
    bool text_isint(py::handle v) { return native_isint ? is_int(v) : kit::truth(isint_fn(v)); }
    bool text_isfloat(py::handle v) { return native_isfloat ? is_float(v) : kit::truth(isfloat_fn(v)); }

    // text_kind for an exact str from its tag.
    int tagged_kind(py::handle v, Py_ssize_t i, unsigned char tag);

    // A number text at position i: it becomes the running type and starts the number part.
    int saw_number(Py_ssize_t i, int kind);

    // A plain text: once a number text was seen, it stands out (each distinct text once).
    int saw_plain_text(py::handle v);

    // Kind of a text value; -1 when it is the discovered marker and the scan ends.
    int text_kind(py::handle v, Py_ssize_t i);

    void lazy_types();

    // Kind of any value; kUnknown when none of the tests recognises it.
    int value_kind(py::handle v, Py_ssize_t i);

    // Kind of a float: a fractional one keeps the running type at kFloatNum for good.
    int float_kind(double d);
};

// Which kinds occur among the values of a numeric column, without their distinct values:
// each occurring kind is marked with a count of 1.
void scan_presence(KindCounts& s, py::array values, bool skip_nan);

// The ascending scan over the sorted distinct values `uniq` (an array) with their counts.
void scan_sorted(Classifier& cl, py::handle uniq, const std::vector<unsigned char>& tags,
                 const std::vector<long long>& weights);

// The scan over distinct exact str values given in any order, with the results of the
// ascending scan (see whatis_scan.cpp).
void scan_texts(ScanState& s, const std::vector<PyObject*>& texts, const std::vector<std::int64_t>& weights,
                const std::vector<unsigned char>& tags, bool want_running);

// The column type from the kind counts alone (cnt[k] > 0: kind k occurs); `moved` when a
// lone plain text was taken for a marker beside number texts.
int decide_type(const long long* cnt, bool weird_found, bool& moved);

// {kind name: count} over all kinds.
py::dict count_dict(const long long* values);

// ---------------------------------------------------------------- one-pass routes

// numpy_whatis of a one-dimensional float64 or int64 array without statistics, in one typed
// pass; an empty object when the general route must answer.
py::object numeric_whatis(kit::Call& c, py::handle x, py::handle refs, py::handle stop_at_one, bool use_decided);

// numpy_whatis of a one-dimensional object column of texts (or texts mixed with numbers)
// without statistics, in one pass over the rows; an empty object when the general route must answer.
py::object text_whatis(kit::Call& c, py::handle x, py::handle markers_copy, py::handle stop_at_one,
                       bool use_decided);

}  // namespace whatis
}  // namespace arraykit
