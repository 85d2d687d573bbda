#include "dry_run.hpp"

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>

#include "arm/planner.hpp"
#include "robot_behavior/path_file.hpp"

namespace viruzor::view {
namespace {

using robot_behavior::MotionKind;
using Values = std::array<double, 6>;

// The driver's path methods: the speed and acceleration percentages they send.
constexpr arm::Speed path_speed{25.0, 100.0};
// Places checked between two points for a singularity.
constexpr int samples_between = 8;
// Longer than any path the simulator accepts: a longer time is a fault.
constexpr double longest_path = 24 * 3600.0;

double reach(const ArmModel& model) {
    double sum = 0.0;
    for (const arm::DhRow& row : model.rows) sum += std::abs(row.a) + std::abs(row.d);
    return std::max(sum, 1.0);
}

bool is_simulators(const ArmModel& model) {
    return std::ranges::equal(model.rows, arm::dh_table, [](const arm::DhRow& a, const arm::DhRow& b) {
        return a.a == b.a && a.alpha == b.alpha && a.d == b.d && a.theta_offset == b.theta_offset;
    });
}

// A number as printf's `format` writes it (GCC 12 has no std::format).
std::string number(const char* format, double value) {
    std::array<char, 64> text{};
    const int length = std::snprintf(text.data(), text.size(), format, value);
    return {text.data(), static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(text.size()) - 1))};
}
std::string degrees(double value) { return number("%.4g", value); }

// The simulator's planner, run ahead: where the planned motions leave the arm,
// and how long they take at the speed override.
class Bench {
public:
    explicit Bench(double speed) : speed_(speed) {}

    [[nodiscard]] const Joints& planned_joints() const { return end_; }
    bool move_joints(const Joints& target, arm::Speed speed) {
        return add(planner_.joint(end_, target, speed, limits_));
    }
    bool move_to_pose(const Values& target, arm::Speed speed, bool linear) {
        const Eigen::Isometry3d goal = arm::to_transform(target);
        if (linear) return add(planner_.line(end_, goal, speed, limits_));
        const auto joints = planner_.solve_near(goal, end_);
        return joints && add(planner_.joint(end_, *joints, speed, limits_));
    }
    // The time of what was planned since the last settle, as the simulator runs
    // it: to the end of the servo cycle (1 ms) in which the last motion ends.
    std::optional<double> settle() {
        const double seconds = std::exchange(pending_, 0.0);
        if (!(seconds <= longest_path)) return std::nullopt;
        return std::ceil(seconds * 1000.0) / 1000.0;
    }

private:
    bool add(std::optional<arm::Motion> motion) {
        if (!motion) return false;
        pending_ += motion->timing.duration() * 100.0 / speed_;
        end_ = motion->knots.back();
        return true;
    }

    arm::Planner planner_;  // with the simulator's default seed
    arm::Limits limits_;
    double speed_;
    Joints end_ = arm::home_joints;
    double pending_ = 0.0;
};

class Checker {
public:
    Checker(const ArmModel& model, PathCheck& check) : model_(model), check_(check) {}

    void problem(std::size_t point, std::string text) { check_.problems.push_back({point, std::move(text)}); }

    // Near a singularity at `joints`, at point `point` or on the way to it.
    void singular(std::size_t point, const Joints& joints, bool between) {
        const double measure = singularity_measure(model_, joints);
        if (measure >= singular_below || flagged_ == point + 1) return;
        flagged_ = point + 1;
        problem(point, std::string("near a singularity ") + (between ? "on the way to it " : "") + "(measure " +
                           number("%.3f", measure) + " < " + number("%g", singular_below) + ")");
    }

    bool within_limits(std::size_t point, const Values& joints) {
        bool inside = true;
        for (std::size_t j = 0; j < joints.size(); ++j)
            if (std::abs(joints[j]) > arm::joint_limits[j]) {
                problem(point, "J" + std::to_string(j + 1) + " at " + degrees(joints[j]) +
                                   " deg is past its limit of +-" + degrees(arm::joint_limits[j]) + " deg");
                inside = false;
            }
        return inside;
    }

private:
    const ArmModel& model_;
    PathCheck& check_;
    std::size_t flagged_ = 0;  // 1 + the point last found near a singularity
};

bool finite(std::span<const double> values) {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// Calls `each(i, point)` for every point whose numbers are all finite; each other
// point is a problem.
template <class Each>
void for_each_finite(const std::vector<Values>& points, Checker& checker, Each each) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (finite(points[i])) each(i, points[i]);
        else checker.problem(i, "not a finite number");
    }
}

void check_joints(const std::vector<Values>& points, const ArmModel& model, PathCheck& check) {
    Checker checker(model, check);
    Bench bench(check.speed);
    std::optional<Joints> previous;
    bool approached = false;
    for_each_finite(points, checker, [&](std::size_t i, const Values& point) {
        if (!checker.within_limits(i, point)) return;
        if (!approached) {  // the driver first moves to the path's first point
            (void)bench.move_joints(point, arm::Speed{});
            (void)bench.settle();
            approached = true;
        }
        // Between points the joints move in a straight line.
        if (previous)
            for (int s = 1; s < samples_between; ++s) {
                Joints between{};
                for (std::size_t j = 0; j < 6; ++j)
                    between[j] = (*previous)[j] + ((point[j] - (*previous)[j]) * s) / samples_between;
                checker.singular(i, between, true);
            }
        checker.singular(i, point, false);
        (void)bench.move_joints(point, path_speed);
        previous = point;
    });
    if (check.problems.empty()) check.seconds = bench.settle();
}

