// The arm driver against a scripted controller on loopback: what it sends, what it
// makes of the replies, and how it keeps its `moving` flag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostic_lines.hpp"
#include "fake_controller.hpp"
#include "viruzor/robot.hpp"

namespace viruzor {
namespace {

namespace motion = robot_behavior::motion;
namespace selected = robot_behavior::state_type;
using fake::Answer;
using fake::FakeController;
using fake::mode_reply;
using robot_behavior::ArmStateType;
using robot_behavior::ExceptionKind;
using robot_behavior::InternalFault;
using robot_behavior::Interrupted;
using robot_behavior::unwrap_prefix;
using Target = MirnRobot::Target;
using Requests = std::vector<std::string>;

// Drives MirnRobot against a FakeController on loopback and checks three things: the exact request
// strings the driver sends, how it turns replies into a returned error, an InternalFault or an
// Interrupted exception, and when it sets or clears its moving flag. The fake's answers come from
// a Script, which the fake calls for each request it receives. The test body also changes the
// Script, so its state is guarded by a mutex. The Driver fixture connects a fresh robot to a fresh
// fake for each test. Its sent() returns only the requests made since the previous call, so each
// expectation sees just the step under test. Parameterised tables cover single commands, refused
// relative steps, non-finite numbers, flag outcomes, interruption points and hints. CtrlCAnywhere
// builds its own robots and interrupts at every check in turn.
const std::string rec_error = "REC parameters error";

// The controller's replies: queued ones per command first, then the standing
// ones; by default an idle arm (mode 33) that acknowledges everything.
// The position read of an arm at rest at zero.
const std::string at_rest_position = "ReadActPos,OK,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;";

// A reply set by always() is checked only after any queued replies for that command are used up.
// The mutex serialises queue(), always() and trip_on() against operator(), which the fake calls
// for each request. tripped_ is atomic so that an interrupt check can read it without taking the
// lock.
class Script {
public:
    // Appends to any replies already queued for the command rather than replacing them, so two
    // calls build one longer FIFO; an empty vector changes nothing.
    void queue(const std::string& command, std::vector<std::string> replies) {
        std::lock_guard lock(mutex_);
        for (auto& reply : replies) queued_[command].push_back(std::move(reply));
    }
    // Overwrites any earlier standing reply for the same command. Queued replies still win until
    // they run out.
    void always(const std::string& command, std::string reply) {
        std::lock_guard lock(mutex_);
        standing_[command] = std::move(reply);
    }
    // tripped() turns true once the controller has answered `command` for the nth time.
    void trip_on(const std::string& command, int nth) {
        std::lock_guard lock(mutex_);
        // Re-arming overwrites the earlier command and count. tripped_ is never reset, so once it
        // has turned true it stays true.
        trip_command_ = command;
        trip_left_ = nth;
    }
    // Reads the atomic without the mutex, so a robot's interrupt check can poll it while
    // operator() is running for another request.
    [[nodiscard]] bool tripped() const { return tripped_; }

    // Picks the reply by the command name that FakeController::command_of takes from the request,
    // so the arguments never affect the choice.
    Answer operator()(const std::string& request) {
        const std::string command(FakeController::command_of(request));
        std::lock_guard lock(mutex_);
        // The count drops for each matching request before the reply is chosen, and the trip fires
        // only when it reaches exactly zero. With nth 3, the third answer trips; later matches
        // take the count below zero and leave tripped_ as it is.
        if (command == trip_command_ && --trip_left_ == 0) tripped_ = true;
        // operator[] creates an empty deque for a command seen for the first time. That request
        // then falls through to the standing reply and the defaults.
        if (auto& queued = queued_[command]; !queued.empty()) {
            auto reply = std::move(queued.front());
            queued.pop_front();
            return Answer::reply(std::move(reply));
        }
        // A standing reply is copied, not consumed, so it answers every later request for that
        // command too.
        if (auto found = standing_.find(command); found != standing_.end()) return Answer::reply(found->second);
        if (command == "ReadCurFSM") return Answer::reply("ReadCurFSM,OK,33,;");
        if (command == "ReadActPos") return Answer::reply(at_rest_position);
        // Any other command gets an OK that carries no values. This is why enable, stop, set_speed
        // and the path uploads succeed unless a row scripts otherwise.
        return Answer::reply(command + ",OK,;");
    }

private:
    std::mutex mutex_;
    // One FIFO per command name; entries are removed as they are answered.
    std::map<std::string, std::deque<std::string>> queued_;
    std::map<std::string, std::string> standing_;
    std::string trip_command_;
    // Counts down the answers still to come before the trip; it is meaningful only for
    // trip_command_.
    int trip_left_ = 0;
    std::atomic<bool> tripped_ = false;
};

// A refusal reply for any command. Throughout these tests the driver surfaces it as
// RobotException::unprocessable(rec_error), whether it is returned, wrapped in a fault, or kept as
// a stop's reason.
std::string fail(const std::string& command) { return command + ",Fail,40034,;"; }

// Members are built in declaration order. script therefore exists before fake's handler can use
// it, and fake is listening before the constructor body connects robot. On teardown robot goes
// first, then fake, then script.
class Driver : public ::testing::Test {
protected:
    // Waits end on the first standing-still read (confirmed by a position read), as
    // if the settling time had passed: the evidence rules have tables of their own.
    Driver() {
        robot.set_settling_time(std::chrono::milliseconds{0});
        // The connection is made before the test body runs. As the first sent() in several tests
        // is empty, connect() itself puts no request on the wire.
        robot.connect("127.0.0.1", fake.port());
    }

    // The requests sent since the last call.
    Requests sent() {
        // The fake keeps every request, and seen_ marks how many were already handed out. With 5
        // recorded and seen_ at 3, this returns the last 2 and moves seen_ to 5.
        auto all = fake.requests();
        Requests fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    // Starts a motion so that `moving` is set, forgetting its requests.
    void start_moving() {
        // An all-zero joint target, which the default script accepts. The following sent() drops
        // its WayPointEx, so the caller's next sent() starts clean.
        ASSERT_TRUE(robot.move_to_async(motion::Joint<6>{}));
        sent();
    }

    Script script;
    // The handler captures this. It stays valid for the fake's whole life because fake is
    // destroyed before script.
    FakeController fake{[this](const std::string& request) { return script(request); }};
    MirnRobot robot;

private:
    // The number of requests already returned by sent(); it only grows.
    std::size_t seen_ = 0;
};

// The WayPointEx lines below are the exact text the driver produces for these two targets. Each
// target's six numbers appear verbatim; the remaining fields are compared as produced.
const Target joint_target = motion::Joint<6>{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}};
const Target euler_target = motion::CartesianEuler{{1, 2, 3, 4, 5, 6}};
const std::string joint_way_point =
    "WayPointEx,0,0,0,0,0,0,0,0.1,0.2,0.3,0.4,0.5,0.6,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;";
// euler_target's numbers follow the first two fields, while the joint line has them after seven. A
// pair of flags before the trailing zeros also differs between the two lines.
const std::string euler_way_point =
    "WayPointEx,0,1,2,3,4,5,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,1,0,0,0,0,0,;";

// ---- life cycle ---------------------------------------------------------------------------

struct Command1 {
    // Row label, used both for printing and, through the name generator, for the test name.
    const char* name;
    // The call under test, bound so that each row can fix its own arguments.
    std::function<Status(MirnRobot&)> call;
    // The one request the call must send, exactly.
    std::string request;
    friend void PrintTo(const Command1& c, std::ostream* os) { *os << c.name; }
};

// Combines the connected fixture with the Command1 rows.
class OneCommand : public Driver, public ::testing::WithParamInterface<Command1> {};

// Runs each command twice on one fixture: first with moving clear, then after start_moving(). Each
// run must send only its own request, with no busy check before it.
TEST_P(OneCommand, SendsItsRequestLeavingMovingAloneButAContinue) {
    for (bool moving : {false, true}) {
        // start_moving() drains its own WayPointEx, so the second round still sees only this
        // command's request.
        if (moving) start_moving();
        EXPECT_TRUE(GetParam().call(robot));
        EXPECT_EQ(sent(), Requests{GetParam().request});
        // GrpContinue moves the arm as a motion command does: is_moving() asks after it.
        EXPECT_EQ(robot.moving_flag(), moving || GetParam().request.starts_with("GrpContinue"));
    }
}

TEST_P(OneCommand, ReturnsTheControllersRefusal) {
    // The fake receives the command name without arguments, so the refusal is keyed the same way
    // the script looks replies up.
    const std::string command(FakeController::command_of(GetParam().request));
    script.always(command, fail(command));
    // A refusal from the controller must come back as a returned error, not a thrown fault.
    const auto status = GetParam().call(robot);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), RobotException::unprocessable(rec_error));
}

