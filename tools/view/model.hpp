// The arm's geometry as the page draws it: a Denavit-Hartenberg table, the
// simulator's by default, and its frames, placed by the arm model's kinematics (dh_frames).
//
// A model file is JSON:
//   {"name": "my arm", "joints": [{"a": 25, "alpha": -90, "d": 400, "theta_offset": 0}, ... six rows]}
// Lengths in millimetres, angles in degrees; frame i follows frame i-1 by
// Rz(joint + theta_offset) * Tz(d) * Tx(a) * Rx(alpha).
#pragma once

#include <Eigen/Geometry>
#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "arm/kinematics.hpp"

namespace viruzor::view {

using arm::Frames;
using arm::Joints;

struct ArmModel {
    std::string name = "viruzor-sim arm";
    arm::DhTable rows = arm::dh_table;

    [[nodiscard]] Frames frames(const Joints& joints) const;
    [[nodiscard]] nlohmann::json to_json() const;
};

// The model in `path`; an error is the text to print.
[[nodiscard]] std::expected<ArmModel, std::string> load_model(const std::string& path);

// A position as the page takes it: [x, y, z] in micrometre steps, without the
// rounding noise of the kinematics.
[[nodiscard]] nlohmann::json position_json(const Eigen::Vector3d& at);
// The frames' origins: seven positions.
[[nodiscard]] nlohmann::json origins_json(const Frames& frames);

// The text served for a document. Strings that are not UTF-8 (a file name, a
// controller's text) are served with U+FFFD in place of the bad bytes, instead of
// ending the program.
[[nodiscard]] std::string json_text(const nlohmann::json& document);

}  // namespace viruzor::view