void check_cartesian(const std::vector<Values>& points, const ArmModel& model, PathCheck& check) {
    Checker checker(model, check);
    Bench bench(check.speed);
    const arm::Kinematics kinematics;
    const std::array<Joints, 1> alternatives{arm::home_joints};
    bool approached = false;
    for_each_finite(points, checker, [&](std::size_t i, const Values& point) {
        const Eigen::Isometry3d target = arm::to_transform(point);
        const Joints from = bench.planned_joints();
        if (!kinematics.inverse(target, from, alternatives)) {
            checker.problem(i, "out of reach (no joints within their limits put the tool there)");
            return;
        }
        if (!approached) {
            if (!bench.move_to_pose(point, arm::Speed{}, false)) {
                checker.problem(i, "out of reach (no joints within their limits put the tool there)");
                return;
            }
            (void)bench.settle();
            approached = true;
        }
        if (!bench.move_to_pose(point, path_speed, true)) {
            checker.problem(i, "the straight line to it leaves the reach or a joint's limits");
            return;
        }
        // Between points the tool moves in a straight line, turning evenly.
        const Eigen::Isometry3d start = kinematics.forward(from);
        const Eigen::Quaternion<double> turn_from(start.linear());
        const Eigen::Quaternion<double> turn_to(target.linear());
        Joints seed = from;
        for (int s = 1; s < samples_between; ++s) {
            const double t = static_cast<double>(s) / samples_between;
            Eigen::Isometry3d place = Eigen::Isometry3d::Identity();
            place.linear() = turn_from.slerp(t, turn_to).toRotationMatrix();
            place.translation() = start.translation() + t * (target.translation() - start.translation());
            if (auto joints = kinematics.inverse(place, seed)) {
                checker.singular(i, *joints, true);
                seed = *joints;
            }
        }
        checker.singular(i, bench.planned_joints(), false);
    });
    if (check.problems.empty()) check.seconds = bench.settle();
}

}  // namespace

double singularity_measure(const ArmModel& model, const Joints& joints) {
    Eigen::Matrix<double, 6, 6> jacobian = arm::Kinematics().jacobian(model.frames(joints));
    jacobian.topRows<3>() /= reach(model);
    // A dynamic matrix: GCC 12 sees uninitialised lanes in the fixed-size SVD that are not there.
    const Eigen::MatrixXd dynamic = jacobian;
    return Eigen::JacobiSVD<Eigen::MatrixXd>(dynamic).singularValues().minCoeff();
}

std::expected<PathCheck, std::string> check_path(const std::string& file, const ArmModel& model, double speed) {
    PathCheck check;
    check.file = file;
    check.speed = speed;
    std::vector<MotionKind> kinds;
    std::vector<Values> points;
    try {
        auto decoded = robot_behavior::read_path_file(file, model.rows.size());
        if (!decoded) return std::unexpected(file + ": " + decoded.error().display());
        decoded->drain([&](MotionKind kind, std::span<const double> values) {
            kinds.push_back(kind);
            Values six{};
            std::copy_n(values.begin(), std::min(values.size(), six.size()), six.begin());
            points.push_back(six);
        });
    } catch (const robot_behavior::InternalFault& fault) {
        return std::unexpected(file + ": " + fault.text());
    }
    check.points = points.size();
    if (points.empty()) {
        check.kind = "empty";
        check.refused = "the path methods refuse an empty path";
        return check;
    }
    const MotionKind kind = kinds.front();
    const bool one_kind = std::ranges::all_of(kinds, [&](MotionKind k) { return k == kind; });
    check.kind = one_kind ? std::string(robot_behavior::name_of(kind)) : "mixed";
    if (!one_kind || (kind != MotionKind::Joint && kind != MotionKind::CartesianEuler)) {
        check.refused = "the path methods take Joint or CartesianEuler targets, all of one kind";
        return check;
    }
    if (kind == MotionKind::Joint) check_joints(points, model, check);
    else if (is_simulators(model)) check_cartesian(points, model, check);
    else check.refused = "Cartesian targets are checked on the simulator's arm only (no --model)";
    return check;
}

nlohmann::json PathCheck::to_json() const {
    auto listed = nlohmann::json::array();
    for (const Problem& problem : problems) listed.push_back({{"point", problem.point}, {"text", problem.text}});
    return {
        {"passes", passes()},
        {"kind", kind},
        {"refused", refused ? nlohmann::json(*refused) : nlohmann::json(nullptr)},
        {"problems", std::move(listed)},
        {"seconds", seconds ? nlohmann::json(std::round(*seconds * 1000.0) / 1000.0) : nlohmann::json(nullptr)},
        {"speed", speed},
    };
}

std::string PathCheck::report() const {
    const std::string count = std::to_string(points) + (points == 1 ? " point" : " points");
    if (refused) return file + ": refused: " + *refused + " (" + kind + ", " + count + ")\n";
    std::string text = file + ": " + kind + " path, " + count;
    if (passes())
        return text + ", " + number("%.3f", seconds.value_or(0.0)) + " s at " + degrees(speed) + " %: passes\n";
    text += ": fails, " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem\n" : " problems\n");
    for (const Problem& problem : problems)
        text += "  point " + std::to_string(problem.point + 1) + ": " + problem.text + "\n";
    return text;
}

}  // namespace viruzor::view
