// Where listed results go among the slices of an array: entry k of a position list names the
// slice that result k replaces. Plain C++, no Python objects. A list that cannot be placed
// throws BadPlacement, as every kernel reports a failure (README.md, "src/kernels/"): it
// carries what the caller needs to word the error.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kernels {

// A position list that cannot be placed.
struct BadPlacement : std::invalid_argument {
    enum Kind { OUT_OF_RANGE, REPEATED };
    BadPlacement(Kind k, std::size_t entry_, std::size_t earlier_, std::int64_t position_)
        : std::invalid_argument(k == OUT_OF_RANGE ? "position out of range" : "position named twice"),
          kind(k), entry(entry_), earlier(earlier_), position(position_) {}
    Kind kind;
    std::size_t entry;        // the offending entry of the list
    std::size_t earlier;      // REPEATED: the entry that named the position first
    std::int64_t position;    // the offending position, normalised when in range
};

// slot[i] = k when entry k names slice i, else -1. Negative positions count from the end
// (-1 is the last of `extent` slices).
inline std::vector<std::int64_t> place(const std::vector<std::int64_t>& positions, std::int64_t extent) {
    std::vector<std::int64_t> slot(extent > 0 ? static_cast<std::size_t>(extent) : 0, -1);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        std::int64_t i = positions[k];
        if (i < 0) i += extent;
        if (i < 0 || i >= extent) throw BadPlacement(BadPlacement::OUT_OF_RANGE, k, 0, positions[k]);
        std::int64_t& s = slot[static_cast<std::size_t>(i)];
        if (s >= 0) throw BadPlacement(BadPlacement::REPEATED, k, static_cast<std::size_t>(s), i);
        s = static_cast<std::int64_t>(k);
    }
    return slot;
}

}  // namespace kernels
