// Checks of the plain C++ kernels on their own, without the interpreter: test_kernels.py
// compiles this file against src/ and runs it. Every failed check prints its line; the exit
// status is the number of failures (capped at 100).
#include "kernels/candidate_space.h"
#include "kernels/columns.h"
#include "kernels/dense_range.h"
#include "kernels/distinct.h"
#include "kernels/floatparse.h"
#include "kernels/floatrepr.h"
#include "kernels/gini.h"
#include "kernels/group_keys.h"
#include "kernels/group_median.h"
#include "kernels/group_stats.h"
#include "kernels/hash.h"
#include "kernels/items.h"
#include "kernels/key_lookup.h"
#include "kernels/md5.h"
#include "kernels/numbers.h"
#include "kernels/order.h"
#include "kernels/placement.h"
#include "kernels/probe_table.h"
#include "kernels/strclass.h"
#include "kernels/strided.h"
#include "kernels/unique.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

int failures = 0;

#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            ++failures;                                                      \
            std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                    \
    } while (0)

using I64 = std::int64_t;
using Vec = std::vector<I64>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo51 = 2251799813685248.0;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(std::int64_t a, std::int64_t b) { return a == b; }

// ------------------------------------------------------------------ probe table

void probe_table() {
    // Every hash the same: each key is found by walking the run, and growth keeps all.
    std::vector<I64> keys;
    kernels::ProbeTable<std::int32_t> t;
    for (I64 k = 0; k < 100; ++k) {
        auto same = [&](I64 id) { return keys[static_cast<std::size_t>(id)] == k * 7; };
        const I64 id = t.find_or_insert(42, same, static_cast<std::int32_t>(keys.size()));
        CHECK(id == k);
        keys.push_back(k * 7);
        if (t.over_half(keys.size())) t.grow(keys.size(), [](std::size_t) { return std::uint64_t{42}; });
    }
    for (I64 k = 0; k < 100; ++k)
        CHECK(t.find(42, [&](I64 id) { return keys[static_cast<std::size_t>(id)] == k * 7; }) == k);
    CHECK(t.find(42, [](I64) { return false; }) == -1);

    // Sized up front: n ids at load at most 1/2, all found, an absent one not. Placed by the
    // full mix, which keeps no crowding count: under a drawn multiplier, random keys pass the
    // crowding rule in a few tables in a hundred, and the table then asks to be placed again.
    kernels::ProbeTable<I64> fixed(1000, kernels::Placement{kernels::placement_seed(), true});
    for (I64 j = 0; j < 1000; ++j) fixed.insert(kernels::fmix64(static_cast<std::uint64_t>(j)), j);
    CHECK(!fixed.over_half(1000));
    for (I64 j = 0; j < 1000; ++j)
        CHECK(fixed.find(kernels::fmix64(static_cast<std::uint64_t>(j)), [j](I64 id) { return id == j; }) == j);
    CHECK(fixed.find(kernels::fmix64(5000), [](I64 id) { return id == 5000; }) == -1);
}

// Comparisons of inserting and then finding every key, per key, in a table that grows from
// 16 slots as the callers grow it.
double comparisons_per_key(const std::vector<std::uint64_t>& keys, kernels::Placement place) {
    kernels::ProbeTable<std::int32_t> t(0, place);
    std::size_t compared = 0, entries = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto same = [&](I64 id) { ++compared; return keys[static_cast<std::size_t>(id)] == keys[i]; };
        CHECK(t.find_or_insert(keys[i], same, static_cast<std::int32_t>(entries)) == static_cast<I64>(entries));
        ++entries;
        if (t.over_half(entries)) t.grow(entries, [&](std::size_t q) { return keys[q]; });
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        CHECK(t.find(keys[i], [&](I64 id) { ++compared; return keys[static_cast<std::size_t>(id)] == keys[i]; }) == static_cast<I64>(i));
    return static_cast<double>(compared) / static_cast<double>(keys.size());
}

// Keys spaced by the inverse of 2**64/phi all had one home slot under a fixed multiplicative
// step (every insert walked the whole run: n*n/2 comparisons). Placed by the per-process key,
// the comparisons per key stay a small constant. So do they for multipliers that crowd an
// arithmetic progression (structured ones are the worst: each leaves 32,000 keys in a
// handful of runs), because such a table turns to the mixed placement.
void probe_table_crafted_keys() {
    const std::uint64_t phi = 0x9E3779B97F4A7C15ULL;
    const std::uint64_t inv_phi = 0xF1DE83E19937733DULL;   // (2**64/phi)**-1 mod 2**64
    CHECK(inv_phi * phi == 1);
    constexpr std::size_t n = 32000;
    std::vector<std::uint64_t> crafted(n), progression(n);
    for (std::size_t i = 0; i < n; ++i) {
        crafted[i] = (i + 1) * inv_phi;
        progression[i] = i;
    }
    CHECK(comparisons_per_key(crafted, kernels::Placement{}) < 4);
    CHECK(comparisons_per_key(progression, kernels::Placement{}) < 4);
    for (const std::uint64_t crowding : {0x5555555555555555ULL, 0x0000000100000001ULL, 0x8000000000000001ULL,
                                         0x2AAAAAAAAAAAAAABULL}) {
        CHECK(comparisons_per_key(progression, kernels::Placement{crowding}) < 4);
        CHECK(comparisons_per_key(crafted, kernels::Placement{crowding * phi}) < 4);
    }
    // so does the table of keys and ids
    for (const std::uint64_t crowding : {0x5555555555555555ULL, 0x0000000100000001ULL}) {
        for (const std::vector<std::uint64_t>* keys : {&progression, &crafted}) {
            kernels::KeyTable table(0, kernels::Placement{keys == &crafted ? crowding * phi : crowding});
            for (std::size_t i = 0; i < n; ++i) CHECK(table.find_or_insert((*keys)[i]) == static_cast<I64>(i));
            std::size_t steps = 0;
            for (std::size_t i = 0; i < n; ++i) {
                CHECK(table.find((*keys)[i]) == static_cast<I64>(i));
                steps += table.steps_to((*keys)[i]);
            }
            CHECK(steps < 2 * n);
            CHECK(table.placement().mixed || table.placement().key != (keys == &crafted ? crowding * phi : crowding));
        }
        // and the table of 32-bit keys, whose keys a multiplier crowds as it crowds the wide
        // ones: 0..n-1, and n keys 2**16 + 1 apart (products that share their high bits)
        for (const std::uint32_t step : {1U, 65537U}) {
            kernels::KeyTableOf<std::uint32_t> table(0, kernels::Placement{crowding});
            for (std::uint32_t i = 0; i < n; ++i) CHECK(table.find_or_insert(i * step) == static_cast<I64>(i));
            std::size_t steps = 0;
            for (std::uint32_t i = 0; i < n; ++i) {
                CHECK(table.find(i * step) == static_cast<I64>(i));
                steps += table.steps_to(i * step);
            }
            CHECK(steps < 2 * n);
            CHECK(table.find(static_cast<std::uint32_t>(n) * step + 7) == -1);
        }
    }
    // One crowding rule for every table: whatever multiplier the process draws, keys in
    // arithmetic progression (integers, and whole numbers as float bits) lie in their home
    // slot or the next nearly all, in the table of keys and ids as in the set, so their
    // lookups cost the same from one process to the next.
    std::size_t worst_table = 0, worst_set = 0;
    for (std::uint64_t draw = 1; draw <= 400; ++draw) {
        const kernels::Placement place{kernels::fmix64(draw) | 1};
        for (const int kind : {0, 1}) {
            std::vector<std::uint64_t> keys(1000);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                const double whole = static_cast<double>(i);
                keys[i] = kind == 0 ? static_cast<std::uint64_t>(i) : kernels::bits_of<std::uint64_t>(whole);
            }
            kernels::KeyTable table(0, place);
            kernels::KeyTableOf<std::uint32_t> narrow(0, place);
            kernels::detail::KeySet<std::uint64_t> set(place);
            for (const std::uint64_t k : keys) table.find_or_insert(k), set.add(k);
            // a float32 key's bits, or the integer itself
            auto narrow_key = [kind](std::uint64_t k, std::size_t i) {
                return kind == 0 ? static_cast<std::uint32_t>(k) : kernels::bits_of<std::uint32_t>(static_cast<float>(i));
            };
            for (std::size_t i = 0; i < keys.size(); ++i) narrow.find_or_insert(narrow_key(keys[i], i));
            std::size_t far_table = 0, far_set = 0, far_narrow = 0;
            const auto probe = set.probe();
            for (std::size_t i = 0; i < keys.size(); ++i) {
                far_table += table.steps_to(keys[i]) >= 2;
                far_narrow += narrow.steps_to(narrow_key(keys[i], i)) >= 2;
                far_set += !probe.near_home_unless_empty(keys[i]);
            }
            worst_table = std::max({worst_table, far_table, far_narrow});
            worst_set = std::max(worst_set, far_set);
        }
    }
    CHECK(worst_table <= 1000 / 16);
    CHECK(worst_set <= 1000 / 16);
    for (const std::vector<std::uint64_t>* keys : {&progression, &crafted}) {
        kernels::KeyTable table;
        for (std::size_t i = 0; i < n; ++i) CHECK(table.find_or_insert((*keys)[i]) == static_cast<I64>(i));
        std::size_t steps = 0;
        for (std::size_t i = 0; i < n; ++i) steps += table.steps_to((*keys)[i]);
        CHECK(steps < 2 * n);
        CHECK(table.find(0xdeadbeefULL << 20) == -1);
    }
    // the set of distinct keys leaves such a multiplier too (for another, or for the mixed
    // placement), keeps every key, and holds almost all of them in their home slot or the next
    for (const std::uint64_t crowding : {0x5555555555555555ULL, 0x0000000100000001ULL}) {
        kernels::detail::KeySet<std::uint64_t> set(kernels::Placement{crowding});
        for (std::uint64_t k = 0; k < n; ++k) CHECK(set.add(k));
        for (std::uint64_t k = 0; k < n; ++k) CHECK(!set.add(k));
        CHECK(set.size() == static_cast<I64>(n));
        CHECK(set.placement().mixed || set.placement().key != crowding);
        const auto probe = set.probe();
        std::size_t near = 0;
        for (std::uint64_t k = 0; k < n; ++k) {
            CHECK(probe.contains(k));
            near += probe.near_home_unless_empty(k);
        }
        CHECK(near > n - n / 16);
        CHECK(!probe.contains(n) && !probe.contains(~std::uint64_t{0}));
    }
}

// Ordinary keys keep the multiplier the process drew: random keys filling a table half full
// leave longer runs the larger the table (about 40 steps at 2**18 slots), and a table that
// took that for crowding placed every later lookup by the slower full mix, in one process in
// three or more by its draw.
void random_keys_keep_the_drawn_placement() {
    constexpr std::size_t n = std::size_t{1} << 17;
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = kernels::fmix64(i + 0x1234567ULL);
    std::size_t mixed = 0;
    for (std::uint64_t draw = 1; draw <= 24; ++draw) {
        const kernels::Placement place{kernels::fmix64(draw + 77) | 1};
        kernels::KeyTable table(0, place);
        for (const std::uint64_t k : keys) table.find_or_insert(k);
        mixed += table.placement().mixed;
    }
    CHECK(mixed == 0);
}

// ------------------------------------------------------------------ grouping and order

// The grouping as a map would give it: first positions and counts in order of first
// occurrence, and each position's group.
void expect_groups(const std::vector<int>& v, const kernels::Groups& g) {
    std::map<int, I64> group;
    Vec first, counts, group_of;
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto it = group.find(v[i]);
        if (it == group.end()) {
            it = group.emplace(v[i], static_cast<I64>(first.size())).first;
            first.push_back(static_cast<I64>(i));
            counts.push_back(0);
        }
        ++counts[static_cast<std::size_t>(it->second)];
        group_of.push_back(it->second);
    }
    CHECK(g.first == first);
    CHECK(g.counts == counts);
    CHECK(g.group_of == group_of);
}

void grouping() {
    const std::vector<int> small = {5, 3, 5, 5, 9, 3, 1};
    // A plain hash, and a hash that collides for every value (equality alone separates).
    for (int weak = 0; weak < 2; ++weak) {
        auto hash = [&](I64 i) {
            return weak ? std::uint64_t{7} : kernels::fmix64(static_cast<std::uint64_t>(small[static_cast<std::size_t>(i)]));
        };
        auto equal = [&](I64 i, I64 j) { return small[static_cast<std::size_t>(i)] == small[static_cast<std::size_t>(j)]; };
        expect_groups(small, kernels::group_positions(static_cast<I64>(small.size()), hash, equal, true));
    }
    // Enough groups for the table to grow several times.
    std::vector<int> many;
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) many.push_back(static_cast<int>(rng() % 3000));
    auto hash = [&](I64 i) { return kernels::fmix64(static_cast<std::uint64_t>(many[static_cast<std::size_t>(i)])); };
    auto equal = [&](I64 i, I64 j) { return many[static_cast<std::size_t>(i)] == many[static_cast<std::size_t>(j)]; };
    expect_groups(many, kernels::group_positions(static_cast<I64>(many.size()), hash, equal, true));
    CHECK(kernels::group_positions(0, hash, equal, true).first.empty());
    CHECK(kernels::group_positions(static_cast<I64>(many.size()), hash, equal, false).group_of.empty());
}

