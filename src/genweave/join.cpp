// The join of an applier's new columns after X (see join.h).
#include "genweave/join.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <pybind11/numpy.h>

#include "genweave/appliers.h"
#include "kernels/columns.h"
#include "kit/arrays.h"

namespace genweave::applier {

namespace {

// An array that numpy's concatenation treats as a plain ndarray: ndarray itself, or a
// subclass with no priority over it and no function override (numpy then returns a plain
// ndarray and reads the data as it is, whatever the subclass's own methods say).
bool plain_array(kit::Call& c, py::handle a) {
    if (!kit::is_ndarray(a)) return false;
    if (kit::is_exact_ndarray(a)) return true;
    py::object ndarray = c.g("np").attr("ndarray");
    py::object own = py::type::handle_of(a).attr("__array_function__");
    if (!own.is(ndarray.attr("__array_function__"))) return false;
    py::object priority = py::getattr(a, "__array_priority__", py::float_(0.0));
    return kit::compare(priority, py::float_(0.0), Py_LE);
}

// The dtype numpy records for an array, which is what its own code reads the buffer by (a
// subclass's `dtype` attribute may say something else).
py::object dtype_of(py::handle a) { return kit::owned(kit::record_of(a).dtype); }

bool same_dtype(py::handle a, py::handle b) { return kit::equivalent_dtypes(a, b); }

// Whether a weak reference to `a` is alive: whoever holds it can reach the array although
// the reference count does not show it. A type whose weak references are kept elsewhere
// counts as referenced.
bool weakly_referenced(PyObject* a) {
    const Py_ssize_t offset = Py_TYPE(a)->tp_weaklistoffset;
    if (offset <= 0) return offset != 0;
    return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(a) + offset) != nullptr;
}

// Nobody but the caller's single reference reaches the array's memory: it owns its data, or
// it is a view whose chain of bases holds nothing else, and no weak reference leads to any
// of them. Such an array cannot change after it is handed over, so it may be copied at once
// and freed.
bool exclusive(PyObject* a) {
    if (Py_REFCNT(a) != 1) return false;
    for (PyObject* cur = a;;) {
        if (weakly_referenced(cur)) return false;
        const kit::Record record = kit::record_of(cur);
        if (record.owns_data) return !record.base;
        py::handle base = record.base;
        if (!kit::is_ndarray(base) || Py_REFCNT(base.ptr()) != 1) return false;
        cur = base.ptr();
    }
}

// Whether every value of `from` comes back unchanged from its cast to `to`, so that a part
// copied into the block can be taken back out exactly: bool into any number, a safe cast
// between integers or between floating types (a change of byte order included), an integer
// into a float whose significand holds all its bits; into complex only from complex.
bool lossless(py::handle np, py::handle from, py::handle to) {
    if (same_dtype(from, to)) return true;
    const auto a = py::reinterpret_borrow<py::dtype>(from), b = py::reinterpret_borrow<py::dtype>(to);
    const char ka = a.kind(), kb = b.kind();
    auto numeric = [](char k) { return k == 'b' || k == 'i' || k == 'u' || k == 'f' || k == 'c'; };
    if (!numeric(ka) || !numeric(kb) || kb == 'b' || (kb == 'c' && ka != 'c')) return false;
    if (ka == 'b') return true;
    const bool integer_from = ka == 'i' || ka == 'u', integer_to = kb == 'i' || kb == 'u';
    if (integer_from == integer_to) return np.attr("can_cast")(from, to, "safe").cast<bool>();
    if (integer_to) return false;
    // an integer into a float
    const auto digits = np.attr("finfo")(to).attr("nmant").cast<py::ssize_t>() + 1;
    return a.itemsize() * 8 - (ka == 'i' ? 1 : 0) <= digits;
}

// numpy's choice of memory order for a concatenation result: Fortran order when every
// input that has more than one row and more than one column is laid out column-major,
// C order otherwise (also when no input decides).
enum class Vote { NONE, C, F };
Vote vote(Vote v, py::handle arr) {
    const kit::Record record = kit::record_of(arr);
    if (record.ndim != 2 || record.shape[0] == 1 || record.shape[1] == 1) return v;
    const py::ssize_t s0 = std::abs(record.strides[0]), s1 = std::abs(record.strides[1]);
    if (s1 <= s0) return Vote::C;
    return v == Vote::NONE ? Vote::F : v;
}

// The key [:, from:to].
py::tuple column_span(py::ssize_t from, py::ssize_t to) { return kit::column_key(py::slice(from, to, 1)); }

py::ssize_t dim(py::handle a, int k) { return kit::record_of(a).shape[k]; }

// An ndarray of `rows` x `width` holding values of `dtype`, by numpy's own record of it.
bool shaped(py::handle a, py::ssize_t rows, py::ssize_t width, py::handle dtype) {
    if (!kit::is_ndarray(a)) return false;
    const kit::Record record = kit::record_of(a);
    return record.ndim == 2 && record.shape[0] == rows && record.shape[1] == width && same_dtype(record.dtype, dtype);
}

bool has_object(py::handle dtype) { return dtype.attr("hasobject").cast<bool>(); }
}  // namespace

