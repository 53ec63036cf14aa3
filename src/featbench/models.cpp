// Whole-matrix transforms on scikit-learn models: a DBSCAN cluster label carried to any row
// by its nearest fit rows, and an isolation-forest inlier/outlier flag with a fixed seed.
#include "featbench/featbench.h"

namespace featbench {
namespace {

namespace dbscan_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
// The scaler is kept only once the clustering has run; the classifier is kept before it learns.
py::object impl(kit::Call& c) {
    py::object scaler = c.g("StandardScaler")();
    scaler.attr("fit")(c[X]);
    py::object scaled = scaler.attr("transform")(c[X]);
    py::object clusters = c.g("DBSCAN")(py::arg("min_samples") = 10);
    clusters.attr("fit")(scaled);
    c[SELF].attr("scaler") = scaler;
    py::object labels = clusters.attr("labels_");
    py::object knn = c.g("KNeighborsClassifier")(py::arg("n_neighbors") = 7);
    c[SELF].attr("knn") = knn;
    knn.attr("fit")(scaled, labels);
    return kit::owned(c[SELF]);
}
}  // namespace dbscan_fit

namespace dbscan_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) {
    py::object scaled = c[SELF].attr("scaler").attr("transform")(c[X]);
    return with_trailing_axis(c[SELF].attr("knn").attr("predict")(scaled));
}
}  // namespace dbscan_transform

namespace isoforest_fit {
constexpr char sig[] = "(self, X, y=None)";
enum Slot { SELF, X, Y };
py::object impl(kit::Call& c) {
    py::object forest = c.g("IsolationForest")(py::arg("random_state") = 0);
    c[SELF].attr("isoforest") = forest;
    forest.attr("fit")(c[X]);
    return py::none();
}
}  // namespace isoforest_fit

namespace isoforest_transform {
constexpr char sig[] = "(self, X)";
enum Slot { SELF, X };
py::object impl(kit::Call& c) { return with_trailing_axis(c[SELF].attr("isoforest").attr("predict")(c[X])); }
}  // namespace isoforest_transform

}  // namespace

void define_cluster_dbscan(kit::Module& m) {
    kit::Class c(m, "ClusterDBSCAN");
    c.method("fit", dbscan_fit::sig, dbscan_fit::impl);
    c.method("transform", dbscan_transform::sig, dbscan_transform::impl);
    c.finish();
}

void define_isolation_forest(kit::Module& m) {
    kit::Class c(m, "IsolationForestAnomaly");
    c.method("fit", isoforest_fit::sig, isoforest_fit::impl);
    c.method("transform", isoforest_transform::sig, isoforest_transform::impl);
    c.finish();
}

}  // namespace featbench