void unique_and_order() {
    // Keys settle most of the order; equal keys go by the full comparison.
    const std::vector<std::string> texts = {"pear", "apple", "pearl", "apple", "fig", "pear", "apricot"};
    auto at = [&](I64 i) -> const std::string& { return texts[static_cast<std::size_t>(i)]; };
    auto hash = [&](I64 i) { return kernels::fnv1a64(reinterpret_cast<const unsigned char*>(at(i).data()), at(i).size()); };
    auto equal = [&](I64 i, I64 j) { return at(i) == at(j); };
    auto key = [&](I64 i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(at(i)[0])); };
    auto less = [&](I64 i, I64 j) { return at(i) < at(j); };
    const kernels::UniqueResult r = kernels::unique_groups(static_cast<I64>(texts.size()), hash, equal, key, less, true);
    // apple, apricot, fig, pear, pearl
    CHECK((r.first == Vec{1, 6, 4, 0, 2}));
    CHECK((r.counts == Vec{2, 1, 1, 2, 1}));
    CHECK((r.inverse == Vec{3, 0, 4, 0, 2, 3, 1}));

    // The three routes of the sort (comparison, 8-bit and 16-bit digits) all sort stably.
    for (std::size_t n : {std::size_t{100}, std::size_t{5000}, std::size_t{70000}}) {
        std::vector<std::pair<std::uint64_t, std::size_t>> recs(n);
        std::mt19937_64 rng(n);
        for (std::size_t i = 0; i < n; ++i) recs[i] = {rng() % 50 * 0x0101010101ULL, i};
        auto expected = recs;
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        kernels::sort_by_key(recs, [](const auto& rec) { return rec.first; });
        CHECK(recs == expected);
    }

    // Keys follow the order of the numbers; -0.0 folds onto 0.0.
    const std::vector<double> ascending = {-kInf, -1e300, -1.5, -5e-324, 0.0, 5e-324, 2.0, 1e300, kInf};
    for (std::size_t i = 1; i < ascending.size(); ++i)
        CHECK(kernels::double_key(ascending[i - 1]) < kernels::double_key(ascending[i]));
    CHECK(kernels::double_key(-0.0) < kernels::double_key(0.0));
    CHECK(same_bits(kernels::fold_zero(-0.0), 0.0));
    CHECK(same_bits(kernels::fold_zero(-2.5), -2.5));
    CHECK(std::isnan(kernels::fold_zero(kNaN)));
    CHECK(kernels::int_key(-1) < kernels::int_key(0));
    CHECK(kernels::int_key(INT64_MIN) < kernels::int_key(INT64_MAX));

    // Fixed-width cells: padding zeros first, as numpy orders them.
    const unsigned char ab[4] = {'a', 'b', 0, 0}, abc[4] = {'a', 'b', 'c', 0};
    CHECK(kernels::cells_less<std::uint8_t>(ab, abc, 4));
    CHECK(!kernels::cells_less<std::uint8_t>(abc, ab, 4));
    CHECK(kernels::cell_key<std::uint8_t>(ab, 4) < kernels::cell_key<std::uint8_t>(abc, 4));
}

// ------------------------------------------------------------------ dense ranges

void dense_range() {
    kernels::DenseRange<I64> ir;
    const Vec ints = {7, 3, 9, 3};
    CHECK(ir.read(kernels::Column<I64>(ints.data(), ints.size()), 0));
    CHECK(ir.lo == 3 && ir.span == 6);
    CHECK(ir.at(9) == 6 && ir.key(6) == 9);
    CHECK(ir.at(2) > ir.span && ir.at(10) > ir.span);
    CHECK(!ir.read(kernels::Column<I64>(ints.data(), 0), 0));
    // The cut-off: fewer than max(65536, limit) values.
    const Vec wide = {0, 65535}, wider = {0, 65536}, extremes = {INT64_MIN, INT64_MAX};
    CHECK(ir.read(kernels::Column<I64>(wide.data(), 2), 0));
    CHECK(!ir.read(kernels::Column<I64>(wider.data(), 2), 0));
    CHECK(ir.read(kernels::Column<I64>(wider.data(), 2), 65537));
    CHECK(!ir.read(kernels::Column<I64>(extremes.data(), 2), 0));

    kernels::DenseRange<double> dr;
    const std::vector<double> whole = {4.0, kNaN, -2.0, 4.0};
    CHECK(dr.read(kernels::Column<double>(whole.data(), whole.size()), 0));
    CHECK(dr.lo == -2 && dr.span == 6);
    CHECK(dr.at(4.0) == 6 && same_bits(dr.key(6), 4.0));
    CHECK(dr.at(kNaN) > dr.span && dr.at(4.5) > dr.span);
    CHECK(dr.find(1.0) == 3 && dr.find(1.5) > dr.span && dr.find(kNaN) > dr.span);
    CHECK(dr.find(-0.0) == 2);   // -0.0 finds 0.0
    for (const std::vector<double>& refused :
         {std::vector<double>{1.0, 2.5}, std::vector<double>{1.0, -0.0}, std::vector<double>{kNaN, kNaN},
          std::vector<double>{0.0, kInf}, std::vector<double>{0.0, 1e16}, std::vector<double>{0.0, 70000.0},
          std::vector<double>{kTwo51 + 2.0, kTwo51 + 4.0}, std::vector<double>{-kTwo51 - 2.0},
          std::vector<double>{kTwo51 - 0.5, kTwo51}})
        CHECK(!dr.read(kernels::Column<double>(refused.data(), refused.size()), 0));
    // Whole numbers up to 2**51 in size are taken; NaN is counted, and its slot lies past the
    // range, as does a value far off it (a buffer changed since it was read).
    const std::vector<double> bounded = {kNaN, -kTwo51, kNaN, -kTwo51 + 3.0, kNaN};
    CHECK(dr.read(kernels::Column<double>(bounded.data(), bounded.size()), 0));
    CHECK(dr.lo == -(I64{1} << 51) && dr.span == 3 && dr.missing == 3);
    CHECK(dr.slot_of(-kTwo51 + 3.0) == 3 && dr.slot_of(kNaN) > dr.span && dr.slot_of(-kNaN) > dr.span);
    CHECK(dr.slot_of(kInf) > dr.span && dr.slot_of(1e300) > dr.span && dr.slot_of(0.0) > dr.span);
    const std::vector<double> at_top = {kTwo51, kTwo51 - 9.0, kNaN};   // the odd last value NaN
    CHECK(dr.read(kernels::Column<double>(at_top.data(), 3), 0) && dr.span == 9 && dr.missing == 1);
    CHECK(dr.read(kernels::Column<double>(whole.data(), whole.size()), 0) && dr.missing == 1);
    CHECK(dr.slot_of(4.0) == dr.at(4.0) && dr.slot_of(-2.0) == 0 && dr.slot_of(-0.0) == dr.at(0.0));
    // A strided column is read a block at a time: a value past the first block still counts,
    // and one column of a pair is read, not its neighbour.
    std::vector<double> pairs(2 * 1000, 0.5);
    for (std::size_t i = 0; i < 1000; ++i) pairs[2 * i] = static_cast<double>(i % 7);
    pairs[2 * 700] = -3.0;
    CHECK(dr.read(kernels::Column<double>(pairs.data(), 2 * sizeof(double), 1000), 0));
    CHECK(dr.lo == -3 && dr.span == 9);
    pairs[2 * 900] = 0.25;
    CHECK(!dr.read(kernels::Column<double>(pairs.data(), 2 * sizeof(double), 1000), 0));
    Vec int_pairs(2 * 300, 1 << 20);
    for (std::size_t i = 0; i < 300; ++i) int_pairs[2 * i] = static_cast<I64>(i);
    CHECK(ir.read(kernels::Column<I64>(int_pairs.data(), 2 * sizeof(I64), 300), 0) && ir.lo == 0 && ir.span == 299);
}

// ------------------------------------------------------------------ key groups and lookups

// The grouping as a map gives it: keys ascending, counts, and (asked with rows) each row's
// cell naming its key; the same keys and cells when the rows are read with a stride.
template <class K>
void expect_key_groups(const std::vector<K>& col) {
    std::map<K, I64> count;
    for (K v : col)
        if (v == v) ++count[v];
    std::vector<K> keys;
    Vec counts;
    for (const auto& [k, c] : count) {
        keys.push_back(k);
        counts.push_back(c);
    }
    const kernels::KeyGroups<K> counted = kernels::group_keys(col.data(), col.size(), false);
    CHECK(counted.keys == keys);
    CHECK(counted.counts == counts);
    std::vector<K> spaced(2 * col.size());
    for (std::size_t i = 0; i < col.size(); ++i) spaced[2 * i] = col[i];
    for (const kernels::Column<K>& rows : {kernels::Column<K>(col.data(), col.size()),
                                           kernels::Column<K>(spaced.data(), 2 * sizeof(K), col.size())}) {
        const kernels::KeyGroups<K> g = kernels::group_keys(rows, true);
        CHECK(g.keys == keys);
        CHECK(g.cell_of.size() == col.size());
        for (std::size_t i = 0; i < col.size() && i < g.cell_of.size(); ++i) {
            const std::int32_t cell = g.cell_of[i];
            if (col[i] != col[i]) {
                CHECK(cell == -1);
            } else {
                CHECK(cell >= 0 && static_cast<std::size_t>(cell) < g.rank_of.size());
                if (cell < 0 || static_cast<std::size_t>(cell) >= g.rank_of.size()) continue;
                const std::int32_t rank = g.rank_of[static_cast<std::size_t>(cell)];
                CHECK(rank >= 0 && g.keys[static_cast<std::size_t>(rank)] == col[i]);
            }
        }
    }
}

// The statistics of keys and values, by the grouping's replay and fed in the grouping pass.
template <class V>
struct Stats {
    std::vector<double> mean, sd, median;
    std::vector<V> lo, hi;
};

template <class K, class V>
Stats<V> stats_of(const std::vector<K>& keys, const std::vector<V>& values) {
    const kernels::Column<K> kc(keys.data(), keys.size());
    const kernels::Column<V> vc(values.data(), values.size());
    const kernels::KeyGroups<K> g = kernels::group_keys(kc, true);
    Stats<V> s{kernels::group_mean(g, vc), kernels::group_std(g, vc), kernels::group_median(g, vc),
               kernels::group_extreme(g, vc, false), kernels::group_extreme(g, vc, true)};
    // the sinks fed by the grouping pass itself give the same, bit for bit
    kernels::MeanSink<V> mean{vc};
    kernels::StdSink<V> sd{vc};
    kernels::MaxSink<V> hi{vc};
    kernels::BothSinks<kernels::MeanSink<V>, kernels::StdSink<V>> both{mean, sd};
    const kernels::KeyGroups<K> fed = kernels::group_rows(kc, both);
    const kernels::KeyGroups<K> fed_hi = kernels::group_rows(kc, hi);
    CHECK(fed.keys == g.keys);
    const std::vector<double> m = mean.result(fed), d = sd.result(fed);
    CHECK(std::memcmp(m.data(), s.mean.data(), m.size() * sizeof(double)) == 0 && m.size() == s.mean.size());
    CHECK(std::memcmp(d.data(), s.sd.data(), d.size() * sizeof(double)) == 0 && d.size() == s.sd.size());
    const std::vector<V> h = hi.result(fed_hi);
    CHECK(std::memcmp(h.data(), s.hi.data(), h.size() * sizeof(V)) == 0 && h.size() == s.hi.size());
    return s;
}

