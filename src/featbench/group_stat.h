// Internal to featbench's tables: the group statistics' fit, compiled in the group_stat_*.cpp
// files, each for a few stored key types (tables.h).
#pragma once
#include "featbench/tables.h"
#include "kernels/group_median.h"
#include "kernels/key_lookup.h"
#include "shared/call_scratch.h"

#include <memory>
#include <vector>

namespace featbench {
namespace tables {

template <class K>
using KeyGroupsOf = kernels::KeyGroups<K>;

// The last key column grouped, with its grouping: the group-by route fits one object per
// pair of columns, and the pairs that share a key column come one after another, so a key
// column equal byte for byte to the last one is grouped once. It is kept only in the scratch
// space of the applier call that fits the pairs (shared/call_scratch.h), so it goes when
// that call returns; a fit of its own keeps nothing. Read and replaced under the GIL.
template <class K>
struct LastKeys {
    std::vector<K> column;
    std::shared_ptr<const KeyGroupsOf<K>> groups;
};

template <class K>
const char* last_keys_name() {
    return std::is_same<K, double>::value ? "kestrom_libs.featbench.last_keys.float64" : "kestrom_libs.featbench.last_keys.int64";
}

template <class K>
using LastKeysRef = std::shared_ptr<const LastKeys<K>>;

template <class K>
LastKeysRef<K> last_keys(const py::object& scratch) {
    if (!scratch) return nullptr;
    PyObject* held = PyDict_GetItemString(scratch.ptr(), last_keys_name<K>());
    if (held == nullptr || !PyCapsule_IsValid(held, last_keys_name<K>())) return nullptr;
    return *static_cast<LastKeysRef<K>*>(PyCapsule_GetPointer(held, last_keys_name<K>()));
}

template <class K>
void keep_last_keys(const py::object& scratch, LastKeysRef<K> last) {
    if (!scratch || !last) return;
    PyObject* capsule = PyCapsule_New(new LastKeysRef<K>(std::move(last)), last_keys_name<K>(), [](PyObject* cap) {
        delete static_cast<LastKeysRef<K>*>(PyCapsule_GetPointer(cap, last_keys_name<K>()));
    });
    if (capsule == nullptr) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(capsule);
    if (PyDict_SetItemString(scratch.ptr(), last_keys_name<K>(), owner.ptr()) < 0) throw py::error_already_set();
}

// A column of T as the passes read it: where it lies, whatever its stride (the passes keep
// the GIL). Empty `keep` when the column is not an array of T.
template <class T>
struct ColumnRead {
    py::object keep;
    std::size_t n = 0;

