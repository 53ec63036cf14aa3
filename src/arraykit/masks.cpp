// Membership masks and missing-value indicators.
#include "arraykit/functions.h"
#include "kit/arrays.h"
#include "kit/ops.h"
#include "kernels/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

namespace arraykit {

namespace {

// ---------------------------------------------------------------- numeric columns

// A numeric column read in place: native-order float32/64, integers of 1 to 8 bytes or
// booleans, one-dimensional or C-contiguous (an ndarray subclass by its record).
struct NumericColumn {
    py::array array;
    kernels::NumberBuffer buf;
};

bool numeric_column_of(py::handle X, NumericColumn& col) {
    py::object plain = kit::plain_view(X);
    const std::optional<kit::Cells> cells = kit::native_cells(plain, kit::Dims::Flat);
    if (!cells || !kernels::reads_numbers(cells->kind, static_cast<std::size_t>(cells->itemsize))) return false;
    col.array = py::reinterpret_steal<py::array>(plain.release());
    col.buf = number_buffer(*cells);
    return true;
}

// membership() for a numeric column and a set of builtin scalars; an empty object otherwise.
py::object numeric_membership(py::handle column, py::handle reference_set, bool with_nulls) {
    NumericColumn col;
    if (!numeric_column_of(column, col)) return py::object();
    kernels::NumberSet members;
    for (py::handle m : reference_set)
        if (!add_number_member(members, m.ptr())) return py::object();
    members.finish();
    py::array_t<bool> out = new_bool_array(col.array);
    bool* w = out.mutable_data();
    {
        py::gil_scoped_release no_gil;
        kernels::for_each_number(col.buf, [&](std::ptrdiff_t i, auto v) {
            w[i] = (with_nulls && kernels::is_nan_value(v)) || members.has(v);
        });
    }
    return std::move(out);
}

// What kinds of members a reference set holds: whether all are builtin scalars (str, float,
// int, bool, None), and whether any is a text or a number.
struct SetKinds {
    bool builtin = true, has_text = false, has_number = false;
};
SetKinds set_kinds(py::handle reference_set) {
    SetKinds k;
    for (py::handle m : reference_set) {
        PyObject* p = m.ptr();
        if (PyUnicode_CheckExact(p)) k.has_text = true;
        else if (kit::is_builtin_number(p)) k.has_number = true;
        else if (p != Py_None) k.builtin = false;
    }
    return k;
}

// The elements of `column` that are in `reference_set` (a set), in its shape. With
// `with_nulls`, null elements count as members too (one pass; pandas decides the nulls of
// columns holding objects other than builtin scalars).
py::object membership(kit::Call& c, py::handle column, py::handle reference_set, bool with_nulls) {
    py::object pd = c.g("pd");
    py::object test = c.g("indicator_mask");
    if (!kit::is_own_function(test, indicator_mask::impl)) {
        // A rebound module name is called as such: nulls first, then the membership test.
        if (!with_nulls) return test(reference_set, column);
        py::object nan_cond = pd.attr("isnull")(kit::trusted(column));
        py::object non_nan_cond = test(reference_set, column);
        return nan_cond | non_nan_cond;
    }
    if (py::object typed = numeric_membership(column, reference_set, with_nulls)) return typed;
    ObjectColumn col = object_column(column, c.g("np"));
    py::array_t<bool> out = new_bool_array(col.array);
    bool* w = out.mutable_data();
    PyObject* set = reference_set.ptr();
    const bool empty_set = PySet_GET_SIZE(set) == 0;
    // With builtin scalars only on both sides no __eq__ of ours runs, and a str never
    // equals a number: a lookup that cannot hit is skipped.
    const SetKinds kinds = set_kinds(reference_set);
    const bool builtin_set = kinds.builtin, has_text = kinds.has_text, has_number = kinds.has_number;
    bool exotic = false;
    for (Py_ssize_t i = 0; i < col.size; ++i) {
        PyObject* v = col[i];
        if (builtin_set && !empty_set) {
            const bool text = PyUnicode_CheckExact(v);
            const bool number = !text && kit::is_builtin_number(v);
            if (text || number) {
                if (with_nulls && !exotic && PyFloat_CheckExact(v) && std::isnan(PyFloat_AS_DOUBLE(v))) {
                    w[i] = true;
                    continue;
                }
                if (text ? has_text : has_number) w[i] = kit::check(PySet_Contains(set, v)) == 1;
                continue;
            }
        }
        // Held while a set member's __eq__ may run and rewrite the caller's array.
        const py::object hold = kit::owned(v);
        if (with_nulls && !exotic) {
            if (!kit::is_builtin_scalar(v)) {
                exotic = true;
            } else if (kit::is_none_or_nan(v)) {
                w[i] = true;
                continue;
            }
        }
        if (empty_set) {
            // The lookup hashes first even in an empty set: an unhashable entry still fails.
            if (!kit::is_builtin_scalar(v) && PyObject_Hash(v) == -1) throw py::error_already_set();
            continue;
        }
        w[i] = kit::check(PySet_Contains(set, v)) == 1;
    }
    if (with_nulls && exotic) {
        py::array nulls = pd.attr("isnull")(kit::trusted(column));
        return out | nulls;
    }
    return std::move(out);
}

// Per-item null flags of the reference list, as pd.isnull of the list gives them.
std::vector<bool> reference_nulls(py::handle items, py::handle pd, py::handle np, bool& ok) {
    std::vector<bool> flags;
    ok = true;
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    bool all_fast = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* v = PyList_GET_ITEM(items.ptr(), i);
        if (!kit::is_builtin_scalar(v)) { all_fast = false; break; }
        flags.push_back(kit::is_none_or_nan(v));
    }
    if (all_fast) return flags;
    flags.clear();
    py::array mask = np.attr("asarray")(pd.attr("isnull")(items));
    if (mask.ndim() != 1 || mask.shape(0) != n) {
        ok = false;   // nested values: the caller keeps the array route
        return flags;
    }
    for (Py_ssize_t i = 0; i < n; ++i) flags.push_back(kit::truth(mask[py::int_(i)]));
    return flags;
}

// The debug lines of the null-and-values case: the first rows of the flattened column, then
// the set of non-null references.
void print_debug_rows(kit::Call& c, py::handle column, py::handle set, Py_ssize_t limit) {
    c.print(kit::head_rows(column, limit));
    c.print(set);
}

py::object isin_mask_impl(kit::Call& c, py::handle X, py::handle values, Py_ssize_t debug_limit) {
    py::object np = c.g("np");
    py::object pd = c.g("pd");
    py::object column = c.g("numpy_flatten_column")(X);

    py::object items;
    // pandas tests the items of a list one by one; any other container (a tuple included)
    // is a single non-null value to it, and its items go into the set as they are.
    if (PyList_Check(values.ptr())) items = kit::list_copy(values);
    std::vector<bool> flags;
    bool per_item = false;
    bool any_null = false;
    if (items) flags = reference_nulls(items, pd, np, per_item);
    if (items && per_item) {
        for (bool f : flags) any_null = any_null || f;
    } else {
        py::object mask = pd.attr("isnull")(values);
        any_null = kit::truth(np.attr("any")(mask));
        if (any_null) {
            // Values whose null test is not one flag per item: numpy's own selection.
            py::object arr = np.attr("asarray")(values);
            py::object keep = ~mask;
            items = arr[keep].attr("tolist")();
            if (PySequence_Size(items.ptr()) == 0) return pd.attr("isnull")(kit::trusted(column));
            py::object set = kit::check(PySet_New(items.ptr()));
            if (debug_limit >= 0) print_debug_rows(c, column, set, debug_limit);
            return membership(c, column, set, true);
        }
        py::object set = kit::check(PySet_New(values.ptr()));
        return membership(c, column, set, false);
    }

    if (!any_null) {
        py::object set = kit::check(PySet_New(items.ptr()));
        return membership(c, column, set, false);
    }
    // Non-null references keep their own types: -1 in ["?", -1, nan] is the number -1.
    py::list kept;
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!flags[static_cast<std::size_t>(i)]) kept.append(PyList_GET_ITEM(items.ptr(), i));
    if (kept.empty()) return null_mask(column, pd);
    py::object set = kit::check(PySet_New(kept.ptr()));
    if (debug_limit >= 0) print_debug_rows(c, column, set, debug_limit);
    return membership(c, column, set, true);
}

}  // namespace