struct Join::State {
    kit::Call& c;
    py::object np, head, rows_of;
    py::ssize_t expected;
    enum Mode { START, NATIVE, LIST } mode = START;
    // X's say in the outer join, and the parts' say in the inner one
    Vote head_vote = Vote::NONE, inner = Vote::NONE;
    bool fortran = false;
    py::ssize_t rows = 0, lead = 0, width = 0, at = 0;
    // the inner join's dtype, the block's, X's; `inner_exact`: the inner join's values come
    // back unchanged from the block
    py::object parts_dtype, dtype, head_dtype;
    bool inner_exact = true;
    py::array out;
    // every part placed natively, in order; `obj` is kept while the part is still to copy,
    // `dtype` is the part's own. `own`: the part's say in the inner join's layout; `clean`:
    // NaN/inf become 0 on the copy.
    struct Entry {
        py::object obj, dtype;
        py::ssize_t at, width;
        Vote own;
        bool as_columns, clean;
        bool scratch = false;  // a column of our own, reused once it is in the block
    };
    std::vector<Entry> entries;
    std::vector<py::object> spare;  // scratch columns free for the next ufunc
    // C order: exclusive parts of the block's dtype waiting for one tile pass (a run of
    // consecutive entries from `pending_from`)
    std::size_t pending_from = 0;
    py::ssize_t pending_width = 0;
    py::list list;

    State(kit::Call& call, py::handle h, py::handle r, py::ssize_t n)
        : c(call), np(call.g("np")), head(kit::owned(h)),
          rows_of(kit::owned(r)), expected(n) {}

    // The dtype of numpy's concatenation of arrays of these dtypes, as it makes it.
    py::object promote(std::initializer_list<py::handle> dtypes) {
        py::list empties;
        for (py::handle d : dtypes) empties.append(np.attr("empty")(py::make_tuple(0, 0), d));
        return np.attr("concatenate")(empties, py::arg("axis") = 1).attr("dtype");
    }

    // promote(), or None where numpy refuses to join those dtypes: the list route then meets
    // numpy's error when the join is made, after every candidate ran, as it would.
    py::object promote_or_none(std::initializer_list<py::handle> dtypes) {
        try {
            return promote(dtypes);
        } catch (py::error_already_set& e) {
            if (!kit::is_exception_family(e)) throw;
            return py::none();
        }
    }

    // The memory order of np.concatenate((X, np.concatenate(parts, 1)), 1) (without X: of
    // the inner join) when the parts' votes come to `in`: the inner join is Fortran-ordered
    // only when its parts say so, and then has its own say next to X's, unless it is a single
    // column (or a single row).
    bool nested_fortran(Vote in) const {
        if (head.is_none()) return in == Vote::F;
        Vote v = head_vote;
        if (rows != 1 && width != 1) v = in == Vote::F ? (v == Vote::NONE ? Vote::F : v) : Vote::C;
        return v == Vote::F;
    }

