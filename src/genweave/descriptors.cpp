// Candidate search-space descriptors: count the ordered tuples of distinct admissible
// columns and map an index to one of them without listing the space.
//
// The ids of all dimensions are ranked once per query (native integers directly, any other
// hashable and ordered ids through the interpreter's hashing and ordering) and the counting
// tree is walked on the ranks, one path at a time (kernels/candidate_space.h), so memory
// stays small however many nodes the tree has. Counts stay in 64 bits while they
// fit and move to exact Python integers when they do not, so nothing ever wraps.
#include "genweave/genweave.h"
#include "kernels/candidate_space.h"

#include <algorithm>
#include <climits>

namespace genweave {
namespace {
namespace ks = kernels::space;

// ---------------------------------------------------------------- exact counts

struct Wide {
    // Holds an exact Python int. Each operation builds a new Wide through the interpreter's number
    // protocol and leaves this one as it is, so counts past 64 bits stay exact instead of
    // wrapping.
    py::object v;
    static Wide of(std::int64_t x) { return Wide{kit::int_of(static_cast<long long>(x))}; }
    Wide times(std::int64_t m) const {
        return Wide{kit::check(PyNumber_Multiply(v.ptr(), kit::int_of(static_cast<long long>(m)).ptr()))};
    }
    Wide plus(const Wide& o) const { return Wide{kit::check(PyNumber_Add(v.ptr(), o.v.ptr()))}; }
    Wide minus(const Wide& o) const { return Wide{kit::check(PyNumber_Subtract(v.ptr(), o.v.ptr()))}; }
    bool less(const Wide& o) const { return kit::compare(v, o.v, Py_LT); }
    // Python's divmod floors, so for a non-negative value and a positive m the remainder lies in
    // [0, m) and always fits the int64 it is cast to.
    std::pair<Wide, std::int64_t> divmod(std::int64_t m) const {
        py::tuple qr = py::reinterpret_steal<py::tuple>(kit::check(PyNumber_Divmod(v.ptr(), kit::int_of(static_cast<long long>(m)).ptr())).release());
        return {Wide{qr[0]}, qr[1].cast<std::int64_t>()};
    }
};

// ---------------------------------------------------------------- ranking

// Lists of ids ranked together: per list its distinct ranks ascending, and the list's own
// object for each of them.
struct Ranked {
    // One entry per dimension, each holding that dimension's distinct ranks in ascending order.
    std::vector<ks::Ids> ranks;
    // Parallel to `ranks`: for each rank, the object this list itself gave for that id.
    std::vector<std::vector<py::object>> objects;
    // The number of distinct ids across all the lists ranked together.
    std::size_t universe = 0;
};

// Sizes are reserved and a list already in rank order (as the scans list their ids) is not
// sorted again, so the memory a count takes stays a fixed few words an id (a listing's size
// check counts on it: listed_bytes).
void keep_distinct(std::vector<std::pair<ks::Rank, py::object>>& pairs, ks::Ids& ranks,
                   std::vector<py::object>& objects) {
    // A stable sort keeps equal ranks in listing order, so the skip below keeps the first-listed
    // object. For example, (2,a),(0,b),(2,c) becomes ranks [0,2] with objects [b,a].
    auto by_rank = [](auto& a, auto& b) { return a.first < b.first; };
    if (!std::is_sorted(pairs.begin(), pairs.end(), by_rank)) std::stable_sort(pairs.begin(), pairs.end(), by_rank);
    ranks.reserve(pairs.size());
    objects.reserve(pairs.size());
    for (auto& [r, o] : pairs) {
        if (!ranks.empty() && ranks.back() == r) continue;
        ranks.push_back(r);
        objects.push_back(o);
    }
}

// Exact ints that fit 64 bits; false when any id is something else.
bool native_values(const std::vector<std::vector<py::object>>& items, std::vector<std::int64_t>& all) {
    // Values are appended in listing order. When this returns false, the partly filled `all` is
    // not used by rank_all.
    for (auto& list : items)
        for (auto& x : list) {
            // Only exact ints qualify. Subclasses, bool included, take the interpreter's hashing
            // and ordering route instead.
            if (!PyLong_CheckExact(x.ptr())) return false;
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(x.ptr(), &overflow);
            if (overflow) return false;
            all.push_back(v);
        }
    return true;
}

// Ranks of every id, in the order the ids were listed.
std::vector<ks::Rank> rank_all(const std::vector<std::vector<py::object>>& items, std::size_t& universe) {
    std::size_t total = 0;
    for (auto& list : items) total += list.size();
    std::vector<std::int64_t> values;
    std::vector<ks::Rank> out;
    values.reserve(total);
    out.reserve(total);
    // Native route: each value's rank is its position among the sorted distinct values. For
    // example, [7,3,7,10] gives sorted [3,7,10], ranks [1,0,1,2] and universe 3.
    if (native_values(items, values)) {
        std::vector<std::int64_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        for (std::int64_t v : values)
            out.push_back(static_cast<ks::Rank>(std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin()));
        universe = sorted.size();
        return out;
    }
    // setdefault keeps the first object seen for each group of equal ids. Its result is null only
    // on error, such as an unhashable id.
    py::dict first = kit::new_dict();
    for (auto& list : items)
        for (auto& x : list)
            if (!PyDict_SetDefault(first.ptr(), x.ptr(), x.ptr())) throw py::error_already_set();
    py::list keys = kit::list_copy(first);
    // Sorts with the ids' own ordering, so ids that cannot be compared with each other raise here.
    kit::check(PyList_Sort(keys.ptr()));
    // Maps each distinct id to its position in the sorted keys. Equal ids, even in different
    // lists, therefore share one rank.
    py::dict rank = kit::new_dict();
    for (std::size_t i = 0; i < keys.size(); ++i)
        kit::check(PyDict_SetItem(rank.ptr(), PyList_GET_ITEM(keys.ptr(), static_cast<Py_ssize_t>(i)), kit::int_of(i).ptr()));
    for (auto& list : items)
        for (auto& x : list) out.push_back(rank[x].cast<ks::Rank>());
    universe = keys.size();
    return out;
}

Ranked rank_lists(const std::vector<py::object>& lists) {
    // A first dimension longer than INT_MAX raises OverflowError before anything is ranked.
    if (lists.size() > 0 && kit::length(lists[0]) > INT_MAX) kit::raise(PyExc_OverflowError, "too many ids");
    std::vector<std::vector<py::object>> items(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // Only an exact list has a known size to reserve. Any other iterable grows as it is read.
        if (PyList_CheckExact(lists[i].ptr())) items[i].reserve(static_cast<std::size_t>(PyList_GET_SIZE(lists[i].ptr())));
        // Each id is kept as an owned reference, so the objects stored in Ranked stay alive after
        // the caller's lists change.
        for (py::handle x : lists[i]) items[i].push_back(kit::owned(x));
    }
    Ranked out;
    // All lists are ranked in one call so that an id appearing in two dimensions gets the same
    // rank in both.
    std::vector<ks::Rank> all = rank_all(items, out.universe);
    out.ranks.resize(lists.size());
    out.objects.resize(lists.size());
    // `at` walks the flat rank vector in the same listing order in which rank_all produced it.
    std::size_t at = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<std::pair<ks::Rank, py::object>> pairs;
        pairs.reserve(items[i].size());
        for (auto& x : items[i]) pairs.emplace_back(all[at++], x);
        keep_distinct(pairs, out.ranks[i], out.objects[i]);
    }
    return out;
}

// Binary search over the list's ascending distinct ranks. The rank must be one of this list's own,
// or the index found does not match it.
py::object object_of(const Ranked& r, std::size_t list, ks::Rank rank) {
    const ks::Ids& ids = r.ranks[list];
    return r.objects[list][static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), rank) - ids.begin())];
}

