// Internal to featbench: the class groups that the module body creates, in its order.
#pragma once
#include "kit/kit.h"
#include "kit/ops.h"
#include "compat/pandas.h"

namespace featbench {
namespace py = pybind11;

// transforms.cpp: the transform objects that the registry hands to the appliers.
void define_frequency(kit::Module& m);
void define_pair(kit::Module& m);
void define_group_by(kit::Module& m);   // GroupByMean, GroupByStd, GroupByMedian, GroupByMin, GroupByMax
void define_nxor(kit::Module& m);

// models.cpp: whole-matrix transforms on scikit-learn models.
void define_cluster_dbscan(kit::Module& m);
void define_isolation_forest(kit::Module& m);

// adapters.cpp: frame imputation and frame-to-array steps.
void define_imputer_wrapper(kit::Module& m);
void define_to_values(kit::Module& m);

// labeler.cpp, labeler2.cpp: string columns to numbers.
void define_string_labeler(kit::Module& m);
void define_string_labeler2(kit::Module& m);

// tables.cpp, lookups.cpp: the fitted tables of Frequency and the group-by classes and their
// lookups, on native passes
// where the columns are of numpy's integer, boolean or float dtypes in native byte order
// (empty objects where they are not).
enum class Stat { Mean, Std, Median, Min, Max };
// The name of pandas' aggregate method for the statistic.
inline const char* stat_method(Stat s) {
    switch (s) {
    case Stat::Mean: return "mean";
    case Stat::Std: return "std";
    case Stat::Median: return "median";
    case Stat::Min: return "min";
    default: return "max";
    }
}
py::object native_counts(kit::Call& c, py::handle frame);
py::object native_group_stat(kit::Call& c, Stat stat, py::handle frame, py::handle cnames);
py::object native_lookup(kit::Call& c, py::handle table, py::handle x);
// native_lookup(table, pd.DataFrame(X).iloc[:, 0]) for a plain two-dimensional array X, read
// from X's first column where it lies, without the frame; empty where X is anything else or
// the native lookup declines (the caller then makes the frame).
py::object native_lookup_first_column(kit::Call& c, py::handle table, py::handle X);
// The fitted table with its values and labels in native byte order (pandas 3 keeps a
// big-endian column's byte order there, and its lookups then refuse the buffer).
py::object in_native_order(py::handle table);

// standins.cpp: a column handed to pandas with each text that its string hash table must
// not see replaced by a stand-in that sorts and compares as the text does.
struct StandIns {
    py::object column;        // the input itself where nothing was replaced
    py::object source_dtype;  // the input's dtype
    py::dict original;        // stand-in -> the first input text it replaced
    bool changed = false;
};
StandIns stand_ins(kit::Call& c, py::handle column);
// The text that `v` stands for, or v itself.
py::object original_of(const StandIns& s, py::handle v);
// An index of pandas' answer on the stand-ins, named by the texts again.
py::object original_index(kit::Call& c, const StandIns& s, py::handle index);
// A shallow copy of `frame` with `column` at position 0 (the frame itself is not changed).
py::object with_first_column(py::handle frame, py::handle column);

// Small helpers shared by the class groups.
// pd.DataFrame(X)
inline py::object as_frame(kit::Call& c, py::handle X) { return c.g("pd").attr("DataFrame")(X); }
// frame.iloc[:, i]
inline py::object iloc_column(py::handle frame, py::handle i) { return kit::column_of(frame.attr("iloc"), i); }
// values[..., None]: a trailing axis of length 1.
inline py::object with_trailing_axis(py::handle values) {
    return values[py::make_tuple(py::ellipsis(), py::none())];
}

}  // namespace featbench