bool add_number_member(kernels::NumberSet& set, PyObject* m) {
    if (PyUnicode_CheckExact(m) || m == Py_None) return true;
    if (PyLong_CheckExact(m) || PyBool_Check(m)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(m, &overflow);
        if (overflow) return false;
        if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
        set.add_int(x);
        return true;
    }
    if (PyFloat_CheckExact(m)) {
        set.add_double(PyFloat_AS_DOUBLE(m));
        return true;
    }
    return false;
}

py::object isin_mask(kit::Call& c, py::handle X, py::handle values) {
    return isin_mask_impl(c, X, values, -1);
}

namespace indicator_mask {
constexpr char sig[] = "(reference_set: 'set', l)";
enum Slot { REFERENCE_SET, L };
py::object impl(kit::Call& c) {
    py::handle reference_set = c[REFERENCE_SET];
    if (!reference_set.is_none() && !PySet_CheckExact(reference_set.ptr())) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                     "reference_set", "set", Py_TYPE(reference_set.ptr())->tp_name);
        throw py::error_already_set();
    }
    ObjectColumn col = object_column(c[L], c.g("np"));
    py::array_t<bool> out = new_bool_array(col.array);
    bool* w = out.mutable_data();
    for (Py_ssize_t i = 0; i < col.size; ++i) {
        if (reference_set.is_none()) kit::raise(PyExc_TypeError, "'NoneType' object is not iterable");
        const py::object v = kit::owned(col[i]);
        w[i] = kit::check(PySet_Contains(reference_set.ptr(), v.ptr())) == 1;
    }
    return out;
}
}  // namespace indicator_mask

