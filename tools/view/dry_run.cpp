/*
 * Checks a path file against the arm before anything moves. check_path decodes the file into
 * six-value points and refuses empty, mixed or unsupported kinds. It hands Joint paths to
 * check_joints, and CartesianEuler paths (only on the simulator's own DH table) to
 * check_cartesian. Both walk the finite points in file order with a Checker, which appends
 * problems to the shared PathCheck, and a Bench, which replans each motion from where the previous
 * one ended so capacity counts and time build up. to_json and report then format the PathCheck,
 * using shown_name and readable_duration for their text.
 */
#include "dry_run.hpp"

#include <Eigen/SVD>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "arm/capacity.hpp"
#include "arm/judge.hpp"
#include "arm/planner.hpp"

namespace viruzor::view {
namespace {

using robot_behavior::MotionKind;
using Values = std::array<double, 6>;

// The driver's path methods: the speed and acceleration percentages they send.
constexpr arm::Speed path_speed{25.0, 100.0};
// Places checked between two points for a singularity.
constexpr int samples_between = 8;

// The sum of |a| + |d| over all rows: rows with (a, d) of (0, 300) and (400, 0) give 700. It is
// floored at 1.0, so dividing the Jacobian by it never divides by zero.
double reach(const ArmModel& model) {
    double sum = 0.0;
    for (const arm::DhRow& row : model.rows) sum += std::abs(row.a) + std::abs(row.d);
    return std::max(sum, 1.0);
}

// ranges::equal also demands the same number of rows, and each parameter must match exactly, so
// any model that differs falls back to the refusal for Cartesian paths.
bool is_simulators(const ArmModel& model) {
    return std::ranges::equal(model.rows, arm::dh_table, [](const arm::DhRow& a, const arm::DhRow& b) {
        return a.a == b.a && a.alpha == b.alpha && a.d == b.d && a.theta_offset == b.theta_offset;
    });
}

// A number as printf's `format` writes it (GCC 12 has no std::format).
std::string number(const char* format, double value) {
    std::array<char, 64> text{};
    // snprintf returns the length it would have written, which may exceed the buffer, or a
    // negative number on error. Clamping to 0..63 keeps the string inside what was actually
    // written.
    const int length = std::snprintf(text.data(), text.size(), format, value);
    return {text.data(), static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(text.size()) - 1))};
}
// Four significant digits: 33.33333 becomes "33.33" and 100 becomes "100".
std::string degrees(double value) { return number("%.4g", value); }

// The simulator's planner, run ahead: where the planned motions leave the arm,
// and how long they take at the speed override.
class Bench {
public:
    // `speed` is the override in percent. At 0 the pending time becomes non-finite, and settle
    // then reports no time.
    explicit Bench(double speed) : speed_(speed) {}

    [[nodiscard]] const Joints& planned_joints() const { return end_; }
    // The motions planned since the last settle, and their knots: what they fill the queue with.
    [[nodiscard]] std::size_t motions() const { return motions_; }
    [[nodiscard]] std::size_t knots() const { return knots_; }
    // Plans from where the last planned motion ended. On failure nothing is added and end_ stays
    // put.
    bool move_joints(const Joints& target, arm::Speed speed) {
        return add(planner_.joint(end_, target, speed, limits_));
    }
    // A linear move plans a straight tool line. Otherwise the joints nearest end_ are solved and a
    // joint move is planned. Either failure returns false with nothing added.
    bool move_to_pose(const Values& target, arm::Speed speed, bool linear) {
        const Eigen::Isometry3d goal = arm::to_transform(target);
        if (linear) return add(planner_.line(end_, goal, speed, limits_));
        const auto joints = planner_.solve_near(goal, end_);
        return joints && add(planner_.joint(end_, *joints, speed, limits_));
    }
    // The time of what was planned since the last settle, as the simulator runs
    // it: to the end of the servo cycle (1 ms) in which the last motion ends.
    std::optional<double> settle() {
        // Resetting the counts here makes the queue limits apply to what was planned since the
        // last settle, not to the whole file.
        const double seconds = std::exchange(pending_, 0.0);
        motions_ = knots_ = 0;
        if (!std::isfinite(seconds)) return std::nullopt;
        // Rounds up to whole milliseconds: 2.0004 s becomes 2.001 s.
        return std::ceil(seconds * 1000.0) / 1000.0;
    }

private:
    bool add(std::optional<arm::Motion> motion) {
        if (!motion) return false;
        // Planned durations are at 100 %, so 2 s at a 50 % override counts as 4 s.
        pending_ += motion->timing.duration() * 100.0 / speed_;
        // The next motion starts from this one's last knot.
        end_ = motion->knots.back();
        ++motions_;
        knots_ += motion->knots.size();
        return true;
    }

    arm::Planner planner_;  // with the simulator's default seed
    arm::Limits limits_;
    double speed_;
    Joints end_ = arm::home_joints;
    double pending_ = 0.0;
    std::size_t motions_ = 0;
    std::size_t knots_ = 0;
};

