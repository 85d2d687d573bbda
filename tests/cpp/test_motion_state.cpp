// The motion state and the wait for a motion, on a made-up clock: what the
// controller answers, and when, as rows; the production wait loop runs over them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "viruzor/motion_state.hpp"

namespace viruzor {
namespace {

using namespace std::chrono_literals;
using TimePoint = MotionState::TimePoint;

TimePoint at_ms(int ms) { return TimePoint{} + std::chrono::milliseconds(ms); }

// One answer the controller gives in a wait: a mode read, or a position read (the
// arm at its target or not). A copy of an earlier mode reply puts the stream out of
// step, which shows as the next read of another command failing.
struct Read {
    enum class Kind { mode, position, shifted };
    Kind kind;
    int ms;          // when it is answered
    int mode = 33;   // of a mode read
    bool at_target;  // of a position read
};

Read mode(int ms, int value) { return {Read::Kind::mode, ms, value, false}; }
Read position(int ms, bool at_target) { return {Read::Kind::position, ms, 33, at_target}; }
// A reply of the command asked before: the stream is shifted, the read fails.
Read shifted(int ms) { return {Read::Kind::shifted, ms, 33, false}; }

const Pose target{10, 20, 30, 40, 50, 60};
const Pose elsewhere{0, 0, 0, 0, 0, 0};

// The driver's side of the wait, scripted: each read tells the motion state what
// it saw, as the gate does, at the read's time.
struct ScriptedPort {
    MotionState& motion;
    std::vector<Read> reads;
    std::size_t next = 0;
    std::vector<std::string> asked;

