// What a controller holds at once: its motion queue and its store of paths.
// Past any of these it refuses the command that would overflow it (REC
// parameters error, 40034). The simulator holds itself to them and the view's
// dry run reports them, both from this table.
#pragma once

#include <cstddef>
#include <string>

namespace viruzor::arm {

struct Capacity {
    std::size_t most;
    const char* what;  // what is counted, as a report names it

    [[nodiscard]] bool holds(std::size_t count) const noexcept { return count <= most; }
    // "the controller holds at most 10000 motions in its queue"
    [[nodiscard]] std::string text() const {
        return "the controller holds at most " + std::to_string(most) + ' ' + what;
    }
};

inline constexpr Capacity queued_motions{10'000, "motions in its queue"};
// The joints a Cartesian motion is solved into, over all queued motions.
inline constexpr Capacity queued_knots{2'000'000, "knots in its queue (the joints its motions are solved into)"};
inline constexpr Capacity stored_points{2'000'000, "points in its stored paths"};
inline constexpr Capacity stored_paths{1'000, "stored paths"};
inline constexpr Capacity path_name_bytes{255, "bytes in a path's name"};

}  // namespace viruzor::arm
