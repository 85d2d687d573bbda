#include "judge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kinematics.hpp"
#include "planner.hpp"

namespace viruzor::arm {
namespace {

// A number as people write it: "150", "0.45", "1.571".
std::string shown(double value) {
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.4g", value);
    return {text.data(), static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(text.size()) - 1))};
}

bool whole(double value) { return std::abs(value - std::round(value)) < 1e-9; }

// Angles that all fit in a turn's worth of radians, at least one with a fraction:
// 1.57 reads as a quarter turn in radians, 2 as two degrees.
bool look_like_radians(std::span<const double> angles) {
    const bool small = std::ranges::all_of(angles, [](double a) { return std::abs(a) <= 2 * std::numbers::pi; });
    const bool fractional = std::ranges::any_of(angles, [](double a) { return a != 0 && !whole(a); });
    return small && fractional;
}

// Positions all within 2 (the arm reaches about a metre), not all zero.
bool look_like_metres(std::span<const double> position) {
    return std::ranges::all_of(position, [](double p) { return std::abs(p) <= 2.0; }) &&
           std::ranges::any_of(position, [](double p) { return p != 0; });
}

// The joints an arm commonly stands in, from which a pose is searched: what the
// simulator's planner starts from when the arm is at home.
const Planner& planner() {
    static const Planner shared;
    return shared;
}

}  // namespace

std::vector<std::string> refusals(TargetKind kind, const std::array<double, 6>& values) {
    if (!all_finite(values)) return {"a number is not finite"};
    std::vector<std::string> out;
    if (kind == TargetKind::joints) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            const double past = std::abs(values[j]) - joint_limits[j];
            if (past > 0)
                out.push_back("joint " + std::to_string(j + 1) + " at " + shown(values[j]) +
                              " degrees is past its limit of +-" + shown(joint_limits[j]) + " by " + shown(past) +
                              " degrees");
        }
        return out;
    }
    if (!planner().solve_near(to_transform(values), home_joints))
        out.push_back("the pose at x " + shown(values[0]) + ", y " + shown(values[1]) + ", z " + shown(values[2]) +
                      " mm is out of reach: no joints within their limits put the tool there");
    return out;
}

std::optional<std::string> speed_refusal(double percent) {
    if (valid_percent(percent)) return std::nullopt;
    return "a speed of " + shown(percent) + " is outside 0 < p <= 100 (percent of full speed)";
}

std::vector<std::string> unit_hints(TargetKind kind, std::span<const std::array<double, 6>> targets) {
    if (targets.empty()) return {};
    std::vector<double> angles;
    std::vector<double> positions;
    for (const auto& target : targets) {
        const std::size_t first_angle = kind == TargetKind::joints ? 0 : 3;
        angles.insert(angles.end(), target.begin() + static_cast<std::ptrdiff_t>(first_angle), target.end());
        if (kind == TargetKind::pose) positions.insert(positions.end(), target.begin(), target.begin() + 3);
    }
    std::vector<std::string> out;
    if (kind == TargetKind::pose && look_like_metres(positions))
        out.emplace_back("x, y, z look like metres: the controller takes millimetres (0.5 m is 500 mm)");
    if (look_like_radians(angles))
        out.push_back(std::string(kind == TargetKind::joints ? "the joints" : "rx, ry, rz") +
                      " look like radians: the controller takes degrees (1.571 rad is 90 degrees)");
    return out;
}

}  // namespace viruzor::arm