    void set(py::ssize_t from, py::ssize_t to, py::handle value) {
        kit::check(PyObject_SetItem(out.ptr(), column_span(from, to).ptr(), value.ptr()));
    }

    // Columns of 2-D arrays of the block's dtype written at block column `first`, row tiles
    // at a time in C order; `unlock` only where no other thread can reach the sources.
    void place(const std::vector<kernels::ColumnRef>& cols, py::ssize_t first, bool unlock) {
        const auto itemsize = static_cast<std::size_t>(out.itemsize());
        char* dst = static_cast<char*>(out.mutable_data()) + first * out.itemsize();
        const py::ssize_t row_stride = out.strides(0);
        const bool floating = out.dtype().kind() == 'f';
        if (!unlock) {
            kernels::place_columns(cols, rows, dst, row_stride, itemsize, floating);
            return;
        }
        py::gil_scoped_release unlocked;
        kernels::place_columns(cols, rows, dst, row_stride, itemsize, floating);
    }

    static void column_refs(py::handle arr, bool clean, std::vector<kernels::ColumnRef>& cols) {
        const kit::Record record = kit::record_of(arr);
        if (record.ndim == 1) {
            cols.push_back({record.data, record.strides[0], clean});
            return;
        }
        for (py::ssize_t j = 0; j < record.shape[1]; ++j)
            cols.push_back({record.data + j * record.strides[1], record.strides[0], clean});
    }

    // Whether a part still to copy is as it was when it was placed: its rows, its columns,
    // its dtype and its say in the layout, read from the array now.
    bool unchanged(const Entry& e) const {
        if (e.scratch) {
            const kit::Record record = kit::record_of(e.obj);
            return record.ndim == 1 && record.shape[0] == rows && same_dtype(record.dtype, e.dtype);
        }
        return shaped(e.obj, rows, e.width, e.dtype) && (e.as_columns || vote(Vote::NONE, e.obj) == e.own);
    }

    // The waiting parts in tile passes. A part that is no longer what was placed stays
    // behind, held, for finish to judge.
    void flush_pending() {
        if (pending_width == 0) return;
        std::vector<char> ok;
        for (std::size_t k = pending_from; k < entries.size(); ++k) ok.push_back(unchanged(entries[k]));
        std::vector<kernels::ColumnRef> cols;
        for (std::size_t k = pending_from, first = k; k <= entries.size(); ++k) {
            if (k < entries.size() && ok[k - pending_from]) {
                column_refs(entries[k].obj, entries[k].clean, cols);
                continue;
            }
            // nobody else reaches these parts: the copy may run without the interpreter
            if (!cols.empty()) place(cols, lead + entries[first].at, /*unlock=*/true);
            cols.clear();
            first = k + 1;
        }
        for (std::size_t k = pending_from; k < entries.size(); ++k) {
            Entry& e = entries[k];
            if (!ok[k - pending_from]) continue;
            if (e.scratch && exclusive(e.obj.ptr())) spare.push_back(std::move(e.obj));
            e.obj = py::object();
        }
        pending_width = 0;
    }

    // A ufunc's column of its own (C order), cleaned on its way into the next tile pass.
    void place_scratch(py::object column) {
        entries.push_back({std::move(column), dtype, at, 1, Vote::NONE, true, true, true});
        if (!pending_width) pending_from = entries.size() - 1;
        at += 1;
        pending_width += 1;
        const py::ssize_t row_bytes = pending_width * out.itemsize();
        if (row_bytes >= kTileBytes || row_bytes * rows >= pending_limit()) flush_pending();
    }

