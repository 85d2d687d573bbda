// What the simulator does for the operations a cycle is developed with: outputs and
// inputs, limits and override, tool and user frames, payload and other settings, free
// drive, streaming, and a running path's progress. The arm runs on a hand-driven clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/dispatch.hpp"

namespace viruzor::sim {
namespace {

using OutputChange = std::tuple<Output, std::uint8_t, double>;

// An arm on a hand-driven clock, powered and enabled, spoken to in requests.
struct SimDesk : testing::Test {
    // The arm's only time source. It starts at the clock's epoch and moves only when wait advances
    // it, so a motion progresses exactly as far as a test says.
    Clock::time_point now{};
    // Every output change the arm reports, in order.
    std::vector<OutputChange> changes;
    // Declared after now and changes, which its callbacks reach through this, so both exist before
    // the arm and outlive it. The durations in the motion cases assume time scale 1.
    Arm arm{ArmOptions{
        .time_scale = 1.0,
        .seed = 1,
        .clock = [this] { return now; },
        .on_arrival = {},
        .on_output = [this](Output o, std::uint8_t port, double value) { changes.emplace_back(o, port, value); },
        .cycle = Clock::duration::zero()}};

    // Every test starts from a powered, enabled arm; a refusal here aborts the test.
    void SetUp() override {
        ASSERT_EQ(ask("Electrify,;"), "Electrify,OK,;");
        ASSERT_EQ(ask("GrpEnable,0,;"), "GrpEnable,OK,;");
    }
    // Goes through respond with request text, the same path a controller's request takes, rather
    // than calling the arm's methods.
    std::string ask(std::string_view request) {
        std::string reply;
        respond(arm, request, reply);
        return reply;
    }
    // duration_cast truncates toward zero, so a wait of pi/4 s can fall short by less than one
    // tick of Clock.
    void wait(double seconds) {
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // The tests expect 33 at rest, 34 while a motion runs, 35 after GrpInterrupt and 36 in free
    // drive.
    std::string mode() { return ask("ReadCurFSM,0,;"); }
    // What ReadSoftMotionProcess answers: the running motion's progress and its path point.
    void expect_progress(double progress, std::uint16_t point) {
        // A failed ASSERT here returns from this helper only, so the calling test carries on after
        // a bad reply.
        auto reply = CommandResponse<Command::ReadSoftMotionProcess, F64U16>::read(ask("ReadSoftMotionProcess,0,;"));
        ASSERT_TRUE(reply && reply->status);
        EXPECT_NEAR(std::get<0>(*reply->status), progress, 1e-6);
        EXPECT_EQ(std::get<1>(*reply->status), point);
    }
};

// A request and the reply it must get.
struct Step {
    std::string_view request;
    std::string_view reply;
};

void run_steps(SimDesk& desk, const std::vector<Step>& steps) {
    // EXPECT lets every step run after a mismatch, and the request is printed to show which step
    // failed.
    for (const Step& step : steps) EXPECT_EQ(desk.ask(step.request), step.reply) << step.request;
}

// ---- outputs and inputs --------------------------------------------------------------

struct OutputCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<OutputChange> changes;  // reported, one per change, in order
};

class SimOutputs : public SimDesk, public testing::WithParamInterface<OutputCase> {};

TEST_P(SimOutputs, AreKeptAndEachChangeIsReported) {
    run_steps(*this, GetParam().steps);
    // The lists must match exactly, so setting a port to the value it already holds must not be
    // reported.
    EXPECT_EQ(changes, GetParam().changes);
    // The last change reported on a port is what the arm keeps there.
    std::map<std::pair<Output, std::uint8_t>, double> last;
    // Later entries overwrite earlier ones, so each port keeps its last reported value.
    for (const auto& [output, port, value] : GetParam().changes) last[{output, port}] = value;
    // Ports that never changed, such as port 4 in the repeat case, are not checked.
    for (const auto& [where, value] : last) EXPECT_EQ(arm.output(where.first, where.second), value);
}

// In the repeat case, setting 4 to 0 reports nothing, so port 4 already held 0. Sending analog
// port 2's mode as 0 reports no mode change, so that mode was already 0. Port 0 gets mode 1, so
// the mode change is reported before the value. Among the refusals, box digital port 15 is taken
// and 16 refused, and control 7 taken and 8 refused; a NaN is refused too, and none of the
// refusals reports a change.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOutputs,
    testing::Values(
        OutputCase{"box_digital",
                   {{"SetBoxDO,3,1,;", "SetBoxDO,OK,;"}, {"SetBoxDO,15,1,;", "SetBoxDO,OK,;"}},
                   {{Output::box_digital, 3, 1.0}, {Output::box_digital, 15, 1.0}}},
        OutputCase{"the_same_value_again_is_no_change",
                   {{"SetBoxDO,3,1,;", "SetBoxDO,OK,;"},
                    {"SetBoxDO,3,1,;", "SetBoxDO,OK,;"},
                    {"SetBoxDO,3,0,;", "SetBoxDO,OK,;"},
                    {"SetBoxDO,4,0,;", "SetBoxDO,OK,;"}},
                   {{Output::box_digital, 3, 1.0}, {Output::box_digital, 3, 0.0}}},
        OutputCase{"box_control", {{"SetBoxCO,7,1,;", "SetBoxCO,OK,;"}}, {{Output::box_control, 7, 1.0}}},
        OutputCase{
            "analog_mode_alone", {{"SetBoxAOMode,1,1,;", "SetBoxAOMode,OK,;"}}, {{Output::box_analog_mode, 1, 1.0}}},
        OutputCase{"analog_value_in_the_mode_it_has",
                   {{"SetBoxAO,2,4.5,0,;", "SetBoxAO,OK,;"}},
                   {{Output::box_analog, 2, 4.5}}},
        OutputCase{"analog_value_in_another_mode",
                   {{"SetBoxAO,0,12.5,1,;", "SetBoxAO,OK,;"}},
                   {{Output::box_analog_mode, 0, 1.0}, {Output::box_analog, 0, 12.5}}},
        OutputCase{"end_digital_of_robot_0", {{"SetEndDO,0,1,1,;", "SetEndDO,OK,;"}}, {{Output::end_digital, 1, 1.0}}},
        // A port the controller does not have, a mode it does not know, another robot's end.
        OutputCase{"refused",
                   {{"SetBoxDO,16,1,;", "SetBoxDO,Fail,40034,;"},
                    {"SetBoxCO,8,1,;", "SetBoxCO,Fail,40034,;"},
                    {"SetBoxAOMode,4,0,;", "SetBoxAOMode,Fail,40034,;"},
                    {"SetBoxAOMode,0,2,;", "SetBoxAOMode,Fail,40034,;"},
                    {"SetBoxAO,4,1,0,;", "SetBoxAO,Fail,40034,;"},
                    {"SetBoxAO,0,1,2,;", "SetBoxAO,Fail,40034,;"},
                    {"SetBoxAO,0,nan,1,;", "SetBoxAO,Fail,40034,;"},
                    {"SetEndDO,0,2,1,;", "SetEndDO,Fail,40034,;"},
                    {"SetEndDO,1,0,1,;", "SetEndDO,Fail,40034,;"}},
                   {}}),
    [](const auto& info) { return std::string(info.param.what); });

class SimInputs : public SimDesk, public testing::WithParamInterface<Step> {};

TEST_P(SimInputs, AnswerAStableLevelPerChannel) {
    // Read three seconds in and again while a motion runs, so the level must depend on neither
    // time nor motion.
    wait(3.0);
    EXPECT_EQ(ask(GetParam().request), GetParam().reply);
    ASSERT_EQ(ask("MoveRelJ,0,0,1,30,;"), "MoveRelJ,OK,;");
    wait(0.1);
    EXPECT_EQ(ask(GetParam().request), GetParam().reply);  // moving or not
}

// Robot 0's analog inputs 0 and 1 hold 1.25 and 2.5. Input 2, and any input of robot 1, is refused
// with 40034.
INSTANTIATE_TEST_SUITE_P(Channels, SimInputs,
                         testing::Values(Step{"ReadEAI,0,0,;", "ReadEAI,OK,1.25,;"},
                                         Step{"ReadEAI,0,1,;", "ReadEAI,OK,2.5,;"},
                                         Step{"ReadEAI,0,2,;", "ReadEAI,Fail,40034,;"},
                                         Step{"ReadEAI,1,0,;", "ReadEAI,Fail,40034,;"}));

// ---- limits and override: reads answer them, motions take their time -------------------

struct Shaped {
    const char* what;
    // Requests applied, with their read-backs, before the motion.
    std::vector<Step> settings;
    std::string_view move;
    double duration;  // s, at time scale 1
};

class SimShapedMotions : public SimDesk, public testing::WithParamInterface<Shaped> {};

TEST_P(SimShapedMotions, TakeTheTimeTheirLimitsAllow) {
    run_steps(*this, GetParam().settings);
    // The expected reply repeats the command name, the text before the first comma, e.g.
    // "MoveRelJ,OK,;".
    ASSERT_EQ(ask(GetParam().move), std::string(GetParam().move.substr(0, GetParam().move.find(','))) + ",OK,;");
    // At 97 % of the computed time the arm must still be moving (34), and after 103 % it must be
    // at rest (33); this checks the duration to within 3 %.
    wait(GetParam().duration * 0.97);
    EXPECT_EQ(mode(), "ReadCurFSM,OK,34,;");
    wait(GetParam().duration * 0.06);
    EXPECT_EQ(mode(), "ReadCurFSM,OK,33,;");
}

// Joint 1 by 90 degrees on the smooth profile: pi d / (2 T) of speed and pi^2 d / (2 T^2)
// of acceleration at most, so pi/4 s at 180 deg/s and 720 deg/s^2.
constexpr double pi = std::numbers::pi;
// Worked: T = pi 90 / (2 180) = pi/4 s, and at that T the acceleration bound gives pi^2 90 / (2
// T^2) = 720 deg/s^2 exactly, so both default limits bind together.
constexpr std::string_view quarter_turn = "MoveRelJ,0,0,1,90,;";
// 100 mm along x, at most 1000 mm/s and 4000 mm/s^2 (the tool's limits bind, not the joints').
constexpr std::string_view hundred_mm = "MoveRelL,0,0,1,100,0,;";

// Halving joint 1's speed to 90 gives T = pi 90 / 180 = pi/2. Cutting its acceleration from 720 to
// 180 gives T^2 = pi^2 90 / 360, again pi/2. A 25 % override stretches pi/4 to pi. For the line,
// the default peak speed is 4000 x 0.158 = 632 mm/s, under 1000, so the profile is a triangle. The
// velocity read-back shows that only the first three values take the setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimShapedMotions,
    testing::Values(Shaped{"defaults", {}, quarter_turn, pi / 4.0},
                    Shaped{"joint_velocity",
                           {{"SetJointMaxVel,0,90,180,180,225,225,300,;", "SetJointMaxVel,OK,;"},
                            {"ReadJointMaxVel,0,;", "ReadJointMaxVel,OK,90,180,180,225,225,300,;"}},
                           quarter_turn,
                           pi / 2.0},
                    Shaped{"joint_acceleration",
                           {{"SetJointMaxAcc,0,180,720,720,900,900,1200,;", "SetJointMaxAcc,OK,;"},
                            {"ReadJointMaxAcc,0,;", "ReadJointMaxAcc,OK,180,720,720,900,900,1200,;"}},
                           quarter_turn,
                           pi / 2.0},
                    Shaped{"override", {{"SetOverride,0,25,;", "SetOverride,OK,;"}}, quarter_turn, pi},
                    // Triangular at 4000 mm/s^2 with 1000 mm/s to spare: 2 sqrt(d / a).
                    Shaped{"linear_defaults", {}, hundred_mm, 2.0 * std::sqrt(100.0 / 4000.0)},
                    // 100 mm/s after 1/40 s of speeding up: d / v + v / a.
                    Shaped{"linear_velocity",
                           {{"SetLinearMaxVel,0,100,;", "SetLinearMaxVel,OK,;"},
                            {"ReadLinearMaxVel,0,;", "ReadLinearMaxVel,OK,100,100,100,180,180,180,;"}},
                           hundred_mm,
                           100.0 / 100.0 + 100.0 / 4000.0},
                    Shaped{"linear_acceleration",
                           {{"SetLinearMaxAcc,0,100,;", "SetLinearMaxAcc,OK,;"}},
                           hundred_mm,
                           2.0 * std::sqrt(100.0 / 100.0)}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- tool and user frames -------------------------------------------------------------------

Eigen::Isometry3d frame_of(const CartPose& pose) { return to_transform(pose); }

void expect_poses_near(const CartPose& actual, const CartPose& expected) {
    // Compares whole transforms, so two angle triples for the same orientation count as equal. The
    // gap is the identity when the poses agree.
    const Eigen::Isometry3d gap = frame_of(expected).inverse() * frame_of(actual);
    EXPECT_LT(gap.translation().norm(), 1e-6) << testing::PrintToString(actual);
    EXPECT_LT(Eigen::AngleAxisd(gap.linear()).angle(), 1e-8) << testing::PrintToString(actual);
}

struct FrameCase {
    const char* what;
    CartPose tool;
    CartPose user;
    CartPose target;  // a Cartesian target, in the user frame
};

class SimFrames : public SimDesk, public testing::WithParamInterface<FrameCase> {};

TEST_P(SimFrames, ReadAndAimCartesianPosesInTheUserFrame) {
    const FrameCase& c = GetParam();
    // The pose's fields follow the robot index, and the request is closed with ",;".
    std::string request = "SetCurTCP,0,";
    Serde<CartPose>::write(request, c.tool);
    ASSERT_EQ(ask(request + ",;"), "SetCurTCP,OK,;");
    request = "SetCurUCS,0,";
    Serde<CartPose>::write(request, c.user);
    ASSERT_EQ(ask(request + ",;"), "SetCurUCS,OK,;");
    // The arm keeps the frames exactly as sent.
    EXPECT_EQ(arm.tool(), c.tool);
    EXPECT_EQ(arm.user_frame(), c.user);

    // The pose read is the tool centre point in the user frame; the second is in the base.
    const Positions at_home = arm.positions();
    // The tool centre point in the base frame: the flange at home joints, then the tool offset.
    const Eigen::Isometry3d tcp = Kinematics().flange(home_joints) * frame_of(c.tool);
    expect_poses_near(at_home.base_pose, to_pose(tcp));
    // Brought into the user frame by undoing that frame's transform.
    expect_poses_near(at_home.pose, to_pose(frame_of(c.user).inverse() * tcp));
    // The flange pose leaves out the tool.
    expect_poses_near(at_home.flange_pose, to_pose(Kinematics().flange(home_joints)));

    // A target is aimed the same way, whether moved to in a line or joint by joint.
    ASSERT_TRUE(arm.move_to_pose(c.target, Speed{}, true));
    // The commanded target is recorded at once, before any time passes.
    expect_poses_near(arm.read().target_pose, c.target);
    // Long enough for each of these motions to finish.
    wait(100.0);
    expect_poses_near(arm.positions().pose, c.target);
    // In the base frame, the target is the user frame applied to it.
    expect_poses_near(arm.positions().base_pose, to_pose(frame_of(c.user) * frame_of(c.target)));
    // Back to home first, so the second approach starts from the same joints.
    ASSERT_TRUE(arm.move_joints(home_joints, Speed{}));
    ASSERT_TRUE(arm.move_to_pose(c.target, Speed{}, false));
    wait(100.0);
    expect_poses_near(arm.positions().pose, c.target);
    // And a relative step is one of the user frame's axes.
    ASSERT_TRUE(arm.step_pose(2, -20.0));
    wait(100.0);
    CartPose lower = c.target;
    lower[2] -= 20.0;
    expect_poses_near(arm.positions().pose, lower);
}

// The shifted case's target is the first case's base point: (300,150,400) plus (100,-50,200) is
// (400,100,600). The last case moves and turns the user frame and adds a tool offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimFrames,
    testing::Values(FrameCase{"base_frame", {}, {}, {400, 100, 600, 180, 0, 0}},
                    FrameCase{"shifted_user_frame", {}, {100, -50, 200, 0, 0, 0}, {300, 150, 400, 180, 0, 0}},
                    FrameCase{"turned_user_frame", {}, {0, 0, 0, 0, 0, 90}, {100, -400, 600, 180, 0, -90}},
                    FrameCase{"tilted_user_frame_and_a_tool",
                              {0, 0, 100, 0, 0, 0},
                              {500, 0, 300, 0, 20, 30},
                              {-80, 40, 150, 180, 10, 0}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- payload and other settings --------------------------------------------------------------

TEST_F(SimDesk, KeepsThePayloadAndEverySetting) {
    // The negative mass and the NaN are refused, leaving 1.5 in place. Each other setting is kept
    // as its request text after the command name, robot index included, and a later one replaces
    // an earlier one.
    run_steps(*this, {{"SetPayload,0,1.5,0,0,0.1,;", "SetPayload,OK,;"},
                      {"SetPayload,0,-1,0,0,0,;", "SetPayload,Fail,40034,;"},
                      {"SetPayload,0,1,nan,0,0,;", "SetPayload,Fail,40034,;"},
                      {"ReadFTControlState,0,;", "ReadFTControlState,OK,0,;"},
                      {"SetForceControlState,0,1,;", "SetForceControlState,OK,;"},
                      {"ReadFTControlState,0,;", "ReadFTControlState,OK,1,;"},
                      {"MRSetStiffParams,0,1,2,3,4,5,6,;", "MRSetStiffParams,OK,;"},
                      {"MRSetControlGoal,0,0,0,-10,0,0,0,2.5,;", "MRSetControlGoal,OK,;"},
                      {"MRSetForceControlStrategy,0,2,;", "MRSetForceControlStrategy,OK,;"},
                      {"MRSetStiffParams,0,6,5,4,3,2,1,;", "MRSetStiffParams,OK,;"}});
    EXPECT_EQ(arm.payload().mass, 1.5);
    EXPECT_EQ(arm.payload().centre, (std::array<double, 3>{0, 0, 0.1}));
    EXPECT_EQ(arm.setting("MRSetStiffParams"), "0,6,5,4,3,2,1");  // the last one set
    EXPECT_EQ(arm.setting("MRSetControlGoal"), "0,0,0,-10,0,0,0,2.5");
    EXPECT_EQ(arm.setting("MRSetForceControlStrategy"), "0,2");
    // A setting never sent reads back as nothing.
    EXPECT_EQ(arm.setting("MRSetDampParams"), std::nullopt);
}

// ---- free drive ---------------------------------------------------------------------------------

struct FreeDriveCase {
    const char* what;
    std::vector<Step> steps;
};

class SimFreeDrive : public SimDesk, public testing::WithParamInterface<FreeDriveCase> {};

// All of the checking is in the steps' expected replies.
TEST_P(SimFreeDrive, IsAStateTheArmReports) { run_steps(*this, GetParam().steps); }

// Free drive shows as 36 and refuses a motion with 40000. Disabling ends it, and a disabled arm
// cannot reopen it (40000). A running motion refuses it with 40034 and keeps running.
INSTANTIATE_TEST_SUITE_P(Cases, SimFreeDrive,
                         testing::Values(FreeDriveCase{"opened_and_closed",
                                                       {{"GrpOpenFreeDriver,0,;", "GrpOpenFreeDriver,OK,;"},
                                                        {"ReadCurFSM,0,;", "ReadCurFSM,OK,36,;"},
                                                        {"MoveRelJ,0,0,1,10,;",
                                                         "MoveRelJ,Fail,40000,;"},  // held by hand, it takes no motion
                                                        {"GrpCloseFreeDriver,0,;", "GrpCloseFreeDriver,OK,;"},
                                                        {"ReadCurFSM,0,;", "ReadCurFSM,OK,33,;"},
                                                        {"MoveRelJ,0,0,1,10,;", "MoveRelJ,OK,;"}}},
                                         FreeDriveCase{"by_the_force_sensor",
                                                       {{"SetForceFreeDriveMode,0,1,;", "SetForceFreeDriveMode,OK,;"},
                                                        {"ReadCurFSM,0,;", "ReadCurFSM,OK,36,;"},
                                                        {"SetForceFreeDriveMode,0,0,;", "SetForceFreeDriveMode,OK,;"},
                                                        {"ReadCurFSM,0,;", "ReadCurFSM,OK,33,;"}}},
                                         FreeDriveCase{"ended_by_disabling",
                                                       {{"GrpOpenFreeDriver,0,;", "GrpOpenFreeDriver,OK,;"},
                                                        {"GrpDisable,0,;", "GrpDisable,OK,;"},
                                                        {"ReadCurFSM,0,;", "ReadCurFSM,OK,33,;"},
                                                        {"GrpOpenFreeDriver,0,;", "GrpOpenFreeDriver,Fail,40000,;"}}},
                                         FreeDriveCase{"not_while_a_motion_runs",
                                                       {{"MoveRelJ,0,0,1,10,;", "MoveRelJ,OK,;"},
                                                        {"GrpOpenFreeDriver,0,;", "GrpOpenFreeDriver,Fail,40034,;"},
                                                        {"ReadCurFSM,0,;", "ReadCurFSM,OK,34,;"}}}),
                         [](const auto& info) { return std::string(info.param.what); });

// ---- streaming ------------------------------------------------------------------------------------

TEST_F(SimDesk, ServoTargetsAreReachedOnePeriodApart) {
    // Pushing before StartServo is refused with 40000.
    ASSERT_EQ(ask("PushServoJ,0,10,0,0,0,90,0,;"), "PushServoJ,Fail,40000,;");  // not started
    // Targets are 0.5 s apart: joint 1 reaches the first at 0.5 s and the second at 1 s.
    ASSERT_EQ(ask("StartServo,0,0.5,0.1,;"), "StartServo,OK,;");
    ASSERT_EQ(ask("PushServoJ,0,10,0,0,0,90,0,;"), "PushServoJ,OK,;");
    ASSERT_EQ(ask("PushServoJ,0,20,0,0,0,90,0,;"), "PushServoJ,OK,;");
    wait(0.25);  // half way in time is half way on the smooth profile
    EXPECT_NEAR(arm.read().joints[0], 5.0, 1e-9);
    wait(0.25);
    EXPECT_NEAR(arm.read().joints[0], 10.0, 1e-9);
    wait(0.5);
    // Exact equality: the last target is held with no interpolation error left.
    EXPECT_EQ(arm.read().joints, (Joints{20, 0, 0, 0, 90, 0}));
    // With both targets used up, the arm reports rest.
    EXPECT_EQ(mode(), "ReadCurFSM,OK,33,;");
}

TEST_F(SimDesk, ServoPosesAreAimedInTheUserFrame) {
    // The user frame sits 100 above the base along z.
    ASSERT_EQ(ask("SetCurUCS,0,0,0,100,0,0,0,;"), "SetCurUCS,OK,;");
    ASSERT_EQ(ask("StartServo,0,0.2,0,;"), "StartServo,OK,;");
    // One pose in the first six fields, then twelve zeros.
    ASSERT_EQ(ask("PushServoP,0,445,20,700,180,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;"), "PushServoP,OK,;");
    // One period of 0.2 s.
    wait(0.2);
    expect_poses_near(arm.positions().pose, {445, 20, 700, 180, 0, 0});
    // The same point in the base frame, 100 higher.
    expect_poses_near(arm.positions().base_pose, {445, 20, 800, 180, 0, 0});
}

class SimServoRefusals : public SimDesk, public testing::WithParamInterface<Step> {};

TEST_P(SimServoRefusals, LeaveTheArmWhereItIs) {
    ASSERT_EQ(ask("StartServo,0,0.5,0.1,;"), "StartServo,OK,;");
    EXPECT_EQ(ask(GetParam().request), GetParam().reply);
    wait(10.0);
    // Ten seconds later the arm is still at home joints, so the refused request left no motion
    // behind.
    EXPECT_EQ(arm.read().joints, home_joints);
}

// The rows refuse a zero period, a negative lookahead, a joint past its range, an infinite value
// and an unreachable pose, each with 40034.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimServoRefusals,
    testing::Values(Step{"StartServo,0,0,0.1,;", "StartServo,Fail,40034,;"},          // no period
                    Step{"StartServo,0,0.1,-1,;", "StartServo,Fail,40034,;"},         // a negative lookahead
                    Step{"PushServoJ,0,0,0,0,0,126,0,;", "PushServoJ,Fail,40034,;"},  // past joint 5's range
                    Step{"PushServoJ,0,inf,0,0,0,90,0,;", "PushServoJ,Fail,40034,;"},
                    Step{"PushServoP,0,3000,0,0,180,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;",
                         "PushServoP,Fail,40034,;"}));  // out of reach

TEST_F(SimDesk, AStopEndsStreaming) {
    ASSERT_EQ(ask("StartServo,0,0.5,0.1,;"), "StartServo,OK,;");
    ASSERT_EQ(ask("GrpStop,0,;"), "GrpStop,OK,;");
    // After GrpStop, a push is refused with 40000, as it is before StartServo.
    EXPECT_EQ(ask("PushServoJ,0,10,0,0,0,90,0,;"), "PushServoJ,Fail,40000,;");
}

// ---- pause and a path's progress --------------------------------------------------------------------

TEST_F(SimDesk, APathReportsItsStateAndProgressAndPauses) {
    // The path "tour" is pushed with 25 and two points. Its state reads 0 while being pushed, 1
    // once ended and 2 while MovePath runs it.
    run_steps(*this, {{"StartPushMovePath,0,tour,25,5,;", "StartPushMovePath,OK,;"},
                      {"PushMovePathJ,0,tour,90,0,0,0,90,0,;", "PushMovePathJ,OK,;"},
                      {"PushMovePathJ,0,tour,0,0,0,0,90,0,;", "PushMovePathJ,OK,;"},
                      {"ReadMovePathState,0,tour,;", "ReadMovePathState,OK,0,;"},
                      {"EndPushMovePath,0,tour,;", "EndPushMovePath,OK,;"},
                      {"ReadMovePathState,0,tour,;", "ReadMovePathState,OK,1,;"},
                      {"MovePath,0,tour,;", "MovePath,OK,;"},
                      {"ReadMovePathState,0,tour,;", "ReadMovePathState,OK,2,;"}});
    // Each point takes pi s at 25 %: a quarter of that is a quarter of the first.
    wait(pi / 4.0);
    // Now a quarter of pi s into point 1.
    expect_progress(0.25, 1);
    run_steps(*this, {{"GrpInterrupt,0,;", "GrpInterrupt,OK,;"}, {"ReadCurFSM,0,;", "ReadCurFSM,OK,35,;"}});
    // While interrupted, even 100 s of clock time moves nothing.
    wait(100.0);
    expect_progress(0.25, 1);
    run_steps(*this, {{"GrpContinue,0,;", "GrpContinue,OK,;"}, {"ReadCurFSM,0,;", "ReadCurFSM,OK,34,;"}});
    // After continuing, pi s covers the last three quarters of point 1 and the first quarter of
    // point 2.
    wait(pi);
    expect_progress(0.25, 2);
    // Another pi s passes the end of point 2, so progress reads 0,0, the path is back in state 1
    // and the arm is at rest.
    wait(pi);
    run_steps(*this, {{"ReadSoftMotionProcess,0,;", "ReadSoftMotionProcess,OK,0,0,;"},
                      {"ReadMovePathState,0,tour,;", "ReadMovePathState,OK,1,;"},
                      {"ReadCurFSM,0,;", "ReadCurFSM,OK,33,;"}});
}

}  // namespace
}  // namespace viruzor::sim