// Turns findings into problems in check_.problems, at most one singularity problem per point and
// one problem per capacity.
class Checker {
public:
    Checker(const ArmModel& model, PathCheck& check) : model_(model), check_(check) {}

    void problem(std::size_t point, std::string text) { check_.problems.push_back({point, std::move(text)}); }

    // Near a singularity at `joints`, at point `point` or on the way to it.
    void singular(std::size_t point, const Joints& joints, bool between) {
        const double measure = singularity_measure(model_, joints);
        // flagged_ holds point + 1, so its initial 0 matches no point. A point's own check and its
        // seven samples between points then yield at most one problem.
        if (measure >= singular_below || flagged_ == point + 1) return;
        flagged_ = point + 1;
        problem(point, std::string("near a singularity ") + (between ? "on the way to it " : "") + "(measure " +
                           number("%.3f", measure) + " < " + number("%g", singular_below) + ")");
    }

    // Whether the controller can hold the path once point `point` is added: its
    // store of points, as the points are pushed one by one, and its queue, with
    // the motions planned so far. Each limit is a problem once, where it is passed.
    void fits(std::size_t point, const Bench& bench) {
        // Point i is the (i + 1)th point pushed, counting every earlier point in the file, even
        // ones with problems.
        over(point, arm::stored_points, point + 1, "it refuses that point's push");
        over(point, arm::queued_motions, bench.motions(), "it refuses to start the path");
        over(point, arm::queued_knots, bench.knots(), "it refuses to start the path");
    }

    bool within_limits(std::size_t point, const Values& joints) {
        // Each refusal is its own problem; the point is within limits only when there is none.
        const auto refusals = arm::refusals(arm::TargetKind::joints, joints);
        for (const std::string& refusal : refusals) problem(point, refusal);
        return refusals.empty();
    }

private:
    void over(std::size_t point, const arm::Capacity& capacity, std::size_t count, const char* refusal) {
        // Capacities are told apart by address, so each limit is reported only at the first point
        // that passes it.
        if (capacity.holds(count) || std::ranges::find(passed_, &capacity) != passed_.end()) return;
        passed_.push_back(&capacity);
        problem(point, capacity.text() + ": " + refusal + " (REC parameters error, 40034)");
    }

    const ArmModel& model_;
    PathCheck& check_;
    std::size_t flagged_ = 0;  // 1 + the point last found near a singularity
    std::vector<const arm::Capacity*> passed_;
};

bool finite(std::span<const double> values) {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// Calls `each(i, point)` for every point whose numbers are all finite; each other
// point is a problem.
template <class Each>
void for_each_finite(const std::vector<Values>& points, Checker& checker, Each each) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Points with any NaN or infinite value never reach `each`.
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
        // The approach is planned at default speed and then settled, which discards its time and
        // counts. seconds therefore runs from the first point.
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
        checker.fits(i, bench);
        previous = point;
    });
    // A failing path gets no time.
    if (check.problems.empty()) check.seconds = bench.settle();
}

void check_cartesian(const std::vector<Values>& points, const ArmModel& model, PathCheck& check) {
    Checker checker(model, check);
    Bench bench(check.speed);
    const arm::Kinematics kinematics;
    // A second seed for the inverse, tried beside the current joints.
    const std::array<Joints, 1> alternatives{arm::home_joints};
    bool approached = false;
    for_each_finite(points, checker, [&](std::size_t i, const Values& point) {
        const Eigen::Isometry3d target = arm::to_transform(point);
        // Taken before this point's motions are planned, so the samples below run from where the
        // bench stood before, which is home for the first point.
        const Joints from = bench.planned_joints();
        // This checks reachability before planning, giving a clearer problem than a failed plan.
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
        checker.fits(i, bench);
        // Between points the tool moves in a straight line, turning evenly.
        const Eigen::Isometry3d start = kinematics.forward(from);
        const Eigen::Quaternion<double> turn_from(start.linear());
        const Eigen::Quaternion<double> turn_to(target.linear());
        Joints seed = from;
        // Position is interpolated linearly and orientation by slerp, at the same seven fractions
        // as joint paths. Each inverse is seeded with the last sample's joints to stay on one
        // branch; samples with no solution are skipped.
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
        // The joints the planner actually ended at, not a fresh inverse.
        checker.singular(i, bench.planned_joints(), false);
    });
    if (check.problems.empty()) check.seconds = bench.settle();
}

}  // namespace

