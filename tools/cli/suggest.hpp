// "Did you mean": the operations whose names, or whose commands' wire names, are
// near a name the console does not know.
#pragma once

#include <string>
#include <string_view>

namespace viruzor::cli {

// "did you mean robot_power_on (Electrify)?" for the nearest operations, at most
// three, each with its wire name; empty when none is near.
[[nodiscard]] std::string did_you_mean(std::string_view unknown);

}  // namespace viruzor::cli
