// The new columns of one transform call joined after X into one block: what
// np.concatenate((X, np.concatenate(parts, axis=1)), axis=1) gives in values, dtype and memory
// order (without X: the inner join alone); with the appliers' routes into it (run_and_join,
// ufunc_direct, join_nothing).
//
// - Reads numpy's own record of each array (dimensions, strides, dtype, flags, base), never a
//   subclass's attributes, again at every copy; a part's reference count and weak references
//   say whether anyone else reaches it.
// - The block is made at the first part, sized for `expected` new columns, in the nested
//   join's dtype (X's promoted with the parts' own, every value passing through the latter),
//   Fortran-ordered only as numpy's would be: the inner join is so only when every part with
//   more than one row and column is, and a single new column follows X's order.
// - Falls back to numpy's nested join (the parts as they are then, those already copied taken
//   back from the block in their own dtypes) on: a subclass that numpy's concatenation would
//   return, a dtype that changes the promotion or holds objects, a row count that differs or
//   is zero, a layout vote that flips, more or fewer columns than expected, X or a held part
//   changed since it was seen.
// - Copies at once, and frees, a part nobody else reaches (the caller's only reference, no
//   other holder of its memory, no weak reference) whose values come back exactly; in C order
//   a few such parts wait for one pass of row tiles.
// - Holds to the end (`finish`) every other part (a buffer the function reuses, an array it
//   keeps or reaches through a weak reference), copied as a join after all candidates would
//   see it; and X, copied last as numpy's assignment copies it, so a function that writes into
//   the column it is handed gives the join of X as it is after the call.
#pragma once
#include "genweave/genweave.h"

#include <functional>
#include <memory>

namespace genweave::applier {

class Join {
public:
    // head: X, or None when only the new columns are returned. `rows_of` gives the row count
    // of the empty float32 block used when no part is added.
    Join(kit::Call& c, py::handle head, py::handle rows_of, py::ssize_t expected);
    ~Join();
    // One 2-D array of new columns, in output order. Pass the only reference you hold.
    // `as_columns`: the part stands for its columns joined one by one (each a one-column
    // array, which has no say in numpy's choice of layout).
    void add(py::object part, bool as_columns = false);
    py::object finish();
    // Where a ufunc may write the next new column instead of returning a new array, when the
    // block is (or, started now, would be) of `dtype` for every new column so far and has
    // room: a writable 1-D view of the block's column in Fortran order (`in_block`: the
    // writer cleans it), a fresh column otherwise (cleaned on its copy into a row tile).
    // `array` is empty when neither applies, or when the block's rows are not `length`.
    // commit_column() once it is written.
    struct Column {
        py::object array;
        bool in_block = false;
    };
    Column next_column(py::handle dtype, py::ssize_t length);
    void commit_column(Column column);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// run_tasks with every result added to a Join of X (head None: the results alone), and the
// dtype of every result; `out` is None when there is no task.
struct Joined {
    py::object out;
    py::list dtypes;
};
// `direct`, when given, may compute a task straight into the join in the caller's thread: it
// returns true when it did (and appended the column's dtype), false for fn's route.
using Direct = std::function<bool(py::handle task, Join& join, py::list& dtypes)>;
Joined run_and_join(kit::Call& c, py::handle tgraph, py::handle n_jobs, py::handle fn, py::handle tasks,
                    py::handle X, py::handle head, const Direct& direct = nullptr);

// The Direct of an applier whose exec_tr computes fun(args...)[..., None] and cleans it with
// TypeShelf.replace_nan_and_inf: each task's column is written by fun straight into the join,
// with the same clean-up, values, dtype and warnings. Given only while self.exec_tr is still
// the method made from `exec_tr` (nobody rebound it), fun is a numpy ufunc of `nin` inputs
// and one output, X a plain 2-D ndarray and the clean-up genweave's own; empty otherwise, and
// a task whose arguments numpy gives no native float result still takes exec_tr's route.
// `args_of(task)` gives fun's arguments for one task.
using TaskArgs = std::function<py::tuple(py::handle task)>;
Direct ufunc_direct(kit::Call& c, py::handle self, kit::Impl exec_tr, py::handle fun, int nin, py::handle X,
                    TaskArgs args_of);

// What an applier returns when it has no new column: an empty float32 block of X's rows,
// alone when return_new_cols_only is the True object, else joined after X.
py::object join_nothing(kit::Call& c, py::handle X, py::handle return_new_cols_only);

// The head of a Join: None when return_new_cols_only is the True object, else X.
inline py::handle join_head(py::handle X, py::handle return_new_cols_only) {
    return kit::is_true_object(return_new_cols_only) ? py::handle(Py_None) : X;
}

}  // namespace genweave::applier
