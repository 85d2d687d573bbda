#include "arm/planner.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace viruzor::arm {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double degree = pi / 180.0;
constexpr std::size_t max_pieces = 4000;  // of a Cartesian motion
constexpr double knot_spacing = 2.0;      // mm between the knots of a Cartesian motion
constexpr double knot_turn = 1.0;         // degrees of tool turn between knots
constexpr double knot_joint_turn = 1.0;   // degrees a joint turns between knots, where the pieces allow
constexpr double max_knot_jump = 20.0;    // degrees a joint may turn between knots
constexpr std::size_t restart_count = 8;

// Pieces of a Cartesian motion: two at least, so that its timing can speed up
// and slow down again.
std::size_t piece_count(double length, double turn) {
    const double wanted = std::ceil(std::max(length / knot_spacing, turn / knot_turn));
    return std::clamp<std::size_t>(static_cast<std::size_t>(wanted), 2, max_pieces);
}

double duration_of(const Joints& from, const Joints& to, Speed speed, const Limits& limits) {
    const double v = speed.velocity / 100.0;
    const double a = speed.acceleration / 100.0;
    // The smooth profile runs a travel D in time T at a peak speed of
    // (pi/2) D / T and a peak acceleration of (pi^2 / 2) D / T^2.
    double duration = 0.0;
    for (std::size_t i = 0; i < 6; ++i) {
        const double travel = std::abs(to[i] - from[i]);
        duration = std::max({duration, 0.5 * pi * travel / (limits.joint_velocity[i] * v),
                             pi * std::sqrt(travel / (2.0 * limits.joint_acceleration[i] * a))});
    }
    return duration;
}

// The most any joint turns between two neighbouring knots, in degrees.
double largest_joint_step(const std::vector<Joints>& knots) {
    double largest = 0.0;
    for (std::size_t k = 1; k < knots.size(); ++k)
        for (std::size_t i = 0; i < 6; ++i) largest = std::max(largest, std::abs(knots[k][i] - knots[k - 1][i]));
    return largest;
}

// The limits of a Cartesian motion at `speed`'s share of the arm's.
PathLimits scaled(const Limits& limits, Speed speed) {
    const double v = speed.velocity / 100.0;
    const double a = speed.acceleration / 100.0;
    PathLimits path{.tool_velocity = limits.linear_velocity * v,
                    .tool_acceleration = limits.linear_acceleration * a,
                    .turn_velocity = limits.rotation_velocity * v,
                    .turn_acceleration = limits.rotation_acceleration * a};
    for (std::size_t i = 0; i < 6; ++i) {
        path.joint_velocity[i] = limits.joint_velocity[i] * v;
        path.joint_acceleration[i] = limits.joint_acceleration[i] * a;
    }
    return path;
}

}  // namespace

bool valid_percent(double value) noexcept { return std::isfinite(value) && value > 0.0 && value <= 100.0; }
bool valid_speed(Speed speed) noexcept { return valid_percent(speed.velocity) && valid_percent(speed.acceleration); }

Planner::Planner(std::uint64_t seed) {
    restarts_.push_back(home_joints);
    std::mt19937_64 random(seed);
    for (std::size_t n = 0; n < restart_count; ++n) {
        Joints start{};
        for (std::size_t i = 0; i < start.size(); ++i)
            start[i] = std::uniform_real_distribution<double>(-0.9 * joint_limits[i], 0.9 * joint_limits[i])(random);
        restarts_.push_back(start);
    }
}

std::optional<Joints> Planner::solve_near(const Eigen::Isometry3d& target, const Joints& near) const {
    return kinematics_.inverse(target, near, restarts_);
}

std::optional<Motion> Planner::joint(const Joints& from, const Joints& to, Speed speed, const Limits& limits) const {
    if (!valid_speed(speed) || !all_finite(to) || !within_limits(to)) return std::nullopt;
    return Motion{{from, to}, Timing::smooth(duration_of(from, to, speed, limits))};
}

