// How a motion runs along its knots, and in time: the knots are the joint
// values it passes at evenly spaced steps of a path parameter u, from u = 0 at
// the first knot to u = pieces at the last.
#pragma once

#include <cstddef>
#include <vector>

#include "arm/kinematics.hpp"

namespace viruzor::arm {

// The joints at u, and their change per unit of u. Between knots the joints
// follow cubic pieces whose slope at each knot is the mean of the steps on
// either side (the end knots take their one step), so that the joints and
// their velocities are continuous; with two knots the path is a straight line.
[[nodiscard]] Joints joints_along(const std::vector<Joints>& knots, double u);
[[nodiscard]] Joints slope_along(const std::vector<Joints>& knots, double u);

// What a Cartesian motion may reach, already scaled by its velocity and
// acceleration percentages.
struct PathLimits {
    Joints joint_velocity{};      // deg/s
    Joints joint_acceleration{};  // deg/s^2
    double tool_velocity = 0.0;   // mm/s along the path
    double tool_acceleration = 0.0;
    double turn_velocity = 0.0;  // deg/s about the tool's turning axis
    double turn_acceleration = 0.0;
};

class Timing {
public:
    // Where along the knots a motion is, and how fast it goes there.
    struct Place {
        double u = 0.0;     // in pieces, 0 to pieces
        double rate = 0.0;  // pieces per second
    };

    // One profile over the whole motion: u = pieces (1 - cos(pi t / T)) / 2.
    // Velocity is smooth and zero at both ends; acceleration jumps at the ends.
    static Timing smooth(double duration);

    // The least time in which the path through `knots` can be run with every
    // joint, the tool's speed along the path and its turning speed within
    // `limits`: at every instant some velocity or acceleration is at its limit.
    // The tool moves `length` mm and turns `turn` degrees, both evenly in u.
    // Needs three knots or more. The velocities hold everywhere, the joints'
    // accelerations at the ends and quarters of every piece.
    static Timing fastest(const std::vector<Joints>& knots, double length, double turn, const PathLimits& limits);

    [[nodiscard]] double duration() const noexcept { return duration_; }
    // At t seconds after the start (clamped to the motion), on a motion of `pieces` pieces.
    [[nodiscard]] Place at(double t, std::size_t pieces) const;

private:
    // One piece, from knot k to knot k + 1: u grows at constant acceleration.
    struct Stage {
        double start = 0.0;  // s
        double rate = 0.0;   // pieces/s at knot k
        double acceleration = 0.0;
    };

    double duration_ = 0.0;
    std::vector<Stage> stages_;  // empty: the smooth profile
};

}  // namespace viruzor::arm