// Integer means summed as integers: only where every running sum is exact, and then the same
// bits as the compensated sum.
void whole_means() {
    constexpr I64 kTwo53 = I64{1} << 53;
    // the rows times the largest size within 2**53, and one past it (read where it shows:
    // the last row of a strided column)
    Vec at_bound(8, kTwo53 / 8), past_bound(2048, 1);
    at_bound[7] = -(kTwo53 / 8);
    past_bound.back() = kTwo53 / 1024 + 1;
    CHECK(kernels::whole_sums_exact(kernels::Column<I64>(at_bound.data(), at_bound.size())));
    CHECK(!kernels::whole_sums_exact(kernels::Column<I64>(past_bound.data(), past_bound.size())));
    CHECK(kernels::whole_sums_exact(kernels::Column<I64>(past_bound.data(), 16, past_bound.size() / 2)));
    CHECK(!kernels::whole_sums_exact(kernels::Column<I64>(&past_bound[1], 16, past_bound.size() / 2)));
    CHECK(!kernels::whole_sums_exact(kernels::Column<std::uint64_t>(nullptr, 0)));
    std::vector<std::int32_t> narrow(1000, INT32_MIN);
    CHECK(kernels::whole_sums_exact(kernels::Column<std::int32_t>(narrow.data(), narrow.size())));
    // where it serves, the compensated sum's bits
    std::mt19937_64 draw(9);
    Vec keys, values;
    for (int i = 0; i < 4000; ++i) {
        keys.push_back(static_cast<I64>(draw() % 7));
        values.push_back(static_cast<I64>(draw() % 2000001) - 1000000);
    }
    const kernels::Column<I64> vc(values.data(), values.size());
    CHECK(kernels::whole_sums_exact(vc));
    const kernels::KeyGroups<I64> g = kernels::group_keys(kernels::Column<I64>(keys.data(), keys.size()), true);
    kernels::StatSink<I64, kernels::WholeMean> whole{vc};
    kernels::replay(g, whole);
    const std::vector<double> a = whole.result(g), b = kernels::group_mean(g, vc);
    CHECK(a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void key_groups() {
    // Dense and hashed routes give the same answer.
    expect_key_groups(Vec{5, -2, 5, 7, -2, 5});
    expect_key_groups(Vec{INT64_MAX, 0, INT64_MIN, 0, INT64_MAX});
    expect_key_groups(std::vector<double>{2.0, kNaN, 1.0, 2.0, kNaN});
    expect_key_groups(std::vector<double>{2.5, kNaN, 1.0, 2.5, -kInf, 1e300});
    expect_key_groups(std::vector<double>{kNaN, kNaN});
    // past the dense range's bound (whole numbers of at most 2**51 in size): hashed, alike
    expect_key_groups(std::vector<double>{kTwo51 + 2.0, kNaN, kTwo51 + 8.0, kTwo51 + 2.0});
    expect_key_groups(std::vector<double>{kTwo51, kTwo51 - 1.0, kNaN, kTwo51});
    // a longer column, its keys read a block at a time (some missing), in every order
    std::vector<double> blocks;
    std::mt19937_64 draw(8);
    for (int i = 0; i < 5000; ++i) blocks.push_back(draw() % 10 == 0 ? kNaN : static_cast<double>(draw() % 300) - 100.0);
    expect_key_groups(blocks);
    std::sort(blocks.begin(), blocks.end(), [](double a, double b) { return a < b || (a == a && b != b); });
    expect_key_groups(blocks);
    Vec int_blocks;
    for (int i = 0; i < 5001; ++i) int_blocks.push_back(static_cast<I64>(draw() % 3000) - 1000);
    expect_key_groups(int_blocks);
    // many keys over a range wider than the rows (a cell per key, not per slot): keys, counts
    // and cells as a map gives them, and the statistics fed in the pass as replayed
    std::vector<double> wide;
    Vec wide_ints;
    for (int i = 0; i < 100000; ++i) {
        const auto v = static_cast<I64>(draw() % 170000) - 20000;
        wide.push_back(i % 97 == 0 ? kNaN : static_cast<double>(v));
        wide_ints.push_back(v);
    }
    expect_key_groups(wide);
    expect_key_groups(wide_ints);
    stats_of(wide_ints, wide_ints);
    // and a few keys over as wide a range (ranked by sorting them, not by walking the slots)
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide_ints[i] = static_cast<I64>(draw() % 20) * 15000 - 20000;
        wide[i] = i % 89 == 0 ? kNaN : static_cast<double>(wide_ints[i]);
    }
    expect_key_groups(wide);
    expect_key_groups(wide_ints);
    stats_of(wide_ints, wide_ints);
    CHECK(kernels::group_keys(static_cast<const double*>(nullptr), 0, true).keys.empty());
    CHECK(kernels::group_keys(static_cast<const double*>(nullptr), 0, false).counts.empty());

    // Both zeros are one key, which keeps the first row's sign.
    for (const std::vector<double>& zeros : {std::vector<double>{-0.0, 1.0, 0.0}, std::vector<double>{0.0, -0.0, 1.5}}) {
        const kernels::KeyGroups<double> g = kernels::group_keys(zeros.data(), zeros.size(), true);
        CHECK(g.keys.size() == 2 && same_bits(g.keys[0], zeros[0]));
        CHECK(g.cell_of[0] == g.cell_of[1] || g.cell_of[0] == g.cell_of[2]);
        CHECK(kernels::group_keys(zeros.data(), zeros.size(), false).counts[0] == 2);
    }

    // Statistics per group, on dense and hashed keys alike; rows of a missing key and missing
    // values are left out.
    const std::vector<double> values = {1.0, 10.0, 3.0, 99.0, kNaN, 2.0, kNaN};
    for (const std::vector<double>& keys : {std::vector<double>{0, 1, 0, kNaN, 1, 0, 2},
                                            std::vector<double>{0.5, 1.5, 0.5, kNaN, 1.5, 0.5, 2.5}}) {
        const Stats<double> s = stats_of(keys, values);
        CHECK(s.mean[0] == 2.0 && s.mean[1] == 10.0 && std::isnan(s.mean[2]));
        CHECK(s.sd[0] == 1.0 && std::isnan(s.sd[1]) && std::isnan(s.sd[2]));
        CHECK(s.median[0] == 2.0 && s.median[1] == 10.0 && std::isnan(s.median[2]));
        CHECK(s.lo[0] == 1.0 && s.hi[0] == 3.0 && std::isnan(s.hi[2]));
    }
    CHECK((stats_of(Vec{0, 1, 0, 9, 1, 0, 2}, Vec{4, 8, 2, 0, 6, 1, 5}).hi == Vec{4, 8, 5, 0}));
    CHECK(stats_of(Vec{0, 0, 0, 0}, std::vector<double>{4, 1, 3, 2}).median[0] == 2.5);
    // An infinite value keeps the mean infinite.
    CHECK(stats_of(Vec{0, 0}, std::vector<double>{kInf, 1.0}).mean[0] == kInf);

    // A bucket's median is Wirth's, bit for bit: random, repeated, ordered and crafted
    // values, with and without zeros, small and large buckets.
    std::mt19937_64 rng(11);
    auto wirth = [](std::vector<double> b) {
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size());
        const double upper = kernels::kth_smallest(b.data(), m / 2, m);
        return (m % 2) ? upper : (upper + kernels::kth_smallest(b.data(), m / 2 - 1, m)) / 2;
    };
    for (const std::size_t m : {1, 2, 5, 32, 33, 100, 1001, 4096}) {
        std::vector<std::vector<double>> buckets(6, std::vector<double>(m));
        for (std::size_t i = 0; i < m; ++i) {
            buckets[0][i] = static_cast<double>(rng() % 1000000) / 7.0;
            buckets[1][i] = static_cast<double>(rng() % 3) + 0.5;                  // few values
            buckets[2][i] = static_cast<double>(i);                                 // ascending, a zero
            buckets[3][i] = static_cast<double>(m - i) + 0.25;                      // descending
            buckets[4][i] = static_cast<double>(i < m / 2 ? i : m - i) + 0.5;       // organ pipe
            buckets[5][i] = (i % 2 ? -0.0 : 0.0) + static_cast<double>(rng() % 2);  // zeros of both signs
        }
        for (std::vector<double>& b : buckets) {
            const double expected = wirth(b);
            std::vector<double> work = b;
            CHECK(same_bits(kernels::detail::bucket_median(work.data(), static_cast<std::ptrdiff_t>(m)), expected));
            // the selection alone keeps every value, and no greater one before k
            std::vector<double> sel = b;
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(m / 2);
            const double kth = kernels::detail::select_kth(sel.data(), static_cast<std::ptrdiff_t>(m), k);
            std::vector<double> sorted = b;
            std::sort(sorted.begin(), sorted.end());
            CHECK(kth == sorted[static_cast<std::size_t>(k)]);
            CHECK(std::all_of(sel.begin(), sel.begin() + k, [kth](double v) { return v <= kth; }));
            std::sort(sel.begin(), sel.end());
            CHECK(sel == sorted);
        }
    }

    // The selection over values in every order that could steer a pivot, and over few values
    // (the middle at a run's either end), whichever round the library's selection takes over
    // in: the k-th smallest, every value kept, none greater before k.
    auto expect_selection = [](const std::vector<double>& b, std::ptrdiff_t scans) {
        const std::ptrdiff_t m = static_cast<std::ptrdiff_t>(b.size());
        std::vector<double> sorted = b;
        std::sort(sorted.begin(), sorted.end());
        for (const std::ptrdiff_t k : {m / 2, m / 2 - 1, std::ptrdiff_t{0}, m - 1}) {
            std::vector<double> sel = b;
            const double kth = kernels::detail::select_kth(sel.data(), m, k, scans);
            CHECK(kth == sorted[static_cast<std::size_t>(k)] && sel[static_cast<std::size_t>(k)] == kth);
            CHECK(std::all_of(sel.begin(), sel.begin() + k, [kth](double v) { return v <= kth; }));
            CHECK(std::all_of(sel.begin() + k, sel.end(), [kth](double v) { return v >= kth; }));
            std::sort(sel.begin(), sel.end());
            CHECK(sel == sorted);
        }
    };
    for (const std::size_t m : {25, 26, 199, 200, 201, 1000, 20001}) {
        std::vector<double> ascending(m);
        for (std::size_t i = 0; i < m; ++i) ascending[i] = static_cast<double>(rng() % 1000000) - 5e5;
        std::sort(ascending.begin(), ascending.end());
        std::vector<std::vector<double>> orders = {ascending, {ascending.rbegin(), ascending.rend()}, {}, {},
                                                   std::vector<double>(m, 2.5), std::vector<double>(m, -kInf)};
        for (std::size_t i = 0; i < m; i += 2) orders[2].push_back(ascending[i]);   // rising then falling
        for (std::size_t i = m - 1 - (m % 2 == 0 ? 0 : 1); i < m; i -= 2) orders[2].push_back(ascending[i]);
        for (std::size_t tooth = 0; tooth < 7; ++tooth)                             // a sawtooth
            for (std::size_t i = tooth; i < m; i += 7) orders[3].push_back(ascending[i]);
        orders[5][0] = kInf;
        for (const std::vector<double>& b : orders) {
            CHECK(b.size() == m);
            for (const std::ptrdiff_t scans : {0, 1, 2, 4}) expect_selection(b, scans);
        }
    }
    for (std::size_t m = 25; m < 400; ++m) {
        std::vector<double> few(m);
        for (double& v : few) v = static_cast<double>(rng() % (1 + m % 4)) - 1.5;
        expect_selection(few, 4);
        std::sort(few.begin(), few.end());
        expect_selection(few, 4);
    }

    // Rows in key order (missing keys first): the groups' first rows after the missing ones.
    std::size_t skipped = 99;
    Vec starts;
    const std::vector<double> in_order = {kNaN, kNaN, -0.0, 0.0, 1.0, 1.0, 3.0};
    CHECK(kernels::sorted_keys(kernels::Column<double>(in_order.data(), in_order.size()), skipped, starts));
    CHECK(skipped == 2 && (starts == Vec{0, 2, 4}));
    for (const std::vector<double>& out_of_order :
         {std::vector<double>{1.0, 0.5}, std::vector<double>{1.0, kNaN}, std::vector<double>{kNaN, kNaN}}) {
        CHECK(!kernels::sorted_keys(kernels::Column<double>(out_of_order.data(), out_of_order.size()), skipped, starts));
    }
}

// Lookups in a fitted table as a map of the keys' orders gives them (-0.0 finds 0.0, a
// missing key finds nothing): through every route, from a packed and from a strided column,
// in the table's own type and widened, with the column copied in the same pass.
template <class K, class V>
void expect_lookups(kernels::KeyLookup<K, V>& lookup, const std::vector<K>& keys, const std::vector<V>& values,
                    const std::vector<K>& asked) {
    std::map<std::uint64_t, V> by_order;
    for (std::size_t j = 0; j < keys.size(); ++j) by_order[kernels::key_order(keys[j])] = values[j];
    const std::size_t n = asked.size();
    std::vector<double> want(n);
    std::vector<V> want_own(n);
    I64 absent = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = kernels::is_nan_value(asked[i]) ? by_order.end() : by_order.find(kernels::key_order(asked[i]));
        want[i] = at == by_order.end() ? -1.0 : static_cast<double>(at->second);
        want_own[i] = at == by_order.end() ? V(-7) : at->second;
        absent += at == by_order.end();
    }
    std::vector<double> got(n);
    std::vector<K> copy(n);
    CHECK(lookup.gather(kernels::Column<K>(asked.data(), n), got.data(), -1.0, copy.data()) == absent);
    CHECK(n == 0 || std::memcmp(got.data(), want.data(), n * sizeof(double)) == 0);
    CHECK(n == 0 || std::memcmp(copy.data(), asked.data(), n * sizeof(K)) == 0);
    // every other item of an interleaved array, in the values' own type, with no copy
    std::vector<K> spaced(2 * n + 1);
    for (std::size_t i = 0; i < n; ++i) spaced[2 * i + 1] = asked[i];
    std::vector<V> own(n);
    CHECK(lookup.gather(kernels::Column<K>(spaced.data() + 1, static_cast<std::ptrdiff_t>(2 * sizeof(K)), n), own.data(), V(-7)) ==
          absent);
    CHECK(n == 0 || std::memcmp(own.data(), want_own.data(), n * sizeof(V)) == 0);
    // row by row through a widening (here one that keeps each item); asked to stop at the
    // first absent row, it stops in that row's block of 256 rows, at the row or before it,
    // with every row before that answered (col.n where no row is absent)
    std::vector<double> widened(n);
    std::vector<K> copied(n);
    bool fits = true;
    auto keep = [](K s, K& k) {
        k = s;
        return true;
    };
    CHECK(lookup.gather(kernels::Column<K>(asked.data(), n), widened.data(), -1.0, copied.data(), nullptr, keep, fits) ==
          absent);
    CHECK(fits);
    CHECK(n == 0 || std::memcmp(widened.data(), want.data(), n * sizeof(double)) == 0);
    CHECK(n == 0 || std::memcmp(copied.data(), asked.data(), n * sizeof(K)) == 0);
    std::size_t first_absent = n;
    for (std::size_t i = 0; i < n && first_absent == n; ++i)
        if (want_own[i] == V(-7) && want[i] == -1.0) first_absent = i;
    std::vector<double> upto_got(n, -2.0);
    std::size_t upto = 12345;
    CHECK(lookup.gather(kernels::Column<K>(asked.data(), n), upto_got.data(), -1.0, copied.data(), &upto, keep, fits) == 0);
    CHECK(upto <= first_absent && (first_absent == n ? upto == n : upto >= first_absent / 256 * 256));
    CHECK(std::memcmp(upto_got.data(), want.data(), upto * sizeof(double)) == 0);
    CHECK(std::memcmp(copied.data(), asked.data(), upto * sizeof(K)) == 0);
    if (n > 0) {
        const K refused = asked[n / 2];
        auto refuse = [&](K s, K& k) {
            k = s;
            return std::memcmp(&s, &refused, sizeof(K)) != 0;
        };
        lookup.gather(kernels::Column<K>(asked.data(), n), widened.data(), -1.0, copied.data(), nullptr, refuse, fits);
        CHECK(!fits);
    }
}

template <class K, class V>
kernels::KeyLookup<K, V> built(const std::vector<K>& keys, const std::vector<V>& values, kernels::Placement place = {}) {
    kernels::KeyLookup<K, V> lookup;
    CHECK(lookup.build(kernels::Column<K>(keys.data(), keys.size()), kernels::Column<V>(values.data(), values.size()), place));
    return lookup;
}

