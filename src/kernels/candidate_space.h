// Counting and indexing ordered tuples of distinct ids without listing them.
//
// A space has K dimensions, each a sorted list of distinct ids (dense ranks 0..U-1). Its
// candidates are the K-tuples with x[j] from dimension j and no id twice. The counting tree
// splits the space by overlaps: below a node of level a-1, the ids of dimension a are
// grouped by which of the path's earlier cells S[0..a-1] hold them (one bit per earlier
// level), so every later cell lies wholly inside or wholly outside every earlier one. Along
// a path, x[j] then has exactly n[j] = |S[j]| - (later cells inside S[j]) choices, and a
// leaf holds n[0]*...*n[K-1] candidates; an index inside a leaf is a mixed-radix number
// whose last digit is the last dimension.
//
// Only the count type is left open: `Count` is a 64-bit counter that throws on overflow or
// an exact big integer supplied by the caller (see Narrow below for the interface). Failures
// are thrown, as every kernel reports them (README.md, "src/kernels/"): Overflow tells the
// caller to count again wider, TooManyDimensions that the space is past what rows can number.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kernels::space {

using Rank = std::int32_t;
using Ids = std::vector<Rank>;  // sorted ascending, distinct

// One node of the counting tree, in depth-first order (a node before its children, the
// children by ascending row number).
struct Node {
    int parent = -1;                 // index in the node list; -1 for a node under the start
    int level = 0;                   // dimension of its own cell
    int branch = 0;                  // its row number under the parent (0 for the root)
    Ids cell;                        // its own subset S[level]
    std::vector<std::int64_t> sizes; // n[0..level]
};

struct TooManyDimensions : std::length_error {
    TooManyDimensions() : std::length_error("too many dimensions") {}
};

// Row number of a selection (bit j = 1: inside S[j]). Rows are numbered as numpy's default
// meshgrid lists them: for two or more earlier levels the first two bits swap weights.
inline std::uint64_t row_number(std::uint64_t bits, int level) {
    if (level < 2) return bits;
    return (bits & ~std::uint64_t{3}) | ((bits & 1) << 1) | ((bits >> 1) & 1);
}

class Builder {
public:
    Builder(const std::vector<Ids>& dims, std::size_t universe) : dims_(dims), universe_(universe) {}

    // The whole tree: the root (always present, even for an empty first dimension) and
    // everything below it.
    std::vector<Node> whole() {
        std::vector<Node> out;
        if (dims_.empty()) return out;
        Node root;
        root.cell = dims_[0];
        root.sizes = {static_cast<std::int64_t>(root.cell.size())};
        out.push_back(root);
        const std::vector<std::int64_t> sizes = root.sizes;
        std::vector<const Ids*> path{&root.cell};  // `out` may grow while the tree is built
        below(out, 0, 1, path, sizes);
        return out;
    }

    // The subtree of `level` and deeper under a parent whose path cells and level sizes are
    // given; the nodes directly under it have parent -1.
    std::vector<Node> under(int level, const std::vector<Ids>& path_cells,
                            const std::vector<std::int64_t>& parent_sizes) {
        std::vector<Node> out;
        std::vector<const Ids*> path;
        for (const Ids& s : path_cells) path.push_back(&s);
        below(out, -1, level, path, parent_sizes);
        return out;
    }

    // Calls visit(path) for every leaf, in the order whole() lists them, where `path` holds
    // the nodes from the root down to the leaf; visit returns true to stop the walk. Only
    // the current path and the cells of its levels are held: memory grows with the number
    // of dimensions and ids, never with the number of nodes (which can grow exponentially).
    template <class Visit>
    bool walk_leaves(Visit&& visit) {
        if (dims_.empty()) return false;
        std::vector<Node> path;
        path.reserve(dims_.size());
        Node root;
        root.cell = dims_[0];
        root.sizes = {static_cast<std::int64_t>(root.cell.size())};
        path.push_back(std::move(root));
        if (dims_.size() == 1) return visit(static_cast<const std::vector<Node>&>(path));
        return walk(path, 1, visit);
    }

private:
    template <class Visit>
    bool walk(std::vector<Node>& path, int level, Visit& visit) {
        std::vector<const Ids*> held;
        for (const Node& n : path) held.push_back(&n.cell);
        std::vector<std::pair<std::uint64_t, Ids>> rows = cells(level, held);
        const std::vector<std::int64_t> parent_sizes = path.back().sizes;
        const bool leaf = level + 1 == static_cast<int>(dims_.size());
        for (auto& [bits, cell] : rows) {
            Node node;
            if (!child(bits, cell, level, parent_sizes, node)) continue;
            path.push_back(std::move(node));
            const bool stop = leaf ? visit(static_cast<const std::vector<Node>&>(path)) : walk(path, level + 1, visit);
            path.pop_back();
            if (stop) return true;
        }
        return false;
    }

    const std::vector<Ids>& dims_;
    std::size_t universe_;

    // The node of the cell `bits` of dimension `level` (its ids moved in from `cell`) under a
    // parent of `parent_sizes`; false, with `cell` left as it is, when an earlier level would
    // have no choice left: no candidate lies below such a node.
    static bool child(std::uint64_t bits, Ids& cell, int level, const std::vector<std::int64_t>& parent_sizes,
                      Node& node) {
        node.level = level;
        node.branch = static_cast<int>(row_number(bits, level));
        for (int j = 0; j < level; ++j) {
            const std::int64_t m = parent_sizes[j] - static_cast<std::int64_t>((bits >> j) & 1);
            if (m <= 0) return false;
            node.sizes.push_back(m);
        }
        node.sizes.push_back(static_cast<std::int64_t>(cell.size()));
        node.cell = std::move(cell);
        return true;
    }

