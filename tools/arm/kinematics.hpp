// The arm's geometry: a generic six-axis arm with a spherical wrist,
// described by standard Denavit-Hartenberg parameters.
//
// Units are the controller's: millimetres for lengths, degrees for angles.
// A Cartesian pose lists x, y, z, then the fixed-axis angles rx, ry, rz; the
// orientation is R = Rz(rz) * Ry(ry) * Rx(rx).
#pragma once

#include <array>
#include <optional>
#include <span>

#include <Eigen/Geometry>

namespace viruzor::arm {

using Joints = std::array<double, 6>;    // degrees
using CartPose = std::array<double, 6>;  // mm, then degrees

// One joint's row: link length a, link twist alpha, offset d, joint angle offset
// (theta = joint value + offset). Frame i follows frame i-1 by
// Rz(theta) * Tz(d) * Tx(a) * Rx(alpha).
struct DhRow {
    double a;
    double alpha;
    double d;
    double theta_offset;
};

using DhTable = std::array<DhRow, 6>;

// At zero joints the upper arm stands upright and the forearm points along +x.
inline constexpr DhTable dh_table{{
    {25.0, -90.0, 400.0, 0.0},
    {455.0, 0.0, 0.0, -90.0},
    {35.0, -90.0, 0.0, 0.0},
    {0.0, 90.0, 420.0, 0.0},
    {0.0, -90.0, 0.0, 0.0},
    {0.0, 0.0, 80.0, 0.0},
}};

// Symmetric joint ranges: joint i may take values in [-limit, +limit].
inline constexpr Joints joint_limits{170.0, 120.0, 150.0, 180.0, 125.0, 180.0};

// Where the arm starts: tool pointing straight down at (445, 0, 810).
inline constexpr Joints home_joints{0.0, 0.0, 0.0, 0.0, 90.0, 0.0};

[[nodiscard]] bool within_limits(const Joints& joints) noexcept;
[[nodiscard]] bool all_finite(std::span<const double> values) noexcept;

[[nodiscard]] Eigen::Isometry3d to_transform(const CartPose& pose);
// Angles in (-180, 180]; at ry = +-90 the whole rotation about z goes to rz.
[[nodiscard]] CartPose to_pose(const Eigen::Isometry3d& transform);

// The base frame, then the frame after each joint (the last one is the flange).
using Frames = std::array<Eigen::Isometry3d, 7>;

// The frames of an arm that `rows` describes (the simulated arm's is dh_table).
[[nodiscard]] Frames dh_frames(const DhTable& rows, const Joints& joints);

class Kinematics {
public:
    // The tool centre point relative to the flange (SetCurTCP).
    void set_tool(const CartPose& tool) { tool_ = to_transform(tool); }

    [[nodiscard]] Frames frames(const Joints& joints) const;
    [[nodiscard]] Eigen::Isometry3d flange(const Joints& joints) const { return frames(joints)[6]; }
    [[nodiscard]] Eigen::Isometry3d forward(const Joints& joints) const { return flange(joints) * tool_; }
    [[nodiscard]] const Eigen::Isometry3d& tool_transform() const noexcept { return tool_; }
    [[nodiscard]] CartPose pose(const Joints& joints) const { return to_pose(forward(joints)); }

    // Geometric Jacobian of the tool centre point: rows are mm per radian
    // (translation) and radian per radian (rotation), columns the joints.
    [[nodiscard]] Eigen::Matrix<double, 6, 6> jacobian(const Frames& frames) const;
    [[nodiscard]] Eigen::Matrix<double, 6, 6> jacobian(const Joints& joints) const { return jacobian(frames(joints)); }

    // Joints within limits that put the tool at `target`, found by damped least
    // squares from `seed`; failing that, from each of `alternatives`, keeping the
    // solution closest to `seed`. Nullopt when none converges.
    [[nodiscard]] std::optional<Joints> inverse(const Eigen::Isometry3d& target, const Joints& seed,
                                                std::span<const Joints> alternatives = {}) const;

private:
    [[nodiscard]] std::optional<Joints> solve_from(const Eigen::Isometry3d& target, const Joints& seed) const;

    Eigen::Isometry3d tool_ = Eigen::Isometry3d::Identity();
};

}  // namespace viruzor::arm