// The rows asked of a key list, in the orders the routes are chosen by, over several blocks:
// random, ascending (NaN among them), ascending runs that start lower again (within a block
// and at a block's start), descending, and runs of one key, short and over whole blocks; keys
// absent between and past the fitted ones.
template <class K>
std::vector<std::vector<K>> orders_of(std::vector<K> pool, std::mt19937_64& rng) {
    std::vector<K> random(3000);
    for (K& v : random) v = pool[rng() % pool.size()];
    std::vector<K> ascending = random;
    std::sort(ascending.begin(), ascending.end(), [](K a, K b) {
        return kernels::is_nan_value(a) ? false : kernels::is_nan_value(b) ? true : kernels::key_order(a) < kernels::key_order(b);
    });
    std::vector<K> restarts;
    for (std::size_t len : {100, 256, 300, 1000, 7}) {
        std::vector<K> part(random.begin(), random.begin() + static_cast<std::ptrdiff_t>(len));
        std::sort(part.begin(), part.end(), [](K a, K b) {
            return kernels::is_nan_value(a) ? false : kernels::is_nan_value(b) ? true : kernels::key_order(a) < kernels::key_order(b);
        });
        restarts.insert(restarts.end(), part.begin(), part.end());
    }
    std::vector<K> descending(ascending.rbegin(), ascending.rend());
    std::vector<K> runs;
    while (runs.size() < 3000) runs.insert(runs.end(), 1 + rng() % 40, pool[rng() % pool.size()]);
    // runs of one key over whole blocks (one on a block's bounds, the others anywhere), the
    // keys in random order (each block of one key is looked up alone)
    std::vector<K> long_runs(256, pool[rng() % pool.size()]);
    while (long_runs.size() < 4000) long_runs.insert(long_runs.end(), 1 + rng() % 700, pool[rng() % pool.size()]);
    return {random, ascending, restarts, descending, runs, long_runs, {}};
}

