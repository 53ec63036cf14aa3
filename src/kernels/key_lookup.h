// Lookups of rows' keys in a fitted table of distinct keys (the keys a grouping gave, in
// order): by value in a short range, through a hash table, or by merging the rows sorted.
#pragma once
#include "kernels/group_keys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace kernels {

// Positions of keys in a fitted table of distinct keys: a table indexed by value where the
// keys' range is short (kernels/dense_range.h), else a table keeping the keys in its slots
// (KeyTable, kernels/probe_table.h).
template <class K>
class KeyIndex {
public:
    // False when the table cannot serve label lookups: a missing or repeated key; with
    // `hashed` false, also keys whose range is not short (no table is built for them then).
    bool build(const std::vector<K>& keys, bool hashed = true) {
        if (!keys.empty() && range_.read(Column<K>(keys.data(), keys.size()), 4 * keys.size())) return build_dense(keys);
        if (!hashed) return false;
        table_ = KeyTable(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) {
            // a key put in before comes back with its earlier id
            if (is_nan_value(keys[j]) || table_.find_or_insert(key_hash(keys[j])) != static_cast<std::int64_t>(j))
                return false;
        }
        return true;
    }
    std::int64_t find(K v) const {
        if (dense_) {
            const std::uint64_t at = dense_slot(v);
            return at <= range_.span ? slots_[static_cast<std::size_t>(at)] : -1;
        }
        if (is_nan_value(v)) return -1;
        return table_.find(key_hash(v));
    }

    // A table indexed by value: each slot's position (-1 for none), else null.
    const std::vector<std::int64_t>* dense_slots() const { return dense_ ? &slots_ : nullptr; }
    // The slot of v in such a table: past the last one for a key off the range.
    std::uint64_t dense_slot(K v) const { return slot_in(range_, v); }
    // The range of such a table, for a loop to keep in registers: the compiler reloads what
    // it reads through a reference at every row where it may not assume strict aliasing.
    const DenseRange<K>& dense_range() const { return range_; }
    static std::uint64_t slot_in(const DenseRange<K>& range, K v) {
        if constexpr (std::is_same<K, double>::value) return range.find(v);   // whole numbers only
        else return range.at(v);
    }

private:
    // A repeated key, or a missing one (a float range skips NaN), makes the table unusable.
    bool build_dense(const std::vector<K>& keys) {
        slots_.assign(static_cast<std::size_t>(range_.span) + 1, -1);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (is_nan_value(keys[j])) return false;
            std::int64_t& s = slots_[static_cast<std::size_t>(range_.at(keys[j]))];
            if (s >= 0) return false;
            s = static_cast<std::int64_t>(j);
        }
        dense_ = true;
        return true;
    }
    DenseRange<K> range_;
    std::vector<std::int64_t> slots_;
    KeyTable table_;
    bool dense_ = false;
};

// out[i] = table[position of col[i]], or `missing` where the key is absent; returns the
// number of absent keys. With `copy`, each key read is also written there (the column as a
// packed array of its own, read once). A short range of keys is looked up in the values laid
// out by slot: one read per row, not a position and then its value.
template <class K, class T, class O>
std::int64_t gather(const KeyIndex<K>& index, Column<K> col, const std::vector<T>& table, O* out, O missing,
                    K* copy = nullptr) {
    std::int64_t absent = 0;
    auto each = [&](auto value_of) {
        for (std::size_t i = 0; i < col.n; ++i) {
            const K v = col[i];
            if (copy) copy[i] = v;
            bool found;
            const O o = value_of(v, found);
            out[i] = found ? o : missing;
            absent += !found;
        }
    };
    if (const std::vector<std::int64_t>* slots = index.dense_slots()) {
        std::vector<O> by_slot(slots->size() + 1, missing);
        std::vector<unsigned char> held(slots->size() + 1, 0);
        for (std::size_t s = 0; s < slots->size(); ++s) {
            const std::int64_t j = (*slots)[s];
            if (j < 0) continue;
            by_slot[s] = static_cast<O>(table[static_cast<std::size_t>(j)]);
            held[s] = 1;
        }
        // the slot past the range answers for every key off it
        const std::size_t past = slots->size();
        const DenseRange<K> range = index.dense_range();
        const O* values = by_slot.data();
        const unsigned char* holds = held.data();
        each([range, past, values, holds](K v, bool& found) {
            std::size_t s = static_cast<std::size_t>(KeyIndex<K>::slot_in(range, v));
            s = s < past ? s : past;
            found = holds[s];
            return values[s];
        });
    } else {
        each([&](K v, bool& found) {
            const std::int64_t j = index.find(v);
            found = j >= 0;
            return found ? static_cast<O>(table[static_cast<std::size_t>(j)]) : missing;
        });
    }
    return absent;
}

// Whether a fitted key list serves lookups by sorting the rows looked up (gather_sorted): keys
// strictly ascending (no key twice, -0.0 and 0.0 being one), none missing.
template <class K>
bool keys_ascend(const std::vector<K>& keys) {
    for (std::size_t j = 0; j < keys.size(); ++j) {
        if (is_nan_value(keys[j])) return false;
        if (j > 0 && !(key_order(keys[j - 1]) < key_order(keys[j]))) return false;
    }
    return true;
}

// Whether `rows` lookups in `keys` fitted keys go faster by sorting the rows than through a
// table built of the keys: where the keys are many (the table would outgrow the cache, and
// building it costs more than sorting the rows), or no fewer than the rows.
inline bool lookup_by_sorting(std::size_t keys, std::size_t rows) {
    if (rows > std::numeric_limits<std::uint32_t>::max()) return false;
    return keys >= (std::size_t{1} << 19) || (keys >= (std::size_t{1} << 12) && rows <= keys);
}

// What gather gives, for keys that ascend (keys_ascend): the rows sorted by key and merged
// with the keys, each key found by a search from the last one found that doubles its step
// (few rows pass over many keys in a few steps).
template <class K, class T, class O>
std::int64_t gather_sorted(const std::vector<K>& keys, Column<K> col, const std::vector<T>& table, O* out, O missing,
                           K* copy = nullptr) {
    // every row absent until found: the rows of a missing key are not among the sorted ones
    std::fill(out, out + col.n, missing);
    std::int64_t absent = static_cast<std::int64_t>(col.n);
    const std::vector<KeyedRow<K>> rows = rows_by_key(col, copy);
    const std::size_t k = keys.size();
    std::size_t j = 0;
    for (const KeyedRow<K>& r : rows) {
        const std::uint64_t o = key_order(r.key);
        if (j < k && key_order(keys[j]) < o) {
            // keys[lo] < o; find the first key at least o in (lo, hi]
            std::size_t lo = j, step = 1;
            while (lo + step < k && key_order(keys[lo + step]) < o) {
                lo += step;
                step *= 2;
            }
            std::size_t hi = std::min(k, lo + step);
            while (hi - lo > 1) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (key_order(keys[mid]) < o) lo = mid;
                else hi = mid;
            }
            j = hi;
        }
        if (j < k && key_order(keys[j]) == o) {
            out[r.row] = static_cast<O>(table[j]);
            --absent;
        }
    }
    return absent;
}

}  // namespace kernels