py::list objects_of(const Ranked& r, std::size_t list, const ks::Ids& ranks) {
    py::list out = kit::new_list();
    for (ks::Rank x : ranks) out.append(object_of(r, list, x));
    return out;
}

// The dimensions under keys 0, 1, ... of `matching_colids_by_arg`, up to the first key missing.
std::vector<py::object> dimensions(py::handle self) {
    // Reads keys 0, 1, 2, ... through `get`, so a gap in the keys, or a dimension stored as None,
    // ends the list there.
    py::object by_arg = self.attr("matching_colids_by_arg");
    std::vector<py::object> dims;
    for (;;) {
        py::object d = by_arg.attr("get")(kit::int_of(dims.size()));
        if (d.is_none()) return dims;
        dims.push_back(d);
    }
}

// Attached as the docstring of _build_tree_desc and describes the tuples that node_entry builds.
const char* kBuildDoc =
    "key: path of child branches; entry: size of the subset of the branch (difference or "
    "intersection), size of the sub-search space of the decisions on the path, sequence of "
    "subsets on the path, sequence of subset sizes on the path after handling duplicates";
// Attached as the docstring of _compute_cumul_left_tree_size and describes the (start, size) pairs
// that cumul_tree::record stores.
const char* kCumulDoc =
    "key: path of child branches; entry: cumulative size of all left sub-trees, cumulative "
    "size for the current node";

