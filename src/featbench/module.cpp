// kestrom_libs.quarvis.transforms.featbench: the extra feature transforms. The transform
// objects that the registry hands to the appliers, and the classes that turn mixed frames
// into numbers. The body binds its names in a fixed order; methods look them up when they run.
#include "featbench/featbench.h"

KIT_MODULE(featbench, "kestrom_libs.quarvis.transforms.featbench") {
    using namespace featbench;
    m.import_as("pandas", "pd");
    m.import_as("numpy", "np");
    m.import_as("kestrom_libs.utils.colprobe", "FC");
    m.import("uuid");
    // The imputer of today's scikit-learn, under the name the transforms look up.
    m.from_import("sklearn.impute", "SimpleImputer", "Imputer");
    // genweave's own TypeShelf; importing it runs genweave's body first.
    m.from_import("kestrom_libs.quarvis.transforms.genweave", "TypeShelf");
    m.import_as("category_encoders", "ce");
    m.from_import("sklearn.preprocessing", "LabelEncoder");
    m.from_import("kestrom_libs.quarvis.transforms.fitshell", "QuarvisTransformer");
    m.from_import("sklearn.neighbors", "KNeighborsClassifier");
    m.from_import("sklearn.cluster", "DBSCAN");
    m.from_import("sklearn.preprocessing", "StandardScaler");
    m.from_import("sklearn.ensemble", "IsolationForest");

    define_imputer_wrapper(m);
    define_string_labeler(m);
    define_frequency(m);
    define_pair(m);
    define_group_by(m);
    define_nxor(m);
    define_cluster_dbscan(m);
    define_isolation_forest(m);
    define_to_values(m);
    define_string_labeler2(m);
}