    // A part already in the block, as it was given: its dtype, and its layout where it has a
    // say in numpy's choice (every part copied early comes back exactly, see `place`).
    py::object taken_back(const Entry& e) {
        py::object view = out[column_span(lead + e.at, lead + e.at + e.width)];
        if (same_dtype(e.dtype, dtype) && (e.own == Vote::NONE || e.own == vote(Vote::NONE, view))) return view;
        return np.attr("array")(view, py::arg("dtype") = e.dtype, py::arg("order") = e.own == Vote::F ? "F" : "C");
    }

    // The parts given so far as numpy's list join would see them: the ones still to copy as
    // they are now, the copied ones taken back from the block, parts joined column by column
    // split into columns.
    void to_list() {
        flush_pending();
        for (Entry& e : entries) {
            py::object arr = e.obj ? e.obj : taken_back(e);
            if (e.as_columns && kit::is_ndarray(arr) && kit::record_of(arr).ndim == 2) {
                for (py::ssize_t k = 0; k < dim(arr, 1); ++k) list.append(arr[column_span(k, k + 1)]);
                continue;
            }
            list.append(arr);
        }
        entries.clear();
        mode = LIST;
    }

    // X's part of the block, read now: false unless X is still what the block was made for.
    bool head_unchanged() const {
        return head.is_none() || (shaped(head, rows, lead, head_dtype) && vote(Vote::NONE, head) == head_vote);
    }

    // The block, sized by the first part; false when the join must take the list route.
    bool start(py::handle part, bool as_columns) {
        if (!head.is_none() && (!plain_array(c, head) || kit::record_of(head).ndim != 2)) return false;
        rows = dim(part, 0);
        if (rows == 0) return false;  // numpy's strides for empty blocks: its own join
        if (!head.is_none()) {
            if (dim(head, 0) != rows) return false;
            lead = dim(head, 1);
            head_vote = vote(Vote::NONE, head);
            head_dtype = dtype_of(head);
        }
        parts_dtype = promote_or_none({dtype_of(part)});
        if (parts_dtype.is_none()) return false;
        dtype = head.is_none() ? parts_dtype : promote_or_none({head_dtype, parts_dtype});
        if (dtype.is_none() || has_object(dtype) || dim(part, 1) > expected) return false;
        inner_exact = lossless(np, parts_dtype, dtype);
        width = expected;
        inner = as_columns ? Vote::NONE : vote(Vote::NONE, part);
        fortran = nested_fortran(inner);
        out = np.attr("empty")(py::make_tuple(rows, lead + width), dtype, py::arg("order") = fortran ? "F" : "C");
        mode = NATIVE;
        return true;
    }

    // Whether `part` keeps the block's dtype, layout and width as numpy's join would have them
    // (a dtype that leaves the inner join's as it is leaves it so among all the parts).
    bool fits(py::handle part, bool as_columns) {
        if (dim(part, 0) != rows || at + dim(part, 1) > width) return false;
        py::object part_dtype = dtype_of(part);
        if (!same_dtype(part_dtype, parts_dtype)) {
            py::object joined = promote_or_none({parts_dtype, part_dtype});
            if (joined.is_none() || !same_dtype(joined, parts_dtype)) return false;
        }
        const Vote next = as_columns ? inner : vote(inner, part);
        if (nested_fortran(next) != fortran) return false;
        inner = next;
        return true;
    }

    // A part copied into its columns of the block, its values through the inner join's dtype
    // as numpy's nested join takes them; false, with nothing written, when the part is no
    // longer what was placed.
    bool copy_part(const Entry& e) {
        if (!unchanged(e)) return false;
        py::object value = e.obj;
        if (!same_dtype(e.dtype, parts_dtype) && !same_dtype(parts_dtype, dtype))
            value = kit::numpy_own(e.obj, parts_dtype);
        set(lead + e.at, lead + e.at + e.width, value);
        return true;
    }