py::int_ to_int(std::uint64_t v) {
    return py::reinterpret_steal<py::int_>(kit::check(PyLong_FromUnsignedLongLong(v)).release());
}

// ---------------------------------------------------------------- the descriptor

namespace csd_init {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    // Every new descriptor starts with no dimensions.
    c[SELF].attr("matching_colids_by_arg") = kit::new_dict();
    return py::none();
}
}  // namespace csd_init

namespace add_dimension_spec {
constexpr char sig[] = "(self, matching_colids)";
enum Slot { SELF, MATCHING_COLIDS };
py::object impl(kit::Call& c) {
    py::object by_arg = c[SELF].attr("matching_colids_by_arg");
    // The new key is the current count, so dimensions are numbered 0, 1, ... in the order they are
    // added.
    by_arg[kit::int_of(kit::length(by_arg))] = c[MATCHING_COLIDS];
    return py::none();
}
}  // namespace add_dimension_spec

namespace get_size {
constexpr char sig[] = "(self)";
enum Slot { SELF };

// A list of exact ints in strictly ascending order (what a column scan lists) holds as many
// distinct ids as items: the size of a space of that one dimension, counted without ranking
// (which would take a few words an id while a listing's size check counts on its memory).
bool ascending_ints(py::handle list) {
    // The same INT_MAX limit that rank_lists enforces on a first dimension.
    if (!PyList_CheckExact(list.ptr()) || PyList_GET_SIZE(list.ptr()) > INT_MAX) return false;
    long long last = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        PyObject* x = PyList_GET_ITEM(list.ptr(), i);
        if (!PyLong_CheckExact(x)) return false;
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(x, &overflow);
        // `v <= last` rejects repeats as well as descending order. [3,5,9] counts as 3 here, while
        // [3,3] goes to ranking, which counts it as 1.
        if (overflow || (i > 0 && v <= last)) return false;
        last = v;
    }
    return true;
}

py::object impl(kit::Call& c) {
    std::vector<py::object> dims = dimensions(c[SELF]);
    // No dimensions, or an empty first dimension, gives 0 without building anything.
    if (dims.empty() || kit::length(dims[0]) == 0) return py::int_(0);
    // A single strictly ascending int list holds only distinct ids, so its length is the size of
    // the space.
    if (dims.size() == 1 && ascending_ints(dims[0])) return kit::int_of(PyList_GET_SIZE(dims[0].ptr()));
    Ranked r = rank_lists(dims);
    // The counting is first tried in 64 bits. When the kernel throws ks::Overflow, the same
    // builder recounts with exact ints.
    ks::Builder b(r.ranks, r.universe);
    try {
        return to_int(ks::total<ks::Narrow>(b).v);
    } catch (ks::Overflow&) {
        return ks::total<Wide>(b).v;
    }
}
}  // namespace get_size

