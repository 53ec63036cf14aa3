// Lookups of a fitted table (Frequency's counts, a group statistic) for a column's rows:
// table[x] as pandas gives it, from a lookup that the table's index keeps.
#include "featbench/tables.h"
#include "kernels/key_lookup.h"

#include <memory>

namespace featbench {
using namespace tables;
namespace {

// What a fitted table's lookups keep (kernels::KeyLookup: copies of its keys and values, and
// their layout), held by the table's index in its cache, as pandas holds its own engine
// there: it lives as long as the index, pandas' views of the index (same values) share it,
// and pickling leaves it out (an unpickled table builds it again at its first lookup). The
// fitted object itself gains no attribute. Each lookup checks it against the table's keys
// and values as they are then, bit for bit: a table changed in place, or another table on
// the same index (a cast of the values), builds it again rather than answer from the copy.
struct KeptLookupBase {
    virtual ~KeptLookupBase() = default;
};
template <class K, class V>
struct KeptLookup : KeptLookupBase {
    kernels::KeyLookup<K, V> lookup;
};
// Not const: a lookup may build the hash table at its first block that needs it. Lookups hold
// the GIL from the check to the end of the gather and run no Python code there, so one runs
// at a time.
using KeptLookupRef = std::shared_ptr<KeptLookupBase>;
// The capsule's name and its key in the cache.
constexpr char kKeptLookup[] = "kestrom_libs.featbench.lookup";

// The index's cache, or null where it has none as pandas makes it (nothing is kept then).
py::object index_cache(py::handle index) {
    PyObject* cache = PyObject_GetAttrString(index.ptr(), "_cache");
    if (cache == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
        PyErr_Clear();
        return py::object();
    }
    py::object owned = py::reinterpret_steal<py::object>(cache);
    return PyDict_CheckExact(cache) ? owned : py::object();
}

template <class K, class V>
std::shared_ptr<KeptLookup<K, V>> kept_lookup(const py::object& cache) {
    if (!cache) return nullptr;
    PyObject* held = PyDict_GetItemWithError(cache.ptr(), py::str(kKeptLookup).ptr());
    if (held == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return nullptr;
    }
    if (!PyCapsule_IsValid(held, kKeptLookup)) return nullptr;
    return std::dynamic_pointer_cast<KeptLookup<K, V>>(*static_cast<KeptLookupRef*>(PyCapsule_GetPointer(held, kKeptLookup)));
}

void keep_lookup(const py::object& cache, KeptLookupRef kept) {
    if (!cache) return;
    PyObject* capsule = PyCapsule_New(new KeptLookupRef(std::move(kept)), kKeptLookup, [](PyObject* cap) {
        delete static_cast<KeptLookupRef*>(PyCapsule_GetPointer(cap, kKeptLookup));
    });
    if (capsule == nullptr) throw py::error_already_set();
    py::object owner = py::reinterpret_steal<py::object>(capsule);
    if (PyDict_SetItemString(cache.ptr(), kKeptLookup, owner.ptr()) < 0) throw py::error_already_set();
}

// How items of kind `kind`, stored as S, are read as T: as they are where S is T.
template <class T, class S>
auto widening_of(Kind kind) {
    if constexpr (std::is_same<S, T>::value) return kernels::AsKeys{};
    else return WidenKey<T, S>{kind == Kind::Bool};
}

// table[x] for a Series x (or an array x, `from_series` false): x's values as the index, the table's names, the table's dtype
// when every key is found and float64 with NaN where one is not (as reindexing gives). The
// keys are read as K and the values as V (wide); x's items and the table's labels are stored
// as S and the table's values as O, their own dtype, which they are handed back in. x is read
// where it lies, with the GIL held, and copied for the index in the same pass. The table is
// read where it lies too, widened item by item as the kept lookup is checked against it (or
// built from it): a wide copy of a narrow table at every call cost more than the lookups.
template <class K, class V, class S, class O>
py::object lookup(kit::Call& c, py::handle table, py::handle x, bool from_series, Kind key_kind, Kind value_kind) {
    py::object index = table.attr("index");
    const ItemsRead<S> kread = read_items<S>(index, key_kind, true);
    if (!kread.keep) return py::object();
    const ItemsRead<O> vread = read_items<O>(table, value_kind, true);
    // a table whose values and labels differ in number is left to pandas' own lookup
    if (!vread.keep || vread.n != kread.n) return py::object();
    py::object cache = index_cache(index);
    std::shared_ptr<KeptLookup<K, V>> kept = kept_lookup<K, V>(cache);
    const ItemsRead<S> xread = read_items<S>(x, key_kind, from_series);
    if (!xread.keep) return py::object();
    const std::size_t n = xread.n;
    py::array col = array_of_kind<S>(key_kind, n);   // the result's index
    py::array found = array_of_kind<O>(value_kind, n);
    // A table of integers whose lookup meets an absent row gives float64 (NaN there), as
    // reindexing gives: made here, before the reads, where its pages cost nothing until they
    // are written; values of eight bytes take the same buffer seen as float64, so that no
    // second array of n rows costs the first writes of its pages.
    // (pandas gives objects for a boolean table that lacks a key)
    constexpr bool kWidens = !std::is_floating_point<V>::value;
    const bool widens = kWidens && value_kind != Kind::Bool;
    py::array widened;
    if (widens)
        widened = sizeof(O) == sizeof(double) ? py::array(found.attr("view")(py::dtype::of<double>()))
                                              : py::array(py::dtype::of<double>(), static_cast<py::ssize_t>(n));
    // read after the allocations, which may have run a finaliser that changed any of them;
    // from here to the end of the gather no Python code runs
    const std::optional<kernels::Column<S>> keys = kread.current();
    const std::optional<kernels::Column<O>> values = vread.current();
    const std::optional<kernels::Column<S>> column = xread.current();
    if (!keys || !values || !column) return py::object();
    const auto widen_key = widening_of<K, S>(key_kind);
    const auto widen_value = widening_of<V, O>(value_kind);
    bool fresh = false;
    if (!kept || !kept->lookup.built_from(*keys, *values, widen_key, widen_value)) {
        auto built = std::make_shared<KeptLookup<K, V>>();
        // a key missing or twice, or an item that pandas reads as it is (a signalling float32
        // NaN, a boolean byte past 1): pandas' own lookup
        if (!built->lookup.build(*keys, *values, widen_key, widen_value)) return py::object();
        kept = std::move(built);
        fresh = true;
    }
    // float statistics take NaN for an absent key in the one pass; integers stop at the first
    // absent row (see below)
    const O missing = std::is_floating_point<O>::value ? static_cast<O>(kernels::kNaN) : O{};
    bool fits = true;
    std::size_t upto = n;
    O* got = static_cast<O*>(found.mutable_data());
    S* copy = static_cast<S*>(col.mutable_data());
    kept->lookup.gather(*column, got, missing, copy, kWidens ? &upto : nullptr, widen_key, fits);
    const bool lacks = upto < n;
    if (lacks && widens) {
        // The rows before the first absent one, all found, turn float64 where they lie (each
        // row read before its place is written: both sides are copied as bytes, which may
        // alias), and the rest are looked up straight into float64 with NaN for an absent
        // key: one pass over them, where a lookup in the table's own dtype, a mark for each
        // absent row and a pass to widen them cost two (a first transform of 1M rows, a
        // tenth absent, with the merge's stretches of kernels/key_lookup.h: int32 Max over
        // 10,000 sorted keys 5.3 ms against 7.0, uint32 Max over 1,000 keys in runs 5.3
        // against 6.9, Frequency over 1,000 random int32 keys 8.8 against 10.1).
        unsigned char* w = static_cast<unsigned char*>(widened.mutable_data());
        const unsigned char* had = static_cast<const unsigned char*>(found.data());
        for (std::size_t i = 0; i < upto; ++i) {
            O v;
            std::memcpy(&v, had + i * sizeof v, sizeof v);
            const double d = static_cast<double>(v);
            std::memcpy(w + i * sizeof d, &d, sizeof d);
        }
        const kernels::Column<S> rest(column->base + static_cast<std::ptrdiff_t>(upto) * column->stride, column->stride, n - upto);
        kept->lookup.gather(rest, reinterpret_cast<double*>(w) + upto, kernels::kNaN, copy + upto, nullptr, widen_key, fits);
    }
    // a row's item with no key of its own (a signalling float32 NaN, a boolean byte past 1):
    // pandas' own lookup reads it as it is
    if (!fits) return py::object();
    if (fresh) keep_lookup(cache, kept);
    if (lacks && !widens) return py::object();
    py::object out = lacks ? widened : found;
    return series(c, out, col, index.attr("name"), table.attr("name"));
}

// table[x] for a Series x, or a one-dimensional array x (`series` false), of key kind `key`.
py::object lookup_of_kind(kit::Call& c, py::handle table, py::handle x, bool series, Kind key) {
    const Kind stat = kind_of(table.attr("dtype"));
    if (key == Kind::Other || stat == Kind::Other || kind_of(table.attr("index").attr("dtype")) != key) return py::object();
    return with_key_type(key, [&](auto k) -> py::object {
        using K = decltype(k);
        return with_stored_type(key, [&](auto stored) -> py::object {
            using S = decltype(stored);
            // float keys are stored as floats, the others as integers
            if constexpr (std::is_floating_point<K>::value != std::is_floating_point<S>::value) return py::object();
            else {
                switch (stat) {
                case Kind::Float64: return lookup<K, double, S, double>(c, table, x, series, key, stat);
                case Kind::Float32: return lookup<K, float, S, float>(c, table, x, series, key, stat);
                case Kind::UInt64: return lookup<K, std::uint64_t, S, std::uint64_t>(c, table, x, series, key, stat);
                default:
                    return with_stored_type(stat, [&](auto value) -> py::object {
                        using O = decltype(value);
                        if constexpr (std::is_floating_point<O>::value || std::is_same<O, std::uint64_t>::value) return py::object();
                        else return lookup<K, std::int64_t, S, O>(c, table, x, series, key, stat);
                    });
                }
            }
        });
    });
}
}  // namespace

py::object native_lookup(kit::Call& c, py::handle table, py::handle x) {
    if (!is_series(c, table) || !is_series(c, x)) return py::object();
    return lookup_of_kind(c, table, x, true, kind_of(x.attr("dtype")));
}

py::object native_lookup_first_column(kit::Call& c, py::handle table, py::handle X) {
    // numpy's own record of X: two dimensions, native byte order, a column at least
    const std::optional<kit::Grid> grid = kit::native_grid(X);
    if (!grid || grid->cols < 1 || !is_series(c, table)) return py::object();
    const Kind key = kind_of(grid->dtype);
    if (key == Kind::Other) return py::object();
    py::object column = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), py::int_(0))];
    return lookup_of_kind(c, table, column, false, key);
}

}  // namespace featbench