// shutdown and disable send the same GrpDisable request. The set_speed lambda fixes the argument
// at 50, which appears as the second field of SetOverride.
INSTANTIATE_TEST_SUITE_P(Driver, OneCommand,
                         ::testing::Values(Command1{"init", &MirnRobot::init, "Electrify,;"},
                                           Command1{"shutdown", &MirnRobot::shutdown, "GrpDisable,0,;"},
                                           Command1{"enable", &MirnRobot::enable, "GrpEnable,0,;"},
                                           Command1{"disable", &MirnRobot::disable, "GrpDisable,0,;"},
                                           Command1{"stop", &MirnRobot::stop, "GrpStop,0,;"},
                                           Command1{"resume", &MirnRobot::resume, "GrpContinue,0,;"},
                                           Command1{"set_speed", [](MirnRobot& r) { return r.set_speed(50); },
                                                    "SetOverride,0,50,;"}),
                         [](const auto& info) { return std::string(info.param.name); });

// This test uses no fixture. The robot never connects, and the fake is there only so that its
// connection count can be checked. The unconnected state is reported in two wordings: init() says
// the robot is not connected, while enable() and motions say there is no active TCP connection.
// read_joint throws that same error as a fault instead of returning it.
TEST(NewDriver, SendsNothingAndKnowsItIsNotConnected) {
    FakeController fake;
    MirnRobot robot;
    EXPECT_EQ(robot.version(), "MirnRobot v0.1.0");
    EXPECT_FALSE(robot.is_moving());
    EXPECT_EQ(robot.init().error(), RobotException::network("Robot is not connected"));
    EXPECT_EQ(robot.enable().error(), RobotException::network("No active TCP connection."));
    EXPECT_EQ(robot.move_to_async(joint_target).error(), RobotException::network("No active TCP connection."));
    try {
        (void)robot.read_joint();
        ADD_FAILURE() << "read_joint returned";
    } catch (const InternalFault& fault) {
        EXPECT_EQ(fault.text(), std::string(unwrap_prefix) + R"(NetworkError("No active TCP connection."))");
    }
    // Proves that none of the calls above opened a connection.
    EXPECT_EQ(fake.connections(), 0U);
}

TEST(NewDriver, FailedConnectIsAFaultAndLeavesTheDriverUnconnected) {
    // A controller created and destroyed inside the block leaves a port number that the test
    // expects to refuse connections.
    std::uint16_t closed_port = 0;
    {
        FakeController gone;
        closed_port = gone.port();
    }
    MirnRobot robot;
    try {
        // connect() reports failure by throwing an InternalFault that carries the OS error text,
        // not by returning a Status.
        robot.connect("127.0.0.1", closed_port);
        ADD_FAILURE() << "connect returned";
    } catch (const InternalFault& fault) {
        EXPECT_EQ(fault.text(), std::string(unwrap_prefix) + R"x(NetworkError("Connection refused (os error 111)"))x");
    }
    // After the failed connect, the driver is in the same state as one that never tried.
    EXPECT_EQ(robot.init().error(), RobotException::network("Robot is not connected"));
}

// Both calls throw an InternalFault with a not-implemented text instead of returning an error, and
// neither request reaches the controller.
TEST_F(Driver, EmergencyStopsAreNotSupportedAndSendNothing) {
    // Pointers to member functions let both calls share one try/catch loop.
    const std::vector<std::pair<Status (MirnRobot::*)(), std::string>> cases{
        {&MirnRobot::emergency_stop, "not implemented: mirn robot does not support emergency stop"},
        {&MirnRobot::clear_emergency_stop, "not implemented: mirn robot does not support clear emergency stop"},
    };
    for (const auto& [call, text] : cases) {
        try {
            (void)(robot.*call)();
            ADD_FAILURE() << text;
        } catch (const InternalFault& fault) {
            EXPECT_EQ(fault.text(), text);
        }
    }
    EXPECT_TRUE(sent().empty());
}

// ---- is_moving and the busy rule ---------------------------------------------------------------

TEST_F(Driver, IsMovingAsksOnlyWhileAMotionMayRun) {
    // While moving is clear, is_moving() answers false without asking the controller.
    EXPECT_FALSE(robot.is_moving());
    EXPECT_TRUE(sent().empty());

    start_moving();
    // Modes 0 and 12 both count as moving. The third read, 33, clears the flag without the
    // ReadActPos that the waits need. The fourth call then asks nothing.
    script.queue("ReadCurFSM", {mode_reply(0), mode_reply(12), mode_reply(33)});
    EXPECT_TRUE(robot.is_moving());  // mode 0 counts as moving
    EXPECT_TRUE(robot.is_moving());
    EXPECT_FALSE(robot.is_moving());
    EXPECT_EQ(sent(), Requests(3, "ReadCurFSM,0,;"));
    EXPECT_FALSE(robot.is_moving());
    EXPECT_TRUE(sent().empty());
}

// The first motion goes straight out because moving is clear.
TEST_F(Driver, BusyRuleRefusesANewMotionWhileTheArmMoves) {
    EXPECT_TRUE(robot.move_to_async(joint_target));
    EXPECT_EQ(sent(), Requests{joint_way_point});

    // A single mode read of 7 is enough to refuse the second motion. Only that read is sent, and
    // the flag stays set.
    script.queue("ReadCurFSM", {mode_reply(7)});
    EXPECT_EQ(robot.move_to_async(joint_target).error(),
              RobotException::unprocessable("Robot is moving, you can not push new move command"));
    EXPECT_EQ(sent(), Requests{"ReadCurFSM,0,;"});
    EXPECT_TRUE(robot.moving_flag());

    // The queue is empty, so the default mode 33 lets the busy check pass, and the Cartesian
    // waypoint follows the read.
    EXPECT_TRUE(robot.move_to_async(euler_target));  // now standing still
    EXPECT_EQ(sent(), (Requests{"ReadCurFSM,0,;", euler_way_point}));
}