    // The items as the array records them now; nothing when it no longer holds n items of T
    // (Python code run since may have changed it).
    std::optional<kernels::Column<T>> current() const {
        const std::optional<kit::View<T>> view = kit::native_view<T>(keep);
        if (!view || static_cast<std::size_t>(view->length) != n) return std::nullopt;
        return kernels::Column<T>(view->data, view->stride, n);
    }
};

template <class T>
ColumnRead<T> read_column(py::handle x, Kind kind) {
    ColumnRead<T> r;
    std::optional<NumpyOf<T>> v = numpy_of<T>(x, kind);
    if (!v) return r;
    r.n = static_cast<std::size_t>(v->view.length);
    r.keep = std::move(v->array);
    return r;
}

// numpy's `ufunc`.reduceat over values[skipped:] as W, at the groups' first rows: the way
// pandas 3 aggregates rows that come in key order (see compat::pandas_reduces_sorted_groups).
// Empty when numpy's answer is not the array of W expected.
template <class W, class V>
py::object reduceat_of(kit::Call& c, const char* ufunc, const ColumnRead<V>& column, std::size_t skipped,
                       const std::vector<std::int64_t>& starts) {
    const std::size_t n = column.n;
    py::array_t<W> work(static_cast<py::ssize_t>(n - skipped));
    // read after the allocation, which may have run a finaliser that changed the column
    const std::optional<kernels::Column<V>> values = column.current();
    if (!values) return py::object();
    W* w = work.mutable_data();
    for (std::size_t i = skipped; i < n; ++i) w[i - skipped] = static_cast<W>((*values)[i]);
    const std::optional<NumpyOf<W>> out = numpy_of_array<W>(c.g("np").attr(ufunc).attr("reduceat")(work, kit::to_array(starts)));
    if (!out || static_cast<std::size_t>(out->view.length) != starts.size()) return py::object();
    return copy_of<W>(*out);
}

// A group statistic over rows in key order with no NaN value, as pandas 3 gives it: the
// extremes in the values' own type, the mean as float64 sums each divided by its group's size.
template <class V>
py::object reduceat_stat(kit::Call& c, Stat stat, const ColumnRead<V>& values, std::size_t skipped,
                         const std::vector<std::int64_t>& starts) {
    const std::size_t n = values.n;
    if (stat != Stat::Mean) return reduceat_of<V>(c, stat == Stat::Min ? "minimum" : "maximum", values, skipped, starts);
    py::object sums = reduceat_of<double>(c, "add", values, skipped, starts);
    if (!sums) return sums;
    py::array_t<double> means = py::reinterpret_borrow<py::array_t<double>>(sums);
    double* m = means.mutable_data();
    for (std::size_t q = 0; q < starts.size(); ++q) {
        const std::int64_t end = q + 1 < starts.size() ? starts[q + 1] : static_cast<std::int64_t>(n - skipped);
        m[q] /= static_cast<double>(end - starts[q]);
    }
    return sums;
}

// The statistics of a grouping: fed in the pass that groups the keys where it can (one read
// of each row), by a replay of a kept grouping's rows otherwise; the median buckets a
// grouping's rows.
template <class K, class V>
struct Statistic {
    Stat stat;
    kernels::Column<V> values;
    // float32 values are averaged in float32, as pandas does
    std::conditional_t<std::is_same_v<V, float>, kernels::StatSink<float, kernels::KahanMeanSingle>, kernels::MeanSink<V>> mean{values};
    // integer values whose sums stay exact are summed as integers: the same bits, faster
    using WholeSink = std::conditional_t<std::is_integral_v<V>, kernels::StatSink<V, kernels::WholeMean>, kernels::MeanSink<V>>;
    bool whole = stat == Stat::Mean && kernels::whole_sums_exact(values);
    WholeSink whole_mean{values};
    kernels::StdSink<V> sd{values};
    kernels::MinSink<V> least{values};
    kernels::MaxSink<V> most{values};
    kernels::ValueCountSink<V> median_sizes{values};