namespace get_candidate {
constexpr char sig[] = "(self, index)";
enum Slot { SELF, INDEX };

// In 64 bits while the count up to the candidate fits them, exactly beyond.
std::optional<std::vector<ks::Rank>> locate(ks::Builder& b, py::handle index) {
    // A negative index finds nothing, which impl reports as KeyError.
    if (kit::compare(index, py::int_(0), Py_LT)) return std::nullopt;
    // A result of -1 is ambiguous: it is also the legitimate value 2**64-1. The error indicator
    // decides whether the index really exceeded 64 bits.
    const unsigned long long i = PyLong_AsUnsignedLongLong(index.ptr());
    if (!(i == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        try {
            return ks::candidate_at<ks::Narrow>(b, ks::Narrow{i});
        } catch (ks::Overflow&) {
        }
    } else {
        // Clears the OverflowError so that the exact route below starts with no pending error.
        PyErr_Clear();  // beyond 64 bits
    }
    // Reached either for indexes beyond 64 bits or when the narrow walk overflowed. An empty
    // result from the kernel ends in KeyError in impl.
    return ks::candidate_at<Wide>(b, Wide{kit::owned(index)});
}

py::object impl(kit::Call& c) {
    // Accepts any object with __index__. Floats and other non-integers raise TypeError before any
    // dimension is read.
    py::object index = kit::check(PyNumber_Index(c[INDEX].ptr()));
    std::vector<py::object> dims = dimensions(c[SELF]);
    std::optional<std::vector<ks::Rank>> found;
    Ranked r;
    // With no dimensions, `found` stays empty and the call raises KeyError.
    if (!dims.empty()) {
        r = rank_lists(dims);
        ks::Builder b(r.ranks, r.universe);
        found = locate(b, index);
    }
    // The KeyError carries the index itself as its argument.
    if (!found) kit::raise_object(kit::check(PyObject_CallOneArg(PyExc_KeyError, index.ptr())));
    // A single dimension gives the bare id rather than a one-element tuple.
    if (found->size() == 1) return object_of(r, 0, (*found)[0]);
    py::tuple out = kit::new_tuple(static_cast<Py_ssize_t>(found->size()));
    for (std::size_t j = 0; j < found->size(); ++j)
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(j), object_of(r, j, (*found)[j]).release().ptr());
    return std::move(out);
}
}  // namespace get_candidate

// ---------------------------------------------------------------- the trees as dictionaries

py::tuple node_entry(const ks::Node& n, py::list path) {
    // The entry follows kBuildDoc: cell size, exact leaf count, the path of id lists, and the
    // per-level sizes.
    py::tuple sizes = kit::new_tuple(static_cast<Py_ssize_t>(n.sizes.size()));
    for (std::size_t j = 0; j < n.sizes.size(); ++j)
        PyTuple_SET_ITEM(sizes.ptr(), static_cast<Py_ssize_t>(j), kit::int_of(static_cast<long long>(n.sizes[j])).release().ptr());
    return kit::tuple_of({kit::int_of(n.cell.size()), ks::leaf_count<Wide>(n).v, path, sizes});
}

// Records `nodes` (built below the node `start_id`, whose path subsets are `start_path`)
// into `tree`, in their depth-first order.
void record_nodes(const std::vector<ks::Node>& nodes, const Ranked& r, py::handle tree,
                  py::object start_id, py::list start_path) {
    // Nodes arrive with each parent ahead of its children, since `n.parent` indexes ids already
    // recorded. A negative parent means the node hangs directly below `start_id`.
    std::vector<py::tuple> ids;
    std::vector<py::list> paths;
    for (const ks::Node& n : nodes) {
        py::object parent_id = n.parent < 0 ? start_id : py::object(ids[n.parent]);
        py::list parent_path = n.parent < 0 ? start_path : paths[n.parent];
        // Under no start node, an id is (0,) whatever its branch. Otherwise it is the parent's id
        // extended by this node's branch number.
        py::tuple id = parent_id.is_none()
                           ? kit::tuple_of({py::int_(0)})
                           : py::tuple(kit::concat({parent_id, kit::tuple_of({kit::int_of(static_cast<long long>(n.branch))})}));
        // Each node gets its own copy of the path, so appending this level's ids never alters the
        // parent's entry.
        py::list path = kit::list_copy(parent_path);
        path.append(objects_of(r, n.level, n.cell));
        tree[id] = node_entry(n, path);
        ids.push_back(id);
        paths.push_back(path);
    }
}

std::vector<std::int64_t> int_sizes(py::handle sizes) {
    std::vector<std::int64_t> out;
    for (py::handle n : sizes) out.push_back(n.cast<std::int64_t>());
    return out;
}