TEST_F(Driver, FailedModeReadIsReturnedInAWaitButAFaultInTheBusyRuleAndIsMoving) {
    // With every mode read refused, move_to still sends its waypoint. Its wait then returns the
    // refusal as an error, leaving the flag set.
    script.always("ReadCurFSM", fail("ReadCurFSM"));
    EXPECT_EQ(robot.move_to(joint_target).error(), RobotException::unprocessable(rec_error));
    EXPECT_TRUE(robot.moving_flag());
    // The busy check of a later move, and is_moving(), do not return that refusal: they throw it
    // wrapped as an InternalFault with this text.
    const std::string fault = std::string(unwrap_prefix) + R"(UnprocessableInstructionError("REC parameters error"))";
    for (auto call : std::vector<std::function<void()>>{[&] { (void)robot.move_to_async(joint_target); },
                                                        [&] { (void)robot.is_moving(); }}) {
        try {
            call();
            ADD_FAILURE() << "returned";
        } catch (const InternalFault& f) {
            EXPECT_EQ(f.text(), fault);
        }
    }
    EXPECT_TRUE(robot.moving_flag());
}

// ---- single and relative moves ---------------------------------------------------------------

std::vector<Target> joints(int count) {
    std::vector<Target> path;
    for (int i = 0; i < count; ++i) path.push_back(motion::Joint<6>{{double(i), 0, 0, 0, 0, 1}});
    return path;
}

// Target kinds that none of the four move calls accepts. Only Joint<6> and CartesianEuler are ever
// sent in these tests.
const std::vector<std::pair<const char*, Target>> unsupported_kinds{
    {"JointVel", motion::JointVel<6>{{1, 2, 3, 4, 5, 6}}},
    {"CartesianQuat", motion::CartesianQuat{{1, 0, 0, 0}, {1, 2, 3}}},
    {"CartesianVel", motion::CartesianVel{{1, 2, 3, 4, 5, 6}}},
    {"Position", motion::Position{{1, 2, 3}}},
    {"PositionVel", motion::PositionVel{{1, 2, 3}}},
};

// A refusal sends no motion but still sets the flag. So every call after the very first first
// passes a busy check, which is one mode read answered 33 by default, and is then refused. After
// the loop, is_moving() asks once and returns false.
TEST_F(Driver, UnsupportedKindsAreRefusedWithoutSendingButCountAsStarted) {
    using Move = Status (MirnRobot::*)(Target);
    bool first = true;
    for (Move move :
         {&MirnRobot::move_to_async, &MirnRobot::move_rel_async, &MirnRobot::move_to, &MirnRobot::move_rel}) {
        for (const auto& [name, target] : unsupported_kinds) {
            EXPECT_EQ((robot.*move)(target).error(), RobotException::unprocessable("Unsupported motion type")) << name;
            EXPECT_TRUE(robot.moving_flag());
            // after the first refusal, each call's busy check asks the controller once
            EXPECT_EQ(sent(), first ? Requests{} : Requests{"ReadCurFSM,0,;"}) << name;
            first = false;
        }
    }
    EXPECT_FALSE(robot.is_moving());
    EXPECT_EQ(sent(), Requests{"ReadCurFSM,0,;"});
}

TEST_F(Driver, MoveToWaitsUntilTheArmStandsStill) {
    // Reads of 5, 5 and 0 count as moving. The fourth read, 33, is standing still, and the
    // ReadActPos that follows confirms it.
    script.queue("ReadCurFSM", {mode_reply(5), mode_reply(5), mode_reply(0), mode_reply(33)});
    EXPECT_TRUE(robot.move_to(euler_target));
    // A standing-still read once the motion was seen moving, confirmed by a read of another command.
    EXPECT_EQ(sent(), (Requests{euler_way_point, "ReadCurFSM,0,;", "ReadCurFSM,0,;", "ReadCurFSM,0,;", "ReadCurFSM,0,;",
                                "ReadActPos,0,;"}));
    EXPECT_FALSE(robot.moving_flag());
    // The wait cleared the flag, so is_moving() sends nothing.
    EXPECT_FALSE(robot.is_moving());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Driver, RelativeMovesSendOneCommandPerNonZeroAxis) {
    // Each non-zero axis becomes its own command carrying the axis index, a direction flag and the
    // magnitude: +10 on axis 2 gives "2,1,10" and −5 on axis 4 gives "4,0,5". Zero axes send
    // nothing.
    EXPECT_TRUE(robot.move_rel_async(motion::Joint<6>{{0, 0, 10, 0, -5, 0}}));
    EXPECT_EQ(sent(), (Requests{"MoveRelJ,0,2,1,10,;", "MoveRelJ,0,4,0,5,;"}));

    // The earlier async move left moving set, so the first 33 answers the busy check. Then 5 and
    // 33 are the wait's polls, confirmed by ReadActPos.
    script.queue("ReadCurFSM", {mode_reply(33), mode_reply(5), mode_reply(33)});
    // Cartesian steps use MoveRelL with one more trailing field: +1.5 on axis 0 and −0.25 on axis
    // 5.
    EXPECT_TRUE(robot.move_rel(motion::CartesianEuler{{1.5, 0, 0, 0, 0, -0.25}}));
    EXPECT_EQ(sent(), (Requests{"ReadCurFSM,0,;", "MoveRelL,0,0,1,1.5,0,;", "MoveRelL,0,5,0,0.25,0,;", "ReadCurFSM,0,;",
                                "ReadCurFSM,0,;", "ReadActPos,0,;"}));
    EXPECT_FALSE(robot.moving_flag());

    // An all-zero step sends no command, yet it leaves moving set again after the blocking move
    // had cleared it.
    EXPECT_TRUE(robot.move_rel_async(motion::Joint<6>{}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(robot.moving_flag());
}

// A refused component ends the relative move. Once an earlier component was
// accepted the arm moves, so the driver stops it, and the refusal is what the
// caller gets, whatever the stop answered.
struct RefusedStep {
    const char* name;
    Target step;
    bool blocking;
    int refused;  // which sent component the controller refuses, from 1
    // The controller's answer to GrpStop. It may be OK, a refusal, or a line that does not decode;
    // the caller sees the component's refusal in every case.
    std::string stop_reply;
    // Every request the call must send, in order, including any GrpStop.
    Requests requests;
    friend void PrintTo(const RefusedStep& c, std::ostream* os) { *os << c.name; }
};

class RelativeRefusal : public Driver, public ::testing::WithParamInterface<RefusedStep> {};

// For each row, only the refusal matters to the caller, and moving is left set.
TEST_P(RelativeRefusal, StopsTheArmOnlyAfterAnAcceptedComponent) {
    const auto& c = GetParam();
    // std::holds_alternative implies Target is a std::variant. Joint steps go out as MoveRelJ and
    // the Cartesian ones as MoveRelL.
    const std::string command = std::holds_alternative<motion::Joint<6>>(c.step) ? "MoveRelJ" : "MoveRelL";
    // refused−1 acknowledgements, then the refusal. With refused 3, the queue is OK, OK, Fail, so
    // the third component is refused and a GrpStop follows.
    std::vector<std::string> replies(static_cast<std::size_t>(c.refused - 1), command + ",OK,;");
    replies.push_back(fail(command));
    script.queue(command, replies);
    script.always("GrpStop", c.stop_reply);
    const auto status = c.blocking ? robot.move_rel(c.step) : robot.move_rel_async(c.step);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), RobotException::unprocessable(rec_error));
    EXPECT_EQ(sent(), c.requests);
    EXPECT_TRUE(robot.moving_flag());
}