namespace numpy_isin {
constexpr char sig[] = "(X, values_reference_list, debug=False)";
enum Slot { X, VALUES_REFERENCE_LIST, DEBUG };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    const bool debug = kit::truth(c[DEBUG]);
    py::object start;
    Py_ssize_t limit = -1;
    if (debug) {
        limit = std::min<Py_ssize_t>(kit::extent(x, 0), 50);
        c.print(kit::text_concat({py::str("Starting numpy_isin(): Starting\n X column: "), kit::head_rows(x), py::str("\n")}));
        start = c.g("time").attr("time")();
    }
    py::object result = isin_mask_impl(c, x, c[VALUES_REFERENCE_LIST], limit);
    if (debug) {
        py::object elapsed = c.g("time").attr("time")() - start;
        c.print(py::str("Ending numpy_isin(): Ending, elapsed time (s)") + py::str(elapsed));
    }
    return result;
}
}  // namespace numpy_isin

namespace {

// One numpy_isin call per marker, in list order, as the module describes it.
py::object missing_indicator_per_marker(kit::Call& c, py::handle X, py::handle markers,
                                        bool stop_at_one, bool debug) {
    py::list masks, found;
    py::object np = c.g("np");
    for (py::handle marker : markers) {
        py::object start;
        if (debug) {
            start = c.g("time").attr("time")();
            c.print(py::str("\n\nnumpy_compute_missing_indicator():Checking for missing_value=") +
                    py::str(marker));
        }
        py::list one;
        one.append(marker);
        py::object mask = c.g("numpy_isin")(X, one);
        bool missing_value_found = false;
        if (kit::truth(np.attr("any")(mask))) {
            missing_value_found = true;
            found.append(marker);
            masks.append(mask);
            if (stop_at_one) break;
        }
        if (debug) {
            py::object elapsed = c.g("time").attr("time")() - start;
            c.print(py::str("numpy_compute_missing_indicator():missing_value=") + py::str(marker) +
                    py::str(" found: ") + py::str(missing_value_found ? "True" : "False") +
                    py::str("\nelapsed_time: numpy_isin_elapsed_end(s): ") + py::str(elapsed));
        }
    }
    return py::make_tuple(masks, found);
}

// The (masks, found markers) pair from one mask per marker of `markers` (a list).
py::object found_masks(py::handle markers, std::vector<py::array_t<bool>>& mask, Py_ssize_t n, bool stop_at_one) {
    py::list masks, found;
    for (std::size_t j = 0; j < mask.size(); ++j) {
        const bool* p = mask[j].data();
        bool any = false;
        for (Py_ssize_t i = 0; i < n && !any; ++i) any = p[i];
        if (!any) continue;
        found.append(PyList_GET_ITEM(markers.ptr(), static_cast<Py_ssize_t>(j)));
        masks.append(mask[j]);
        if (stop_at_one) break;
    }
    return py::make_tuple(masks, found);
}

// The markers of the one-pass indicator: the null ones (None, NaN), and the others grouped by
// value (value -> list of marker positions), so that one dictionary lookup per element
// answers for all of them as separate set lookups would.
struct MarkerGroups {
    Py_ssize_t k = 0;
    std::vector<char> null_marker;
    bool any_null = false;
    py::dict groups;

