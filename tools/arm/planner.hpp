// The motion planner: how the arm gets from where it is to a target, in joint
// space or with the tool on a line or an arc, and how long that takes within
// the arm's speed limits. The simulator queues what it plans; the view's dry
// run adds up its times.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "arm/kinematics.hpp"
#include "arm/timing.hpp"

namespace viruzor::arm {

// Speed limits. Motions scale them by their velocity and acceleration
// percentages.
struct Limits {
    Joints joint_velocity{180, 180, 180, 225, 225, 300};       // deg/s
    Joints joint_acceleration{720, 720, 720, 900, 900, 1200};  // deg/s^2
    Joints joint_jerk{3600, 3600, 3600, 4500, 4500, 6000};     // deg/s^3, reported only
    double linear_velocity = 1000.0;                           // mm/s
    double linear_acceleration = 4000.0;                       // mm/s^2
    double rotation_velocity = 180.0;                          // deg/s
    double rotation_acceleration = 720.0;                      // deg/s^2
};

// Percentages of the limits, each in (0, 100].
struct Speed {
    double velocity = 100.0;
    double acceleration = 100.0;
};

[[nodiscard]] bool valid_percent(double value) noexcept;
[[nodiscard]] bool valid_speed(Speed speed) noexcept;

// One planned motion: the joints at evenly spaced knots along it, and its timing
// in seconds at full speed.
struct Motion {
    std::vector<Joints> knots;  // at least two
    Timing timing;
};

class Planner {
public:
    // `seed` draws the inverse kinematics' extra starting points.
    explicit Planner(std::uint64_t seed = 1);

    [[nodiscard]] Kinematics& kinematics() noexcept { return kinematics_; }
    [[nodiscard]] const Kinematics& kinematics() const noexcept { return kinematics_; }

    // Joints within limits that put the tool at `target`, the ones closest to `near`.
    [[nodiscard]] std::optional<Joints> solve_near(const Eigen::Isometry3d& target, const Joints& near) const;

    // Nullopt: the speed is not valid, or the target or a place on the way is out
    // of reach or past a joint's limits.
    [[nodiscard]] std::optional<Motion> joint(const Joints& from, const Joints& to, Speed speed,
                                              const Limits& limits) const;
    [[nodiscard]] std::optional<Motion> line(const Joints& from, const Eigen::Isometry3d& to, Speed speed,
                                             const Limits& limits) const;
    [[nodiscard]] std::optional<Motion> arc(const Joints& from, const Eigen::Vector3d& via, const Eigen::Isometry3d& to,
                                            Speed speed, const Limits& limits) const;

private:
    // The tool's position runs along `place` (t from 0 to 1, `length` mm in
    // all), its orientation turns evenly from where `from` puts it to `to`'s.
    [[nodiscard]] std::optional<Motion> along(const Joints& from, const Eigen::Isometry3d& to, double length,
                                              const std::function<Eigen::Vector3d(double)>& place, Speed speed,
                                              const Limits& limits) const;
    // The tool's orientation at the start and at the end of a Cartesian motion.
    struct Turn {
        Eigen::Quaterniond from;
        Eigen::Quaterniond to;
    };
    // The joints at `pieces` + 1 evenly spaced knots of that motion, each solved from
    // the one before; nullopt where a knot is out of reach or a joint would jump.
    [[nodiscard]] std::optional<std::vector<Joints>> knots_along(const Joints& from, const Eigen::Isometry3d& to,
                                                                 const Turn& turn,
                                                                 const std::function<Eigen::Vector3d(double)>& place,
                                                                 std::size_t pieces) const;

    Kinematics kinematics_;
    std::vector<Joints> restarts_;  // extra starting points for the inverse kinematics
};

}  // namespace viruzor::arm