namespace build_tree_desc {
constexpr char sig[] = "(self, arg_index, colids_on_path, current_tree, current_node_id)";
enum Slot { SELF, ARG_INDEX, COLIDS_ON_PATH, CURRENT_TREE, CURRENT_NODE_ID };

py::object build(py::handle self, py::handle arg_index, py::handle colids_on_path, py::handle tree,
                 py::handle node_id) {
    py::object tree_out = kit::owned(tree);
    // An arg_index that is not a dimension key returns the tree unchanged.
    if (self.attr("matching_colids_by_arg").attr("get")(arg_index).is_none()) return tree_out;
    std::vector<py::object> lists = dimensions(self);
    const std::size_t k = lists.size();
    const int level = arg_index.cast<int>();
    // Level 0 records the whole tree from the root.
    if (level == 0) {
        Ranked r = rank_lists(lists);
        record_nodes(ks::Builder(r.ranks, r.universe).whole(), r, tree, py::none(), kit::new_list());
        return tree_out;
    }
    // The path subsets are ranked together with the dimensions so that they share one rank
    // universe. They are then split off, and `r.ranks` is cut back to the k dimensions.
    for (py::handle s : colids_on_path) lists.push_back(kit::owned(s));
    Ranked r = rank_lists(lists);
    std::vector<ks::Ids> path(r.ranks.begin() + static_cast<std::ptrdiff_t>(k), r.ranks.end());
    r.ranks.resize(k);
    // Requires `node_id` to already be in the tree. Its entry's fourth item holds the path sizes
    // after duplicates are handled.
    std::vector<std::int64_t> sizes = int_sizes(kit::owned(tree)[node_id][py::int_(3)]);
    record_nodes(ks::Builder(r.ranks, r.universe).under(level, path, sizes), r, tree,
                 kit::owned(node_id), kit::list_copy(colids_on_path));
    // The tree passed in is filled in place, then returned.
    return tree_out;
}

py::object impl(kit::Call& c) {
    return build(c[SELF], c[ARG_INDEX], c[COLIDS_ON_PATH], c[CURRENT_TREE], c[CURRENT_NODE_ID]);
}
}  // namespace build_tree_desc

namespace get_tree_desc {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    // Starts from level 0 with an empty path and a new dictionary.
    return build_tree_desc::build(c[SELF], py::int_(0), kit::new_list(), kit::new_dict(), py::none());
}
}  // namespace get_tree_desc