// All three non-zero axes are positive, giving components "0,1,30", "1,1,20" and "2,1,500". The
// remaining axes send nothing.
const motion::Joint<6> joint_step{{30, 20, 500, 0, 0, 0}};
const std::string ok_stop = "GrpStop,OK,;";
// Two non-zero axes: +5 on axis 1 and −1 on axis 4, giving "1,1,5,0" and "4,0,1,0".
const motion::CartesianEuler euler_step{{0, 5, 0, 0, -1, 0}};

// When the first component is refused, nothing was accepted, so no GrpStop is sent. The StopFails
// and StopUndecodable rows still expect the component's refusal, not the stop's.
INSTANTIATE_TEST_SUITE_P(
    Driver, RelativeRefusal,
    ::testing::Values(
        RefusedStep{"JointFirst", joint_step, true, 1, ok_stop, {"MoveRelJ,0,0,1,30,;"}},
        RefusedStep{"JointFirstAsync", joint_step, false, 1, ok_stop, {"MoveRelJ,0,0,1,30,;"}},
        RefusedStep{"JointThird",
                    joint_step,
                    true,
                    3,
                    ok_stop,
                    {"MoveRelJ,0,0,1,30,;", "MoveRelJ,0,1,1,20,;", "MoveRelJ,0,2,1,500,;", "GrpStop,0,;"}},
        RefusedStep{"JointThirdAsyncStopFails",
                    joint_step,
                    false,
                    3,
                    "GrpStop,Fail,40015,;",
                    {"MoveRelJ,0,0,1,30,;", "MoveRelJ,0,1,1,20,;", "MoveRelJ,0,2,1,500,;", "GrpStop,0,;"}},
        RefusedStep{"CartesianFirst", euler_step, true, 1, ok_stop, {"MoveRelL,0,1,1,5,0,;"}},
        RefusedStep{"CartesianSecond",
                    euler_step,
                    true,
                    2,
                    ok_stop,
                    {"MoveRelL,0,1,1,5,0,;", "MoveRelL,0,4,0,1,0,;", "GrpStop,0,;"}},
        RefusedStep{"CartesianSecondAsync",
                    euler_step,
                    false,
                    2,
                    ok_stop,
                    {"MoveRelL,0,1,1,5,0,;", "MoveRelL,0,4,0,1,0,;", "GrpStop,0,;"}},
        RefusedStep{"CartesianSecondStopUndecodable",
                    euler_step,
                    true,
                    2,
                    "garbled,;",
                    {"MoveRelL,0,1,1,5,0,;", "MoveRelL,0,4,0,1,0,;", "GrpStop,0,;"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- non-finite numbers -------------------------------------------------------------------------

struct NonFinite {
    const char* name;
    std::function<Status(MirnRobot&, double)> call;
    // The number's text replaces the first % only.
    std::string message;  // the refusal, "%" standing for the number's text
    friend void PrintTo(const NonFinite& c, std::ostream* os) { *os << c.name; }
};

class NonFiniteNumber : public Driver, public ::testing::WithParamInterface<NonFinite> {};

// Checked before the busy check too: nothing at all reaches the controller.
TEST_P(NonFiniteNumber, IsRefusedBeforeAnythingIsSent) {
    // NaN reads "NaN" whatever its sign, while the infinities keep their sign.
    const std::vector<std::pair<double, std::string>> values{
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    // Moving is set first, so a busy check would send a mode read. The empty sent() therefore
    // proves that the number check runs before it.
    start_moving();
    for (const auto& [value, text] : values) {
        auto message = GetParam().message;
        // With -inf, "move_to: non-finite number % at [2]" becomes "move_to: non-finite number
        // -inf at [2]".
        message.replace(message.find('%'), 1, text);
        EXPECT_EQ(GetParam().call(robot, value).error(), RobotException::invalid(message)) << text;
        EXPECT_EQ(sent(), Requests{}) << text;
    }
}

// The number goes at index 2, hence "[2]" in the expected messages.
Pose with_third(double value) { return {1, 2, value, 4, 5, 6}; }

// Path messages give the target index and then the component. The fourth of four joint targets is
// [3][2], and the first Cartesian target is [0][2]. set_speed has no index, and the async calls
// report under the name of their blocking form.
INSTANTIATE_TEST_SUITE_P(
    Driver, NonFiniteNumber,
    ::testing::Values(
        NonFinite{"MoveTo", [](MirnRobot& r, double v) { return r.move_to(motion::Joint<6>{with_third(v)}); },
                  "move_to: non-finite number % at [2]"},
        NonFinite{"MoveToAsync",
                  [](MirnRobot& r, double v) { return r.move_to_async(motion::CartesianEuler{with_third(v)}); },
                  "move_to: non-finite number % at [2]"},
        NonFinite{"MoveRel", [](MirnRobot& r, double v) { return r.move_rel(motion::CartesianEuler{with_third(v)}); },
                  "move_rel: non-finite number % at [2]"},
        NonFinite{"MoveRelAsync",
                  [](MirnRobot& r, double v) { return r.move_rel_async(motion::Joint<6>{with_third(v)}); },
                  "move_rel: non-finite number % at [2]"},
        NonFinite{"JointPath",
                  [](MirnRobot& r, double v) {
                      auto path = joints(3);
                      path.push_back(motion::Joint<6>{with_third(v)});
                      return r.move_path(path);
                  },
                  "move_path: non-finite number % at [3][2]"},
        NonFinite{
            "CartesianPath",
            [](MirnRobot& r, double v) { return r.move_path({motion::CartesianEuler{with_third(v)}, euler_target}); },
            "move_path: non-finite number % at [0][2]"},
        NonFinite{"SetSpeed", [](MirnRobot& r, double v) { return r.set_speed(v); }, "set_speed: non-finite number %"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- paths ------------------------------------------------------------------------------------

// What move_path(joints(3)) sends when the wait for its first target takes `polls` mode reads.
Requests three_joint_path(std::size_t polls) {
    // The first target goes out alone as a WayPointEx carrying joints(3)[0], and the path upload
    // starts only after the arm is confirmed at it.
    Requests requests{
        "ReadCurFSM,0,;",  // the first target's busy check, with `moving` already set
        "WayPointEx,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;",
    };
    // The wait's mode polls come between the waypoint and the position read. With polls 2, two
    // ReadCurFSM lines precede ReadActPos.
    requests.insert(requests.end(), polls, "ReadCurFSM,0,;");
    requests.insert(requests.end(), {
                                        "ReadActPos,0,;",  // confirms the last poll's standing still
                                        "StartPushMovePath,0,my_path,25,5,;",
                                        "PushMovePathJ,0,my_path,0,0,0,0,0,1,;",
                                        "PushMovePathJ,0,my_path,1,0,0,0,0,1,;",
                                        "PushMovePathJ,0,my_path,2,0,0,0,0,1,;",
                                        "EndPushMovePath,0,my_path,;",
                                        "MovePath,0,my_path,;",
                                    });
    return requests;
}

// The queued reads answer the busy check (33), one moving poll (9) and one standing-still poll
// (33). That is two polls, hence three_joint_path(2).
TEST_F(Driver, JointPathIsUploadedAndStarted) {
    script.queue("ReadCurFSM", {mode_reply(33), mode_reply(9), mode_reply(33)});
    EXPECT_TRUE(robot.move_path(joints(3)));
    EXPECT_EQ(sent(), three_joint_path(2));
    EXPECT_FALSE(robot.is_moving());
    EXPECT_TRUE(sent().empty());
}

// A Cartesian path opens with InitMovePathL and starts with MovePathL, where a joint path uses
// StartPushMovePath and MovePath. Each PushMovePathL carries one target's six numbers, including
// the first target, which had already been reached through WayPointEx.
TEST_F(Driver, CartesianPathIsUploadedAndStarted) {
    const std::vector<Target> path{euler_target, motion::CartesianEuler{{6, 5, 4, 3, 2, 1}}};
    script.queue("ReadCurFSM", {mode_reply(33), mode_reply(5), mode_reply(33)});
    EXPECT_TRUE(robot.move_path(path));
    EXPECT_EQ(sent(), (Requests{
                          "ReadCurFSM,0,;",
                          euler_way_point,
                          "ReadCurFSM,0,;",
                          "ReadCurFSM,0,;",
                          "ReadActPos,0,;",
                          "InitMovePathL,0,my_path,25,100,5,Base,Tcp,;",
                          "PushMovePathL,0,1,2,3,4,5,6,;",
                          "PushMovePathL,0,6,5,4,3,2,1,;",
                          "EndPushMovePath,0,my_path,;",
                          "MovePathL,0,my_path,;",
                      }));
    // A path whose start was accepted leaves the flag clear, although no mode read follows
    // MovePathL.
    EXPECT_FALSE(robot.moving_flag());
}

// Each case is refused before any motion command is sent. The {joint, joint, euler} case shows
// that a path whose first targets are sendable is still refused as a whole.
TEST_F(Driver, PathsThatCannotBeSentWholeAreRefusedBeforeAnyMotionCommand) {
    const std::vector<std::pair<std::vector<Target>, std::string>> cases{
        {{}, "Empty path"},
        {{euler_target, joint_target}, "Unsupported motion type"},
        {{joint_target, joint_target, euler_target}, "Unsupported motion type"},
        {{motion::Position{{1, 2, 3}}}, "Unsupported motion type"},
    };
    // The same cases run twice: first with moving clear, then with start_moving() before each
    // case.
    for (const bool moving : {false, true}) {
        for (const auto& [path, message] : cases) {
            if (moving) start_moving();
            EXPECT_EQ(robot.move_path(path).error(), RobotException::unprocessable(message));
            // only the busy check asks the controller, and only while `moving` is set;
            // the refusal leaves it set either way
            EXPECT_EQ(sent(), moving ? Requests{"ReadCurFSM,0,;"} : Requests{});
            EXPECT_TRUE(robot.moving_flag());
            (void)robot.is_moving();  // the arm stands still: clears `moving` for the next case
            sent();
        }
    }
}

TEST_F(Driver, BusyRuleComesBeforeTheEmptyPathCheck) {
    start_moving();
    script.queue("ReadCurFSM", {mode_reply(3)});
    // With moving set and mode 3, the busy refusal is returned rather than "Empty path".
    EXPECT_EQ(robot.move_path({}).error(),
              RobotException::unprocessable("Robot is moving, you can not push new move command"));
}

TEST_F(Driver, FailedUploadStepEndsThePathWithMovingClear) {
    // The first push is acknowledged and the second is refused, so the third push, EndPushMovePath
    // and MovePath never go out. Unlike a refused first target or a refused start, this leaves
    // moving clear.
    script.queue("PushMovePathJ", {"PushMovePathJ,OK,;", fail("PushMovePathJ")});
    EXPECT_EQ(robot.move_path(joints(3)).error(), RobotException::unprocessable(rec_error));
    const auto requests = sent();
    EXPECT_EQ(requests.back(), "PushMovePathJ,0,my_path,1,0,0,0,0,1,;");  // nothing after the refused push
    EXPECT_FALSE(robot.moving_flag());
}

TEST_F(Driver, MovePathFromFileUploadsTheFilesTargets) {
    // A JSON list of objects keyed by target kind, written under a per-process name in the test
    // temp directory.
    const auto file = std::filesystem::path(::testing::TempDir()) / ("viruzor_robot_" + std::to_string(::getpid()));
    // The temporary ofstream is flushed and closed at the end of this statement, before the driver
    // opens the file.
    std::ofstream(file) << R"([{"Joint":[0,0,0,0,0,1]}, {"Joint":[1,0,0,0,0,1]}])";
    EXPECT_TRUE(robot.move_path_from_file(file.string()));
    EXPECT_EQ(sent().back(), "MovePath,0,my_path,;");

    // A file that cannot be opened is returned as a NetworkError, and nothing is sent to the
    // controller.
    EXPECT_EQ(robot.move_path_from_file("/nonexistent/path.json").error().kind(), ExceptionKind::NetworkError);
    EXPECT_TRUE(sent().empty());
}

// ---- the moving flag -----------------------------------------------------------------------------

struct FlagCase {
    const char* name;
    std::function<void(Script&)> controller;
    std::function<Status(MirnRobot&)> call;
    // Whether the Status must hold a value.
    bool succeeds;
    // The moving flag expected after the call.
    bool moving_after;
    friend void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }
};

class MovingFlag : public Driver, public ::testing::WithParamInterface<FlagCase> {};

// Each row first scripts the controller, then makes one call and checks both the call's success
// and the flag afterwards.
TEST_P(MovingFlag, FollowsTheTable) {
    GetParam().controller(script);
    EXPECT_EQ(GetParam().call(robot).has_value(), GetParam().succeeds);
    EXPECT_EQ(robot.moving_flag(), GetParam().moving_after);
}

// Leaves the default script: an idle arm that acknowledges everything.
void idle(Script&) {}

// Blocking calls that finish clear the flag. Async moves, and calls that end after a motion
// command may have gone out, leave it set. set_speed leaves it clear whether accepted or refused.
INSTANTIATE_TEST_SUITE_P(
    Driver, MovingFlag,
    ::testing::Values(
        FlagCase{"MoveToAsync", idle, [](MirnRobot& r) { return r.move_to_async(joint_target); }, true, true},
        FlagCase{"MoveToAsyncRefused", [](Script& s) { s.always("WayPointEx", fail("WayPointEx")); },
                 [](MirnRobot& r) { return r.move_to_async(joint_target); }, false, true},
        FlagCase{"MoveTo", idle, [](MirnRobot& r) { return r.move_to(joint_target); }, true, false},
        FlagCase{"MoveToWaitReadFails", [](Script& s) { s.always("ReadCurFSM", fail("ReadCurFSM")); },
                 [](MirnRobot& r) { return r.move_to(joint_target); }, false, true},
        FlagCase{"MoveRelAsync", idle, [](MirnRobot& r) { return r.move_rel_async(euler_target); }, true, true},
        FlagCase{"MoveRel", idle, [](MirnRobot& r) { return r.move_rel(euler_target); }, true, false},
        FlagCase{"MovePath", idle, [](MirnRobot& r) { return r.move_path(joints(2)); }, true, false},
        FlagCase{"MovePathFirstTargetRefused", [](Script& s) { s.always("WayPointEx", fail("WayPointEx")); },
                 [](MirnRobot& r) { return r.move_path(joints(2)); }, false, true},
        // A motion command counts as possibly moving whatever its reply: is_moving() asks.
        FlagCase{"MovePathStartRefused", [](Script& s) { s.always("MovePath", fail("MovePath")); },
                 [](MirnRobot& r) { return r.move_path(joints(2)); }, false, true},
        FlagCase{"SetSpeed", idle, [](MirnRobot& r) { return r.set_speed(10); }, true, false},
        FlagCase{"SetSpeedRefused", [](Script& s) { s.always("SetOverride", fail("SetOverride")); },
                 [](MirnRobot& r) { return r.set_speed(10); }, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- interruption ----------------------------------------------------------------------------------

class Interruption : public Driver {
protected:
    // The arm never comes to rest; Ctrl-C comes with the third mode read.
    Interruption() {
        script.always("ReadCurFSM", mode_reply(5));
        // The trip counts answers to ReadCurFSM, including any busy check, so the check turns true
        // only after the third mode reply.
        script.trip_on("ReadCurFSM", 3);
        // The robot's interrupt check just polls the script's atomic flag.
        robot.set_interrupt_check([this] { return script.tripped(); });
    }
};

// move_to throws Interrupted after the third mode read and sends GrpStop. The stop's default OK
// reply makes it confirmed, and moving stays set afterwards.
TEST_F(Interruption, EndsAWaitThatWouldNeverEndAndStopsTheArm) {
    try {
        (void)robot.move_to(joint_target);
        ADD_FAILURE() << "move_to returned";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.stop(), Interrupted::Stop::confirmed);
    }
    EXPECT_EQ(sent(), (Requests{joint_way_point, "ReadCurFSM,0,;", "ReadCurFSM,0,;", "ReadCurFSM,0,;", "GrpStop,0,;"}));
    EXPECT_TRUE(robot.moving_flag());
}

TEST_F(Interruption, KeepsTheFailureOfTheStopCommand) {
    // After this read, every mode reply is 5, so the wait for the first target trips on the third
    // read overall. The path upload never begins.
    script.queue("ReadCurFSM", {mode_reply(33)});  // the first target's busy check
    script.always("GrpStop", fail("GrpStop"));
    try {
        (void)robot.move_path(joints(2));
        ADD_FAILURE() << "move_path returned";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.stop(), Interrupted::Stop::failed);
        // A refused stop is kept as Stop::failed, and its reason is the display text of the
        // refusal.
        EXPECT_EQ(interrupted.stop_outcome().reason, RobotException::unprocessable(rec_error).display());
    }
    const auto requests = sent();
    EXPECT_EQ(requests.back(), "GrpStop,0,;");
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "StartPushMovePath,0,my_path,25,5,;"), 0);
}

// Ctrl-C between the exchanges of a path: nothing more of the path goes out, the
// arm is stopped, and a path is never started after the interruption.
struct PathStep {
    const char* name;
    std::string command;  // the interruption comes with the controller's nth answer to it
    int nth;
    std::size_t sent_before_stop;  // how many of the path's requests went out
    friend void PrintTo(const PathStep& c, std::ostream* os) { *os << c.name; }
};

class PathInterruption : public Driver, public ::testing::WithParamInterface<PathStep> {};

TEST_P(PathInterruption, SendsNothingMoreButTheStop) {
    // The arm is at the first target at the first poll, as the position read confirms.
    const Requests whole = three_joint_path(1);
    // The position read reports joints(3)[0], confirming the first target. With the default mode
    // 33 answering the busy check and the first poll, the uninterrupted sequence is
    // three_joint_path(1).
    script.always("ReadActPos", "ReadActPos,OK,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;");
    // Each row trips on the nth answer to one command of the path.
    script.trip_on(GetParam().command, GetParam().nth);
    robot.set_interrupt_check([this] { return script.tripped(); });
    EXPECT_THROW((void)robot.move_path(joints(3)), Interrupted);
    // Keeps the first sent_before_stop requests of the uninterrupted sequence and appends the
    // stop. For Opened, 5 keeps the busy check, waypoint, poll, position read and
    // StartPushMovePath.
    Requests expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(GetParam().sent_before_stop));
    expected.push_back("GrpStop,0,;");
    EXPECT_EQ(sent(), expected);
}

// sent_before_stop is the position, counted from one, of the tripping request within
// three_joint_path(1). WayPointEx is 2nd, ReadActPos 4th, the third PushMovePathJ 8th and MovePath
// 10th, so even a started path is followed by a stop.
INSTANTIATE_TEST_SUITE_P(Driver, PathInterruption,
                         ::testing::Values(PathStep{"FirstTargetSent", "WayPointEx", 1, 2},
                                           PathStep{"FirstTargetReached", "ReadActPos", 1, 4},
                                           PathStep{"Opened", "StartPushMovePath", 1, 5},
                                           PathStep{"FirstPointUploaded", "PushMovePathJ", 1, 6},
                                           PathStep{"LastPointUploaded", "PushMovePathJ", 3, 8},
                                           PathStep{"Ended", "EndPushMovePath", 1, 9},
                                           PathStep{"Started", "MovePath", 1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// A path file read from a FIFO whose writer stalls: the check is asked before
// every read, and nothing is sent.
TEST_F(Driver, PathFileLoadStopsBetweenReadsWhenInterrupted) {
    const auto fifo = std::filesystem::path(::testing::TempDir()) / ("viruzor_fifo_" + std::to_string(::getpid()));
    // Removes anything left under this name, since mkfifo fails when the path already exists.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // read-write: the open does not wait for a reader
    ASSERT_GE(writer, 0);
    const std::string start = R"([{"Joint":[0,0,0,0,0,1]},)";
    // Writes only the start of a JSON list, so the parser needs another read. That read would
    // block while the writer stays open.
    ASSERT_EQ(::write(writer, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    int checks = 0;
    robot.set_interrupt_check([&] { return ++checks == 2; });  // the first read gets the bytes written
    EXPECT_THROW((void)robot.move_path_from_file(fifo.string()), Interrupted);
    // The second check stops the load before a second read could wait on the stalled writer.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(sent(), Requests{});
    ::close(writer);
    std::filesystem::remove(fifo);
}

// The stop's reply does not decode: the interruption says so, instead of the
// fault taking its place.
TEST_F(Interruption, KeepsTheFaultOfTheStopCommand) {
    script.always("GrpStop", "garbage ;");
    const DiagnosticLines lines;
    try {
        (void)robot.move_to(joint_target);
        ADD_FAILURE() << "move_to returned";
    } catch (const Interrupted& interrupted) {
        // An undecodable stop reply is reported as Stop::faulted. Its reason keeps the fault's
        // text, which starts with unwrap_prefix.
        EXPECT_EQ(interrupted.stop(), Interrupted::Stop::faulted);
        EXPECT_TRUE(interrupted.stop_outcome().reason.starts_with(robot_behavior::unwrap_prefix));
    }
    EXPECT_EQ(sent().back(), "GrpStop,0,;");
}

// A read, connect or anything else that sent no motion is not followed by a stop.
TEST_F(Interruption, WithoutAMotionSendsNoStop) {
    robot.set_interrupt_check([] { return true; });  // asked before the wait for the reply
    try {
        (void)robot.read_joint();
        ADD_FAILURE() << "read_joint returned";
    } catch (const Interrupted& interrupted) {
        EXPECT_EQ(interrupted.stop(), Interrupted::Stop::not_started);
    }
    // The request was already sent when Interrupted was thrown. The test waits for the fake to
    // answer it before comparing, so the comparison does not race the fake.
    ASSERT_TRUE(fake.wait_for_answered(1));
    EXPECT_EQ(sent(), (Requests{"ReadActPos,0,;"}));
}

// Ctrl-C at every point of every call that exchanges: the check answers true the
// nth time it is asked. Whenever the arm may be moving (a motion started before
// the call, or the call sent a motion command), the last request is GrpStop and
// the stop is confirmed; a stop is never followed by a motion command; and where
// nothing was stopped, no stop went out but the call's own.
struct AnyCall {
    const char* name;
    std::function<void(MirnRobot&)> call;
    friend void PrintTo(const AnyCall& c, std::ostream* os) { *os << c.name; }
};

// There is no fixture, because each attempt needs a new robot. The bool parameter says whether a
// motion was started before the call.
class CtrlCAnywhere : public ::testing::TestWithParam<std::tuple<AnyCall, bool>> {};

// These prefixes are the requests counted as motion commands: a single target, relative moves,
// both path starts, and continue. Path uploads and GrpStop are not among them.
bool moves_the_arm(const std::string& request) {
    for (std::string_view motion : {"WayPointEx,", "MoveRelJ,", "MoveRelL,", "MovePath,", "MovePathL,", "GrpContinue,"})
        if (request.starts_with(motion)) return true;
    return false;
}

TEST_P(CtrlCAnywhere, StopsTheArmWheneverItMayMove) {
    const auto& [c, moving_before] = GetParam();
    Script script;
    // The queue belongs to the whole loop, not to one attempt. Once both reads are used up, later
    // mode reads answer the default 33.
    script.queue("ReadCurFSM", {mode_reply(5), mode_reply(5)});  // a motion under way comes to rest after two reads
    FakeController fake{[&](const std::string& request) { return script(request); }};
    bool interrupted_once = false;
    // Attempt nth interrupts at the nth check. The loop stops at the first attempt that runs to
    // its end without Interrupted, and 39 is its upper limit.
    for (int nth = 1; nth < 40; ++nth) {
        std::optional<Interrupted> interrupted;
        std::size_t before = 0;
        {
            // The robot lives only in this block, so its destruction closes the connection before
            // the requests are inspected.
            MirnRobot robot;
            robot.connect("127.0.0.1", fake.port());
            if (moving_before) {
                ASSERT_TRUE(robot.move_to_async(joint_target));
            }
            // Waits until every request so far, such as the async move, is answered, so before
            // counts only what preceded the call.
            ASSERT_TRUE(fake.wait_for_answered(fake.requests().size()));
            before = fake.requests().size();
            int asked = 0;
            // Counts every ask. The check answers true only on the nth, and false on all the
            // others.
            robot.set_interrupt_check([&] { return ++asked == nth; });
            try {
                c.call(robot);
            } catch (const Interrupted& caught) {
                interrupted = caught;
            } catch (const InternalFault&) {
            }
        }
        // The client has gone: the controller has read every request it sent.
        ASSERT_TRUE(fake.wait_for_closed_by_client(static_cast<std::size_t>(nth)));
        if (!interrupted) break;  // the call ran to its end before the check said yes
        interrupted_once = true;
        const auto all = fake.requests();
        const Requests during(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // The first GrpStop of the call. If there is none, this is end() and the next check is
        // vacuous.
        const auto stop = std::find(during.begin(), during.end(), "GrpStop,0,;");
        const bool motion_sent = std::any_of(during.begin(), during.end(), moves_the_arm);
        const std::string label = std::string(c.name) + " interrupted at check " + std::to_string(nth);
        EXPECT_FALSE(std::any_of(stop, during.end(), moves_the_arm)) << label << ": a motion after the stop";
        // Any outcome other than not_needed or not_started means a stop was attempted.
        const bool stopped = interrupted->stop() != Interrupted::Stop::not_needed &&
                             interrupted->stop() != Interrupted::Stop::not_started;
        // Whenever the arm may have been moving or a stop was attempted, the stop must be
        // confirmed and GrpStop must be the last request.
        if (moving_before || motion_sent || stopped) {
            EXPECT_EQ(interrupted->stop(), Interrupted::Stop::confirmed) << label;
            ASSERT_FALSE(during.empty()) << label;
            EXPECT_EQ(during.back(), "GrpStop,0,;") << label;
        } else {
            // Otherwise, the only GrpStop allowed is the call's own request, as when stop() is
            // interrupted while awaiting its answer, which unanswered() names.
            EXPECT_EQ(std::count(during.begin(), during.end(), "GrpStop,0,;"),
                      interrupted->unanswered() == "GrpStop" ? 1 : 0)
                << label;
        }
    }
    // At rest, is_moving() asks the controller nothing, and so nothing can interrupt it.
    if (std::string_view(c.name) != "is_moving" || moving_before) {
        EXPECT_TRUE(interrupted_once) << c.name << " never asked the check";
    }
}

// Combine pairs each call with both values of moving_before, and the name suffix tells the two
// apart.
INSTANTIATE_TEST_SUITE_P(
    Driver, CtrlCAnywhere,
    ::testing::Combine(
        ::testing::Values(AnyCall{"move_to", [](MirnRobot& r) { (void)r.move_to(joint_target); }},
                          AnyCall{"move_to_async", [](MirnRobot& r) { (void)r.move_to_async(euler_target); }},
                          AnyCall{"move_rel", [](MirnRobot& r) { (void)r.move_rel(joint_step); }},
                          AnyCall{"move_rel_async", [](MirnRobot& r) { (void)r.move_rel_async(euler_step); }},
                          AnyCall{"move_path", [](MirnRobot& r) { (void)r.move_path(joints(3)); }},
                          AnyCall{"resume", [](MirnRobot& r) { (void)r.resume(); }},
                          AnyCall{"stop", [](MirnRobot& r) { (void)r.stop(); }},
                          AnyCall{"disable", [](MirnRobot& r) { (void)r.disable(); }},
                          AnyCall{"set_speed", [](MirnRobot& r) { (void)r.set_speed(50); }},
                          AnyCall{"read_joint", [](MirnRobot& r) { (void)r.read_joint(); }},
                          AnyCall{"is_moving", [](MirnRobot& r) { (void)r.is_moving(); }}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_WhileMoving" : "_AtRest");
    });

// ---- state reads ---------------------------------------------------------------------------------

TEST_F(Driver, TypedReadsTakeTheirNumbersFromTheirCommands) {
    // ReadActPos carries 24 numbers. read_joint takes the first six and read_cartesian_euler the
    // next six, while the two velocity reads use their own commands.
    script.always("ReadActPos", "ReadActPos,OK,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,;");
    script.always("ReadActJointVel", "ReadActJointVel,OK,0.1,0.2,0.3,0.4,0.5,0.6,;");
    script.always("ReadActTcpVel", "ReadActTcpVel,OK,-1,-2,-3,-4,-5,-6,;");
    // Moving is set, yet the reads send no mode read.
    start_moving();
    EXPECT_EQ(robot.read_joint(), (Pose{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(robot.read_cartesian_euler(), (Pose{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(robot.read_joint_vel(), (Pose{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
    EXPECT_EQ(robot.read_cartesian_vel(), (Pose{-1, -2, -3, -4, -5, -6}));
    EXPECT_EQ(sent(), (Requests{"ReadActPos,0,;", "ReadActPos,0,;", "ReadActJointVel,0,;", "ReadActTcpVel,0,;"}));
    EXPECT_TRUE(robot.moving_flag());  // reads neither look at nor change it
}

TEST_F(Driver, SelectorsTheDriverCannotReadSendNothing) {
    // Both owns its two selectors through unique_ptr, so the selectors are moved into read_state
    // and the vector is not used again.
    std::vector<ArmStateType> selectors;
    selectors.emplace_back(selected::CartesianQuat{});
    selectors.emplace_back(selected::Array{});
    selectors.emplace_back(selected::Both{std::make_unique<ArmStateType>(selected::Joint{}),
                                          std::make_unique<ArmStateType>(selected::Joint{})});
    for (auto& selector : selectors) {
        EXPECT_EQ(robot.read_state(std::move(selector)).error(),
                  RobotException::unprocessable("Unsupported state type"));
    }
    EXPECT_TRUE(sent().empty());
}

TEST_F(Driver, RefusedReadIsAFault) {
    // A refused state read is thrown as an InternalFault, not returned.
    script.always("ReadActPos", fail("ReadActPos"));
    try {
        (void)robot.read_joint();
        ADD_FAILURE() << "read_joint returned";
    } catch (const InternalFault& fault) {
        EXPECT_EQ(fault.text(),
                  std::string(unwrap_prefix) + R"(UnprocessableInstructionError("REC parameters error"))");
    }
}

// ---- hints ---------------------------------------------------------------------------------------

// The hints a failure leaves with, whichever way it leaves: returned, or thrown as
// a fault or an interruption.
template <class Call>
std::vector<std::string> hints_of(Call call) {
    // A successful call gives the single entry "(no failure)". A row expecting hints then fails
    // with a readable difference instead of an empty list. Any other exception type propagates.
    try {
        auto result = call();
        if (result) return {"(no failure)"};
        return result.error().context().hints;
    } catch (const InternalFault& fault) {
        return fault.context().hints;
    } catch (const Interrupted& interrupted) {
        return interrupted.context().hints;
    }
}

struct HintCase {
    const char* name;
    std::function<void(Script&)> script;
    std::function<std::vector<std::string>(MirnRobot&)> hints;
    std::vector<std::string> expected;  // "{port}" stands for the controller's port
    friend void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }
};

// The hint for a blocking move whose target was accepted but whose wait then failed.
const std::string accepted_but_unconfirmed =
    "the motion was accepted; waiting for it failed; the arm may still be moving: call stop()";

class Hints : public Driver, public ::testing::WithParamInterface<HintCase> {};

TEST_P(Hints, SayWhatToDoInTheFailuresContext) {
    GetParam().script(script);
    std::vector<std::string> expected;
    for (std::string hint : GetParam().expected) {
        // Replaces only the first "{port}" of each hint; 6 is the length of that placeholder.
        if (const auto at = hint.find("{port}"); at != std::string::npos)
            hint.replace(at, 6, std::to_string(fake.port()));
        expected.push_back(std::move(hint));
    }
    EXPECT_EQ(GetParam().hints(robot), expected);
}

// For rows whose failure needs no scripted reply.
const auto no_script = [](Script&) {};

// In Busy, every mode read answers 34, which keeps the arm counted as moving, so the second async
// move meets the busy rule. InterruptedAndStopped lets three checks pass before the interrupt.
// ReadAfterDisconnect shows that disconnect() returns the driver to the unconnected hint.
INSTANTIATE_TEST_SUITE_P(
    Driver, Hints,
    ::testing::Values(
        HintCase{"EnableWithoutPower",
                 [](Script& s) { s.always("GrpEnable", "GrpEnable,Fail,40000,;"); },
                 [](MirnRobot& r) { return hints_of([&] { return r.enable(); }); },
                 {"call init() first"}},
        HintCase{"MotionWithoutPower",
                 [](Script& s) { s.always("WayPointEx", "WayPointEx,Fail,40000,;"); },
                 [](MirnRobot& r) { return hints_of([&] { return r.move_to(joint_target); }); },
                 {"call init() and enable() first"}},
        HintCase{"RefusedValues",
                 [](Script& s) { s.always("SetOverride", fail("SetOverride")); },
                 [](MirnRobot& r) { return hints_of([&] { return r.set_speed(150); }); },
                 {"values sent: 0,150"}},
        HintCase{"WaitFailedAfterTheTargetWasTaken",
                 [](Script& s) { s.always("ReadCurFSM", fail("ReadCurFSM")); },
                 [](MirnRobot& r) { return hints_of([&] { return r.move_to(joint_target); }); },
                 {accepted_but_unconfirmed}},
        HintCase{"Busy",
                 [](Script& s) { s.always("ReadCurFSM", mode_reply(34)); },
                 [](MirnRobot& r) {
                     (void)r.move_to_async(joint_target);
                     return hints_of([&] { return r.move_to_async(joint_target); });
                 },
                 {"a motion started earlier is still running: wait until is_moving() is False, or call stop()"}},
        HintCase{"EmergencyStop",
                 no_script,
                 [](MirnRobot& r) { return hints_of([&] { return r.emergency_stop(); }); },
                 {"this controller has no emergency stop command: call stop() to stop the arm"}},
        HintCase{"MissingPathFile",
                 no_script,
                 [](MirnRobot& r) { return hints_of([&] { return r.move_path_from_file("/nonexistent/path.json"); }); },
                 {"path file: /nonexistent/path.json: no such file"}},
        HintCase{"InterruptedAndStopped",
                 [](Script& s) { s.always("ReadCurFSM", mode_reply(34)); },
                 [](MirnRobot& r) {
                     int polls = 0;
                     // The check says true from the fourth ask on.
                     r.set_interrupt_check([&] { return ++polls > 3; });
                     return hints_of([&] { return r.move_to(joint_target); });
                 },
                 {"GrpStop sent and confirmed: the arm was stopped"}},
        HintCase{"ReadAfterDisconnect",
                 no_script,
                 [](MirnRobot& r) {
                     r.disconnect();
                     return hints_of([&] { return r.read_joint(); });
                 },
                 {"call connect(ip, port) first"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NewDriver, RefusedConnectHintsAtTheControllerItTried) {
    std::uint16_t closed_port = 0;
    {
        FakeController gone;
        closed_port = gone.port();
    }
    MirnRobot robot;
    // connect() throws instead of returning, so it is wrapped in a lambda that returns an empty
    // Status, letting hints_of catch the fault.
    const auto hints = hints_of([&]() -> Status {
        robot.connect("127.0.0.1", closed_port);
        return {};
    });
    // The hint names the exact address and port that were tried.
    EXPECT_EQ(hints, std::vector<std::string>{"is the controller, or viruzor-sim, listening on 127.0.0.1:" +
                                              std::to_string(closed_port) + "?"});
    // A failed connect leaves the driver hinting to connect first, as an unconnected driver does.
    EXPECT_EQ(robot.init().error().context().hints, std::vector<std::string>{"call connect(ip, port) first"});
}

}  // namespace
}  // namespace viruzor