void key_lookups() {
    std::mt19937_64 rng(5);
    // A short range of integers, looked up by value; keys off the range, and absent within it.
    {
        const Vec keys = {30, 10, 20}, values = {3, 1, 2};
        auto lookup = built(keys, values);
        CHECK(lookup.dense());
        for (const Vec& asked : orders_of(Vec{10, 20, 30, 15, 40, -5, INT64_MIN, INT64_MAX}, rng)) expect_lookups(lookup, keys, values, asked);
    }
    // Whole-number floats in a short range: -0.0 finds 0.0, a fraction or NaN finds nothing.
    {
        const std::vector<double> keys = {0.0, 1.0, 3.0}, values = {0.5, 1.5, 3.5};
        auto lookup = built(keys, values);
        CHECK(lookup.dense());
        for (const auto& asked : orders_of(std::vector<double>{1.0, -0.0, 0.0, 1.5, kNaN, 4.0, 3.0, -kInf, 1e300}, rng))
            expect_lookups(lookup, keys, values, asked);
    }
    // Hashed keys that ascend (as a grouping leaves them): the merge and the table, a -0.0 key
    // found by 0.0 and the reverse, infinities, NaN rows.
    {
        std::vector<double> keys;
        for (int j = -300; j < 300; ++j) keys.push_back(j * 0.375);
        keys[300] = -0.0;
        keys.insert(keys.begin(), -kInf);
        keys.push_back(kInf);
        std::vector<double> values(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) values[j] = static_cast<double>(j % 13) - 6.0;
        auto lookup = built(keys, values);
        CHECK(!lookup.dense());
        std::vector<double> pool = keys;
        for (double extra : {0.0, 0.1875, -1e300, 1e300, kNaN, 200.0}) pool.push_back(extra);
        for (const auto& asked : orders_of(pool, rng)) expect_lookups(lookup, keys, values, asked);
    }
    // Wide integer keys, both ends of int64 among them: the largest order passes no padding.
    for (const Vec& keys : {Vec{INT64_MIN, -5, 0, I64{1} << 40, INT64_MAX}, Vec{INT64_MIN, 0, I64{1} << 40}}) {
        Vec values(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) values[j] = static_cast<I64>(j) * 100 + 1;
        auto lookup = built(keys, values);
        CHECK(!lookup.dense());
        for (const Vec& asked : orders_of(Vec{INT64_MIN, INT64_MAX, INT64_MAX - 1, -5, 0, 1, I64{1} << 40, INT64_MIN + 1}, rng))
            expect_lookups(lookup, keys, values, asked);
    }
    // Keys out of order (a table a caller made): no merge, the table answers.
    {
        const std::vector<double> keys = {2.5, 0.0, 1e300, -7.25}, values = {1, 2, 3, 4};
        auto lookup = built(keys, values);
        for (const auto& asked : orders_of(std::vector<double>{2.5, -0.0, 1e300, -7.25, 3.0, kNaN}, rng)) expect_lookups(lookup, keys, values, asked);
    }
    // Many keys: a table past the cache (loaded ahead) and long merges; rows sparse over the
    // keys (a merge searches past many keys at a time).
    {
        std::vector<double> keys(200000);
        for (std::size_t j = 0; j < keys.size(); ++j) keys[j] = static_cast<double>(j) * 1.25 - 1000.0;
        std::vector<double> values(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) values[j] = static_cast<double>(rng() % 1000);
        auto lookup = built(keys, values);
        // rows in order need no hash table (the keys ascend): none is built until a block
        // in no order comes; the keys asked for themselves take their values as they stand
        std::vector<double> every = keys;
        expect_lookups(lookup, keys, values, every);
        every.back() += 0.5;
        expect_lookups(lookup, keys, values, every);
        every.pop_back();
        expect_lookups(lookup, keys, values, every);
        CHECK(!lookup.hashed());
        std::reverse(every.begin(), every.end());
        expect_lookups(lookup, keys, values, every);
        CHECK(lookup.hashed());
        std::vector<double> pool(5000);
        for (double& v : pool) v = keys[rng() % keys.size()] + ((rng() % 4) ? 0.0 : 0.5);
        for (const auto& asked : orders_of(pool, rng)) expect_lookups(lookup, keys, values, asked);
    }
    // No keys: every row absent.
    {
        auto lookup = built(std::vector<double>{}, std::vector<double>{});
        expect_lookups(lookup, std::vector<double>{}, std::vector<double>{}, std::vector<double>{1.0, kNaN, 0.0});
    }

    // Keys that cannot serve label lookups: missing, twice (both zeros are one key), or not as
    // many as the values.
    for (const std::vector<double>& bad : {std::vector<double>{1.0, kNaN}, std::vector<double>{1.0, 1.0}, std::vector<double>{2.5, kNaN},
                                           std::vector<double>{2.5, 2.5}, std::vector<double>{-0.0, 0.0},
                                           std::vector<double>{0.5, -0.0, 0.0}}) {
        kernels::KeyLookup<double, double> lookup;
        const std::vector<double> values(bad.size(), 1.0);
        CHECK(!lookup.build(kernels::Column<double>(bad.data(), bad.size()), kernels::Column<double>(values.data(), values.size())));
    }
    for (const Vec& bad : {Vec{4, 4}, Vec{INT64_MIN, INT64_MIN}}) {
        kernels::KeyLookup<I64, double> lookup;
        const std::vector<double> values(bad.size(), 1.0);
        CHECK(!lookup.build(kernels::Column<I64>(bad.data(), bad.size()), kernels::Column<double>(values.data(), values.size())));
    }
    {
        const Vec keys = {1, 2};
        const std::vector<double> one = {1.0};
        kernels::KeyLookup<I64, double> lookup;
        CHECK(!lookup.build(kernels::Column<I64>(keys.data(), 2), kernels::Column<double>(one.data(), 1)));
    }

    // What it was built from, bit for bit: a key or value changed, a zero's sign, a NaN's
    // payload, a length; the same items strided still match.
    {
        const std::vector<double> keys = {0.5, 0.0, 2.5}, values = {1.0, kNaN, 3.0};
        auto lookup = built(keys, values);
        auto same = [&](std::vector<double> k, std::vector<double> v) {
            return lookup.built_from(kernels::Column<double>(k.data(), k.size()), kernels::Column<double>(v.data(), v.size()));
        };
        CHECK(same(keys, values));
        CHECK(!same({0.5, -0.0, 2.5}, values));
        CHECK(!same({0.5, 0.0, 2.75}, values));
        CHECK(!same(keys, {1.0, kNaN, 3.5}));
        CHECK(!same(keys, {1.0, -kNaN, 3.0}));
        CHECK(!same({0.5, 0.0}, {1.0, kNaN}));
        const std::vector<double> pairs = {0.5, 1.0, 0.0, kNaN, 2.5, 3.0};
        CHECK(lookup.built_from(kernels::Column<double>(pairs.data(), 2 * sizeof(double), 3),
                                kernels::Column<double>(pairs.data() + 1, 2 * sizeof(double), 3)));
    }

    // Blocks that ascend in pieces (runs ending and starting within a block, a missing key
    // opening a piece, a piece that starts on the last key found), as many as are merged and
    // one more; and rows that ascend far apart among the keys.
    {
        std::vector<double> keys(5000), values(5000);
        for (std::size_t j = 0; j < keys.size(); ++j) keys[j] = static_cast<double>(j) * 0.5 + 0.25, values[j] = static_cast<double>(j);
        auto lookup = built(keys, values);
        for (std::size_t pieces : {2, 4, 5, 9}) {
            std::vector<double> asked;
            for (std::size_t block = 0; block < 3; ++block)
                for (std::size_t p = 0; p < pieces; ++p) {
                    if (p % 2 == 1) asked.push_back(kNaN);
                    const double from = static_cast<double>((block * 7 + p * 3) % 11) * 100.0;
                    for (std::size_t i = 0; asked.size() % 256 != 255 && i < 256 / pieces; ++i) asked.push_back(from + 0.25 + 0.5 * i + (i % 3 == 0 ? 0.125 : 0.0));
                }
            expect_lookups(lookup, keys, values, asked);
        }
        std::vector<double> apart;
        for (std::size_t i = 0; i < 600; ++i) apart.push_back(static_cast<double>(i % 300) * 8.0 + 0.25);
        expect_lookups(lookup, keys, values, apart);
    }

    // Built from and checked against narrow stored items, each widened as it is read: the same
    // lookup as from the wide copies; the check sees one item changed (a zero's sign, a NaN's
    // payload, past the first block too, strided or packed), and an item the widening refuses
    // fails both.
    {
        auto widen = [](float s, double& w) {
            w = s;
            return !(s != s) || (kernels::bits_of<std::uint32_t>(s) & 0x00400000u) != 0;   // a signalling NaN is refused
        };
        std::vector<float> keys(700), values(700);
        for (std::size_t j = 0; j < keys.size(); ++j) {
            keys[j] = static_cast<float>(j) * 0.5f - 3.0f;
            values[j] = static_cast<float>(j % 13) - 6.0f;
        }
        values[650] = 0.0f;
        values[651] = std::numeric_limits<float>::quiet_NaN();
        std::vector<double> wide_keys(keys.begin(), keys.end()), wide_values(values.begin(), values.end());
        kernels::KeyLookup<double, double> lookup;
        CHECK(lookup.build(kernels::Column<float>(keys.data(), keys.size()), kernels::Column<float>(values.data(), values.size()),
                           widen, widen));
        auto same = [&](const std::vector<float>& k, const std::vector<float>& v) {
            return lookup.built_from(kernels::Column<float>(k.data(), k.size()), kernels::Column<float>(v.data(), v.size()), widen,
                                     widen);
        };
        CHECK(same(keys, values));
        CHECK(lookup.built_from(kernels::Column<double>(wide_keys.data(), wide_keys.size()),
                                kernels::Column<double>(wide_values.data(), wide_values.size())));
        std::vector<float> spaced(2 * keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) spaced[2 * j] = keys[j], spaced[2 * j + 1] = values[j];
        CHECK(lookup.built_from(kernels::Column<float>(spaced.data(), 2 * sizeof(float), keys.size()),
                                kernels::Column<float>(spaced.data() + 1, 2 * sizeof(float), keys.size()), widen, widen));
        spaced[2 * 650 + 1] = -0.0f;
        CHECK(!lookup.built_from(kernels::Column<float>(spaced.data(), 2 * sizeof(float), keys.size()),
                                 kernels::Column<float>(spaced.data() + 1, 2 * sizeof(float), keys.size()), widen, widen));
        auto changed = values;
        changed[650] = -0.0f;
        CHECK(!same(keys, changed));
        changed = values;
        changed[651] = kernels::load<float>(std::array<std::uint32_t, 1>{0x7FC00001u}.data());
        CHECK(!same(keys, changed));
        auto moved = keys;
        moved[699] = 1e6f;
        CHECK(!same(moved, values));
        CHECK(!same(std::vector<float>(keys.begin(), keys.end() - 1), std::vector<float>(values.begin(), values.end() - 1)));
        auto signalling = keys;
        signalling[400] = kernels::load<float>(std::array<std::uint32_t, 1>{0x7F800001u}.data());
        CHECK(!same(signalling, values));
        kernels::KeyLookup<double, double> refused;
        CHECK(!refused.build(kernels::Column<float>(signalling.data(), signalling.size()),
                             kernels::Column<float>(values.data(), values.size()), widen, widen));
        std::vector<double> asked = {-3.0, 346.5, 0.25, 1e6, -0.0, 17.0};
        expect_lookups(lookup, wide_keys, wide_values, asked);
    }

    // A key that hashes to the empty slots' first mark takes another mark; a row of the mark
    // is absent when no key has it.
    {
        const kernels::Placement place;
        const I64 mark = static_cast<I64>(kernels::fmix64(place.key ^ 3));
        const Vec keys = {mark, I64{1} << 50, -(I64{1} << 50)};
        const Vec values = {1, 2, 3};
        auto lookup = built(keys, values, place);
        const I64 next_mark = static_cast<I64>(kernels::fmix64(static_cast<std::uint64_t>(mark) + 1));
        expect_lookups(lookup, keys, values, Vec{mark, next_mark, I64{1} << 50, 0});
        const Vec others = {I64{1} << 50, -(I64{1} << 50)};
        auto without = built(others, Vec{2, 3}, place);
        const I64 its_mark = static_cast<I64>(kernels::fmix64(place.key ^ 2));
        expect_lookups(without, others, Vec{2, 3}, Vec{its_mark, I64{1} << 50, its_mark});
    }

    // Keys of 32-bit codes with values of int32's range take the table of 8-byte slots; a row
    // whose key has the same low 32 bits as a key but lies outside int32's range (or is a
    // number float32 does not hold exactly, or NaN) is absent there, in a table the cache
    // holds (looked up in blocks) and in one past it (loaded ahead); a key or value outside
    // those ranges keeps the wide table.
    for (const std::size_t count : {std::size_t{1000}, std::size_t{300000}}) {
        Vec keys(count), values(count);
        for (std::size_t j = 0; j < count; ++j) {
            keys[j] = static_cast<I64>(kernels::fmix64(j + 11) % 4000000000ULL) - 2000000000;
            values[j] = static_cast<I64>(j % 5000) - 2500;
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        values.resize(keys.size());
        auto lookup = built(keys, values);
        Vec asked;
        for (std::size_t r = 0; r < 3000; ++r) {
            const I64 k = keys[rng() % keys.size()];
            asked.push_back(k);
            asked.push_back(k + (I64{1} << 32));
            asked.push_back(k - (I64{3} << 32));
        }
        asked.push_back(INT32_MIN);
        asked.push_back(INT32_MAX);
        std::shuffle(asked.begin(), asked.end(), rng);
        expect_lookups(lookup, keys, values, asked);
        CHECK(lookup.hashed() && lookup.narrow());
        Vec wide_values = values;
        wide_values[keys.size() / 2] = I64{1} << 31;
        auto wide = built(keys, wide_values);
        expect_lookups(wide, keys, wide_values, asked);
        CHECK(wide.hashed() && !wide.narrow());
    }
    {
        // (1.0000000150474662e30 is float32's nearest to 1e30)
        const std::vector<double> keys = {-1e30f, -2.5, -0.0, 0.5, 3.0, 16777216.0, 1.0000000150474662e30, kInf};
        const Vec values = {1, 2, 3, 4, 5, 6, 7, 8};
        std::vector<double> shuffled(keys);
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        Vec shuffled_values(values.size());
        for (std::size_t j = 0; j < keys.size(); ++j)
            shuffled_values[j] = values[static_cast<std::size_t>(std::find(keys.begin(), keys.end(), shuffled[j]) - keys.begin())];
        kernels::KeyLookup<double, I64> lookup;
        CHECK(lookup.build(kernels::Column<double>(shuffled.data(), shuffled.size()),
                           kernels::Column<I64>(shuffled_values.data(), shuffled_values.size())));
        const std::vector<double> asked = {0.0, -0.0, 0.5, 0.5 + 1e-12, 16777217.0, 16777216.0, 1e30, 1.0000000150474662e30,
                                           -1e30f, -1e30, kInf, -kInf, kNaN, 3.0, 3.0000001, -2.5};
        for (const auto& rows : orders_of(asked, rng)) expect_lookups(lookup, shuffled, shuffled_values, rows);
        CHECK(lookup.hashed() && lookup.narrow());
        const std::vector<double> fractions = {0.1, 0.2};
        auto wide = built(fractions, Vec{1, 2});
        expect_lookups(wide, fractions, Vec{1, 2}, std::vector<double>{0.1, 0.2, static_cast<double>(0.1f), kNaN});
    }
    // The narrow table's mark: a key whose code it is makes it take another; a row of the
    // mark's code is absent when no key has it.
    {
        const kernels::Placement place;
        const auto mark = static_cast<std::int32_t>(static_cast<std::uint32_t>(kernels::fmix64(place.key ^ 3)));
        const Vec keys = {mark, 5, -5};
        auto lookup = built(Vec{keys[1], keys[0], keys[2]}, Vec{2, 1, 3}, place);
        expect_lookups(lookup, Vec{keys[1], keys[0], keys[2]}, Vec{2, 1, 3}, Vec{mark, 5, -5, 7});
        CHECK(lookup.narrow());
        const auto its_mark = static_cast<std::int32_t>(static_cast<std::uint32_t>(kernels::fmix64(place.key ^ 2)));
        auto without = built(Vec{7, -9}, Vec{2, 3}, place);
        expect_lookups(without, Vec{7, -9}, Vec{2, 3}, Vec{its_mark, 7, its_mark, I64{its_mark} + (I64{1} << 32)});
    }

    // Keys that share one home slot (a multiplier of 1 places by the top bits alone), among
    // more keys than a table places each in its home: rows of keys past their homes and of
    // absent keys in the same run walk it, in no order among rows found in their home slots.
    {
        kernels::Placement place;
        place.key = 1;
        Vec keys = {0, 1000, 2000, 3000, 4000, INT64_MIN, INT64_MAX};
        for (I64 i = 8; i < 408; ++i) keys.push_back(i << 52);   // a home each, past the run
        Vec values(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) values[i] = 10 + static_cast<I64>(i);
        auto lookup = built(keys, values, place);
        CHECK(!lookup.dense() && !lookup.placement().mixed && lookup.placement().key == 1 && !lookup.all_home());
        Vec asked;
        for (int r = 0; r < 40; ++r)
            for (const I64 k : {I64{4000}, I64{1}, INT64_MAX, I64{2000}, I64{0}, I64{5}, INT64_MIN, I64{3000}, I64{1000}, I64{-1},
                                I64{8} << 52, (I64{8} << 52) + 1, I64{3} << 52})
                asked.push_back(k);
        expect_lookups(lookup, keys, values, asked);
    }
    // Few keys that share a home: the table draws other multipliers (or grows) until each lies
    // in its home slot, and a lookup, reading that slot alone, still tells every key and every
    // absent one (rows whose home holds another key, or none). Sixty keys in one run turn the
    // placement mixed first, and are then placed home as well.
    for (const bool narrow : {false, true}) {
        for (const I64 count : {10, 60}) {
            kernels::Placement place;
            place.key = 1;
            // spread past a short range; one home under multiplier 1 (the top bits of the code);
            // not ascending, so the table is built at once
            const I64 step = narrow ? I64{1} << 16 : I64{1} << 40;
            Vec keys;
            for (I64 i = 0; i < count; ++i) keys.push_back((i * 7 % count) * step);
            Vec values(keys.size());
            for (std::size_t i = 0; i < keys.size(); ++i) values[i] = 3 * static_cast<I64>(i) - 90;
            Vec asked;
            for (I64 i = -5; i < count + 10; ++i) asked.push_back(i * step + (i % 7 == 3));
            auto lookup = built(keys, values, place);
            CHECK(!lookup.dense() && lookup.narrow() == narrow && lookup.all_home());
            CHECK(count == 60 ? lookup.placement().mixed : !lookup.placement().mixed && lookup.placement().key != 1);
            expect_lookups(lookup, keys, values, asked);
        }
    }

    // Keys crafted against the multiplier (as probe_table_crafted_keys): the table turns to the
    // mixed placement and still finds every key.
    {
        const std::uint64_t phi = 0x9E3779B97F4A7C15ULL, inv_phi = 0xF1DE83E19937733DULL;
        Vec crafted(32000);
        for (std::size_t i = 0; i < crafted.size(); ++i) crafted[i] = static_cast<I64>((i + 1) * inv_phi);
        const Vec values(crafted.size(), 5);
        auto lookup = built(crafted, values, kernels::Placement{0x5555555555555555ULL * phi});
        Vec asked(crafted.begin(), crafted.begin() + 5000);
        asked.push_back(0);
        expect_lookups(lookup, crafted, values, asked);
        CHECK(!lookup.dense() && lookup.hashed() && lookup.placement().mixed);
    }
}

// Lookups by sorting the rows give what the table gives, and the grouping of every route
// (here: whichever serves the column) the same keys, cells and statistics as the hash table
// alone: zeros of both signs, NaN and keys absent included.
template <class K>
void expect_sorted_routes(const std::vector<K>& col, const std::vector<K>& asked) {
    const kernels::Column<K> kc(col.data(), col.size());
    std::vector<double> values(col.size());
    for (std::size_t i = 0; i < col.size(); ++i) values[i] = static_cast<double>(i % 7) - 2.5;
    const kernels::Column<double> vc(values.data(), values.size());
    kernels::MeanSink<double> hashed_mean{vc}, sorted_mean{vc};
    std::vector<std::int32_t> hashed_cells(col.size()), sorted_cells(col.size());
    kernels::CellSink hc{hashed_cells.data()}, sc{sorted_cells.data()};
    kernels::BothSinks<kernels::CellSink, kernels::MeanSink<double>> hashed_sink{hc, hashed_mean}, sorted_sink{sc, sorted_mean};
    kernels::KeyGroups<K> hashed;
    kernels::group_hashed(kc, hashed_sink, hashed);
    const kernels::KeyGroups<K> sorted = kernels::group_rows(kc, sorted_sink);
    CHECK(hashed.keys.size() == sorted.keys.size());
    for (std::size_t j = 0; j < hashed.keys.size() && j < sorted.keys.size(); ++j) CHECK(same_bits(hashed.keys[j], sorted.keys[j]));
    for (std::size_t i = 0; i < col.size(); ++i) {
        const std::int32_t h = hashed_cells[i], s = sorted_cells[i];
        CHECK((h < 0) == (s < 0));
        if (h >= 0 && s >= 0) CHECK(hashed.rank_of[static_cast<std::size_t>(h)] == sorted.rank_of[static_cast<std::size_t>(s)]);
    }
    const std::vector<double> hm = hashed_mean.result(hashed), sm = sorted_mean.result(sorted);
    CHECK(hm.size() == sm.size() && std::memcmp(hm.data(), sm.data(), hm.size() * sizeof(double)) == 0);

    // lookups in the fitted keys, whichever route each block of rows takes
    CHECK(kernels::keys_ascend(sorted.keys));
    kernels::KeyLookup<K, double> lookup = built(sorted.keys, sm);
    std::mt19937_64 rng(3);
    for (const std::vector<K>& rows : orders_of(asked, rng)) expect_lookups(lookup, sorted.keys, sm, rows);
}

void sorted_routes() {
    std::mt19937_64 rng(11);
    std::vector<double> floats(5000);
    for (double& v : floats) v = static_cast<double>(rng() % 3000) / 8.0 - 100.0;
    floats[3] = -0.0;   // the key of both zeros is its first row's value
    floats[9] = 0.0;
    floats[17] = kNaN;
    std::vector<double> asked = {kNaN, -1e300, 1e300, 0.0, -0.0, 0.125};
    for (std::size_t i = 0; i < 3000; ++i) asked.push_back(floats[rng() % floats.size()] + ((i % 5) ? 0.0 : 0.0625));
    expect_sorted_routes(floats, asked);
    Vec ints(4000);
    for (I64& v : ints) v = static_cast<I64>(rng() % 2500) * 1000003 - (I64{1} << 40);
    ints[0] = INT64_MIN;
    ints[1] = INT64_MAX;
    Vec asked_ints = {INT64_MAX, INT64_MIN, 0};
    for (std::size_t i = 0; i < 200; ++i) asked_ints.push_back(ints[rng() % ints.size()] + static_cast<I64>(i % 2));
    expect_sorted_routes(ints, asked_ints);
    expect_sorted_routes(std::vector<double>{kNaN, kNaN}, std::vector<double>{kNaN, 1.0});

    // Keys out of order, repeated or missing do not serve a merge.
    CHECK(!kernels::keys_ascend(std::vector<double>{1.0, 0.5}));
    CHECK(!kernels::keys_ascend(std::vector<double>{-0.0, 0.0}));
    CHECK(!kernels::keys_ascend(std::vector<double>{1.0, kNaN}));
    CHECK(!kernels::keys_ascend(Vec{4, 4}));
    CHECK(kernels::keys_ascend(Vec{INT64_MIN, -1, 0, INT64_MAX}));
}

// The routes of a grouping, each against the map's answer (expect_key_groups) and the sinks
// fed in the pass against a replay in row order (stats_of): keys ascending and each its
// first row's value, every key's values summed in row order.
template <class K>
void expect_grouped(const std::vector<K>& col) {
    expect_key_groups(col);
    std::vector<double> values(col.size());
    for (std::size_t i = 0; i < col.size(); ++i) values[i] = static_cast<double>((i * 7919) % 1013) / 8.0 - 60.0;
    stats_of(col, values);
}

// The sort of a part's places against a stable comparison sort, over keys that take each of
// its ways: few places (insertion), one key, keys a bit apart, a short range, keys that
// differ in their top bit alone, one bucket holding all but one place (a bucket sorted over
// its own bits), keys spread over every bit, small integers on both sides of zero (as order
// keys: differing in every high bit, spanning few), the two extremes, and places few enough
// for fewer buckets than the digit allows.
void part_sort() {
    using kernels::detail::OrderedPlace;
    std::mt19937_64 rng(31);
    const std::uint64_t top = std::uint64_t{1} << 63;
    const std::vector<std::pair<std::size_t, std::function<std::uint64_t(std::size_t)>>> cases = {
        {kernels::detail::kInsertionPlaces, [&](std::size_t) { return rng() % 5; }},
        {kernels::detail::kInsertionPlaces + 1, [&](std::size_t) { return rng() % 5; }},
        {5000, [](std::size_t) { return std::uint64_t{42}; }},
        {5000, [&](std::size_t) { return top + (rng() & 1); }},
        {5000, [&](std::size_t) { return top + rng() % 3000; }},
        {5000, [&](std::size_t) { return (rng() & top) | 7; }},
        {5000, [&](std::size_t j) { return j == 0 ? ~std::uint64_t{0} : rng() % 100000; }},
        {20000, [&](std::size_t) { return rng(); }},
        {5000, [&](std::size_t) { return top + static_cast<std::uint64_t>(static_cast<std::int64_t>(rng() % 2001) - 1000); }},
        {5000, [&](std::size_t j) { return j % 3 == 0 ? std::uint64_t{0} : ~std::uint64_t{0}; }},
        {100, [&](std::size_t) { return rng(); }},
        {100, [&](std::size_t) { return top + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rng()))); }},
        {200000, [&](std::size_t) { return top + static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(rng()))); }},
    };
    for (const auto& [k, key_of] : cases) {
        std::vector<OrderedPlace> items(k), other(k);
        for (std::size_t j = 0; j < k; ++j) items[j] = {key_of(j), static_cast<std::uint32_t>(j)};
        std::vector<OrderedPlace> expected = items;
        std::stable_sort(expected.begin(), expected.end(), [](const OrderedPlace& a, const OrderedPlace& b) { return a.key < b.key; });
        kernels::detail::sort_places(items.data(), other.data(), k);
        bool same = true;
        for (std::size_t j = 0; j < k; ++j) same &= items[j].key == expected[j].key && items[j].at == expected[j].at;
        CHECK(same);
    }
}

