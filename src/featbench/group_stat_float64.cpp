// The group statistics' fit for float64 keys (tables.h).
#include "featbench/group_stat.h"

namespace featbench {
namespace tables {

template py::object group_stat_keys_stored_as<double>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);

}  // namespace tables
}  // namespace featbench
