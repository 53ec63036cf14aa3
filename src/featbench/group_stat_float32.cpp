// The group statistics' fit for float32 keys (tables.h).
#include "featbench/group_stat.h"

namespace featbench {
namespace tables {

template py::object group_stat_keys_stored_as<float>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);

}  // namespace tables
}  // namespace featbench