// Whether a column is grouped by its runs (kernels::group_in_runs), with no row handed over
// when it is not.
template <class K>
bool in_runs(const std::vector<K>& col) {
    kernels::CountSink sink;
    kernels::KeyGroups<K> g;
    const bool ran = kernels::group_in_runs(kernels::Column<K>(col.data(), col.size()), sink, g);
    if (!ran) CHECK(sink.count.empty() && g.keys.empty());
    return ran;
}

void grouping_routes() {
    std::mt19937_64 rng(29);
    // Keys wide apart (no short range), in ascending runs: one run, a few, the most taken,
    // one more (hashed), reversed (a run a row); NaN anywhere, both zeros in a run and across
    // runs (each key its first row's value).
    auto wide = [](std::uint64_t r) { return static_cast<double>(r % 5000) * 1e9 - 2e12; };
    std::vector<double> base(20000);
    for (double& v : base) v = wide(rng());
    for (const std::size_t runs : {std::size_t{1}, std::size_t{3}, kernels::kMostRuns, kernels::kMostRuns + 1, base.size()}) {
        std::vector<double> col = base;
        for (std::size_t r = 0; r < runs; ++r)
            std::sort(col.begin() + static_cast<std::ptrdiff_t>(r * col.size() / runs),
                      col.begin() + static_cast<std::ptrdiff_t>((r + 1) * col.size() / runs));
        if (runs == base.size()) std::sort(col.rbegin(), col.rend());
        col[17] = kNaN;
        col[col.size() - 1] = kNaN;
        const bool expected = runs <= kernels::kMostRuns;
        CHECK(in_runs(col) == expected);
        expect_grouped(col);
    }
    std::vector<double> zeros = {-5e12, -0.0, 0.0, -0.0, kNaN, 3e12, 0.0, -0.0, 4e12};   // two runs
    CHECK(in_runs(zeros));
    expect_grouped(zeros);
    const kernels::KeyGroups<double> zg = kernels::group_keys(zeros.data(), zeros.size(), true);
    CHECK(zg.keys.size() == 4 && same_bits(zg.keys[1], -0.0));
    zeros[1] = 0.0;
    CHECK(same_bits(kernels::group_keys(zeros.data(), zeros.size(), true).keys[1], 0.0));
    Vec ints(30000);
    for (I64& v : ints) v = static_cast<I64>(rng() % 9000) * 1000003 - (I64{1} << 42);
    std::sort(ints.begin(), ints.end());
    ints[0] = INT64_MIN;
    ints.push_back(INT64_MAX);
    CHECK(in_runs(ints));
    expect_grouped(ints);
    CHECK(in_runs(std::vector<double>{kNaN, kNaN}));
    expect_grouped(std::vector<double>{kNaN, kNaN});

    // Past kTableKeys keys the rows of keys the table lacks are split into parts: every key
    // distinct; as many keys as the table takes and one more; few keys first, then many new
    // ones; many new keys first, then repeats; NaN among them; in random order.
    const std::size_t t = kernels::kTableKeys;
    auto spread = [](std::uint64_t r) { return static_cast<I64>(r >> 20) - (I64{1} << 42); };
    std::vector<std::pair<const char*, Vec>> cases;
    Vec distinct(3 * t);
    for (I64& v : distinct) v = spread(rng());
    cases.push_back({"every key distinct", distinct});
    for (const std::size_t keys : {t, t + 1}) {
        Vec pool(keys), col;
        for (I64& v : pool) v = spread(rng());
        col = pool;   // every key new, then repeats
        for (std::size_t i = 0; i < 2 * t; ++i) col.push_back(pool[rng() % keys]);
        cases.push_back({"new keys, then repeats", col});
        std::shuffle(col.begin(), col.end(), rng);
        cases.push_back({"in random order", col});
    }
    Vec few_then_many;
    for (std::size_t i = 0; i < t; ++i) few_then_many.push_back(spread(rng() % 10));
    for (std::size_t i = 0; i < 3 * t; ++i) few_then_many.push_back(spread(rng()));
    cases.push_back({"few keys, then many", few_then_many});
    for (const auto& [label, col] : cases) {
        (void)label;
        expect_grouped(col);
        std::vector<double> floats(col.size());
        for (std::size_t i = 0; i < col.size(); ++i) floats[i] = (i % 97 == 5) ? kNaN : static_cast<double>(col[i]) / 64.0;
        floats[3] = -0.0;
        floats[col.size() - 2] = 0.0;
        expect_grouped(floats);
    }
}

// ------------------------------------------------------------------ numbers

// ------------------------------------------------------------------ items

// The type with_item_type names for a kind and size, as "kind:size:signed:floating".
std::string item_type(char kind, std::size_t itemsize) {
    return kernels::with_item_type(kind, itemsize, [](auto item) -> std::string {
        using I = decltype(item);
        using T = typename I::type;
        if constexpr (I::kind == 0) {
            return "unread";
        } else {
            return std::string(1, I::kind) + ":" + std::to_string(sizeof(T)) + ":" +
                   std::to_string(std::is_signed_v<T>) + ":" + std::to_string(std::is_floating_point_v<T>);
        }
    });
}

void items() {
    CHECK(item_type('b', 1) == "b:1:0:0");
    CHECK(item_type('i', 2) == "i:2:1:0" && item_type('u', 8) == "u:8:0:0");
    CHECK(item_type('f', 2) == "f:2:0:0");   // float16 as its bits
    CHECK(item_type('f', 8) == "f:8:1:1" && item_type('f', 4) == "f:4:1:1");
    CHECK(item_type('f', 16) == "unread" && item_type('b', 2) == "unread" && item_type('O', 8) == "unread");
    CHECK(kernels::reads_numbers('u', 2) && kernels::reads_numbers('b', 1) && kernels::reads_numbers('f', 4));
    CHECK(!kernels::reads_numbers('f', 2) && !kernels::reads_numbers('f', 16) && !kernels::reads_numbers('U', 4));
    // a value at an odd address, and a float's bits
    unsigned char bytes[9] = {0};
    const double d = -2.5;
    std::memcpy(bytes + 1, &d, sizeof d);
    CHECK(kernels::load<double>(bytes + 1) == -2.5);
    CHECK(kernels::bits_of<std::uint64_t>(-0.0) == std::uint64_t{1} << 63);
    CHECK(kernels::bits_of<std::uint32_t>(1.0f) == 0x3f800000u);
    CHECK(kernels::is_nan_value(kNaN) && !kernels::is_nan_value(kInf) && !kernels::is_nan_value(I64{-1}));
}

// Narrow items read where they lie group exactly as their widened copy does, on every route
// (a short range, ascending runs, one table, the rest in parts), packed and strided.
template <class K, class S>
void expect_narrow_as_wide(const std::vector<S>& narrow) {
    const std::size_t n = narrow.size();
    std::vector<K> wide(n);
    for (std::size_t i = 0; i < n; ++i) wide[i] = kernels::widen_stored<K>(narrow[i]);
    std::vector<S> spaced(3 * n);
    for (std::size_t i = 0; i < n; ++i) spaced[3 * i + 1] = narrow[i];
    const kernels::KeyGroups<K> want_rows = kernels::group_keys(kernels::Column<K>(wide.data(), n), true);
    const kernels::KeyGroups<K> want_counts = kernels::group_keys(kernels::Column<K>(wide.data(), n), false);
    for (const kernels::Column<K, S>& col : {kernels::Column<K, S>(narrow.data(), n),
                                             kernels::Column<K, S>(spaced.data() + 1, 3 * sizeof(S), n)}) {
        const kernels::KeyGroups<K> rows = kernels::group_keys(col, true);
        const kernels::KeyGroups<K> counts = kernels::group_keys(col, false);
        CHECK(rows.keys == want_rows.keys && rows.cell_of == want_rows.cell_of && rows.rank_of == want_rows.rank_of);
        CHECK(counts.keys == want_counts.keys && counts.counts == want_counts.counts);
        CHECK(kernels::equal_items(wide, col));
    }
}