    // False unless every marker is an exact builtin scalar.
    bool read(py::handle markers) {
        k = PyList_GET_SIZE(markers.ptr());
        null_marker.assign(static_cast<std::size_t>(k), 0);
        for (Py_ssize_t j = 0; j < k; ++j) {
            PyObject* m = PyList_GET_ITEM(markers.ptr(), j);
            if (!kit::is_builtin_scalar(m)) return false;
            if (kit::is_none_or_nan(m)) {
                null_marker[static_cast<std::size_t>(j)] = 1;
                any_null = true;
                continue;
            }
            py::handle key(m);
            py::object slot = kit::owned(PyDict_GetItemWithError(groups.ptr(), m));
            if (!slot) {
                if (PyErr_Occurred()) throw py::error_already_set();
                slot = py::list();
                groups[key] = slot;
            }
            py::reinterpret_borrow<py::list>(slot).append(py::int_(j));
        }
        return true;
    }
    bool is_null(Py_ssize_t j) const { return null_marker[static_cast<std::size_t>(j)] != 0; }
};

// One new all-False mask per marker in the shape of a column, with its writable data.
struct MarkerMasks {
    std::vector<py::array_t<bool>> mask;
    std::vector<bool*> w;

    MarkerMasks(Py_ssize_t k, const py::array& like)
        : mask(static_cast<std::size_t>(k)), w(static_cast<std::size_t>(k), nullptr) {
        for (std::size_t j = 0; j < mask.size(); ++j) {
            mask[j] = new_bool_array(like);
            w[j] = mask[j].mutable_data();
        }
    }
    bool* operator[](Py_ssize_t j) const { return w[static_cast<std::size_t>(j)]; }
};

// The masks of a numeric column, on its buffer, each marker as its own one-member set
// (numeric_membership); an empty object when a marker has no number form.
py::object numeric_marker_masks(const NumericColumn& numbers, py::handle markers, const MarkerGroups& g,
                                bool stop_at_one) {
    std::vector<kernels::NumberSet> single(static_cast<std::size_t>(g.k));
    for (Py_ssize_t j = 0; j < g.k; ++j) {
        kernels::NumberSet& one = single[static_cast<std::size_t>(j)];
        if (!g.is_null(j) && !add_number_member(one, PyList_GET_ITEM(markers.ptr(), j))) return py::object();
        one.finish();
    }
    MarkerMasks m(g.k, numbers.array);
    {
        py::gil_scoped_release no_gil;
        for (Py_ssize_t j = 0; j < g.k; ++j) {
            bool* out = m[j];
            const kernels::NumberSet& one = single[static_cast<std::size_t>(j)];
            if (g.is_null(j))
                kernels::for_each_number(numbers.buf, [&](std::ptrdiff_t i, auto v) { out[i] = kernels::is_nan_value(v); });
            else
                kernels::for_each_number(numbers.buf, [&](std::ptrdiff_t i, auto v) { out[i] = one.has(v); });
        }
    }
    return found_masks(markers, m.mask, numbers.buf.size, stop_at_one);
}

// The masks of the non-null markers over an object column, one dictionary lookup per element,
// with each element's null flag when a null marker needs it (`exotic` once an element is no
// builtin scalar: pandas decides the nulls then). False for an unhashable element.
bool lookup_marker_masks(const ObjectColumn& col, const MarkerGroups& g, MarkerMasks& m,
                         std::vector<bool>& null_flag, bool& exotic) {
    const bool lookups = PyDict_GET_SIZE(g.groups.ptr()) > 0;
    for (Py_ssize_t i = 0; i < col.size; ++i) {
        PyObject* v = col[i];
        const py::object hold = kit::owned(v);
        if (g.any_null && !exotic) {
            if (!kit::is_builtin_scalar(v)) exotic = true;
            else if (kit::is_none_or_nan(v)) null_flag[static_cast<std::size_t>(i)] = true;
        }
        if (!lookups) continue;
        PyObject* hit = PyDict_GetItemWithError(g.groups.ptr(), v);
        if (!hit) {
            if (PyErr_Occurred()) {
                // An unhashable entry: the per-marker route raises (or not) as described.
                PyErr_Clear();
                return false;
            }
            continue;
        }
        const Py_ssize_t hits = PyList_GET_SIZE(hit);
        for (Py_ssize_t t = 0; t < hits; ++t) {
            const Py_ssize_t j = PyLong_AsSsize_t(PyList_GET_ITEM(hit, t));
            m[j][i] = true;
        }
    }
    return true;
}

// The masks of the null markers: the flags of the scan, or pandas' for an exotic column.
// False when pandas gives no single flag per element.
bool fill_null_masks(kit::Call& c, py::handle column, Py_ssize_t n, const MarkerGroups& g, MarkerMasks& m,
                     const std::vector<bool>& null_flag, bool exotic) {
    const bool* nulls_from_pandas = nullptr;
    py::array_t<bool, py::array::c_style | py::array::forcecast> pandas_nulls;
    if (exotic) {
        pandas_nulls = py::array_t<bool, py::array::c_style | py::array::forcecast>(c.g("pd").attr("isnull")(kit::trusted(column)));
        if (pandas_nulls.size() != n) return false;   // not one flag per element
        nulls_from_pandas = pandas_nulls.data();
    }
    for (Py_ssize_t j = 0; j < g.k; ++j) {
        if (!g.is_null(j)) continue;
        bool* out = m[j];
        for (Py_ssize_t i = 0; i < n; ++i)
            out[i] = nulls_from_pandas ? nulls_from_pandas[i] : null_flag[static_cast<std::size_t>(i)];
    }
    return true;
}

// All markers in one pass over the column, when every marker is an exact builtin scalar.
// Returns an empty object when the column needs the per-marker route.
py::object missing_indicator_one_pass(kit::Call& c, py::handle X, py::handle markers,
                                      bool stop_at_one) {
    MarkerGroups g;
    if (!g.read(markers)) return py::object();
    py::object column = c.g("numpy_flatten_column")(X);
    NumericColumn numbers;
    if (numeric_column_of(column, numbers)) return numeric_marker_masks(numbers, markers, g, stop_at_one);
    ObjectColumn col = object_column(column, c.g("np"));
    const Py_ssize_t n = col.size;
    MarkerMasks m(g.k, col.array);
    std::vector<bool> null_flag;
    if (g.any_null) null_flag.assign(static_cast<std::size_t>(n), false);
    bool exotic = false;
    if (!lookup_marker_masks(col, g, m, null_flag, exotic)) return py::object();
    if (g.any_null && !fill_null_masks(c, column, n, g, m, null_flag, exotic)) return py::object();
    return found_masks(markers, m.mask, n, stop_at_one);
}

}  // namespace

