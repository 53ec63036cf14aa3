// Where listed results go among the slices of an array: entry k of a position list names the
// slice that result k replaces. Plain C++, no Python objects.
#pragma once
#include <cstdint>
#include <vector>

namespace kernels {

struct Placement {
    enum Status { OK, OUT_OF_RANGE, REPEATED };
    Status status = OK;
    std::size_t entry = 0;            // the offending entry of the list (not OK)
    std::size_t earlier = 0;          // REPEATED: the entry that named the position first
    std::int64_t position = 0;        // the offending position, normalised when in range
    std::vector<std::int64_t> slot;   // OK: slot[i] = k when entry k names slice i, else -1
};

// Negative positions count from the end (-1 is the last of `extent` slices).
inline Placement place(const std::vector<std::int64_t>& positions, std::int64_t extent) {
    Placement p;
    p.slot.assign(extent > 0 ? static_cast<std::size_t>(extent) : 0, -1);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        std::int64_t i = positions[k];
        if (i < 0) i += extent;
        if (i < 0 || i >= extent) {
            p.status = Placement::OUT_OF_RANGE;
            p.entry = k;
            p.position = positions[k];
            return p;
        }
        std::int64_t& s = p.slot[static_cast<std::size_t>(i)];
        if (s >= 0) {
            p.status = Placement::REPEATED;
            p.entry = k;
            p.earlier = static_cast<std::size_t>(s);
            p.position = i;
            return p;
        }
        s = static_cast<std::int64_t>(k);
    }
    return p;
}

}  // namespace kernels