// The keys of `tree` one level below `node_id`, by ascending branch number.
std::vector<py::tuple> children(py::handle tree, py::handle node_id) {
    // Scans every key of the tree on each call. The root () has depth 0, so its children are the
    // one-element keys.
    const std::size_t depth = py::len(node_id);
    std::vector<std::pair<py::object, py::tuple>> found;
    for (py::handle key : tree) {
        if (!PyTuple_Check(key.ptr()) || py::len(key) != depth + 1) continue;
        py::tuple t = py::reinterpret_borrow<py::tuple>(key);
        if (!kit::compare(t[py::slice(0, static_cast<py::ssize_t>(depth), 1)], node_id, Py_EQ)) continue;
        found.emplace_back(t[depth], t);
    }
    // Sorted by the last element, the branch number, so callers walk the children from left to
    // right.
    std::stable_sort(found.begin(), found.end(),
                     [](auto& a, auto& b) { return kit::compare(a.first, b.first, Py_LT); });
    std::vector<py::tuple> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

namespace cumul_tree {
constexpr char sig[] = "(self, tree_desc, current_node_id, current_cumul_tree, current_cumul)";
enum Slot { SELF, TREE_DESC, CURRENT_NODE_ID, CURRENT_CUMUL_TREE, CURRENT_CUMUL };

// Records the node and its subtree; returns the size recorded for it.
py::object record(std::size_t k, py::handle tree, py::handle node_id, py::handle out, py::object start) {
    // At depth k the node is a leaf, sized by item 1 of its entry. A leaf missing from the tree
    // counts 0 and is not recorded.
    if (py::len(node_id) == k) {
        if (!kit::contains(tree, node_id)) return py::int_(0);
        py::object size = kit::owned(tree)[node_id][py::int_(1)];
        kit::owned(out)[node_id] = kit::tuple_of({start, size});
        return size;
    }
    // Each child starts where its left siblings end. For example, with start 10 and child sizes 4
    // and 6, the children get (10,4) and (14,6), and the node gets (10,10).
    py::object running = py::int_(0);
    for (py::tuple child : children(tree, node_id)) {
        py::object size = record(k, tree, child, out, kit::concat({start, running}));
        running = kit::concat({running, size});
    }
    kit::owned(out)[node_id] = kit::tuple_of({start, running});
    return running;
}

py::object impl(kit::Call& c) {
    // The caller's cumulative dictionary is filled in place and returned.
    record(dimensions(c[SELF]).size(), c[TREE_DESC], c[CURRENT_NODE_ID], c[CURRENT_CUMUL_TREE],
           kit::owned(c[CURRENT_CUMUL]));
    return kit::owned(c[CURRENT_CUMUL_TREE]);
}
}  // namespace cumul_tree

namespace compute_cumul {
constexpr char sig[] = "(self, tree)";
enum Slot { SELF, TREE };
py::object impl(kit::Call& c) {
    py::dict out = kit::new_dict();
    // The root () starts at 0, so every start is an absolute candidate index.
    cumul_tree::record(dimensions(c[SELF]).size(), c[TREE], py::tuple(), out, py::int_(0));
    return std::move(out);
}
}  // namespace compute_cumul

namespace get_private_size {
constexpr char sig[] = "(self)";
enum Slot { SELF };
py::object impl(kit::Call& c) {
    // Builds the whole tree, totals it, and reads the root's size. With no dimensions the root is
    // never recorded, and the lookup raises KeyError.
    py::object tree = get_tree_desc::impl(c);
    py::dict cumul = kit::new_dict();
    cumul_tree::record(dimensions(c[SELF]).size(), tree, py::tuple(), cumul, py::int_(0));
    return kit::check(PyObject_GetItem(cumul.ptr(), py::tuple().ptr()))[py::int_(1)];
}
}  // namespace get_private_size

namespace get_node_id {
constexpr char sig[] = "(self, cumul_tree, current_node_id, index)";
enum Slot { SELF, CUMUL_TREE, CURRENT_NODE_ID, INDEX };

// Descends into the child whose half-open range [start, start+size) contains the index. For
// example, index 15 goes to the child (14,6). It returns None when no child holds the index.
py::object find(std::size_t k, py::handle cumul, py::handle node_id, py::handle index) {
    if (py::len(node_id) == k) return kit::owned(node_id);
    for (py::tuple child : children(cumul, node_id)) {
        py::object entry = kit::owned(cumul)[child];
        py::object start = entry[py::int_(0)];
        py::object end = kit::concat({start, entry[py::int_(1)]});
        if (kit::compare(start, index, Py_LE) && kit::compare(index, end, Py_LT)) return find(k, cumul, child, index);
    }
    return py::none();
}

py::object impl(kit::Call& c) {
    return find(dimensions(c[SELF]).size(), c[CUMUL_TREE], c[CURRENT_NODE_ID], c[INDEX]);
}
}  // namespace get_node_id

namespace private_candidate {
constexpr char sig[] = "(self, cumul_tree, desc_tree, index)";
enum Slot { SELF, CUMUL_TREE, DESC_TREE, INDEX };
py::object impl(kit::Call& c) {
    py::object cumul = kit::owned(c[CUMUL_TREE]);
    py::object leaf = get_node_id::find(dimensions(c[SELF]).size(), cumul, py::tuple(), c[INDEX]);
    py::object start = kit::check(PyObject_GetItem(cumul.ptr(), leaf.ptr()))[py::int_(0)];
    // `r` becomes the index's offset within its leaf.
    py::object r = kit::check(PyNumber_Subtract(c[INDEX].ptr(), start.ptr()));
    KIT_ASSERT(kit::compare(r, py::int_(0), Py_GE));
    // Decodes `r` as a mixed-radix number, starting from the last dimension. Each dimension offers
    // its sorted subset minus the ids already chosen, so the result is a tuple of distinct ids.
    py::list paths = kit::list_copy(kit::owned(c[DESC_TREE])[leaf][py::int_(2)]);
    paths.attr("reverse")();
    py::list chosen = kit::new_list();
    for (py::handle s : paths) {
        py::list avail = kit::new_list();
        for (py::handle x : s)
            if (!kit::contains(chosen, x)) avail.append(x);
        kit::check(PyList_Sort(avail.ptr()));
        py::int_ n = kit::int_of(avail.size());
        // For example, with subsets [a,b,c] and [b,c] and r=3: dimension 1 offers [b,c], and p=1
        // picks c, leaving r=1. Dimension 0 then offers [a,b], and p=1 picks b. After reversing,
        // the result is (b,c).
        py::object p = kit::check(PyNumber_Remainder(r.ptr(), n.ptr()));
        chosen.append(avail[p]);
        py::object rest = kit::check(PyNumber_Subtract(r.ptr(), p.ptr()));
        r = kit::check(PyNumber_FloorDivide(rest.ptr(), n.ptr()));
    }
    chosen.attr("reverse")();
    // A single dimension gives the bare id, as get_candidate does.
    if (chosen.size() == 1) return chosen[0];
    return kit::check(PyList_AsTuple(chosen.ptr()));
}
}  // namespace private_candidate

// ---------------------------------------------------------------- the other two classes

py::object does_nothing(kit::Call&) { return py::none(); }

namespace singleton_init {
constexpr char sig[] = "(self, candidate)";
enum Slot { SELF, CANDIDATE };
py::object impl(kit::Call& c) {
    c[SELF].attr("candidate") = c[CANDIDATE];
    return py::none();
}
}  // namespace singleton_init

namespace singleton_size {
constexpr char sig[] = "(self)";
py::object impl(kit::Call&) { return py::int_(1); }
}  // namespace singleton_size

namespace singleton_candidate {
constexpr char sig[] = "(self, index)";
enum Slot { SELF, INDEX };
py::object impl(kit::Call& c) {
    // Equality is used, not identity, so 0.0 and False also return the candidate. Any other index
    // raises IndexError.
    if (!kit::compare(c[INDEX], py::int_(0), Py_EQ)) kit::raise(PyExc_IndexError);
    return c[SELF].attr("candidate");
}
}  // namespace singleton_candidate

}  // namespace

