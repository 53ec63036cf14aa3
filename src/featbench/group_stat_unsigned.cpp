// The group statistics' fit for uint8 (and boolean), uint16, uint32 and uint64 keys, read where they lie (tables.h).
#include "featbench/group_stat.h"

namespace featbench {
namespace tables {

template py::object group_stat_keys_stored_as<std::uint8_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);
template py::object group_stat_keys_stored_as<std::uint16_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);
template py::object group_stat_keys_stored_as<std::uint32_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);
template py::object group_stat_keys_stored_as<std::uint64_t>(kit::Call&, Stat, py::handle, Kind, py::handle, Kind);

}  // namespace tables
}  // namespace featbench