double singularity_measure(const ArmModel& model, const Joints& joints) {
    Eigen::Matrix<double, 6, 6> jacobian = arm::Kinematics().jacobian(model.frames(joints));
    // Dividing the three position rows by the reach makes their scale comparable with the rotation
    // rows. A singular value of 0 means a lost direction of motion.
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
    // Each point carries as many values as the model has rows.
    auto decoded = robot_behavior::decode_path_file(file, model.rows.size());
    if (!decoded) return std::unexpected(file_problem(file, decoded.error()));
    decoded->drain([&](MotionKind kind, std::span<const double> values) {
        kinds.push_back(kind);
        Values six{};
        // Copies at most six values and leaves the rest zero.
        std::copy_n(values.begin(), std::min(values.size(), six.size()), six.begin());
        points.push_back(six);
    });
    check.points = points.size();
    if (points.empty()) {
        check.kind = "empty";
        check.refused = "the path methods refuse an empty path";
        return check;
    }
    const MotionKind kind = kinds.front();
    const bool one_kind = std::ranges::all_of(kinds, [&](MotionKind k) { return k == kind; });
    check.kind = one_kind ? std::string(robot_behavior::name_of(kind)) : "mixed";
    // A mixed path is refused even when all its kinds are accepted ones.
    if (!one_kind || (kind != MotionKind::Joint && kind != MotionKind::CartesianEuler)) {
        check.refused = "the path methods take Joint or CartesianEuler targets, all of one kind";
        return check;
    }
    if (kind == MotionKind::Joint) check_joints(points, model, check);
    else if (is_simulators(model)) check_cartesian(points, model, check);
    else check.refused = "Cartesian targets are checked on the simulator's arm only (no --model)";
    // Hints are computed for both accepted kinds, including a Cartesian path refused for a custom
    // model.
    check.hints = arm::unit_hints(kind == MotionKind::Joint ? arm::TargetKind::joints : arm::TargetKind::pose, points);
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
        {"time", seconds ? nlohmann::json(readable_duration(*seconds)) : nlohmann::json(nullptr)},
        {"speed", speed},
        {"hints", hints},
    };
}

std::string PathCheck::report() const {
    const std::string count = std::to_string(points) + (points == 1 ? " point" : " points");
    const std::string name = shown_name(file);
    std::string hinted;
    for (const std::string& hint : hints) hinted += "  hint: " + hint + "\n";
    // A refused path shows only the reason, kind, count and hints; problems are never listed.
    if (refused) return name + ": refused: " + *refused + " (" + kind + ", " + count + ")\n" + hinted;
    std::string text = name + ": " + kind + " path, " + count;
    if (passes()) {
        const std::string time = seconds ? readable_duration(*seconds) : std::string("time unknown");
        return text + ", " + time + " at " + degrees(speed) + " %: passes\n" + hinted;
    }
    text += ": fails, " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem\n" : " problems\n");
    for (const Problem& problem : problems)
        text += "  point " + std::to_string(problem.point + 1) + ": " + problem.text + "\n";
    return text + hinted;
}

std::string file_problem(std::string_view file, const robot_behavior::PathFileError& error) {
    const std::string name = shown_name(file);
    // os_error 0 marks a decoding error, which has a line and column.
    if (error.os_error == 0) {
        return name + ':' + std::to_string(error.line) + ':' + std::to_string(error.column) + ": " + error.message;
    }
    switch (error.os_error) {
        case ENOENT: return name + ": no such file";
        case EISDIR: return name + ": is a directory";
        case EACCES: return name + ": permission denied";
        default: break;
    }
    std::string why = std::strerror(error.os_error);
    // strerror's message is lowercased at its first letter to fit after the colon.
    if (!why.empty()) why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
    // `opened` separates a file that could not be opened from one that failed while being read.
    return name + (error.opened ? ": cannot be read: " : ": cannot be opened: ") + why;
}

std::string shown_name(std::string_view file) {
    std::string literal = robot_behavior::quoted(file);
    // quoted() leaves plain text as it is between its quotes.
    if (std::string_view(literal).substr(1, literal.size() - 2) == file) return std::string(file);
    return literal;
}

std::string readable_duration(double seconds) {
    // `!(seconds > 0.0)` also catches NaN and negative values.
    if (!(seconds > 0.0)) return "0 s";
    // 59.95 or more would print as "60" at three digits, so such values go to minutes: 3.4512
    // prints "3.45 s".
    if (seconds < 59.95) return number("%.3g", seconds) + " s";  // three significant digits
    if (const long long total = std::llround(seconds); total < 3600) {
        const long long rest = total % 60;
        // Seconds are rounded first: 724.4 gives "12 min 4 s", and 720 gives "12 min".
        return std::to_string(total / 60) + " min" + (rest != 0 ? ' ' + std::to_string(rest) + " s" : "");
    }
    // Under ten hours, minutes are rounded: 7500 s is 125 min, which prints "2 h 5 min".
    if (const long long minutes = std::llround(seconds / 60.0); minutes < 600) {
        const long long rest = minutes % 60;
        return std::to_string(minutes / 60) + " h" + (rest != 0 ? ' ' + std::to_string(rest) + " min" : "");
    }
    // From ten hours on, whole hours only: 313200 s prints "87 h".
    return std::to_string(std::llround(seconds / 3600.0)) + " h";
}

}  // namespace viruzor::view