    robot_behavior::Status answer(Read::Kind wanted) {
        asked.push_back(wanted == Read::Kind::mode ? "mode" : "position");
        if (next == reads.size()) return std::unexpected(robot_behavior::RobotException::network("no more answers"));
        const Read read = reads[next++];
        if (read.kind == Read::Kind::shifted || read.kind != wanted)
            return std::unexpected(robot_behavior::RobotException::network("out of step"));
        if (read.kind == Read::Kind::mode) motion.seen_mode(at_ms(read.ms), read.mode == 33);
        else if (read.at_target) motion.seen_reply(&target, &target);
        else motion.seen_reply(&elsewhere, &elsewhere);
        return {};
    }
    robot_behavior::Result<bool> read_mode() {
        const std::size_t at = next;
        if (auto read = answer(Read::Kind::mode); !read) return std::unexpected(std::move(read.error()));
        return reads[at].mode == 33;
    }
    robot_behavior::Status read_position() { return answer(Read::Kind::position); }
    void check_interrupted() {}
};

struct WaitCase {
    const char* name;
    std::vector<Read> reads;         // the motion goes out at 0 ms
    bool arrives;                    // the wait ends with the arm standing still
    std::vector<std::string> asked;  // the reads the wait sent
    friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

class Wait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(Wait, EndsOnlyOnEvidence) {
    MotionState motion(1000ms);
    motion.sent(at_ms(0), MotionState::Target{target, true});
    ScriptedPort port{motion, GetParam().reads, 0, {}};
    const auto ended = wait_for_arrival(motion, port);
    EXPECT_EQ(ended.has_value(), GetParam().arrives);
    EXPECT_EQ(motion.armed(), !GetParam().arrives);
    EXPECT_EQ(motion.may_be_moving(), !GetParam().arrives);
    EXPECT_EQ(port.asked, GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(
    MotionState, Wait,
    ::testing::Values(
        // Seen moving, then standing still, confirmed by a position read.
        WaitCase{
            "SeenMovingThenStill", {mode(5, 2), mode(10, 33), position(12, false)}, true, {"mode", "mode", "position"}},
        // Standing still at once, and the arm stands at its target: a motion to where it is.
        WaitCase{"StillAtTheTarget", {mode(5, 33), position(6, true)}, true, {"mode", "position"}},
        // A controller that reports its old mode for two reads after taking the motion:
        // those reads end nothing, the motion is seen, and then its end.
        WaitCase{"LaggingMode",
                 {mode(5, 33), position(6, false), mode(8, 33), position(9, false), mode(12, 34), mode(400, 33),
                  position(401, false)},
                 true,
                 {"mode", "position", "mode", "position", "mode", "mode", "position"}},
        // Never seen moving, never at the target: only the settling time ends it.
        WaitCase{"SettlingTime",
                 {mode(5, 33), position(6, false), mode(999, 33), position(999, false), mode(1000, 33),
                  position(1001, false)},
                 true,
                 {"mode", "position", "mode", "position", "mode", "position"}},
        // Two late copies of an earlier standing still: the first is taken for a mode
        // read, the position read meets the second, and the wait fails, still armed.
        WaitCase{"TwoLateCopies", {mode(5, 33), shifted(6)}, false, {"mode", "position"}},
        // A copy after the motion was seen: the confirming read meets it.
        WaitCase{
            "CopyAfterTheMotionWasSeen", {mode(5, 2), mode(6, 33), shifted(7)}, false, {"mode", "mode", "position"}},
        // A failed mode read ends the wait with the arm possibly moving.
        WaitCase{"FailedModeRead", {shifted(5)}, false, {"mode"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The check before a new motion, after a motion went out at 0 ms: which reads it
// sends, and whether the arm counts as free. `before` is what an is_moving() saw.
struct CheckCase {
    const char* name;
    std::optional<Read> before;
    std::vector<Read> reads;
    std::optional<bool> free;  // nullopt: the check failed
    std::vector<std::string> asked;
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class BusyCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BusyCheck, TakesNoStaleStandingStill) {
    MotionState motion(1000ms);
    motion.sent(at_ms(0), MotionState::Target{target, true});
    if (const auto& before = GetParam().before) motion.seen_mode(at_ms(before->ms), before->mode == 33);
    ScriptedPort port{motion, GetParam().reads, 0, {}};
    const auto free = arm_is_free(motion, port);
    EXPECT_EQ(free ? std::optional<bool>(*free) : std::nullopt, GetParam().free);
    EXPECT_EQ(port.asked, GetParam().asked);
}

INSTANTIATE_TEST_SUITE_P(
    MotionState, BusyCheck,
    ::testing::Values(
        CheckCase{"Moving", std::nullopt, {mode(5, 2)}, false, {"mode"}},
        // Settled: the read is taken; the motion's own reply will confirm it.
        CheckCase{"StillAfterTheSettlingTime", std::nullopt, {mode(1000, 33)}, true, {"mode"}},
        CheckCase{"StillAtTheTarget", std::nullopt, {mode(5, 33), position(6, true)}, true, {"mode", "position"}},
        // A lagging controller's old mode, then the pause it is in: busy, nothing sent.
        CheckCase{"LaggingModeOfAPausedMotion",
                  std::nullopt,
                  {mode(5, 33), position(6, false), mode(8, 35)},
                  false,
                  {"mode", "position", "mode"}},
        // is_moving() took a stale standing still: the check still asks.
        CheckCase{"AfterAStaleIsMoving",
                  mode(3, 33),
                  {mode(5, 33), position(6, false), mode(8, 2)},
                  false,
                  {"mode", "position", "mode"}},
        CheckCase{
            "ACopyMeetsThePositionRead", std::nullopt, {mode(5, 33), shifted(6)}, std::nullopt, {"mode", "position"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusyCheck, AsksNothingOfAConfirmedEndOrAPath) {
    MotionState motion(1000ms);
    ScriptedPort port{motion, {}, 0, {}};
    EXPECT_EQ(arm_is_free(motion, port).value(), true) << "nothing sent yet";
    motion.sent(at_ms(0));
    motion.seen_mode(at_ms(1200), true);
    motion.seen_reply();
    EXPECT_EQ(arm_is_free(motion, port).value(), true) << "seen standing still and confirmed";
    motion.sent(at_ms(2000));
    motion.path_started();
    EXPECT_EQ(arm_is_free(motion, port).value(), true) << "a path is not followed";
    EXPECT_TRUE(port.asked.empty());
}

// The transitions outside a wait: what the instance does on Ctrl-C (may_be_moving)
// and whether is_moving() asks.
TEST(MotionStateTransitions, AStaleStandingStillReadDisarmsNothing) {
    MotionState motion(1000ms);
    EXPECT_FALSE(motion.may_be_moving());
    EXPECT_FALSE(motion.started_any());
    motion.sent(at_ms(0), MotionState::Target{target, true});
    motion.seen_mode(at_ms(3), true);  // stale: the motion was never seen
    EXPECT_FALSE(motion.asks_controller()) << "is_moving() answers what the controller said";
    EXPECT_TRUE(motion.may_be_moving()) << "Ctrl-C and the with block still stop the arm";
    motion.seen_reply(&elsewhere, &elsewhere);
    EXPECT_TRUE(motion.may_be_moving());
    // The motion shows itself, then stands still, then another reply confirms it.
    motion.seen_mode(at_ms(50), false);
    motion.seen_mode(at_ms(90), true);
    EXPECT_TRUE(motion.may_be_moving()) << "not before another command's reply";
    motion.seen_reply();
    EXPECT_FALSE(motion.may_be_moving());
    EXPECT_FALSE(motion.armed());
    EXPECT_TRUE(motion.started_any());
}

TEST(MotionStateTransitions, AConfirmedStopNeedsNoSecondStopButIsMovingStillAsks) {
    MotionState motion;
    motion.sent(at_ms(0));
    motion.stop_confirmed();
    EXPECT_FALSE(motion.may_be_moving());
    EXPECT_TRUE(motion.asks_controller());
    motion.sent(at_ms(10));  // anything that moves the arm arms it again
    EXPECT_TRUE(motion.may_be_moving());
}

TEST(MotionStateTransitions, ARefusalAndAPathLeaveTheRightQuestions) {
    MotionState motion;
    motion.refused();
    EXPECT_TRUE(motion.asks_controller());
    EXPECT_TRUE(motion.may_be_moving());
    EXPECT_FALSE(motion.started_any());
    motion.sent(at_ms(0));
    motion.path_started();
    EXPECT_FALSE(motion.asks_controller()) << "is_moving() does not follow paths";
    EXPECT_TRUE(motion.may_be_moving());
    motion.call_started();
    EXPECT_FALSE(motion.call_sent_motion());
}

TEST(MotionStateTransitions, CartesianAnglesMeetAfterAFullTurn) {
    MotionState motion(1000ms);
    const Pose aimed{100, 0, 50, 179.99, 0, -180};
    motion.sent(at_ms(0), MotionState::Target{aimed, false});
    motion.seen_mode(at_ms(1), true);
    const Pose read{100.01, 0, 50, -179.99, 0, 180};
    motion.seen_reply(&elsewhere, &read);
    EXPECT_FALSE(motion.armed());
}

}  // namespace
}  // namespace viruzor
