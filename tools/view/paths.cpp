/*
 * Turns each path file into JSON for the page. Each file is decoded with the robot library's
 * loader, and every target that has a place becomes a point. Joint targets are placed through the
 * model's forward kinematics, and Cartesian targets are placed at their own position. The dry-run
 * report at 100 percent speed is attached to each file.
 */
#include "paths.hpp"

#include <optional>
#include <span>

#include "dry_run.hpp"
#include "robot_behavior/path_file.hpp"

namespace viruzor::view {
namespace {

using robot_behavior::MotionKind;

// Joint targets take the first joints.size() values and place the last frame's origin. Velocity
// kinds return nullopt and are skipped by the caller.
std::optional<Eigen::Vector3d> place(MotionKind kind, std::span<const double> v, const ArmModel& model) {
    switch (kind) {
        case MotionKind::Joint: {
            Joints joints{};
            std::copy_n(v.begin(), joints.size(), joints.begin());
            return model.frames(joints).back().translation();
        }
        case MotionKind::CartesianQuat:  // rotation (4 numbers), then translation
            return Eigen::Vector3d(v[4], v[5], v[6]);
        case MotionKind::CartesianEuler:
        case MotionKind::Position: return Eigen::Vector3d(v[0], v[1], v[2]);
        case MotionKind::JointVel:
        case MotionKind::CartesianVel:
        case MotionKind::PositionVel: break;
    }
    return std::nullopt;
}

std::expected<nlohmann::json, std::string> load_path(const std::string& file, const ArmModel& model) {
    auto decoded = robot_behavior::decode_path_file(file, model.rows.size());
    if (!decoded) return std::unexpected(file_problem(file, decoded.error()));
    auto points = nlohmann::json::array();
    decoded->drain([&](MotionKind kind, std::span<const double> values) {
        if (auto at = place(kind, values, model))
            points.push_back({{"kind", robot_behavior::name_of(kind)}, {"position", position_json(*at)}});
    });
    // A failed dry run gives "check": null rather than an error, because the file has already
    // decoded and its points can still be drawn.
    auto checked = check_path(file, model, 100.0);
    return nlohmann::json{{"file", file},
                          {"points", std::move(points)},
                          {"check", checked ? checked->to_json() : nlohmann::json(nullptr)}};
}

}  // namespace

std::expected<nlohmann::json, std::string> load_paths(const std::vector<std::string>& files, const ArmModel& model) {
    auto all = nlohmann::json::array();
    for (const std::string& file : files) {
        auto path = load_path(file, model);
        // The first file that fails to decode ends the whole load, and the files read before it
        // are discarded.
        if (!path) return std::unexpected(std::move(path.error()));
        all.push_back(std::move(*path));
    }
    return all;
}

}  // namespace viruzor::view
