// The path files previewed on the page, read with the library's own loader.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.hpp"

namespace viruzor::view {

// Each file as {"file": name, "points": [{"kind": "Joint", "position": [x, y, z]}, ...]}:
// joint targets placed by the model's forward kinematics (the flange), Cartesian
// targets at their position. Velocity targets have no place and are left out.
// An error is the text to print: the file's name and the loader's message,
// which ends with the line and column for malformed content.
[[nodiscard]] std::expected<nlohmann::json, std::string> load_paths(const std::vector<std::string>& files,
                                                                    const ArmModel& model);

}  // namespace viruzor::view