namespace numpy_compute_missing_indicator {
constexpr char sig[] = "(X, missing_values_list, stop_at_one_missing_value_flag=False, debug=False)";
enum Slot { X, MISSING_VALUES_LIST, STOP_AT_ONE_MISSING_VALUE_FLAG, DEBUG };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    const bool stop_at_one = kit::truth(c[STOP_AT_ONE_MISSING_VALUE_FLAG]);
    const bool debug = kit::truth(c[DEBUG]);
    if (debug) {
        c.print(kit::text_concat({py::str("numpy_compute_missing_indicator(): Column: "), kit::head_rows(x), py::str("\n\n")}));
    }
    py::object markers = kit::list_copy(c[MISSING_VALUES_LIST]);
    py::object pair;
    // The one pass stands in for numpy_isin per marker only while that is the module's own.
    if (!debug && PyList_GET_SIZE(markers.ptr()) > 0 && kit::is_own_function(c.g("numpy_isin"), numpy_isin::impl) &&
        kit::is_own_function(c.g("indicator_mask"), indicator_mask::impl))
        pair = missing_indicator_one_pass(c, x, markers, stop_at_one);
    if (!pair) pair = missing_indicator_per_marker(c, x, markers, stop_at_one, debug);
    py::list masks = pair[py::int_(0)];
    py::list found = pair[py::int_(1)];

    py::object cum;
    if (masks.size() > 0) {
        cum = masks[0];
        for (size_t j = 1; j < masks.size(); ++j)
            cum = cum | masks[j];
    } else {
        py::object np = c.g("np");
        py::tuple shape = py::make_tuple(kit::shape_item(x, 0));
        cum = np.attr("zeros")(shape, py::arg("dtype") = c.g("bool"));
        found = py::list();
        masks = py::list();
        masks.append(cum);
    }
    return py::make_tuple(cum, masks, found);
}
}  // namespace numpy_compute_missing_indicator

namespace numpy_isintstr {
constexpr char sig[] = "(X, missing_values_reference_list=None)";
enum Slot { X, MISSING_VALUES_REFERENCE_LIST };
py::object impl(kit::Call& c) {
    py::handle x = c[X];
    MarkerList markers(c[MISSING_VALUES_REFERENCE_LIST]);
    bool flag = true;
    py::object isint_fn = c.g("isint");
    const ElementTestRoute route = element_test_route(x, isint_fn, isint::impl);
    if (route.native_column) {
        ObjectColumn col = object_column(x, c.g("np"));
        for (Py_ssize_t i = 0; i < col.size; ++i) {
            const py::object v = kit::owned(col[i]);
            if (!markers.contains(v) && is_int(v)) flag = false;
        }
        return py::bool_(flag);
    }
    const Py_ssize_t n = kit::extent(x, 0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object v = x[py::int_(i)];
        if (!markers.contains(v) && (route.own_function ? is_int(v) : kit::truth(isint_fn(v)))) flag = false;
    }
    return py::bool_(flag);
}
}  // namespace numpy_isintstr

}  // namespace arraykit
