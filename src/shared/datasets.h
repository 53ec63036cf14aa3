// DatasetS: a holder of a frame that adds derived columns and tells regression from
// classification. Both genweave and arraykit register it, each as a class of its own.
#pragma once
#include "kit/kit.h"

// Creates the class DatasetS in `m` and binds it there. GetTargetType reaches `FC` (the
// colprobe module) through that module's namespace when it runs, so `m` must bind FC by then.
void define_datasets(kit::Module& m);
