// The group statistics' fit for int8, int16 and int32 keys, read where they lie (tables.h).
#include "featbench/group_stat.h"

namespace featbench {
namespace tables {

template py::object group_stat_keys_stored_as<std::int8_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);
template py::object group_stat_keys_stored_as<std::int16_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);
template py::object group_stat_keys_stored_as<std::int32_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);

}  // namespace tables
}  // namespace featbench