    // A part nobody else can reach is copied at once (in C order a few of the block's dtype
    // wait for one tile pass), so the separate results never pile up; only where its values
    // come back exactly (see taken_back), since a later part may still send the join the
    // list way. Any other part is held and copied in finish.
    void place(py::object part, bool excl, bool as_columns) {
        py::object part_dtype = dtype_of(part);
        const bool same = same_dtype(part_dtype, dtype);
        const bool early = excl && (same || (inner_exact && lossless(np, part_dtype, parts_dtype)));
        const bool tiled = early && same && !fortran && out.itemsize() <= 8;
        if (pending_width && !tiled) flush_pending();
        const py::ssize_t w = dim(part, 1);
        const Vote own = as_columns ? Vote::NONE : vote(Vote::NONE, part);
        entries.push_back({std::move(part), std::move(part_dtype), at, w, own, as_columns, false});
        at += w;
        Entry& e = entries.back();
        if (tiled) {
            if (!pending_width) pending_from = entries.size() - 1;
            pending_width += w;
            // several cache lines of every row at once, while the waiting results stay small
            // beside the block
            const py::ssize_t row_bytes = pending_width * out.itemsize();
            if (row_bytes >= kTileBytes || row_bytes * rows >= pending_limit()) flush_pending();
        } else if (early && copy_part(e)) {
            e.obj = py::object();
        }
    }

    // Every held part and X copied in, each read as it is now; false, with the held parts
    // still held, when one of them is no longer what the block was made for.
    bool copy_held() {
        for (const Entry& e : entries)
            if (e.obj && !unchanged(e)) return false;
        if (!head_unchanged()) return false;
        for (const Entry& e : entries)
            if (e.obj && !copy_part(e)) return false;
        // X last: a function that wrote into the columns it was handed has had its effect
        if (!head.is_none() && !copy_head()) return false;
        for (Entry& e : entries) e.obj = py::object();
        return true;
    }

    py::object finish_list() {
        if (list.size() == 0) {
            const bool counted = kit::is_ndarray(rows_of) && kit::record_of(rows_of).ndim > 0;
            const py::ssize_t n = counted ? dim(rows_of, 0) : kit::extent(rows_of, 0);
            list.append(np.attr("empty")(py::make_tuple(n, 0), "float32"));
        }
        py::object joined = np.attr("concatenate")(list, py::arg("axis") = 1);
        list = py::list();
        if (head.is_none()) return joined;
        return np.attr("concatenate")(py::make_tuple(head, joined), py::arg("axis") = 1);
    }

    // X's part, as numpy's assignment of X gives it; in C order a tile pass when no cast is
    // needed (a column at a time would write one value per row of the block). The caller's
    // X may be reached by other threads: the interpreter stays locked over it.
    bool copy_head() {
        if (!head_unchanged()) return false;
        if (!fortran && lead > 0 && same_dtype(head_dtype, dtype) && out.itemsize() <= 8) {
            std::vector<kernels::ColumnRef> cols;
            column_refs(head, /*clean=*/false, cols);
            place(cols, 0, /*unlock=*/false);
            return true;
        }
        set(0, lead, head);
        return true;
    }

    // The waiting results' bound: a fifth of the block, so that they and the one being
    // computed stay well within a third of it beside the block (each tile pass goes over every
    // row of the block, so fewer, wider passes cost less).
    py::ssize_t pending_limit() const { return out.nbytes() / 5; }

    static constexpr py::ssize_t kTileBytes = 512;
};

Join::Join(kit::Call& c, py::handle head, py::handle rows_of, py::ssize_t expected)
    : s_(std::make_unique<State>(c, head, rows_of, expected)) {}

Join::~Join() = default;

