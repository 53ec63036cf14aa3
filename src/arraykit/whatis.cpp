// Column type discovery: numpy_whatis. The column is split into its missing and other
// values, the distinct values are gathered by the route that suits the column, scanned in
// ascending order (whatis_scan.cpp) and the type decided; the one-pass routes
// (whatis_onepass.cpp) answer first where they can.
#include "arraykit/whatis.h"

#include <cmath>
#include <functional>
#include <string>

namespace arraykit {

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

namespace whatis {
namespace {

using kit::text_concat;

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
            // The route this pass stands in for leaves out what pd.isnull calls null
            // (get_unique_values excluding [nan]). None and a NaN of any float type are such
            // nulls without asking pandas; a float subclass's NaN (np.float64, common in object
            // columns) counts too, where kit::is_none_or_nan would turn it away. Any other
            // object (pd.NA, NaT, ...) declines the pass rather than asking pandas as is_null
            // would: this pass stays pandas-free and the full route answers for those.
            if (skip_nulls && (v == Py_None || (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))))
                continue;
            return false;
        }
        texts.push_back(v);
    }
    return true;
}

// Distinct texts of a one-dimensional object column with their counts, ascending (one hash
// pass over the rows, then a sort of the distinct values by the shared kernel).
// Declines (returns false) when an element is not an exact str, except nulls it may skip.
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
    for (Py_ssize_t j = 0; j < k; ++j) {
        PyObject* text = distinct[static_cast<std::size_t>(j)];
        Py_INCREF(text);
        Py_XDECREF(w[j]);
        w[j] = text;
    }
    uniq = std::move(out);
    counts = kit::to_array(cnt);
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

// A one-dimensional float64 (read as C doubles: a big-endian column goes through the
// interpreter like any other dtype), integer or boolean array, an ndarray subclass by its
// record.
bool numeric_column(py::handle X) {
    if (!kit::is_ndarray(X)) return false;
    if (kit::native_view<double>(kit::plain_view(X))) return true;
    py::array a = py::reinterpret_borrow<py::array>(X);
    const char k = a.dtype().kind();
    return a.ndim() == 1 && (k == 'i' || k == 'u' || k == 'b');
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
        n_markers = kit::truth(markers) ? 1 : 0;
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
        m.nonmissing = kit::owned(x);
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
    if (!kit::is_ndarray(d.uniq)) d.uniq = np.attr("asarray")(d.uniq);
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
bool datetime_column(kit::Call& c, const KindCounts& s, py::handle uniq, Py_ssize_t check_limit, bool want_stats) {
    if (!want_stats || s.running != kChar) return false;
    py::object probe = c.g("FCplus").attr("is_column_string_in_datetime_format");
    return kit::truth(probe(uniq[py::slice(0, check_limit, 1)]));
}

}  // namespace
}  // namespace whatis

using namespace whatis;

namespace numpy_whatis {
constexpr char sig[] = "(X: np.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, "
    "debug=False, use_dtype_str1_flag=True, return_stats_flag=False)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST, STOP_AT_ONE_MISSING_VALUE_FLAG, DEBUG,
           USE_DTYPE_STR1_FLAG, RETURN_STATS_FLAG };
py::object impl(kit::Call& c) {
    // Every route reads the column through numpy's own view of a subclass: the subclass's
    // shape, indexing or copy would otherwise decide what the routes that go through numpy
    // calls see, and the answer would depend on the route taken.
    py::object x = kit::trusted(c[X]);
    py::handle refs = c[MISSING_VALUES_REFERENCE_LIST];
    const bool debug = kit::truth(c[DEBUG]);
    const bool use_decided = kit::truth(c[USE_DTYPE_STR1_FLAG]);
    const bool want_stats = kit::truth(c[RETURN_STATS_FLAG]);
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

}  // namespace arraykit
