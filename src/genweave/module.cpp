// kestrom_libs.quarvis.transforms.genweave: the feature-transform engine.
// The body binds its names in a fixed order; every function looks them up when it runs,
// so genweave's own TypeShelf (bound after typeshelf's) is the one every method sees.
#include "shared/datasets.h"
#include "genweave/appliers.h"
#include "genweave/genweave.h"
#include "genweave/memory_room.h"

KIT_MODULE(genweave, "kestrom_libs.quarvis.transforms.genweave") {
    using namespace genweave;
    m.import_as("pandas", "pd");
    m.import_as("numpy", "np");
    m.import("uuid");
    // Bound although nothing here uses it: genweave does not load without scipy.
    m.import("scipy");
    for (const char* n : {"SelectKBest", "f_classif", "f_regression"})
        m.from_import("sklearn.feature_selection", n);
    m.import("operator");
    for (const char* n : {"OneHotEncoder", "StandardScaler", "MinMaxScaler"})
        m.from_import("sklearn.preprocessing", n);
    m.from_import("sklearn.decomposition", "PCA");
    m.from_import("sklearn.decomposition", "FastICA");
    m.from_import("sklearn.kernel_approximation", "Nystroem");
    m.from_import("sklearn.cluster", "FeatureAgglomeration");
    m.import("inspect");
    m.import("random");
    m.import("multiprocessing");
    m.import("copy");
    m.from_import("kestrom_libs.quarvis.transforms.fitshell", "QuarvisTransformer");
    m.import_as("kestrom_libs.utils.colprobe", "FC");
    m.from_import("sklearn.preprocessing", "KBinsDiscretizer");
    m.import_as("kestrom_libs.quarvis.transforms.elemcalc", "Elemcalc");
    // Replaced by genweave's own TypeShelf below; the import still requires typeshelf.
    m.from_import("kestrom_libs.utils.typeshelf", "TypeShelf");
    m.from_import("abc", "ABC");
    m.from_import("abc", "abstractmethod");

    m.def("resolve_basic_datatypes", resolve_basic_datatypes::sig, resolve_basic_datatypes::impl);

    // Classes, in the module's order.
    define_descriptors(m);
    define_datasets(m);
    define_make_df_ready(m);
    define_fs1(m);
    define_fs2(m);
    define_fs3(m);
    define_tproxy(m);
    define_typeshelf(m);
    define_tnoop(m);
    define_ta1(m);
    define_ta2(m);
    define_tgen(m);
    define_tb1(m);
    define_tb2(m);
    define_tam(m);
    define_drop_transform(m);
    define_transform_base(m);
    define_preprocess_df(m);
    // Private: what the appliers' pool workers run (after the classes, outside their order).
    applier::define_pool_workers(m);
    // Private: what the size check of a listing reads of the memory the process can get.
    define_memory_room(m);
}