void Join::add(py::object part, bool as_columns) {
    State& s = *s_;
    // the subclass test may run the part's own code: what reaches the part is judged after it
    const bool plain = plain_array(s.c, part) && kit::record_of(part).ndim == 2;
    const bool excl = plain && exclusive(part.ptr());
    if (s.mode != State::LIST && plain && (s.mode == State::NATIVE ? s.fits(part, as_columns) : s.start(part, as_columns))) {
        s.place(std::move(part), excl, as_columns);
        return;
    }
    if (s.mode != State::LIST) s.to_list();
    if (!as_columns || !plain) {
        s.list.append(part);
        return;
    }
    for (py::ssize_t k = 0; k < dim(part, 1); ++k) s.list.append(part[column_span(k, k + 1)]);
}

py::object Join::finish() {
    State& s = *s_;
    if (s.mode == State::NATIVE) {
        s.flush_pending();
        if (s.at != s.width || !s.copy_held()) s.to_list();
    }
    if (s.mode != State::NATIVE) return s.finish_list();
    return std::move(s.out);
}

Joined run_and_join(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                    py::handle X, py::handle head, const Direct& direct) {
    Joined j;
    j.out = py::none();
    const py::ssize_t n = kit::length(tasks);
    if (n == 0) return j;
    Join join(c, head, X, n);
    if (pool_mode(tgraph)) {
        py::list results = run_tasks(c, tgraph, n_jobs, fn, tasks, X);
        for (py::ssize_t i = 0; i < static_cast<py::ssize_t>(results.size()); ++i) {
            py::object r = results[i];
            results[i] = py::none();
            j.dtypes.append(r.attr("dtype"));
            join.add(std::move(r));
        }
    } else {
        // a task the direct route declines (another dtype, a layout without whole columns)
        // says the same of its neighbours: the rest take fn's route
        bool try_direct = static_cast<bool>(direct);
        for (py::handle task : tasks) {
            if (try_direct) {
                if (direct(task, join, j.dtypes)) continue;
                try_direct = false;
            }
            py::object r = fn(task, X);
            j.dtypes.append(r.attr("dtype"));
            join.add(std::move(r));
        }
    }
    j.out = join.finish();
    return j;
}

Join::Column Join::next_column(py::handle dtype, py::ssize_t length) {
    State& s = *s_;
    if (s.mode == State::LIST) return {};
    if (s.mode == State::START) {
        // the block as a first one-column result of `dtype` would start it
        py::object sample = s.np.attr("empty")(py::make_tuple(dim(s.rows_of, 0), 1), dtype);
        if (!s.start(sample, /*as_columns=*/true)) return {};
    }
    if (length != s.rows || s.at >= s.width || !same_dtype(dtype, s.dtype) || !same_dtype(dtype, s.parts_dtype))
        return {};
    if (s.fortran) {
        if (s.pending_width) return {};
        return {kit::column_of(s.out, s.lead + s.at), true};
    }
    // C order: a column of its own, cleaned on its way into a row tile
    if (!s.spare.empty()) {
        py::object column = std::move(s.spare.back());
        s.spare.pop_back();
        return {std::move(column), false};
    }
    return {s.np.attr("empty")(py::make_tuple(s.rows), dtype), false};
}

void Join::commit_column(Column column) {
    State& s = *s_;
    if (column.in_block) {
        s.entries.push_back({py::object(), s.dtype, s.at, 1, Vote::NONE, true, false});
        s.at += 1;
        return;
    }
    s.place_scratch(std::move(column.array));
}