void narrow_columns() {
    std::mt19937_64 draw(7);
    const std::size_t n = 300'000;
    std::vector<std::int32_t> few(n), runs(n), distinct(n);
    for (auto& v : few) v = static_cast<std::int32_t>(draw() % 1000) * 70'001 - 35'000'000;
    for (std::size_t i = 0; i < n; ++i) distinct[i] = static_cast<std::int32_t>(i * 2'654'435'761u);
    for (std::size_t i = 0; i < n; ++i) runs[i] = static_cast<std::int32_t>((i % (n / 3)) * 1'000);
    expect_narrow_as_wide<I64>(few);
    expect_narrow_as_wide<I64>(runs);
    expect_narrow_as_wide<I64>(distinct);
    std::vector<std::uint64_t> high(n);
    for (auto& v : high) v = (std::uint64_t{1} << 63) - 100'000 + draw() % 200'000;   // on both sides of 2**63
    expect_narrow_as_wide<I64>(high);
    std::vector<std::uint8_t> bytes(n);
    for (auto& v : bytes) v = static_cast<std::uint8_t>(draw());
    expect_narrow_as_wide<I64>(bytes);
    std::vector<float> floats(n);
    for (auto& v : floats) v = static_cast<float>(static_cast<std::int64_t>(draw() % 400'000) - 200'000) / 8.0f;
    for (std::size_t i = 0; i < n; i += 97) floats[i] = std::numeric_limits<float>::quiet_NaN();
    floats[5] = -0.0f, floats[9] = 0.0f;
    expect_narrow_as_wide<double>(floats);
    // whole floats in a short range, -0.0 among them
    for (auto& v : floats) v = static_cast<float>(draw() % 300);
    floats[3] = -0.0f;
    expect_narrow_as_wide<double>(floats);
    // uint64 keys widen with their order kept
    CHECK(kernels::widen_stored<I64>(std::uint64_t{0}) < kernels::widen_stored<I64>(std::uint64_t{1} << 63));
}

void numbers() {
    const std::vector<std::pair<double, bool>> whole = {
        {0.0, true}, {-0.0, true}, {3.0, true}, {-3.5, false}, {4503599627370495.5, false},
        {4503599627370496.0, true}, {1e300, true}, {kInf, false}, {kNaN, false}, {5e-324, false}};
    for (const auto& [d, expected] : whole) CHECK(kernels::is_whole(d) == expected);

    kernels::NumberSet set;
    set.add_int(3);
    set.add_int(-1);
    set.add_double(2.5);
    set.add_double(7.0);
    set.add_double(kNaN);
    set.finish();
    CHECK(set.has(3.0) && set.has(2.5) && set.has(7.0) && !set.has(kNaN) && !set.has(3.5));
    CHECK(set.has(I64{7}) && set.has(I64{-1}) && !set.has(I64{2}));
    CHECK(set.has(std::uint64_t{3}) && !set.has(std::uint64_t{0xffffffffffffffffULL}));

    // A strided int16 buffer and a float buffer, profiled against the set and a NaN marker.
    const std::int16_t shorts[6] = {3, 99, 4, 99, 7, 99};
    kernels::NumberBuffer ib;
    ib.kind = 'i';
    ib.itemsize = 2;
    ib.size = 3;
    ib.stride = 4;
    ib.base = reinterpret_cast<const char*>(shorts);
    std::vector<I64> seen;
    kernels::for_each_number(ib, [&](std::ptrdiff_t, auto v) { seen.push_back(static_cast<I64>(v)); });
    CHECK((seen == Vec{3, 4, 7}));
    const std::vector<kernels::NumberSet> sets = {set, kernels::NumberSet()};
    const std::vector<char> null = {0, 1};
    kernels::NumberProfile p = kernels::profile_numbers(ib, sets, null, false);
    CHECK(p.missing == 2 && p.integer == 1 && p.found[0] && !p.found[1]);
    const double floats[5] = {2.5, kNaN, 1.0, 0.25, kInf};
    kernels::NumberBuffer fb;
    fb.kind = 'f';
    fb.itemsize = 8;
    fb.size = 5;
    fb.stride = 8;
    fb.base = reinterpret_cast<const char*>(floats);
    p = kernels::profile_numbers(fb, sets, null, false);
    CHECK(p.missing == 2 && p.whole == 1 && p.fraction == 2 && p.found[0] && p.found[1]);
    p = kernels::profile_numbers(fb, {kernels::NumberSet()}, {0}, true);
    CHECK(p.missing == 0 && p.whole == 1 && p.fraction == 3);   // NaN counts nowhere
}

// ------------------------------------------------------------------ copies and columns

void copies() {
    const std::int32_t src[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::int32_t out[4] = {};
    kernels::pack_strided(out, src, 4, sizeof(std::int32_t), 2 * sizeof(std::int32_t));
    CHECK(out[0] == 0 && out[1] == 2 && out[2] == 4 && out[3] == 6);
    kernels::pack_strided(out, src + 7, 4, sizeof(std::int32_t), -static_cast<std::ptrdiff_t>(sizeof(std::int32_t)));
    CHECK(out[0] == 7 && out[1] == 6 && out[2] == 5 && out[3] == 4);
    kernels::pack_strided(out, src + 4, 4, sizeof(std::int32_t), sizeof(std::int32_t));
    CHECK(out[0] == 4 && out[3] == 7);
    kernels::pack_strided(out, nullptr, 0, sizeof(std::int32_t), 0);

    // Columns of every item size into a row-major block, over more rows than one band.
    for (std::size_t itemsize : {std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{8}, std::size_t{3}}) {
        const std::int64_t rows = 600;
        std::vector<std::vector<unsigned char>> data(3);
        std::vector<kernels::ColumnRef> cols;
        for (std::size_t k = 0; k < 3; ++k) {
            data[k].resize(static_cast<std::size_t>(rows) * itemsize * 2);
            for (std::size_t b = 0; b < data[k].size(); ++b) data[k][b] = static_cast<unsigned char>(b * 7 + k);
            cols.push_back({reinterpret_cast<const char*>(data[k].data()), static_cast<std::ptrdiff_t>(2 * itemsize)});
        }
        const std::ptrdiff_t row_stride = static_cast<std::ptrdiff_t>(3 * itemsize + 1);
        std::vector<char> block(static_cast<std::size_t>(rows * row_stride), 0);
        kernels::place_columns(cols, rows, block.data(), row_stride, itemsize);
        bool ok = true;
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < 3; ++k)
                ok = ok && std::memcmp(block.data() + r * row_stride + static_cast<std::ptrdiff_t>(k * itemsize),
                                       cols[k].data + r * cols[k].stride, itemsize) == 0;
        CHECK(ok);
    }

    // A column marked clean has NaN and inf written as 0 (float columns only); the others as they are.
    for (std::size_t itemsize : {std::size_t{4}, std::size_t{8}}) {
        const double d[4] = {1.5, kNaN, kInf, -2.0};
        const float f[4] = {1.5f, std::nanf(""), -std::numeric_limits<float>::infinity(), -2.0f};
        const char* data = itemsize == 8 ? reinterpret_cast<const char*>(d) : reinterpret_cast<const char*>(f);
        const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(itemsize);
        kernels::ColumnRef dirty{data, stride}, clean{data, stride};
        clean.clean = true;
        std::vector<char> block(4 * 2 * itemsize);
        kernels::place_columns({dirty, clean}, 4, block.data(), 2 * stride, itemsize, true);
        for (std::size_t r = 0; r < 4; ++r) {
            double kept, cleaned;
            if (itemsize == 8) {
                std::memcpy(&kept, block.data() + r * 16, 8);
                std::memcpy(&cleaned, block.data() + r * 16 + 8, 8);
            } else {
                float a, b;
                std::memcpy(&a, block.data() + r * 8, 4);
                std::memcpy(&b, block.data() + r * 8 + 4, 4);
                kept = a;
                cleaned = b;
            }
            CHECK(std::isfinite(kept) == (r == 0 || r == 3));
            CHECK(cleaned == (r == 0 ? 1.5 : r == 3 ? -2.0 : 0.0));
        }
    }

    double v[5] = {1.0, kNaN, -kInf, kInf, -2.0};
    CHECK(kernels::any_nonfinite(v, 5) && !kernels::any_nonfinite(v, 1));
    kernels::zero_nonfinite(v, 5);
    CHECK(v[0] == 1.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 0.0 && v[4] == -2.0);

    CHECK((kernels::place({-1, 0}, 3) == Vec{1, -1, 0}));
    CHECK((kernels::place({}, 2) == Vec{-1, -1}) && kernels::place({}, 0).empty());
    // (positions, kind, entry, earlier, position): the first bad entry is the one reported
    const std::vector<std::tuple<Vec, kernels::BadPlacement::Kind, std::size_t, std::size_t, I64>> bad = {
        {{0, 3}, kernels::BadPlacement::OUT_OF_RANGE, 1, 0, 3},
        {{-4}, kernels::BadPlacement::OUT_OF_RANGE, 0, 0, -4},
        {{0}, kernels::BadPlacement::OUT_OF_RANGE, 0, 0, 0},      // extent 0 below
        {{2, -1}, kernels::BadPlacement::REPEATED, 1, 0, 2},
        {{1, 0, 1, 9}, kernels::BadPlacement::REPEATED, 2, 0, 1}};
    for (const auto& [positions, kind, entry, earlier, position] : bad) {
        bool thrown = false;
        try {
            kernels::place(positions, positions == Vec{0} ? 0 : 3);
        } catch (const kernels::BadPlacement& e) {
            thrown = true;
            CHECK(e.kind == kind && e.entry == entry && e.earlier == earlier && e.position == position);
        }
        CHECK(thrown);
    }
}

// ------------------------------------------------------------------ hashes, texts, gini

void hashes_and_texts() {
    CHECK(kernels::fnv1a64(nullptr, 0) == 0xcbf29ce484222325ULL);
    CHECK(kernels::fnv1a64(reinterpret_cast<const unsigned char*>("a"), 1) == 0xaf63dc4c8601ec8cULL);
    char hex[33];
    kernels::md5_hex(kernels::md5("", 0), hex);
    CHECK(std::string(hex) == "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    kernels::md5_hex(kernels::md5(fox.data(), fox.size()), hex);
    CHECK(std::string(hex) == "9e107d9d372bb6826bd81d3542a419d6");

    const std::vector<std::pair<double, std::string>> reprs = {
        {1.0, "1.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1e16, "1e+16"}, {1e15, "1000000000000000.0"},
        {1.5e-5, "1.5e-05"}, {0.0001, "0.0001"}, {kNaN, "nan"}, {-kInf, "-inf"}};
    for (const auto& [d, text] : reprs) {
        char buf[32];
        CHECK(std::string(buf, kernels::float_repr(d, buf)) == text);
    }

    const std::vector<std::pair<std::string, kernels::NumText>> floats = {
        {" 1_000.5 ", kernels::NumText::Valid}, {"1__0", kernels::NumText::Invalid}, {"-InFinity", kernels::NumText::Valid},
        {"1e", kernels::NumText::Invalid}, {".5", kernels::NumText::Valid}, {"", kernels::NumText::Invalid}};
    for (const auto& [text, expected] : floats) {
        double d = 0;
        CHECK(kernels::parse_float_text(text.data(), text.size(), d) == expected);
    }
    double d = 0;
    CHECK(kernels::parse_float_text("1_000.5", 7, d) == kernels::NumText::Valid && d == 1000.5);
    CHECK(kernels::check_int_text(" -12 ", 5) == kernels::NumText::Valid);
    CHECK(kernels::check_int_text("1.0", 3) == kernels::NumText::Invalid);

    // Gini sums: descending prediction, ties in input order, NaN last, both zeros one key.
    const std::vector<double> actual = {1, 2, 3, 4, 5};
    const std::vector<double> pred = {0.0, kNaN, 0.9, -0.0, 0.9};
    std::vector<kernels::GiniRecord> recs(actual.size());
    kernels::fill_gini_records(actual.data(), pred.data(), actual.size(), recs.data());
    const kernels::GiniSums s = kernels::gini_sums(recs);
    // order 3, 5, 1, 4, 2: running totals 3, 8, 9, 13, 15
    CHECK(s.total == 15.0 && s.cumulative == 48.0);
}

// ------------------------------------------------------------------ candidate space

namespace ks = kernels::space;
using Tuple = std::vector<ks::Rank>;

// The exact count a caller supplies beside Narrow, in 128 bits: enough to check Narrow's
// answers and to go past them.
struct Count128 {
    unsigned __int128 v = 0;
    static Count128 of(I64 x) { return Count128{static_cast<unsigned __int128>(x)}; }
    Count128 times(I64 m) const { return Count128{v * static_cast<unsigned __int128>(m)}; }
    Count128 plus(const Count128& o) const { return Count128{v + o.v}; }
    Count128 minus(const Count128& o) const { return Count128{v - o.v}; }
    bool less(const Count128& o) const { return v < o.v; }
    std::pair<Count128, I64> divmod(I64 m) const {
        const auto um = static_cast<unsigned __int128>(m);
        return {Count128{v / um}, static_cast<I64>(v % um)};
    }
};

// Every ordered tuple of distinct ids with one id from each dimension.
void every_tuple(const std::vector<ks::Ids>& dims, Tuple& at, std::set<Tuple>& out) {
    if (at.size() == dims.size()) {
        out.insert(at);
        return;
    }
    for (ks::Rank r : dims[at.size()]) {
        if (std::find(at.begin(), at.end(), r) != at.end()) continue;
        at.push_back(r);
        every_tuple(dims, at, out);
        at.pop_back();
    }
}

// The listed tree against the walk and the partial builds: the leaves of whole() hold the
// total in the order walk_leaves meets them, and under() from any node's path gives the
// nodes that whole() lists below it.
void expect_same_tree(ks::Builder& b, std::size_t k, std::uint64_t total) {
    const std::vector<ks::Node> tree = b.whole();
    std::vector<const ks::Node*> leaves;
    std::uint64_t sum = 0;
    for (const ks::Node& n : tree)
        if (n.level + 1 == static_cast<int>(k)) {
            leaves.push_back(&n);
            sum += ks::leaf_count<ks::Narrow>(n).v;
        }
    CHECK(sum == total);
    std::size_t walked = 0;
    b.walk_leaves([&](const std::vector<ks::Node>& path) {
        const ks::Node& leaf = path.back();
        CHECK(walked < leaves.size() && leaves[walked]->cell == leaf.cell && leaves[walked]->sizes == leaf.sizes);
        ++walked;
        return false;
    });
    CHECK(walked == leaves.size());

    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree[i].level + 1 >= static_cast<int>(k)) continue;
        std::vector<ks::Ids> path;
        for (int a = static_cast<int>(i); a >= 0; a = tree[static_cast<std::size_t>(a)].parent)
            path.insert(path.begin(), tree[static_cast<std::size_t>(a)].cell);
        const std::vector<ks::Node> sub = b.under(tree[i].level + 1, path, tree[i].sizes);
        std::size_t j = i + 1;
        for (const ks::Node& n : sub) {
            CHECK(j < tree.size());
            if (j >= tree.size()) return;
            const ks::Node& w = tree[j++];
            const int parent = n.parent < 0 ? static_cast<int>(i) : static_cast<int>(i) + 1 + n.parent;
            CHECK(w.parent == parent && w.level == n.level && w.branch == n.branch && w.cell == n.cell &&
                  w.sizes == n.sizes);
        }
        CHECK(j == tree.size() || tree[j].level <= tree[i].level);
    }
}

template <class Fn>
bool throws_overflow(Fn&& fn) {
    try {
        fn();
    } catch (const ks::Overflow&) {
        return true;
    }
    return false;
}

void space_order() {
    // Rows are numbered as numpy's meshgrid lists them: from two earlier levels on, the first
    // two membership bits swap weights.
    CHECK(ks::row_number(1, 1) == 1 && ks::row_number(1, 2) == 2 && ks::row_number(2, 2) == 1);
    CHECK(ks::row_number(3, 2) == 3 && ks::row_number(5, 3) == 6);

    // {0, 1} x {1, 2}: the cell of ids outside S[0] comes first, and indices run through a
    // leaf with the last dimension as the last digit.
    const std::vector<ks::Ids> dims = {{0, 1}, {1, 2}};
    ks::Builder b(dims, 3);
    const std::vector<ks::Node> tree = b.whole();
    CHECK(tree.size() == 3);
    if (tree.size() == 3) {
        CHECK((tree[1].parent == 0 && tree[1].branch == 0 && tree[1].cell == ks::Ids{2} &&
               tree[1].sizes == std::vector<I64>{2, 1}));
        CHECK((tree[2].parent == 0 && tree[2].branch == 1 && tree[2].cell == ks::Ids{1} &&
               tree[2].sizes == std::vector<I64>{1, 1}));
    }
    const std::vector<Tuple> in_order = {{0, 2}, {1, 2}, {0, 1}};
    for (std::uint64_t i = 0; i < in_order.size(); ++i) {
        const std::optional<Tuple> c = ks::candidate_at<ks::Narrow>(b, ks::Narrow{i});
        CHECK(c && *c == in_order[i]);
    }
    CHECK(ks::total<ks::Narrow>(b).v == 3 && !ks::candidate_at<ks::Narrow>(b, ks::Narrow{3}));
}

void space_against_listing() {
    // Random small spaces (empty dimensions included) against listing every tuple: every index
    // below the total names a different candidate, the total itself none.
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t k = 1 + static_cast<std::size_t>(trial) % 4;
        const std::size_t universe = 1 + rng() % 6;
        std::vector<ks::Ids> dims(k);
        for (ks::Ids& d : dims)
            for (ks::Rank r = 0; r < static_cast<ks::Rank>(universe); ++r)
                if (rng() % 3 != 0) d.push_back(r);
        std::set<Tuple> expected;
        Tuple at;
        every_tuple(dims, at, expected);
        ks::Builder b(dims, universe);
        const std::uint64_t total = ks::total<ks::Narrow>(b).v;
        CHECK(total == expected.size() && ks::total<Count128>(b).v == total);
        std::set<Tuple> seen;
        for (std::uint64_t i = 0; i < total; ++i) {
            const std::optional<Tuple> c = ks::candidate_at<ks::Narrow>(b, ks::Narrow{i});
            CHECK(c && expected.count(*c) == 1);
            if (c) seen.insert(*c);
            const std::optional<Tuple> wide = ks::candidate_at<Count128>(b, Count128::of(static_cast<I64>(i)));
            CHECK(wide == c);
        }
        CHECK(seen.size() == expected.size());
        CHECK(!ks::candidate_at<ks::Narrow>(b, ks::Narrow{total}));
        expect_same_tree(b, k, total);
    }
}

void space_overflow() {
    // The 64-bit count throws Overflow rather than wrap; a wider count takes over.
    CHECK(throws_overflow([] { ks::Narrow{std::uint64_t{1} << 63}.times(2); }));
    CHECK(throws_overflow([] { ks::Narrow{~std::uint64_t{0}}.plus(ks::Narrow{1}); }));
    CHECK(!throws_overflow(
        [] { ks::Narrow{std::uint64_t{1} << 63}.times(1).plus(ks::Narrow{(std::uint64_t{1} << 63) - 1}); }));

    // Sixteen dimensions over the same 40 ids hold 40!/24! candidates, past 64 bits.
    std::vector<ks::Ids> same(16);
    for (ks::Ids& d : same)
        for (ks::Rank r = 0; r < 40; ++r) d.push_back(r);
    ks::Builder b(same, 40);
    unsigned __int128 expected = 1;
    for (int f = 25; f <= 40; ++f) expected *= static_cast<unsigned>(f);
    CHECK(throws_overflow([&] { ks::total<ks::Narrow>(b); }));
    CHECK(throws_overflow([&] { ks::candidate_at<ks::Narrow>(b, ks::Narrow{0}); }));
    CHECK(ks::total<Count128>(b).v == expected);
    Tuple first, last;
    for (ks::Rank j = 0; j < 16; ++j) {
        first.push_back(15 - j);   // the last dimension takes the smallest free id first
        last.push_back(24 + j);
    }
    CHECK(ks::candidate_at<Count128>(b, Count128::of(0)) == first);
    CHECK(ks::candidate_at<Count128>(b, Count128{expected - 1}) == last);
    CHECK(!ks::candidate_at<Count128>(b, Count128{expected}));
}

void space_dimension_limit() {
    // A row number has a bit per earlier level: 63 dimensions are the most it can tell apart.
    // Dimensions {0}, {0, 1}, ..., {0, ..., 62} leave the one candidate (0, 1, ..., 62).
    std::vector<ks::Ids> chain;
    Tuple only;
    for (ks::Rank j = 0; j < 64; ++j) {
        ks::Ids d;
        for (ks::Rank r = 0; r <= j; ++r) d.push_back(r);
        chain.push_back(d);
        only.push_back(j);
    }
    chain.pop_back();
    only.pop_back();
    ks::Builder deepest(chain, 64);
    CHECK(ks::total<ks::Narrow>(deepest).v == 1 && ks::candidate_at<ks::Narrow>(deepest, ks::Narrow{0}) == only);
    CHECK(deepest.whole().size() == 63);
    chain.push_back(chain.back());
    chain.back().push_back(63);
    ks::Builder too_deep(chain, 64);
    for (int way = 0; way < 3; ++way) {
        bool thrown = false;
        try {
            if (way == 0) ks::total<ks::Narrow>(too_deep);
            if (way == 1) ks::candidate_at<ks::Narrow>(too_deep, ks::Narrow{0});
            if (way == 2) too_deep.whole();
        } catch (const ks::TooManyDimensions& e) {
            thrown = std::string(e.what()) == "too many dimensions";
        }
        CHECK(thrown);
    }
}

// ------------------------------------------------------------------ ASCII character classes

void char_classes() {
    const std::string spaces = " \t\n\v\f\r\x1c\x1d\x1e\x1f";   // str.isspace() within ASCII
    for (int c = 0; c < 128; ++c) {
        const unsigned char u = static_cast<unsigned char>(c);
        const char ch = static_cast<char>(c);
        const bool digit = c >= '0' && c <= '9';
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        CHECK(kernels::ascii_is_space(u) == (c != 0 && spaces.find(ch) != std::string::npos));
        CHECK(kernels::ascii_is_digit(u) == digit && kernels::ascii_is_alpha(u) == alpha);
        CHECK(kernels::ascii_isalnum(&ch, 1) == (digit || alpha));
        CHECK(kernels::ascii_has_space(&ch, 1) == kernels::ascii_is_space(u));
    }
    const std::vector<std::pair<std::string, bool>> alnum = {
        {"", false}, {"abcXYZ019", true}, {"ab c", false}, {"a_1", false}, {"1.5", false}, {"Z", true}};
    for (const auto& [text, expected] : alnum) CHECK(kernels::ascii_isalnum(text.data(), text.size()) == expected);
    CHECK(!kernels::ascii_has_space("", 0) && !kernels::ascii_has_space("a_b", 3));
    const std::string spaced = " 1 2\t3\x1f\n\v4 ";
    CHECK(kernels::ascii_remove_space(spaced.data(), spaced.size()) == "1234");
    CHECK(kernels::ascii_remove_space("", 0).empty());
}

// ------------------------------------------------------------------ distinct counts

template <class T>
I64 distinct_of(const std::vector<T>& v, char kind, std::ptrdiff_t step = 1) {
    const I64 n = v.empty() ? 0 : static_cast<I64>((v.size() + static_cast<std::size_t>(step) - 1) / static_cast<std::size_t>(step));
    return kernels::count_distinct_numbers(reinterpret_cast<const char*>(v.data()), n,
                                           step * static_cast<std::ptrdiff_t>(sizeof(T)), kind, sizeof(T));
}

// Values drawn from `pool` values, with NaN, zeros of either sign and the all-ones pattern
// among them (as the type has them) from some row on, counted packed, every third and
// backwards, against the count of a sorted unique: every NaN one value, -0.0 one value with
// 0.0.
template <class T>
void expect_distinct(std::mt19937_64& draw, std::size_t pool, char kind) {
    std::vector<T> values;
    for (std::size_t k = 0; k < pool; ++k) {
        const std::uint64_t r = draw();
        T v;
        std::memcpy(&v, &r, sizeof v);
        if constexpr (std::is_floating_point_v<T>) v = static_cast<T>(static_cast<double>(r % 100000) / 8.0);
        values.push_back(v);
    }
    T all_ones;
    std::memset(&all_ones, 0xff, sizeof all_ones);
    values.push_back(all_ones);
    if constexpr (std::is_floating_point_v<T>) {
        values.push_back(std::numeric_limits<T>::quiet_NaN());
        values.push_back(-std::numeric_limits<T>::quiet_NaN());
        values.push_back(static_cast<T>(-0.0));
        values.push_back(static_cast<T>(0.0));
    }
    // the special values from a point on (perhaps the start, perhaps past the first blocks)
    std::vector<T> col(3000 + draw() % 3000);
    const std::size_t specials = draw() % 3, from = draw() % 2 ? 0 : draw() % col.size();
    for (std::size_t i = 0; i < col.size(); ++i) {
        const bool special = i >= from && draw() % 100 < specials * 10;
        col[i] = values[special ? pool + draw() % (values.size() - pool) : draw() % pool];
    }
    auto reference = [](auto first, auto last) {
        std::set<T> seen;
        bool nan = false;
        for (; first != last; ++first) {
            const T v = *first;
            if (v != v) nan = true;
            else seen.insert(v == T{} ? T{} : v);
        }
        return static_cast<I64>(seen.size()) + (nan ? 1 : 0);
    };
    CHECK(distinct_of(col, kind) == reference(col.begin(), col.end()));
    std::vector<T> every_third;
    for (std::size_t i = 0; i < col.size(); i += 3) every_third.push_back(col[i]);
    CHECK(distinct_of(col, kind, 3) == reference(every_third.begin(), every_third.end()));
    const I64 n = static_cast<I64>(col.size());
    CHECK(kernels::count_distinct_numbers(reinterpret_cast<const char*>(col.data() + n - 1), n,
                                          -static_cast<std::ptrdiff_t>(sizeof(T)), kind, sizeof(T)) ==
          reference(col.rbegin(), col.rend()));
}

void distinct_counts() {
    // every NaN one value, -0.0 one value with 0.0, infinities values of their own
    CHECK(distinct_of(std::vector<double>{kNaN, -kNaN, 0.0, -0.0, kInf, -kInf, 1.0, 1.0}, 'f') == 5);
    CHECK(distinct_of(std::vector<float>{std::nanf(""), -0.0f, 0.0f, 2.5f}, 'f') == 3);
    // float16 by its bits: 0x7e00 and 0xfe01 are NaN, 0x8000 is -0.0
    CHECK(distinct_of(std::vector<std::uint16_t>{0x7e00, 0xfe01, 0x0000, 0x8000, 0x3c00, 0x7c00}, 'f') == 4);
    CHECK(distinct_of(std::vector<double>{}, 'f') == 0);
    // a boolean byte is its truth
    CHECK(distinct_of(std::vector<std::uint8_t>{0, 1, 2, 255}, 'b') == 2);
    CHECK(distinct_of(std::vector<std::uint8_t>{7, 9}, 'b') == 1);
    // signed and unsigned extremes stay apart; a stride reads every other element
    CHECK(distinct_of(std::vector<std::int64_t>{-1, 0, std::numeric_limits<std::int64_t>::min()}, 'i') == 3);
    CHECK(distinct_of(std::vector<std::uint64_t>{~std::uint64_t{0}, 0, std::uint64_t{1} << 63}, 'u') == 3);
    CHECK(distinct_of(std::vector<std::int32_t>{1, 5, 1, 6, 2, 7}, 'i', 2) == 2);
    // enough values to grow the table several times
    std::vector<std::int16_t> many;
    for (int i = 0; i < 40000; ++i) many.push_back(static_cast<std::int16_t>(i % 3001 - 1500));
    CHECK(distinct_of(many, 'i') == 3001);
    // blocks tested against the few values seen: a NaN first has seen no 0.0, and a fifth
    // value after many blocks is still found, packed or strided
    std::vector<double> nan_then_zeros(300, 0.0);
    nan_then_zeros.insert(nan_then_zeros.begin(), kNaN);
    CHECK(distinct_of(nan_then_zeros, 'f') == 2);
    std::vector<std::int64_t> four_then_five;
    for (int i = 0; i < 2001; ++i) four_then_five.push_back(i % 4 * 10);   // 99 lands at 3 * 667
    four_then_five.push_back(99);
    CHECK(distinct_of(four_then_five, 'i') == 5);
    CHECK(distinct_of(four_then_five, 'i', 3) == 5);
    // a count asked up to a cap stops there, in every way of counting
    std::vector<std::int64_t> hundred;
    for (int i = 0; i < 1000; ++i) hundred.push_back(i % 100);
    const char* h = reinterpret_cast<const char*>(hundred.data());
    CHECK(kernels::count_distinct_numbers(h, 1000, 8, 'i', 8, 20) == 20);
    CHECK(kernels::count_distinct_numbers(h, 1000, 8, 'i', 8, 100) == 100);
    CHECK(kernels::count_distinct_numbers(h, 1000, 8, 'i', 8, 101) == 100);
    std::vector<std::int8_t> small(hundred.begin(), hundred.end());
    CHECK(kernels::count_distinct_numbers(reinterpret_cast<const char*>(small.data()), 1000, 1, 'i', 1, 3) == 3);
    // past `sort_from` values the pass hands over to a sort, and sooner when nearly every value
    // is new, unless the cap came first
    std::vector<std::int64_t> mostly_repeats;
    for (int i = 0; i < 3000; ++i) mostly_repeats.push_back(i / 10 % 60 * 3);   // each value ten times in a row
    const char* r = reinterpret_cast<const char*>(mostly_repeats.data());
    CHECK(kernels::count_distinct_numbers(r, 3000, 8, 'i', 8, 1000, 50) == kernels::kSortCounts);
    CHECK(kernels::count_distinct_numbers(r, 3000, 8, 'i', 8, 1000, 60) == 60);
    CHECK(kernels::count_distinct_numbers(h, 1000, 8, 'i', 8, 1000, 400) == kernels::kSortCounts);
    CHECK(kernels::count_distinct_numbers(h, 1000, 8, 'i', 8, 40, 400) == 40);
    const std::vector<double> sorted = {-kInf, -2.0, -0.0, 0.0, -0.0, 3.5, 3.5, kInf, kNaN, -kNaN};
    CHECK(kernels::count_sorted_distinct(reinterpret_cast<const char*>(sorted.data()), 10, 8, 'f', 8) == 6);
    const std::vector<std::uint32_t> sorted_u = {0, 0, 7, 4000000000u};
    CHECK(kernels::count_sorted_distinct(reinterpret_cast<const char*>(sorted_u.data()), 4, 4, 'u', 4) == 3);
    CHECK(kernels::count_sorted_distinct(reinterpret_cast<const char*>(sorted_u.data()), 4, 4, 'u', 2) == -1);
    // Longer columns, looked up a block at a time: as a sorted unique counts them, whatever
    // new values, missing values (NaN in several bit patterns), zeros of either sign and
    // values with the set's empty pattern (-1, an all-ones NaN) the blocks hold, read
    // packed, strided or backwards.
    std::mt19937_64 draw(5);
    for (int round = 0; round < 40; ++round) {
        const std::size_t pool = std::size_t{1} << (round % 12);
        expect_distinct<double>(draw, pool, 'f');
        expect_distinct<float>(draw, pool, 'f');
        expect_distinct<std::int64_t>(draw, pool, 'i');
        expect_distinct<std::uint64_t>(draw, pool, 'u');
        expect_distinct<std::int32_t>(draw, pool, 'i');
    }
    // A set of keys in arithmetic progression stays in its homes and the slots after them
    // whatever the multiplier (integers, and the whole numbers among floats, crowd for some).
    for (int m = 0; m < 300; ++m) {
        const std::uint64_t multiplier = draw() | 1;
        for (const bool whole_floats : {false, true}) {
            kernels::detail::KeySet<std::uint32_t> set(kernels::Placement{multiplier});
            auto key = [&](int k) {
                return whole_floats ? kernels::detail::float_key<float, std::uint32_t>(static_cast<float>(k))
                                    : static_cast<std::uint32_t>(k);
            };
            for (int k = 0; k < 50; ++k) CHECK(set.add(key(k)));
            const auto probe = set.probe();
            for (int k = 0; k < 50; ++k) CHECK(probe.near_home_unless_empty(key(k)));
            // asked to keep them home, it holds them all in their home slots, and more
            // keys added after that still find their way
            set.keep_home();
            const auto home = set.probe();
            CHECK(home.all_home);
            for (int k = 0; k < 50; ++k) CHECK(home.near_home_unless_empty(key(k)) && home.contains(key(k)));
            CHECK(!home.contains(key(50)));
            for (int k = 50; k < 120; ++k) CHECK(set.add(key(k)));
            for (int k = 0; k < 120; ++k) CHECK(set.probe().contains(key(k)) && !set.add(key(k)));
        }
    }
    // kinds and sizes it does not read
    CHECK(distinct_of(std::vector<std::uint8_t>{1}, 'O') == -1);
    CHECK(distinct_of(std::vector<std::int16_t>{1}, 'b') == -1);
    CHECK(distinct_of(std::vector<long double>{1.0L}, 'f') == -1);
}

}  // namespace

int main() {
    probe_table();
    probe_table_crafted_keys();
    random_keys_keep_the_drawn_placement();
    grouping();
    unique_and_order();
    dense_range();
    key_groups();
    whole_means();
    key_lookups();
    sorted_routes();
    grouping_routes();
    part_sort();
    items();
    narrow_columns();
    numbers();
    copies();
    hashes_and_texts();
    space_order();
    space_against_listing();
    space_overflow();
    space_dimension_limit();
    char_classes();
    distinct_counts();
    if (failures) std::printf("%d failed checks\n", failures);
    else std::printf("all kernel checks passed\n");
    return failures > 100 ? 100 : failures;
}