    // f(sink) with the sink of the statistic (the median's: the sizes of its buckets).
    template <class F>
    void with_sink(F f) {
        switch (stat) {
        case Stat::Mean:
            if (whole) f(whole_mean);
            else f(mean);
            break;
        case Stat::Std: f(sd); break;
        case Stat::Min: f(least); break;
        case Stat::Max: f(most); break;
        case Stat::Median: f(median_sizes); break;
        }
    }
    // The statistic by key rank, once its sink has had every row; the median reads the
    // grouping's rows and the values again.
    py::object result(const kernels::KeyGroups<K>& g) const {
        switch (stat) {
        case Stat::Mean:
            if (whole) return kit::to_array(whole_mean.result(g));
            return kit::to_array(mean.result(g));
        case Stat::Std: return kit::to_array(sd.result(g));
        case Stat::Median: return kit::to_array(kernels::group_median(g, values, median_sizes.acc));
        case Stat::Min: return kit::to_array(least.result(g));
        default: return kit::to_array(most.result(g));
        }
    }
};

template <class K, class S, class V>
py::object group_stat(kit::Call& c, Stat stat, py::handle keys, Kind key_kind, py::handle values, Kind value_kind) {
    const KeysRead<K, S> kread = read_keys<K, S>(keys, key_kind);
    if (!kread.items.keep) return py::object();
    ColumnRead<V> vread = read_column<V>(values, value_kind);
    // a cell of a grouping with rows is an int32
    if (!vread.keep || vread.n != kread.items.n || kread.items.n > kernels::kMaxGroupedRows) return py::object();
    const std::size_t n = kread.items.n;
    py::object index_name = keys.attr("name"), name = values.attr("name");
    // read again now: fetching the values ran Python code, which may have changed the keys
    const std::optional<kernels::Column<K, S>> kcol = kread.current();
    const std::optional<kernels::Column<V>> vcol = vread.current();
    if (!kcol || !vcol) return py::object();
    // From here to the statistics, both columns are read where they lie and no Python code
    // runs (the GIL is held).
    if (compat::pandas_reduces_sorted_groups(stat_method(stat))) {
        std::size_t skipped = 0;
        std::vector<std::int64_t> starts;
        if (kernels::sorted_keys(*kcol, skipped, starts) && !kernels::any_value_missing(*vcol)) {
            // each group's key is its first row's
            std::vector<K> first(starts.size());
            for (std::size_t q = 0; q < starts.size(); ++q) first[q] = (*kcol)[skipped + static_cast<std::size_t>(starts[q])];
            py::object labels = keys_in_kind<K>(first, key_kind);
            py::object stats = labels ? reduceat_stat(c, stat, vread, skipped, starts) : py::object();
            if (!stats) return py::object();
            return series(c, stats, labels, index_name, name);
        }
    }
    py::object scratch = shared::call_scratch();
    Statistic<K, V> statistic{stat, *vcol};
    std::shared_ptr<const KeyGroupsOf<K>> g;
    LastKeysRef<K> fresh;
    if (LastKeysRef<K> last = last_keys<K>(scratch); last && last->column.size() == n && kernels::equal_items(last->column, *kcol)) {
        g = last->groups;
        statistic.with_sink([&](auto& sink) { kernels::replay(*g, sink); });
    } else if (scratch || stat == Stat::Median) {
        // a grouping with rows: kept for the next pair with these keys, or bucketed
        std::vector<std::int32_t> cell_of(n);
        kernels::CellSink cells{cell_of.data()};
        kernels::KeyGroups<K> grouped;
        statistic.with_sink([&](auto& sink) {
            kernels::BothSinks<kernels::CellSink, std::remove_reference_t<decltype(sink)>> both{cells, sink};
            grouped = kernels::group_rows(*kcol, both);
        });
        grouped.cell_of = std::move(cell_of);
        g = std::make_shared<const KeyGroupsOf<K>>(std::move(grouped));
        if (scratch) {
            std::vector<K> column(n);
            if constexpr (std::is_same_v<K, S>) kernels::pack_strided(column.data(), kcol->base, n, sizeof(K), kcol->stride);
            else for (std::size_t i = 0; i < n; ++i) column[i] = (*kcol)[i];
            fresh = std::make_shared<const LastKeys<K>>(LastKeys<K>{std::move(column), g});
        }
    } else {
        statistic.with_sink([&](auto& sink) { g = std::make_shared<const KeyGroupsOf<K>>(kernels::group_rows(*kcol, sink)); });
    }
    // the median reads the values here: before any Python code runs
    py::object stats = statistic.result(*g);
    py::object labels = keys_in_kind<K>(g->keys, key_kind);
    if (!labels) return py::object();
    keep_last_keys<K>(scratch, std::move(fresh));
    return series(c, stats, labels, index_name, name);
}

template <class S>
py::object group_stat_keys_stored_as(kit::Call& c, Stat stat, py::handle keys, Kind key_kind, py::handle values,
                                     Kind value_kind) {
    using K = std::conditional_t<std::is_floating_point_v<S>, double, std::int64_t>;
    const auto stat_of = [&](auto v) -> py::object {
        using V = decltype(v);
        // Narrow keys are read where they lie beside values of their own dtype (as the appliers
        // hand them: one array), of float64 (the usual frame), and byte keys (uint8 or bool)
        // beside int64 values (booleans are read as int64); beside other values they are
        // widened first, by the pass compiled for their wide type. Every pair read in place
        // is a grouping pass compiled for each statistic.
        constexpr bool in_place = std::is_same_v<S, K> || std::is_same_v<S, V> || std::is_same_v<V, double> ||
                                  (std::is_same_v<S, std::uint8_t> && std::is_same_v<V, std::int64_t>);
        if constexpr (in_place) return group_stat<K, S, V>(c, stat, keys, key_kind, values, value_kind);
        else return group_stat_keys_stored_as<K>(c, stat, keys, key_kind, values, value_kind);
    };
    // Integer values are read where they lie, in their own type: each statistic takes a value
    // to double as it would the int64 (or, for uint64, the double) it was once widened to, and
    // the extremes keep the type. A widened copy cost more than the statistic (a fresh array
    // of eight bytes per row, its pages faulted in). Booleans are widened: their bytes are
    // checked on the way.
    if (value_kind == Kind::Float64) return stat_of(double{});
    if (value_kind == Kind::Float32) return stat_of(float{});
    if (value_kind == Kind::Bool) return stat_of(std::int64_t{});
    return with_stored_type(value_kind, [&](auto stored) { return stat_of(stored); });
}

// Where narrow keys are widened first, the pass of their wide type runs: compiled once, in
// its own file.
extern template py::object group_stat_keys_stored_as<std::int64_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);
extern template py::object group_stat_keys_stored_as<double>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);

}  // namespace tables
}  // namespace featbench