std::optional<std::vector<Joints>> Planner::knots_along(const Joints& from, const Eigen::Isometry3d& to,
                                                        const Turn& turn,
                                                        const std::function<Eigen::Vector3d(double)>& place,
                                                        std::size_t pieces) const {
    std::vector<Joints> knots;
    knots.reserve(pieces + 1);
    knots.push_back(from);
    for (std::size_t k = 1; k <= pieces; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(pieces);
        Eigen::Isometry3d waypoint = to;
        if (k < pieces) {
            waypoint.linear() = turn.from.slerp(t, turn.to).toRotationMatrix();
            waypoint.translation() = place(t);
        }
        const Joints& previous = knots.back();
        // Only the previous knot seeds the solver: the arm must not change
        // configuration half way along a straight line.
        auto joints = kinematics_.inverse(waypoint, previous);
        if (!joints) return std::nullopt;
        for (std::size_t i = 0; i < 6; ++i)
            if (std::abs((*joints)[i] - previous[i]) > max_knot_jump) return std::nullopt;
        knots.push_back(*joints);
    }
    return knots;
}

std::optional<Motion> Planner::along(const Joints& from, const Eigen::Isometry3d& to, double length,
                                     const std::function<Eigen::Vector3d(double)>& place, Speed speed,
                                     const Limits& limits) const {
    if (!valid_speed(speed)) return std::nullopt;
    const Turn turn{Eigen::Quaterniond(kinematics_.forward(from).linear()), Eigen::Quaterniond(to.linear())};
    const double degrees = turn.from.angularDistance(turn.to) / degree;
    auto knots = knots_along(from, to, turn, place, piece_count(length, degrees));
    if (!knots) return std::nullopt;
    // Near a singularity the joints turn far while the tool moves little, and
    // the timing, which changes speed piece by piece, needs finer pieces there.
    const double largest = largest_joint_step(*knots);
    if (const std::size_t pieces = knots->size() - 1; largest > knot_joint_turn && pieces < max_pieces) {
        const double wanted = std::ceil(static_cast<double>(pieces) * largest / knot_joint_turn);
        knots = knots_along(from, to, turn, place, std::min(max_pieces, static_cast<std::size_t>(wanted)));
        if (!knots) return std::nullopt;
    }
    Motion motion;
    motion.knots = std::move(*knots);
    motion.timing = Timing::fastest(motion.knots, length, degrees, scaled(limits, speed));
    return motion;
}

std::optional<Motion> Planner::line(const Joints& from, const Eigen::Isometry3d& to, Speed speed,
                                    const Limits& limits) const {
    const Eigen::Vector3d p0 = kinematics_.forward(from).translation();
    const Eigen::Vector3d p1 = to.translation();
    return along(
        from, to, (p1 - p0).norm(), [&](double t) -> Eigen::Vector3d { return p0 + (p1 - p0) * t; }, speed, limits);
}

std::optional<Motion> Planner::arc(const Joints& from, const Eigen::Vector3d& via, const Eigen::Isometry3d& to,
                                   Speed speed, const Limits& limits) const {
    const Eigen::Vector3d p0 = kinematics_.forward(from).translation();
    const Eigen::Vector3d a = via - p0;
    const Eigen::Vector3d b = to.translation() - p0;
    const Eigen::Vector3d normal = a.cross(b);
    // Three points in a line (or repeated) span no circle.
    if (normal.norm() < 1e-6 * std::max(1.0, a.norm() * b.norm())) return std::nullopt;
    const Eigen::Vector3d centre =
        p0 + (a.squaredNorm() * b - b.squaredNorm() * a).cross(normal) / (2.0 * normal.squaredNorm());
    const double radius = (p0 - centre).norm();
    const Eigen::Vector3d u = (p0 - centre) / radius;
    const Eigen::Vector3d v = normal.normalized().cross(u);
    const Eigen::Vector3d end = to.translation() - centre;
    double sweep = std::atan2(end.dot(v), end.dot(u));
    if (sweep <= 0.0) sweep += 2.0 * pi;
    return along(
        from, to, radius * sweep,
        [&](double t) -> Eigen::Vector3d {
            return centre + radius * (std::cos(sweep * t) * u + std::sin(sweep * t) * v);
        },
        speed, limits);
}

}  // namespace viruzor::arm
