// How long the simulator's Cartesian motions take: the least time in which no
// joint, and not the tool, passes its limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "arm/timing.hpp"
#include "sim/arm.hpp"

namespace viruzor::sim {
namespace {

// ---- the joints' path between knots ---------------------------------------------------

TEST(SimJointPath, PassesEveryKnotWithoutJumpsInVelocity) {
    std::vector<Joints> knots;
    for (double k = 0; k <= 5; ++k) knots.push_back({k * k, 10.0 - 2.0 * k, std::sqrt(k), 0, 90, -k * k * k});
    for (std::size_t k = 0; k < knots.size(); ++k) EXPECT_EQ(joints_along(knots, static_cast<double>(k)), knots[k]);
    for (std::size_t k = 1; k + 1 < knots.size(); ++k) {
        const Joints before = slope_along(knots, static_cast<double>(k) - 1e-9);
        const Joints after = slope_along(knots, static_cast<double>(k) + 1e-9);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(before[i], after[i], 1e-6) << "knot " << k << " joint " << i;
    }
    // Two knots: a straight line at an even pace, as joint moves run.
    const std::vector<Joints> line{Joints{0, 0, 0, 0, 90, 0}, Joints{40, -20, 10, 0, 90, 5}};
    const Joints quarter = joints_along(line, 0.25);
    const Joints pace = slope_along(line, 0.6);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(quarter[i], line[0][i] + 0.25 * (line[1][i] - line[0][i]), 1e-12);
        EXPECT_NEAR(pace[i], line[1][i] - line[0][i], 1e-12);
    }
}

// ---- the timing alone, on paths whose fastest run is known -----------------------

struct Straight {
    const char* what;
    double travel;  // degrees of joint 1, in 100 even pieces
    double velocity;
    double acceleration;
    double expected;  // s: the bang-bang time
};

class SimFastestTiming : public testing::TestWithParam<Straight> {};

TEST_P(SimFastestTiming, RunsAStraightPathInTheBangBangTime) {
    const Straight& c = GetParam();
    std::vector<Joints> knots;
    for (int k = 0; k <= 100; ++k) knots.push_back({c.travel * k / 100.0, 0, 0, 0, 0, 0});
    PathLimits limits{.joint_velocity = {c.velocity, 1, 1, 1, 1, 1},
                      .joint_acceleration = {c.acceleration, 1, 1, 1, 1, 1},
                      .tool_velocity = 1,
                      .tool_acceleration = 1,
                      .turn_velocity = 1,
                      .turn_acceleration = 1};
    const Timing timing = Timing::fastest(knots, 0.0, 0.0, limits);
    // The path accelerates evenly over whole pieces, so reaching a speed or
    // leaving it can take up to a piece longer than it needs.
    EXPECT_GE(timing.duration(), c.expected * (1.0 - 1e-9));
    EXPECT_LE(timing.duration(), c.expected * 1.02);
    double peak = 0.0;
    for (double t = 0.0; t <= timing.duration(); t += 1e-4) {
        const Timing::Place place = timing.at(t, 100);
        peak = std::max(peak, place.rate * c.travel / 100.0);
    }
    EXPECT_LE(peak, c.velocity * (1.0 + 1e-9));
    EXPECT_EQ(timing.at(timing.duration(), 100).u, 100.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimFastestTiming,
                         testing::Values(
                             // 22.5 degrees to reach 180 deg/s, 45 at that speed, 22.5 to stop.
                             Straight{"cruises", 90.0, 180.0, 720.0, 0.75},
                             Straight{"never_reaches_its_speed", 10.0, 180.0, 720.0, 2.0 * std::sqrt(10.0 / 720.0)},
                             Straight{"slow", 90.0, 18.0, 720.0, 90.0 / 18.0 + 18.0 / 720.0}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- Cartesian motions of the arm, sampled on its clock -----------------------------------

using namespace std::chrono_literals;

struct Line {
    const char* what;
    CartPose start;  // reached by a joint move
    std::function<Done(Arm&)> move;
    Speed speed;
};

// How close the motion comes to its limits: each quantity's share of its limit.
struct Trace {
    double duration = 0.0;
    double worst = 0.0;      // over the whole motion
    std::string worst_what;  // which quantity, and when
    double slack = 0.0;      // share of the time in which nothing is near its limit
};

double norm3(const CartPose& v, std::size_t first) {
    return std::sqrt(v[first] * v[first] + v[first + 1] * v[first + 1] + v[first + 2] * v[first + 2]);
}

// The quantities limited, as read from one sample: six joint speeds, the
// tool's speed and its turning speed.
std::array<double, 8> speeds(const Snapshot& s) {
    std::array<double, 8> out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = s.joint_velocity[i];
    out[6] = norm3(s.tcp_velocity, 0);
    out[7] = norm3(s.tcp_velocity, 3);
    return out;
}

constexpr std::array<const char*, 8> quantity_names{"joint 1", "joint 2", "joint 3", "joint 4",
                                                    "joint 5", "joint 6", "tool",    "turn"};

// Runs one line on an arm with a hand-driven clock; the line comes from the
// fixture's parameter.
class LineTiming : public testing::Test {
protected:
    [[nodiscard]] virtual const Line& line() const = 0;

    Clock::time_point now{};
    Arm arm{ArmOptions{.time_scale = 1.0,
                       .seed = 1,
                       .clock = [this] { return now; },
                       .on_arrival = {},
                       .on_output = {},
                       .cycle = Clock::duration::zero()}};

    void SetUp() override {
        ASSERT_TRUE(arm.power_on());
        ASSERT_TRUE(arm.enable());
        ASSERT_TRUE(arm.move_to_pose(line().start, Speed{}, false));
        now += 100s;
        ASSERT_EQ(arm.mode(), mode_standing_still);
    }

    // Samples the motion every `step`. Accelerations are taken over a centred
    // window of `window` steps, which spans several knots: the velocities
    // change direction at knots.
    Trace run(Clock::duration step, std::size_t window) {
        const Limits l = arm.limits();
        const double v = line().speed.velocity / 100.0;
        const double a = line().speed.acceleration / 100.0;
        std::array<double, 8> max_speed{};
        std::array<double, 8> max_change{};
        for (std::size_t i = 0; i < 6; ++i) {
            max_speed[i] = l.joint_velocity[i] * v;
            max_change[i] = l.joint_acceleration[i] * a;
        }
        max_speed[6] = l.linear_velocity * v;
        max_speed[7] = l.rotation_velocity * v;
        max_change[6] = l.linear_acceleration * a;
        max_change[7] = l.rotation_acceleration * a;

        std::vector<std::array<double, 8>> samples;
        for (;;) {
            const Snapshot s = arm.read();
            samples.push_back(speeds(s));
            if (s.mode == mode_standing_still) break;
            now += step;
        }
        const double dt = std::chrono::duration<double>(step).count();
        const std::size_t half = window / 2;
        const double span = 2.0 * static_cast<double>(half) * dt;
        Trace trace;
        trace.duration = static_cast<double>(samples.size() - 1) * dt;
        std::size_t slack = 0;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            const double t = static_cast<double>(n) * dt;
            double share = 0.0;
            const bool centred = n >= half && n + half < samples.size();
            for (std::size_t q = 0; q < 8; ++q) {
                auto note = [&](double value, const char* kind) {
                    share = std::max(share, value);
                    if (value <= trace.worst) return;
                    trace.worst = value;
                    trace.worst_what = std::string(quantity_names[q]) + " " + kind + " at " + std::to_string(t);
                };
                note(std::abs(samples[n][q]) / max_speed[q], "velocity");
                if (centred)
                    note(std::abs(samples[n + half][q] - samples[n - half][q]) / span / max_change[q], "acceleration");
            }
            if (centred && share < 0.9) ++slack;
        }
        trace.slack = static_cast<double>(slack) / static_cast<double>(samples.size());
        return trace;
    }

    void expect_least_time() {
        ASSERT_TRUE(line().move(arm));
        const Trace trace = run(1ms, 10);
        const std::string seen = "duration " + std::to_string(trace.duration) + ", peak " +
                                 std::to_string(trace.worst) + " in " + trace.worst_what + ", slack " +
                                 std::to_string(trace.slack);
        // Never past a limit (the tool's speeds are read through the Jacobian
        // between knots, accelerations over 10 ms) ...
        EXPECT_LE(trace.worst, 1.01) << seen;
        // ... and always at one, but where speeding up turns into slowing down.
        EXPECT_GE(trace.worst, 0.98) << seen;
        EXPECT_LE(trace.slack, 0.1) << seen;
    }
};

class SimLineTiming : public LineTiming, public testing::WithParamInterface<Line> {
protected:
    [[nodiscard]] const Line& line() const override { return GetParam(); }
};

TEST_P(SimLineTiming, TakesTheLeastTimeTheLimitsAllow) { expect_least_time(); }

Done line_to(Arm& arm, CartPose target, Speed speed) { return arm.move_to_pose(target, speed, true); }

const CartPose home{445, 0, 810, 180, 0, 0};
const Speed driver{25.0, 100.0};
const Speed full{};

INSTANTIATE_TEST_SUITE_P(
    Cases, SimLineTiming,
    testing::Values(
        Line{"tool_bound_across", home, [](Arm& arm) { return line_to(arm, {400, -100, 400, 180, -30, -60}, driver); },
             driver},
        Line{"down_across_and_turning", CartPose{400, 100, 600, 180, 30, 0},
             [](Arm& arm) { return line_to(arm, {400, -100, 400, 180, -30, -60}, driver); }, driver},
        Line{"short_step_full_speed", home, [](Arm& arm) { return line_to(arm, {475, 0, 810, 180, 0, 0}, full); },
             full},
        Line{"long_line_full_speed", CartPose{300, -350, 700, 180, 0, 0},
             [](Arm& arm) { return line_to(arm, {450, 350, 500, 180, 0, 0}, full); }, full},
        Line{"turn_in_place", home, [](Arm& arm) { return line_to(arm, {445, 0, 810, 180, 40, 90}, full); }, full},
        Line{"slow_and_gentle", home,
             [](Arm& arm) { return line_to(arm, {300, 200, 600, 170, 10, 20}, Speed{10.0, 30.0}); }, Speed{10.0, 30.0}},
        Line{"relative_step", home, [](Arm& arm) { return arm.step_pose(2, -200.0); }, full},
        Line{"down_and_round", home,
             [](Arm& arm) { return line_to(arm, {31.646, -56.313, 395.3, -167.231, 55.48, 131.092}, driver); }, driver},
        Line{"arc", home,
             [](Arm& arm) { return arm.move_circle({445, 100, 710, 180, 0, 0}, {445, 0, 610, 180, 0, 0}, full); },
             full}),
    [](const auto& info) { return std::string(info.param.what); });

// Lines between poses of random joints, at the driver's speeds, that the arm can
// run straight (it refuses the others). Each case finds its own line from its own
// seed, in the test: finding one plans lines, which would cost every process of the
// suite (ctest runs each test alone) if it ran when the tests are registered, or if
// every case found them all.
constexpr std::size_t random_line_count = 20;

Line find_random_line(std::size_t index) {
    std::seed_seq seed{std::size_t{7}, index};
    std::mt19937_64 random(seed);
    const Kinematics k;
    auto pose = [&] {
        Joints j{};
        for (std::size_t i = 0; i < 6; ++i)
            j[i] = std::uniform_real_distribution<double>(-0.6 * joint_limits[i], 0.6 * joint_limits[i])(random);
        return k.pose(j);
    };
    Arm instant(
        ArmOptions{.time_scale = 0.0, .seed = 1, .clock = Clock::now, .on_arrival = {}, .on_output = {}, .cycle = {}});
    (void)instant.power_on();
    (void)instant.enable();
    for (;;) {
        Line line{"random", pose(), [target = pose()](Arm& arm) { return line_to(arm, target, driver); }, driver};
        // From home, as each case starts: the joints reached depend on where the arm comes from.
        const bool runs = instant.move_joints(home_joints, Speed{}) &&
                          instant.move_to_pose(line.start, Speed{}, false) && line.move(instant);
        if (runs) return line;
    }
}

class SimRandomLineTiming : public LineTiming, public testing::WithParamInterface<std::size_t> {
protected:
    [[nodiscard]] const Line& line() const override {
        if (!line_) line_ = find_random_line(GetParam());
        return *line_;
    }

private:
    mutable std::optional<Line> line_;
};

TEST_P(SimRandomLineTiming, TakesTheLeastTimeTheLimitsAllow) { expect_least_time(); }

INSTANTIATE_TEST_SUITE_P(Random, SimRandomLineTiming, testing::Range<std::size_t>(0, random_line_count),
                         [](const auto& info) { return "line_" + std::to_string(info.index); });

}  // namespace
}  // namespace viruzor::sim
