// The group statistics' fit for int64 keys, and every key kind widened to int64 beside values it is not read in place with (tables.h).
#include "featbench/group_stat.h"

namespace featbench {
namespace tables {

template py::object group_stat_keys_stored_as<std::int64_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);

}  // namespace tables
}  // namespace featbench