    // Cells of dimension `level`: its ids grouped by membership in the path cells, listed
    // by ascending row number (rows with an empty cell make no node and are skipped).
    std::vector<std::pair<std::uint64_t, Ids>> cells(int level, const std::vector<const Ids*>& path) {
        if (level >= 63) throw TooManyDimensions();
        std::vector<std::uint64_t> member(universe_, 0);
        for (int j = 0; j < level; ++j)
            for (Rank r : *path[j]) member[static_cast<std::size_t>(r)] |= std::uint64_t{1} << j;
        std::map<std::uint64_t, std::pair<std::uint64_t, Ids>> rows;
        for (Rank r : dims_[level]) {
            const std::uint64_t bits = member[static_cast<std::size_t>(r)];
            auto& slot = rows[row_number(bits, level)];
            slot.first = bits;
            slot.second.push_back(r);
        }
        std::vector<std::pair<std::uint64_t, Ids>> out;
        for (auto& kv : rows) out.push_back(std::move(kv.second));
        return out;
    }

    void below(std::vector<Node>& out, int parent, int level, std::vector<const Ids*>& path,
               const std::vector<std::int64_t>& parent_sizes) {
        if (level >= static_cast<int>(dims_.size())) return;
        for (auto& [bits, cell] : cells(level, path)) {
            Node node;
            node.parent = parent;
            if (!child(bits, cell, level, parent_sizes, node)) continue;
            out.push_back(std::move(node));
            const int me = static_cast<int>(out.size()) - 1;
            const std::vector<std::int64_t> sizes = out[me].sizes;
            Ids own = out[me].cell;  // `out` may grow while the subtree is built
            path.push_back(&own);
            below(out, me, level + 1, path, sizes);
            path.pop_back();
        }
    }
};

// ---------------------------------------------------------------- counts

struct Overflow {};

// A 64-bit count that throws Overflow instead of wrapping; the exact big-integer count
// offers the same five operations.
struct Narrow {
    std::uint64_t v = 0;
    static Narrow of(std::int64_t x) { return Narrow{static_cast<std::uint64_t>(x)}; }
    Narrow times(std::int64_t m) const {
        Narrow r;
        if (__builtin_mul_overflow(v, static_cast<std::uint64_t>(m), &r.v)) throw Overflow();
        return r;
    }
    Narrow plus(const Narrow& o) const {
        Narrow r;
        if (__builtin_add_overflow(v, o.v, &r.v)) throw Overflow();
        return r;
    }
    Narrow minus(const Narrow& o) const { return Narrow{v - o.v}; }
    bool less(const Narrow& o) const { return v < o.v; }
    // (this div m, this mod m)
    std::pair<Narrow, std::int64_t> divmod(std::int64_t m) const {
        const auto um = static_cast<std::uint64_t>(m);
        return {Narrow{v / um}, static_cast<std::int64_t>(v % um)};
    }
};

template <class Count>
Count leaf_count(const Node& leaf) {
    Count c = Count::of(1);
    for (std::int64_t n : leaf.sizes) c = c.times(n);
    return c;
}

// The number of candidates, walking the leaves.
template <class Count>
Count total(Builder& b) {
    Count sum = Count::of(0);
    b.walk_leaves([&](const std::vector<Node>& path) {
        sum = sum.plus(leaf_count<Count>(path.back()));
        return false;
    });
    return sum;
}

// The p-th id of `cell` (ascending) that is not among `taken`.
inline Rank nth_free(const Ids& cell, std::int64_t p, const std::vector<Rank>& taken) {
    std::vector<std::int64_t> skipped;
    for (Rank t : taken) {
        auto it = std::lower_bound(cell.begin(), cell.end(), t);
        if (it != cell.end() && *it == t) skipped.push_back(it - cell.begin());
    }
    std::sort(skipped.begin(), skipped.end());
    std::int64_t k = p;
    for (std::int64_t s : skipped)
        if (s <= k) ++k;
    return cell[static_cast<std::size_t>(k)];
}

// The candidate at `index` (ranks in dimension order), or nothing when no leaf holds it.
// The leaves are walked in order until the one holding `index`; the count before it is
// exact in `Count` (an Overflow on the way means the caller needs a wider count).
template <class Count>
std::optional<std::vector<Rank>> candidate_at(Builder& b, const Count& index) {
    Count start = Count::of(0);
    std::optional<std::vector<Rank>> found;
    b.walk_leaves([&](const std::vector<Node>& path) {
        const Node& leaf = path.back();
        const Count end = start.plus(leaf_count<Count>(leaf));
        if (index.less(start) || !index.less(end)) {
            start = end;
            return false;
        }
        // from the leaf (last dimension) back to the root
        Count r = index.minus(start);
        std::vector<Rank> taken;
        for (auto n = path.rbegin(); n != path.rend(); ++n) {
            auto [q, p] = r.divmod(leaf.sizes[static_cast<std::size_t>(n->level)]);
            taken.push_back(nth_free(n->cell, p, taken));
            r = q;
        }
        std::reverse(taken.begin(), taken.end());
        found = std::move(taken);
        return true;
    });
    return found;
}

}  // namespace kernels::space