void define_descriptors(kit::Module& m) {
    {
        // Both methods are declared abstract, so the class itself cannot be instantiated. Their
        // bodies would return None.
        kit::Class a(m, "AbstractCandidatesSpaceDescriptor", {m.g("ABC")});
        a.abstractmethod("get_size", "(self)", does_nothing);
        a.abstractmethod("get_candidate", "(self, index)", does_nothing);
        a.finish();
    }
    // The base is read back from the module's globals, so this lookup must follow a.finish().
    py::object base = m.g("AbstractCandidatesSpaceDescriptor");
    {
        kit::Class s(m, "SingletonCandidateSpaceDescriptor", {base});
        s.method("__init__", singleton_init::sig, singleton_init::impl);
        s.method("get_size", singleton_size::sig, singleton_size::impl);
        s.method("get_candidate", singleton_candidate::sig, singleton_candidate::impl);
        s.finish();
    }
    kit::Class d(m, "CandidatesSpaceDescriptor", {base});
    d.method("__init__", csd_init::sig, csd_init::impl);
    d.method("get_size", get_size::sig, get_size::impl);
    // Reaches the same total as get_size by building the full tree description and its cumulative
    // sums.
    d.method("_get_size", get_private_size::sig, get_private_size::impl);
    d.method("add_dimension_spec", add_dimension_spec::sig, add_dimension_spec::impl);
    d.method("get_tree_desc", get_tree_desc::sig, get_tree_desc::impl);
    d.method("_build_tree_desc", build_tree_desc::sig, build_tree_desc::impl, kBuildDoc);
    d.method("compute_cumul_left_tree_size", compute_cumul::sig, compute_cumul::impl);
    d.method("_compute_cumul_left_tree_size", cumul_tree::sig, cumul_tree::impl, kCumulDoc);
    d.method("_get_node_id", get_node_id::sig, get_node_id::impl);
    d.method("get_candidate", get_candidate::sig, get_candidate::impl);
    d.method("_get_candidate", private_candidate::sig, private_candidate::impl);
    d.finish();
}

}  // namespace genweave
