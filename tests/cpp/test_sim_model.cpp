// The simulator's arm: kinematics, timing of motions, refusals and stored paths.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "arm/kinematics.hpp"
#include "sim/arm.hpp"

namespace viruzor::sim {
namespace {

using namespace std::chrono_literals;

// Tests the simulated arm's forward and inverse kinematics, its motion profiles followed in time,
// override, pause, resume and stop, queued relative steps, linear and circular moves, refusals
// with their error codes, the path store's limits, and clock handling. Most tests use the SimArm
// fixture, which feeds the arm a clock field `now` that only wait() moves forward. The arm catches
// up with that clock when it is queried through read() or mode(), and each arrival is recorded
// through on_arrival. Joint and pose comparisons go through expect_pose_near, which compares
// angles modulo 360.
double angle_gap(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

void expect_pose_near(const CartPose& actual, const CartPose& expected, double tolerance) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    // angle_gap takes std::remainder of the difference by 360, which lands in [-180, 180], so
    // 179.9 and -179.9 count as 0.2 apart rather than 359.8. Positions, by contrast, are compared
    // directly.
    for (std::size_t i = 3; i < 6; ++i) EXPECT_LT(angle_gap(actual[i], expected[i]), tolerance) << "angle " << i;
}

// ---- kinematics ------------------------------------------------------------------------

TEST(SimKinematics, ForwardGivesTheDocumentedPoses) {
    const Kinematics k;
    expect_pose_near(k.pose(home_joints), {445, 0, 810, 180, 0, 0}, 1e-9);
    // Upper arm upright, forearm and tool along +x.
    const Eigen::Isometry3d zero = k.forward({0, 0, 0, 0, 0, 0});
    // At all-zero joints the flange z axis, column 2 of the rotation, must point along +x.
    EXPECT_TRUE(zero.translation().isApprox(Eigen::Vector3d(525, 0, 890), 1e-12));
    EXPECT_TRUE(zero.linear().col(2).isApprox(Eigen::Vector3d::UnitX(), 1e-12));
    Kinematics with_tool;
    // Because the flange axis points straight down at home, a 100 mm tool offset lowers z from 810
    // to 710 and leaves x and the orientation unchanged.
    with_tool.set_tool({0, 0, 100, 0, 0, 0});  // 100 mm along the flange axis, which points down at home
    expect_pose_near(with_tool.pose(home_joints), {445, 0, 710, 180, 0, 0}, 1e-9);
}

class SimInverse : public testing::TestWithParam<Joints> {};

TEST_P(SimInverse, FindsJointsThatReachThePose) {
    const Kinematics k;
    const Joints wanted = GetParam();
    const Eigen::Isometry3d target = k.forward(wanted);
    Joints seed = wanted;
    // Each joint of the seed is moved 12 degrees off, so the solver has to converge rather than
    // hand the seed back.
    for (double& v : seed) v += 12.0;
    auto found = k.inverse(target, seed);
    ASSERT_TRUE(found);
    EXPECT_TRUE(within_limits(*found));
    // The pose is compared rather than the joints, because another joint configuration may reach
    // the same pose and still be a correct answer.
    expect_pose_near(k.pose(*found), to_pose(target), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Configurations, SimInverse,
                         testing::Values(Joints{0, 0, 0, 0, 90, 0}, Joints{10, 20, 30, 40, 50, 60},
                                         Joints{-120, 45, -30, 90, -60, 170}, Joints{60, -40, 100, -150, 30, -90},
                                         Joints{0, 10, 20, 0, 5, 0}));

TEST(SimKinematics, InverseFailsOutsideTheWorkspace) {
    const Kinematics k;
    // A point 3000 mm out is expected to be beyond reach from the home seed.
    EXPECT_FALSE(k.inverse(to_transform({3000, 0, 500, 180, 0, 0}), home_joints));
    const std::vector<Joints> restarts{{0, 0, 0, 0, 0, 0}, {90, 30, 30, 0, 45, 0}};
    // Even with extra restart seeds the solver must report failure rather than return some near
    // miss.
    EXPECT_FALSE(k.inverse(to_transform({0, 0, 5000, 0, 0, 0}), home_joints, restarts));
}

// ---- the arm in time --------------------------------------------------------------------

// An arm on a hand-driven clock, powered and enabled.
struct SimArm : testing::Test {
    // Starts at the clock's epoch and advances only through wait(), so every test controls exactly
    // how much time the arm sees.
    Clock::time_point now{};
    // Holds pairs of (point number, joints at arrival) in the order the arm reports them. For path
    // runs the point number counts from 1.
    std::vector<std::pair<std::uint16_t, Joints>> arrivals;
    // A zero cycle lets the state follow the clock continuously. StateAdvancesInServoCycles covers
    // the stepped case with a 1 ms cycle.
    Arm arm{ArmOptions{.time_scale = 1.0,
                       .seed = 1,
                       .clock = [this] { return now; },
                       .on_arrival = [this](const Joints& j, std::uint16_t point) { arrivals.emplace_back(point, j); },
                       .on_output = {},
                       .cycle = Clock::duration::zero()}};

    void SetUp() override {
        // Power comes before enable: the refusal cases show that enable is refused with not_ready
        // on an unpowered arm.
        ASSERT_TRUE(arm.power_on());
        ASSERT_TRUE(arm.enable());
    }
    void wait(double seconds) {
        // duration_cast truncates to the clock's tick, which is why tests that wait for a motion's
        // end add 1e-6 s.
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    void settle() {
        // 1000 s outlasts every motion queued in these tests, so settle() leaves the queue empty
        // and the arm at rest.
        wait(1000.0);
        (void)arm.mode();  // the arm catches up with the clock when asked
    }
};

// Joint 1 turns 90 degrees: limited by 180 deg/s and 720 deg/s^2 alike,
// the profile needs pi/4 s.
constexpr double quarter_turn_time = std::numbers::pi / 4.0;

// The profile is symmetric, so half its time covers half the 90 degrees. The numbers fit a
// half-sine speed curve: 90 = 2·180·T/π gives T = π/4, and its peak acceleration π·180/T is 720.
TEST_F(SimArm, JointMoveFollowsItsProfileInTime) {
    Joints target = home_joints;
    target[0] = 90.0;
    ASSERT_TRUE(arm.move_joints(target, Speed{}));
    EXPECT_EQ(arm.read().mode, mode_moving);
    wait(quarter_turn_time / 2.0);
    const Snapshot half = arm.read();
    EXPECT_NEAR(half.joints[0], 45.0, 1e-6);
    EXPECT_NEAR(half.joint_velocity[0], 180.0, 1e-6);  // the peak is the joint's speed limit
    EXPECT_EQ(half.target_joints, target);
    // The tool turns about the base axis at 445 mm from it.
    EXPECT_NEAR(std::hypot(half.tcp_velocity[0], half.tcp_velocity[1]), 445.0 * std::numbers::pi, 1e-3);
    // The sixth component, rotation about z, equals joint 1's rate in deg/s, because only the base
    // joint turns.
    EXPECT_NEAR(half.tcp_velocity[5], 180.0, 1e-6);
    // The extra microsecond carries the clock past the profile's end despite truncation, so the
    // final state is exact and at rest.
    wait(quarter_turn_time / 2.0 + 1e-6);
    const Snapshot done = arm.read();
    EXPECT_EQ(done.mode, mode_standing_still);
    EXPECT_EQ(done.joints, target);
    EXPECT_EQ(done.joint_velocity, Joints{});
    // The arrival callback fires exactly once, for the single move, with the exact target joints.
    ASSERT_EQ(arrivals.size(), 1U);
    EXPECT_EQ(arrivals[0].second, target);
}

TEST_F(SimArm, OverrideScalesTheSpeedLive) {
    Joints target = home_joints;
    target[0] = 90.0;
    // The override is set before the move, so the whole profile runs at 50 %, taking twice as
    // long.
    ASSERT_TRUE(arm.set_override(50.0));
    ASSERT_TRUE(arm.move_joints(target, Speed{}));
    wait(quarter_turn_time);  // twice as long at half speed: half way now
    EXPECT_NEAR(arm.read().joints[0], 45.0, 1e-6);
    // Raising the override mid-motion takes effect at once: the remaining half at full speed takes
    // half the profile time.
    ASSERT_TRUE(arm.set_override(100.0));
    wait(quarter_turn_time / 2.0 + 1e-6);
    EXPECT_EQ(arm.read().joints, target);
}

TEST_F(SimArm, PauseHoldsResumeGoesOnStopDropsEverything) {
    Joints target = home_joints;
    target[0] = 90.0;
    ASSERT_TRUE(arm.move_joints(target, Speed{}));
    wait(quarter_turn_time / 2.0);
    // Halfway through the move, with joint 1 at 45 degrees, the pause must hold that position with
    // zero velocity for all of the following 10 s.
    ASSERT_TRUE(arm.pause());
    wait(10.0);
    Snapshot held = arm.read();
    EXPECT_EQ(held.mode, mode_paused);
    EXPECT_NEAR(held.joints[0], 45.0, 1e-6);
    EXPECT_EQ(held.joint_velocity, Joints{});
    // Resume continues from the held point, so only the remaining half profile is left to run.
    ASSERT_TRUE(arm.resume());
    wait(quarter_turn_time / 2.0 + 1e-6);
    EXPECT_EQ(arm.read().joints, target);

    // Two moves are queued from 90 degrees: back home, then to the target again. Half the first
    // one's time leaves joint 1 at 45 on the way home.
    ASSERT_TRUE(arm.move_joints(home_joints, Speed{}));
    ASSERT_TRUE(arm.move_joints(target, Speed{}));
    wait(quarter_turn_time / 2.0);
    // Stop reports standing still at once, at the current 45 degrees, and drops the queued second
    // move, as settle() then confirms.
    ASSERT_TRUE(arm.stop());
    const Snapshot stopped = arm.read();
    EXPECT_EQ(stopped.mode, mode_standing_still);
    EXPECT_NEAR(stopped.joints[0], 45.0, 1e-6);
    settle();
    EXPECT_NEAR(arm.read().joints[0], 45.0, 1e-6);  // nothing left in the queue
}

TEST_F(SimArm, MotionsQueueAndRelativeStepsAddUp) {
    // Axes are indexed 0 to 5 (axis 6 is refused below). Both relative steps are queued before any
    // time passes and are expected to add up from home.
    ASSERT_TRUE(arm.step_joint(2, 10.0));
    ASSERT_TRUE(arm.step_joint(4, -5.0));
    settle();
    Joints expected = home_joints;
    expected[2] += 10.0;
    expected[4] -= 5.0;
    EXPECT_EQ(arm.read().joints, expected);
    // Each queued step reports its own arrival.
    ASSERT_EQ(arrivals.size(), 2U);

    const CartPose before = arm.read().pose;
    // step_pose moves component 0 (x) by +50 mm and component 2 (z) by -30 mm, and the orientation
    // must stay as before.
    ASSERT_TRUE(arm.step_pose(0, 50.0));
    ASSERT_TRUE(arm.step_pose(2, -30.0));
    settle();
    CartPose wanted = before;
    wanted[0] += 50.0;
    wanted[2] -= 30.0;
    expect_pose_near(arm.read().pose, wanted, 1e-6);
}

TEST_F(SimArm, LinearMoveKeepsTheToolOnTheLine) {
    const CartPose start = arm.read().pose;
    const CartPose goal{300, 250, 500, 180, 20, 30};
    // The final true selects a straight-line motion of the tool rather than a joint-space move.
    ASSERT_TRUE(arm.move_to_pose(goal, Speed{}, true));
    const Eigen::Vector3d a(start[0], start[1], start[2]);
    const Eigen::Vector3d b(goal[0], goal[1], goal[2]);
    for (int n = 0; n < 20; ++n) {
        wait(0.05);
        const CartPose p = arm.read().pose;
        const Eigen::Vector3d x(p[0], p[1], p[2]);
        // The distance from x to the line through a and b is |(x − a) × (b − a)| / |b − a|. It is
        // sampled every 0.05 s for 1 s and must stay under 0.05 mm.
        const double off_line = ((x - a).cross(b - a)).norm() / (b - a).norm();
        EXPECT_LT(off_line, 0.05) << "at step " << n;
    }
    settle();
    expect_pose_near(arm.read().pose, goal, 1e-6);
}

TEST_F(SimArm, CircleRunsThroughTheViaPoint) {
    const CartPose start = arm.read().pose;  // 445, 0, 810
    const CartPose via{445, 100, 710, 180, 0, 0};
    const CartPose end{445, 0, 610, 180, 0, 0};
    ASSERT_TRUE(arm.move_circle(via, end, Speed{}));
    // The start (445, 0, 810), the via point (445, 100, 710) and the end (445, 0, 610) all lie 100
    // mm from (445, 0, 710) in the plane x = 445.
    const Eigen::Vector3d centre(445, 0, 710);  // the circle through the three points
    double closest_to_via = 1e9;
    for (int n = 0; n < 200; ++n) {
        wait(0.01);
        const CartPose p = arm.read().pose;
        EXPECT_NEAR((Eigen::Vector3d(p[0], p[1], p[2]) - centre).norm(), 100.0, 0.05);
        // The samples are 10 ms apart, so the path is expected to pass the via point within 2 mm
        // in the y-z plane, not exactly through it.
        closest_to_via = std::min(closest_to_via, std::hypot(p[1] - via[1], p[2] - via[2]));
    }
    settle();
    expect_pose_near(arm.read().pose, end, 1e-6);
    EXPECT_LT(closest_to_via, 2.0);
    // This checks that the start really is the point the centre was worked out from.
    EXPECT_EQ(start[2], 810.0);
}

// `what` names the generated test case. `call` performs any setup and returns the result of the
// call that must be refused. `code` is the error expected.
struct Refusal {
    const char* what;
    std::function<Done(Arm&)> call;
    RobotError code;
};

class SimRefusals : public SimArm, public testing::WithParamInterface<Refusal> {};

TEST_P(SimRefusals, AnswerWithTheDocumentedCode) {
    // The joints are taken after the fixture's power-on and enable. After settle() they must not
    // have changed, so a refused call queues nothing.
    const Joints before = arm.read().joints;
    auto result = GetParam().call(arm);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GetParam().code);
    settle();
    EXPECT_EQ(arm.read().joints, before);  // nothing moved
}

// A one-point joint path, shared by the path refusal cases.
const std::array<Joints, 1> home_only{home_joints};

Joints beyond_limit() {
    Joints j = home_joints;
    // The test expects joint index 1 at 121 degrees to be outside that joint's limit.
    j[1] = 121.0;
    return j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimRefusals,
    testing::Values(
        Refusal{"move while disabled",
                [](Arm& a) {
                    (void)a.disable();
                    // Disabling after the fixture's enable leaves the arm powered but not ready to
                    // move.
                    return a.move_joints(home_joints, Speed{});
                },
                not_ready},
        Refusal{"enable while unpowered",
                [](Arm& a) {
                    (void)a.power_off();
                    return a.enable();
                },
                not_ready},
        Refusal{"power on with the controller closed",
                [](Arm& a) {
                    (void)a.close_controller();
                    // With the controller closed, even power-on is refused with not_ready rather
                    // than bad_parameters.
                    return a.power_on();
                },
                not_ready},
        Refusal{"path while unpowered",
                [](Arm& a) {
                    (void)a.open_path("p", PathKind::Joint, Speed{});
                    (void)a.push_points("p", home_only);
                    (void)a.end_path("p");
                    (void)a.power_off();
                    // The path is complete and valid, so the refusal comes from the arm's
                    // readiness, which is checked when the path is run.
                    return a.run_path("p", PathKind::Joint);
                },
                not_ready},
        Refusal{"joint beyond its limit", [](Arm& a) { return a.move_joints(beyond_limit(), Speed{}); },
                bad_parameters},
        Refusal{"unreachable pose", [](Arm& a) { return a.move_to_pose({2000, 0, 0, 0, 0, 0}, Speed{}, false); },
                bad_parameters},
        Refusal{"line out of reach", [](Arm& a) { return a.move_to_pose({2000, 0, 810, 180, 0, 0}, Speed{}, true); },
                bad_parameters},
        Refusal{"not a number", [](Arm& a) { return a.move_to_pose({NAN, 0, 810, 180, 0, 0}, Speed{}, false); },
                bad_parameters},
        Refusal{"zero speed", [](Arm& a) { return a.move_joints(home_joints, Speed{0.0, 100.0}); }, bad_parameters},
        Refusal{"override above 100", [](Arm& a) { return a.set_override(150.0); }, bad_parameters},
        // Limits no motion could honour: the motion would never end, or end at once.
        Refusal{"joint velocity limit of 1e-300",
                [](Arm& a) { return a.set_joint_max_velocity({180, 180, 180, 225, 225, 1e-300}); }, bad_parameters},
        Refusal{"joint acceleration limit of zero",
                [](Arm& a) { return a.set_joint_max_acceleration({720, 0, 720, 900, 900, 1200}); }, bad_parameters},
        Refusal{"linear velocity limit of 1e-300", [](Arm& a) { return a.set_linear_max_velocity(1e-300); },
                bad_parameters},
        Refusal{"linear acceleration limit below a thousandth",
                [](Arm& a) { return a.set_linear_max_acceleration(0.000999); }, bad_parameters},
        Refusal{"circle through a line",
                [](Arm& a) { return a.move_circle({445, 0, 760, 180, 0, 0}, {445, 0, 710, 180, 0, 0}, Speed{}); },
                bad_parameters},
        Refusal{"axis 6", [](Arm& a) { return a.step_joint(6, 1.0); }, bad_parameters},
        Refusal{"unknown path", [](Arm& a) { return a.run_path("none", PathKind::Joint); }, bad_parameters},
        Refusal{"path not ended",
                [](Arm& a) {
                    (void)a.open_path("p", PathKind::Joint, Speed{});
                    (void)a.push_points("p", home_only);
                    // A path still open is refused as bad_parameters, not not_ready, since the arm
                    // itself is ready.
                    return a.run_path("p", PathKind::Joint);
                },
                bad_parameters},
        Refusal{"linear point into no open path", [](Arm& a) { return a.push_linear_point({445, 0, 810, 180, 0, 0}); },
                bad_parameters},
        Refusal{"linear path with a point out of reach",
                [](Arm& a) {
                    (void)a.open_path("l", PathKind::Linear, Speed{});
                    (void)a.push_linear_point({445, 50, 810, 180, 0, 0});
                    (void)a.push_linear_point({4000, 0, 810, 180, 0, 0});
                    (void)a.end_path("l");
                    // The results of the pushes are ignored: the expectation rests on run_path
                    // refusing the path that holds the 4000 mm point.
                    return a.run_path("l", PathKind::Linear);
                },
                bad_parameters},
        Refusal{"joint path run as linear",
                [](Arm& a) {
                    (void)a.open_path("p", PathKind::Joint, Speed{});
                    (void)a.push_points("p", home_only);
                    (void)a.end_path("p");
                    // A path must be run with the kind it was opened with.
                    return a.run_path("p", PathKind::Linear);
                },
                bad_parameters}),
    [](const testing::TestParamInfo<Refusal>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'; for example "axis 6" becomes "axis_6". The cast to unsigned char keeps
        // std::isalnum's argument in range for any char.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// The path store's bounds, and the cases just inside them.
struct PathBound {
    const char* what;
    std::function<Done(Arm&)> call;
    // When empty, the call must succeed; otherwise it must fail with this error.
    std::optional<RobotError> refusal;
};

class SimPathBounds : public SimArm, public testing::WithParamInterface<PathBound> {};

TEST_P(SimPathBounds, HoldAtTheirEdges) {
    const Done result = GetParam().call(arm);
    if (GetParam().refusal) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *GetParam().refusal);
    } else {
        EXPECT_TRUE(result);
    }
}

Done fill_store(Arm& arm) {
    // Opens paths named p0, p1, and so on up to max_stored_paths of them, returning the first
    // failure or success once all are open.
    for (std::size_t n = 0; n < max_stored_paths; ++n)
        if (auto opened = arm.open_path("p" + std::to_string(n), PathKind::Joint, Speed{}); !opened) return opened;
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimPathBounds,
    testing::Values(
        PathBound{"longest_name",
                  [](Arm& a) { return a.open_path(std::string(max_path_name, 'n'), PathKind::Joint, Speed{}); },
                  std::nullopt},
        PathBound{"name_too_long",
                  [](Arm& a) { return a.open_path(std::string(max_path_name + 1, 'n'), PathKind::Linear, Speed{}); },
                  bad_parameters},
        PathBound{"renamed_to_the_longest",
                  [](Arm& a) {
                      (void)a.open_path("p", PathKind::Joint, Speed{});
                      // A new name of exactly max_path_name characters is accepted, just as it is
                      // for open_path. One more character is refused.
                      return a.rename_path("p", std::string(max_path_name, 'n'));
                  },
                  std::nullopt},
        PathBound{"renamed_too_long",
                  [](Arm& a) {
                      (void)a.open_path("p", PathKind::Joint, Speed{});
                      return a.rename_path("p", std::string(max_path_name + 1, 'n'));
                  },
                  bad_parameters},
        PathBound{"store_full", [](Arm& a) { return fill_store(a); }, std::nullopt},
        PathBound{"one_path_past_a_full_store",
                  [](Arm& a) {
                      (void)fill_store(a);
                      // With every slot taken, a new name is refused.
                      return a.open_path("one more", PathKind::Joint, Speed{});
                  },
                  bad_parameters},
        PathBound{"reopened_in_a_full_store",
                  [](Arm& a) {
                      (void)fill_store(a);
                      // "p7" is one of the names fill_store made. Reopening it in a full store
                      // succeeds even with a different kind, so an existing name needs no new
                      // slot.
                      return a.open_path("p7", PathKind::Linear, Speed{});
                  },
                  std::nullopt},
        PathBound{"opened_after_a_deletion_from_a_full_store",
                  [](Arm& a) {
                      (void)fill_store(a);
                      (void)a.delete_path("p7");
                      // Deleting one path frees a slot for a new name.
                      return a.open_path("one more", PathKind::Joint, Speed{});
                  },
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(SimArm, PathsRunPointByPointInOrder) {
    const std::array<Joints, 3> points{Joints{10, 0, 0, 0, 90, 0}, Joints{10, 10, 0, 0, 90, 0},
                                       Joints{0, 10, 10, 0, 80, 0}};
    ASSERT_TRUE(arm.open_path("tour", PathKind::Joint, Speed{25.0, 100.0}));
    // path_state reads 0 while a path is open, 1 once it is ended and idle, and 2 while it runs,
    // as the checks below show.
    ASSERT_EQ(arm.path_state("tour"), 0);
    for (const Joints& p : points) ASSERT_TRUE(arm.push_points("tour", std::span(&p, 1)));
    ASSERT_TRUE(arm.end_path("tour"));
    ASSERT_EQ(arm.path_state("tour"), 1);
    ASSERT_FALSE(arm.push_points("tour", std::span(&points[0], 1)));  // ended paths take no more points
    ASSERT_TRUE(arm.run_path("tour", PathKind::Joint));
    EXPECT_EQ(arm.path_state("tour"), 2);
    // Right after run_path the arm reports itself at the path's first point.
    EXPECT_EQ(arm.read().path_point, 1);
    settle();
    ASSERT_EQ(arrivals.size(), 3U);
    for (std::size_t n = 0; n < points.size(); ++n) {
        // Arrivals carry point numbers 1, 2, 3, each with its point's exact joints.
        EXPECT_EQ(arrivals[n].first, n + 1);
        EXPECT_EQ(arrivals[n].second, points[n]);
    }
    // A finished run puts the path back to ended, ready to run again.
    EXPECT_EQ(arm.path_state("tour"), 1);

    ASSERT_TRUE(arm.rename_path("tour", "again"));
    // After the rename the old name no longer exists.
    EXPECT_FALSE(arm.path_state("tour"));
    ASSERT_TRUE(arm.run_path("again", PathKind::Joint));
    ASSERT_TRUE(arm.delete_path("again"));
    EXPECT_FALSE(arm.path_state("again"));
    settle();
    // The second run adds three more arrivals to the first three.
    EXPECT_EQ(arrivals.size(), 6U);  // deleting a running path's definition does not stop it
}

TEST_F(SimArm, LinearPathVisitsItsPoses) {
    const std::array<CartPose, 3> poses{CartPose{445, 100, 810, 180, 0, 0}, CartPose{400, 100, 700, 180, 0, 0},
                                        CartPose{400, -50, 700, 170, 10, 0}};
    ASSERT_TRUE(arm.open_path("l", PathKind::Linear, Speed{25.0, 100.0}));
    for (const CartPose& p : poses) ASSERT_TRUE(arm.push_linear_point(p));
    ASSERT_TRUE(arm.end_path("l"));
    // As with joint paths, an ended linear path takes no more points.
    ASSERT_FALSE(arm.push_linear_point(poses[0]));
    ASSERT_TRUE(arm.run_path("l", PathKind::Linear));
    settle();
    ASSERT_EQ(arrivals.size(), 3U);
    const Kinematics k;
    // Arrivals report joints, so forward kinematics turns each one back into a pose to compare
    // with the pose that was pushed.
    for (std::size_t n = 0; n < poses.size(); ++n) expect_pose_near(k.pose(arrivals[n].second), poses[n], 1e-6);
}

TEST(SimArmTime, StateAdvancesInServoCycles) {
    Clock::time_point now{};
    ArmOptions options;
    options.clock = [&now] { return now; };
    // With a 1 ms cycle the state moves only at cycle boundaries, unlike the fixture's zero cycle.
    options.cycle = std::chrono::milliseconds(1);
    Arm arm(options);
    ASSERT_TRUE(arm.power_on());
    ASSERT_TRUE(arm.enable());
    ASSERT_TRUE(arm.move_joints({90, 0, 0, 0, 90, 0}, Speed{}));
    now += std::chrono::microseconds(1500);
    // At 1.5 ms the first boundary has passed.
    const Snapshot first = arm.read();
    // revision() changes each time the state advances, which lets a reader notice that nothing new
    // happened.
    const std::uint64_t revision = arm.revision();
    now += std::chrono::microseconds(400);  // still the same cycle
    EXPECT_EQ(arm.read().joints, first.joints);
    EXPECT_EQ(arm.revision(), revision);
    now += std::chrono::microseconds(200);  // the next one
    EXPECT_GT(arm.read().joints[0], first.joints[0]);
    EXPECT_NE(arm.revision(), revision);
}

// An arm at this time scale, powered and enabled; on `clock` if given.
std::unique_ptr<Arm> enabled_arm(double time_scale, std::function<Clock::time_point()> clock = {}) {
    // Without a clock the options keep their defaults, including the cycle.
    ArmOptions options;
    options.time_scale = time_scale;
    if (clock) {
        options.clock = std::move(clock);
        // A hand-driven clock gets a zero cycle so the state tracks it continuously, as in the
        // fixture.
        options.cycle = Clock::duration::zero();
    }
    auto arm = std::make_unique<Arm>(std::move(options));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(arm->power_on());
    EXPECT_TRUE(arm->enable());
    return arm;
}

TEST(SimArmTime, TimeScaleLeavesReportedVelocitiesInRealTime) {
    Clock::time_point now{};
    // At time scale 2 a motion takes twice as long on the clock as it would at scale 1.
    const auto arm = enabled_arm(2.0, [&now] { return now; });
    Joints target = home_joints;
    target[0] = 90.0;
    ASSERT_TRUE(arm->move_joints(target, Speed{}));
    // Twice as long on the clock, so half way after what is a whole quarter turn's time in real time ...
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(quarter_turn_time));
    const Snapshot half = arm->read();
    EXPECT_NEAR(half.joints[0], 45.0, 1e-6);
    // ... where the joint would run at its limit at time scale 1: so it reports.
    EXPECT_NEAR(half.joint_velocity[0], 180.0, 1e-6);
}

// An arm at rest starts a motion once it is planned: a second that passes between the
// arm's catching up with the clock as the move arrives and the motion being queued (the
// planning, a while under the sanitizers or on a busy machine) is not a second moved.
TEST(SimArmTime, TheTimeAMotionTakesToPlanIsNotTimeMoved) {
    Clock::time_point now{};
    // Kept at -1 while enabled_arm powers and enables the arm, so those clock reads are not
    // counted.
    int looks = -1;  // counted from the move on
    const auto arm = enabled_arm(1.0, [&] {
        // The second clock read made by move_joints jumps the clock by 1 s. This stands in for the
        // time spent planning after the arm has caught up with the clock.
        if (looks >= 0 && ++looks == 2) now += std::chrono::seconds(1);
        return now;
    });
    Joints target = home_joints;
    target[0] = 90.0;
    looks = 0;
    ASSERT_TRUE(arm->move_joints(target, Speed{}));
    const Snapshot started = arm->read();
    EXPECT_EQ(started.joints, home_joints);  // a quarter turn takes pi/4 s: it would be over
    EXPECT_EQ(started.mode, mode_moving);
    // Timing counts from the later reading, so half the profile time reaches 45 degrees, just as
    // if no second had passed.
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(quarter_turn_time / 2.0));
    EXPECT_NEAR(arm->read().joints[0], 45.0, 1e-6);
}

TEST(SimArmTime, ZeroTimeScaleEndsMotionsAtOnce) {
    // No clock is given, so the default clock is used. A zero scale makes its time irrelevant,
    // because the motion is over by the first read.
    const auto arm = enabled_arm(0.0);
    Joints target = home_joints;
    target[3] = 45;
    ASSERT_TRUE(arm->move_joints(target, Speed{}));
    EXPECT_EQ(arm->read().joints, target);
    EXPECT_EQ(arm->mode(), mode_standing_still);
}

}  // namespace
}  // namespace viruzor::sim