namespace {
// Whether self.<name> is still the bound method made from `impl` (nobody rebound it on the
// class or the instance).
bool own_method(py::handle self, const char* name, kit::Impl impl) {
    py::object m = self.attr(name);
    return PyMethod_Check(m.ptr()) && PyMethod_GET_SELF(m.ptr()) == self.ptr() &&
           kit::is_own_function(PyMethod_GET_FUNCTION(m.ptr()), impl);
}

// Whether an exec_tr that computes fun(columns of X...)[..., None] and cleans it with
// TypeShelf.replace_nan_and_inf may be replaced by ufunc_into: fun is a numpy ufunc with
// `nin` inputs and one output, X a plain ndarray, the clean-up genweave's own.
bool ufunc_direct_ok(kit::Call& c, py::handle fun, int nin, py::handle X) {
    py::object np = c.g("np");
    if (Py_TYPE(fun.ptr()) != reinterpret_cast<PyTypeObject*>(np.attr("ufunc").ptr())) return false;
    if (!kit::is_exact_ndarray(X) || kit::record_of(X).ndim != 2) return false;
    if (!kit::compare(fun.attr("nin"), py::int_(nin), Py_EQ) || !kit::compare(fun.attr("nout"), py::int_(1), Py_EQ))
        return false;
    // a generalized ufunc (np.matmul, np.vecdot) has a core signature: given a column as
    // `out` it spreads one result down it, where the plain call gives a scalar or raises
    if (!fun.attr("signature").is_none()) return false;
    return is_own_clean(c.g("TypeShelf").attr("replace_nan_and_inf"));
}

// fun(*args, out=<the join's next column>) with the NaN/inf clean-up on that column, when
// the loop numpy picks for the arguments gives a native float column the join takes; the
// values, dtype and warnings are those of the call it replaces. False when it does not apply.
bool ufunc_into(kit::Call& c, py::handle fun, py::handle args, Join& join, py::list& dtypes) {
    // whole columns of one length only: anything else (X reshaped by an earlier call) is
    // broadcast by `out`, where the plain call gives numpy's own result or error
    py::list types;
    py::ssize_t length = -1;
    for (py::handle a : args) {
        if (!kit::is_ndarray(a) || kit::record_of(a).ndim != 1 || (length >= 0 && dim(a, 0) != length)) return false;
        length = dim(a, 0);
        types.append(dtype_of(a));
    }
    types.append(py::none());
    py::object type_tuple = kit::check(PySequence_Tuple(types.ptr()));
    PyObject* resolved = PyObject_CallOneArg(fun.attr("resolve_dtypes").ptr(), type_tuple.ptr());
    if (!resolved) {
        // no loop for these inputs: the plain call raises what it raises
        PyErr_Clear();
        return false;
    }
    py::object dtype = py::reinterpret_steal<py::tuple>(resolved)[py::int_(kit::length(args))];
    const bool doubles = kit::dtype_is<double>(dtype);
    if (!doubles && !kit::dtype_is<float>(dtype)) return false;
    Join::Column column = join.next_column(dtype, length);
    if (!column.array) return false;
    py::dict kwargs;
    kwargs["out"] = column.array;
    py::object call_args = kit::check(PySequence_Tuple(args.ptr()));
    kit::check(PyObject_Call(fun.ptr(), call_args.ptr(), kwargs.ptr()));
    if (column.in_block) {
        // the clean-up of the column just written, as replace_nan_and_inf makes it (a column
        // of its own is cleaned on its copy into the block)
        const kit::Record record = kit::record_of(column.array);
        const std::int64_t n = record.shape[0];
        py::gil_scoped_release unlocked;
        if (doubles) kernels::zero_nonfinite(reinterpret_cast<double*>(record.data), n);
        else kernels::zero_nonfinite(reinterpret_cast<float*>(record.data), n);
    }
    join.commit_column(std::move(column));
    dtypes.append(dtype);
    return true;
}
}  // namespace

Direct ufunc_direct(kit::Call& c, py::handle self, kit::Impl exec_tr, py::handle fun, int nin, py::handle X,
                    TaskArgs args_of) {
    if (!own_method(self, "exec_tr", exec_tr) || !ufunc_direct_ok(c, fun, nin, X)) return nullptr;
    return [&c, fun = kit::owned(fun), args_of = std::move(args_of)](py::handle task, Join& join, py::list& dtypes) {
        return ufunc_into(c, fun, args_of(task), join, dtypes);
    };
}

py::object join_nothing(kit::Call& c, py::handle X, py::handle return_new_cols_only) {
    return Join(c, join_head(X, return_new_cols_only), X, 0).finish();
}

}  // namespace genweave::applier
