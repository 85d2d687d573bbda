// The command operations: what they send, what they make of the replies.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "fake_controller.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {
namespace {

using fake::FakeController;
using robot_behavior::ExceptionKind;
using robot_behavior::InternalFault;

// An operation's outcome as text: "" for nothing, otherwise the payload's fields.
Result<std::string> as_text(Status&& status) {
    // A failed Status keeps its error as it is. A success becomes the empty string, which is what
    // every row expects from an operation with no reply payload, such as robot_power_on.
    if (!status) return std::unexpected(std::move(status.error()));
    return std::string();
}
template <class T>
Result<std::string> as_text(Result<T>&& result) {
    if (!result) return std::unexpected(std::move(result.error()));
    // Relies on a to_string overload for each payload type. The rows show its form: a pose of six
    // 180s becomes "180,180,180,180,180,180" and a bool becomes "1" or "0".
    return to_string(*result);
}

using OperationCall = std::function<Result<std::string>(RobotImpl&)>;
// The expression is pasted after "robot.", so CALL(robot_enable(0)) becomes a captureless lambda
// calling robot.robot_enable(0). A table can thus hold calls before any robot exists, and each row
// runs against the robot its own test connects.
#define CALL(expression) [](RobotImpl& robot) { return as_text(robot.expression); }

// Bundles a fake controller with a robot already connected to it, for tests that care about a
// single exchange.
struct Connected {
    // Declared before robot, so it is constructed and listening on its port before the constructor
    // body connects. It is also destroyed only after the robot.
    FakeController fake;
    RobotImpl robot;
    // Defaults to the acknowledging responder; tests that need a particular reply pass their own.
    explicit Connected(fake::Responder responder = FakeController::acknowledge()) : fake(std::move(responder)) {
        // A failed connect is recorded as a test failure, but construction still completes, so the
        // test's later checks run against an unconnected robot.
        EXPECT_TRUE(robot.connect("127.0.0.1", fake.port()));
    }
};

// Its six values appear in request lines as "1,2,3,4,5,6", which shows where a pose lands among a
// request's fields.
const Pose one_to_six{1, 2, 3, 4, 5, 6};

// An operation takes its command's argument, or nothing at all for a command without one.
#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    static_assert(std::is_invocable_v<decltype(&RobotImpl::operation), RobotImpl&, const Argument&>); \
    static_assert(!std::is_invocable_v<decltype(&RobotImpl::operation), RobotImpl&>);
// Each entry of commands.def expands into one of these two macros, so every command is checked at
// compile time. One with an argument must be callable with a const reference to that argument type
// and not with nothing. One without must be callable with no argument and not with a Unit. The
// wire name, reply type and kind are ignored here.
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply, Kind) \
    static_assert(std::is_invocable_v<decltype(&RobotImpl::operation), RobotImpl&>); \
    static_assert(!std::is_invocable_v<decltype(&RobotImpl::operation), RobotImpl&, Unit>);
#include "viruzor/commands.def"

// ---- one operation per argument and reply shape -----------------------------------

struct Exchange {
    // Becomes the test's name, so it must be unique and hold only letters, digits and underscores,
    // as gtest requires of parameter names.
    const char* label;
    OperationCall call;
    // The exact single line the fake must have received, terminator included.
    std::string request;
    std::string reply;  // empty: "<Name>,OK,;"
    // What as_text must make of the outcome; empty for operations without a payload.
    std::string result;
};

class Operation : public ::testing::TestWithParam<Exchange> {};

// One exchange per row: connect, call once, then check both the decoded result and the line sent.
TEST_P(Operation, SendsItsRequestAndReadsItsReply) {
    const auto& row = GetParam();
    // With no reply given, the acknowledging fake answers; otherwise the fake answers every
    // request with the row's reply text.
    Connected controller(row.reply.empty() ? FakeController::acknowledge() : FakeController::fixed(row.reply));
    auto result = row.call(controller.robot);
    // display() is streamed only on failure, so an unexpected error shows its text.
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, row.result);
    // Comparing the whole list checks that the operation sends exactly one request, with nothing
    // before or after it.
    EXPECT_EQ(controller.fake.requests(), std::vector<std::string>{row.request});
}

// Point i has all six fields set to i, so the batch request lists six 0s, then six 1s, and so on
// up to six 5s.
std::array<Pose, 6> six_points() {
    std::array<Pose, 6> points{};
    for (std::size_t i = 0; i < points.size(); ++i) points[i].fill(static_cast<double>(i));
    return points;
}

// The fields left unset keep their defaults; they appear as the 0s around 25,100,5,1 in the
// way_point_ex row's request.
WayPointEx cartesian_target() {
    WayPointEx target;
    target.pose = one_to_six;
    target.velocity = 25;
    target.acceleration = 100;
    target.radius = 5;
    target.move_type = 1;
    target.cmd_id = "0";
    return target;
}

// Several rows show encoding rules. A true bool is sent as 1 and false as 0. The u8_none reply
// carries an empty field after OK and still yields "". The servo and batch rows flatten every pose
// into consecutive fields. The name generator turns each label into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Operation,
    ::testing::Values(
        Exchange{"none_none", CALL(robot_power_on()), "Electrify,;", "", ""},
        Exchange{"none_bool", CALL(is_simulation()), "IsSimulation,;", "IsSimulation,OK,1,;", "1"},
        Exchange{"u8_none", CALL(robot_enable(0)), "GrpEnable,0,;", "GrpEnable,OK,,;", ""},
        Exchange{"u8_u16", CALL(robot_model(0)), "ReadRobotModel,0,;", "ReadRobotModel,OK,7,;", "7"},
        Exchange{"u8_bool", CALL(force_control_mode(0)), "ReadFTControlState,0,;", "ReadFTControlState,OK,0,;", "0"},
        Exchange{"u8_pose", CALL(state_read_joint_max_vel(0)), "ReadJointMaxVel,0,;",
                 "ReadJointMaxVel,OK,180,180,180,180,180,180,;", "180,180,180,180,180,180"},
        Exchange{"u8_axis_codes", CALL(state_read_axis_error_code(1)), "ReadAxisErrorCode,1,;",
                 "ReadAxisErrorCode,OK,0,1,2,3,4,65535,;", "0,1,2,3,4,65535"},
        Exchange{"u8_mode", CALL(state_read_cur_fsm(0)), "ReadCurFSM,0,;", "ReadCurFSM,OK,33,;", "33"},
        Exchange{"u8_act_pose", CALL(state_read_act_pos(0)), "ReadActPos,0,;",
                 "ReadActPos,OK,1,2,3,4,5,6,7,8,9,10,11,12,0,0,0,0,0,0,0,0,0,0,0,0.5,;",
                 "1,2,3,4,5,6,7,8,9,10,11,12,0,0,0,0,0,0,0,0,0,0,0,0.5"},
        Exchange{"u8_cmd_pose", CALL(state_read_cmd_pos(0)), "ReadCmdPos,0,;",
                 "ReadCmdPos,OK,1,2,3,4,5,6,-1,-2,-3,-4,-5,-6,;", "1,2,3,4,5,6,-1,-2,-3,-4,-5,-6"},
        Exchange{"u8_robot_flag", CALL(state_read_robot_state(0)), "ReadRobotState,0,;",
                 "ReadRobotState,OK,1,1,0,0,0,0,0,0,0,1,1,0,;", "1,1,0,0,0,0,0,0,0,1,1,0"},
        Exchange{"u8_emergency", CALL(state_read_emergency_info(0)), "ReadEmergencyInfo,0,;",
                 "ReadEmergencyInfo,OK,1,2,0,3,;", "1,2,0,3"},
        Exchange{"u8_box_info", CALL(box_info(1)), "ReadBoxInfo,1,;", "ReadBoxInfo,OK,1,0,24.5,0.3,0,1,;",
                 "1,0,24.5,0.3,0,1"},
        Exchange{"u8_f64_f64", CALL(state_read_tcp_vel(0)), "ReadTcpVelocity,0,;", "ReadTcpVelocity,OK,0.25,-1,;",
                 "0.25,-1"},
        Exchange{"u8_f64_u16", CALL(read_soft_motion_process(0)), "ReadSoftMotionProcess,0,;",
                 "ReadSoftMotionProcess,OK,0.5,3,;", "0.5,3"},
        Exchange{"u8u8_f64", CALL(box_end_analog_input({0, 2})), "ReadEAI,0,2,;", "ReadEAI,OK,1.25,;", "1.25"},
        Exchange{"u8bool", CALL(box_set_control_output({3, true})), "SetBoxCO,3,1,;", "", ""},
        Exchange{"u8u8", CALL(box_set_analog_output_mode({1, 2})), "SetBoxAOMode,1,2,;", "", ""},
        Exchange{"u8f64u8", CALL(box_set_analog_output({1, 2.5, 0})), "SetBoxAO,1,2.5,0,;", "", ""},
        Exchange{"u8u8bool", CALL(box_set_end_digital_output({0, 1, false})), "SetEndDO,0,1,0,;", "", ""},
        Exchange{"u8f64", CALL(state_set_override({0, 50})), "SetOverride,0,50,;", "", ""},
        Exchange{"u8f64f64", CALL(start_servo({0, 0.01, 0.1})), "StartServo,0,0.01,0.1,;", "", ""},
        Exchange{"u8pose", CALL(set_pose_o_to_t({0, {0, 0, 100, 0, 0, 0}})), "SetCurTCP,0,0,0,100,0,0,0,;", "", ""},
        Exchange{"u8posef64", CALL(force_control_goal({0, one_to_six, 0.5})), "MRSetControlGoal,0,1,2,3,4,5,6,0.5,;",
                 "", ""},
        Exchange{"u8servorows", CALL(push_servo_p({0, {one_to_six, one_to_six, Pose{}}})),
                 "PushServoP,0,1,2,3,4,5,6,1,2,3,4,5,6,0,0,0,0,0,0,;", "", ""},
        Exchange{"u8text", CALL(move_path_j({0, "my_path"})), "MovePath,0,my_path,;", "", ""},
        Exchange{"u8text_u8", CALL(read_move_path_state({0, "my_path"})), "ReadMovePathState,0,my_path,;",
                 "ReadMovePathState,OK,2,;", "2"},
        Exchange{"u8texttext", CALL(update_move_path_name({0, "old", "new"})), "UpdateMovePathName,0,old,new,;", "",
                 ""},
        Exchange{"u8textpose", CALL(push_move_path_j({0, "my_path", one_to_six})),
                 "PushMovePathJ,0,my_path,1,2,3,4,5,6,;", "", ""},
        Exchange{"load", CALL(state_set_payload({0, Load{1.5, {0, 0, 0.1}}})), "SetPayload,0,1.5,0,0,0.1,;", "", ""},
        Exchange{"relj", CALL(move_joint_rel({0, RelJ{2, true, 10}})), "MoveRelJ,0,2,1,10,;", "", ""},
        Exchange{"rell", CALL(move_line_rel({0, RelL{1, false, -5, 1}})), "MoveRelL,0,1,0,-5,1,;", "", ""},
        Exchange{"way_point_ex", CALL(move_way_point_ex({0, cartesian_target()})),
                 "WayPointEx,0,1,2,3,4,5,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,1,0,0,0,0,0,;", "", ""},
        Exchange{"start_path_j", CALL(start_push_move_path_j({0, {"my_path", 50, 0}})),
                 "StartPushMovePath,0,my_path,50,0,;", "", ""},
        Exchange{"start_path_l", CALL(start_push_move_path_l({0, {"my_path", 10, 20, 1, "Base", "Tcp"}})),
                 "InitMovePathL,0,my_path,10,20,1,Base,Tcp,;", "", ""},
        Exchange{"batch_path", CALL(push_move_paths({0, {"p", 1, {}, six_points()}})),
                 "PushMovePaths,0,p,1,6,0,0,0,0,0,0,1,1,1,1,1,1,2,2,2,2,2,2,3,3,3,3,3,3,4,4,4,4,4,4,5,5,5,5,5,5,;", "",
                 ""}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- "Fail" replies ------------------------------------------------------------------

struct FailingOperation {
    // Joined with the code to name the test, e.g. "u8_mode_40034".
    const char* label;
    OperationCall call;
    // The command name the operation sends, used to build a reply that matches it.
    const char* wire;
};

struct ControllerCode {
    // The numeric code as the controller writes it after "Fail".
    const char* code;
    // The text that code must map to in the returned error.
    const char* display;
};

// Parameterised over pairs, so each operation is tried with each code.
class FailReply : public ::testing::TestWithParam<std::tuple<FailingOperation, ControllerCode>> {};

// Whatever the operation's shape, the controller's refusal reaches the caller.
TEST_P(FailReply, BecomesAnUnprocessableInstruction) {
    const auto& [operation, code] = GetParam();
    // For the u8_mode row and code 40034, the reply is "ReadCurFSM,Fail,40034,;".
    Connected controller(FakeController::fixed(std::string(operation.wire) + ",Fail," + code.code + ",;"));
    auto result = operation.call(controller.robot);
    ASSERT_FALSE(result);
    // Even code 0, "No error", arrives as a failure: the Fail status decides, not the code.
    EXPECT_EQ(result.error(), RobotException::unprocessable(code.display));
    // A refusal is an answer, so the connection stays open.
    EXPECT_TRUE(controller.robot.is_connected());
}

// Combine forms the cartesian product of 7 operations and 6 codes, 42 tests in all.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FailReply,
    ::testing::Combine(
        ::testing::Values(FailingOperation{"none_none", CALL(robot_power_on()), "Electrify"},
                          FailingOperation{"none_bool", CALL(is_simulation()), "IsSimulation"},
                          FailingOperation{"none_bool_started", CALL(is_controller_started()), "ReadControllerState"},
                          FailingOperation{"u8_none", CALL(robot_enable(0)), "GrpEnable"},
                          FailingOperation{"u8_mode", CALL(state_read_cur_fsm(0)), "ReadCurFSM"},
                          FailingOperation{"record_none", CALL(move_way_point_ex({0, cartesian_target()})),
                                           "WayPointEx"},
                          FailingOperation{"u8text_none", CALL(move_path_j({0, "my_path"})), "MovePath"}),
        ::testing::Values(ControllerCode{"0", "No error"}, ControllerCode{"1", "No name error"},
                          ControllerCode{"40000", "Controller not init"},
                          ControllerCode{"40034", "REC parameters error"},
                          ControllerCode{"40056", "REC cmd format error"}, ControllerCode{"65535", "Io error"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).code; });

// A code absent from the table is not returned as an ordinary error; the call throws InternalFault
// instead.
TEST(FailReplyCode, OutsideTheTableIsAFault) {
    Connected controller(FakeController::fixed("ReadCurFSM,Fail,123,;"));
    try {
        (void)controller.robot.state_read_cur_fsm(0);
        // Reached only if the call returned, with an error or not, instead of throwing.
        FAIL() << "no fault";
    } catch (const InternalFault& fault) {
        // The fault text opens with unwrap_prefix followed by DeserializeError(", and it must also
        // name the unknown code 123.
        EXPECT_TRUE(fault.text().starts_with(std::string(robot_behavior::unwrap_prefix) + "DeserializeError(\""))
            << fault.text();
        EXPECT_NE(fault.text().find("123"), std::string::npos) << fault.text();
    }
}

// ---- text that would forge fields or requests ---------------------------------------

struct ForgedText {
    const char* label;
    OperationCall call;
    // The full text of the expected invalid error. It begins with the command or record name and
    // quotes the offending text.
    const char* message;
};

class RefusedText : public ::testing::TestWithParam<ForgedText> {};

TEST_P(RefusedText, IsRefusedBeforeAnythingIsSent) {
    Connected controller;
    // The fake acknowledges anything, so a request that slipped through would have been answered
    // OK rather than failing.
    auto result = GetParam().call(controller.robot);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RobotException::invalid(GetParam().message));
    // A further command still gets its own OK, which shows the refused call left no half-written
    // request on the connection.
    EXPECT_EQ(controller.robot.robot_enable(0), Status{});  // the connection is still in step
    // The only request the fake saw is that follow-up, so the refused call sent nothing at all.
    EXPECT_EQ(controller.fake.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

// Builds a WayPoint whose tool frame name is the text under test; the other names are plain.
WayPoint way_point_in(std::string tcp_name) {
    WayPoint point;
    point.tcp_name = std::move(tcp_name);
    point.ucs_name = "Base";
    point.cmd_id = "0";
    return point;
}

// The rows put a forbidden character in a first, second and last text field, inside a record and
// inside a batch. In batch_path the name "p\n," holds a real newline, which the expected message
// shows as a backslash and n.
INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusedText,
    ::testing::Values(ForgedText{"second_request", CALL(push_move_path_j({0, "x,;GrpDisable,0", one_to_six})),
                                 R"(PushMovePathJ: text "x,;GrpDisable,0" contains ',' or ';')"},
                      ForgedText{"semicolon", CALL(move_path_j({0, "a;b"})),
                                 R"(MovePath: text "a;b" contains ',' or ';')"},
                      ForgedText{"second_text", CALL(update_move_path_name({0, "old", "n,ew"})),
                                 R"(UpdateMovePathName: text "n,ew" contains ',' or ';')"},
                      ForgedText{"record_member", CALL(move_way_point({0, way_point_in("Tcp,1")})),
                                 R"(WayPoint: text "Tcp,1" contains ',' or ';')"},
                      ForgedText{"path_record", CALL(start_push_move_path_l({0, {"p", 1, 1, 0, "Base", ";"}})),
                                 R"(InitMovePathL: text ";" contains ',' or ';')"},
                      ForgedText{"batch_path", CALL(push_move_paths({0, {"p\n,", 1, {}, {}}})),
                                 R"(PushMovePaths: text "p\n," contains ',' or ';')"}),
    [](const auto& info) { return std::string(info.param.label); });

// Without a connection every operation fails alike, whatever its text holds.
TEST(RefusedTextOffline, TheMissingConnectionComesFirst) {
    // Never connected.
    RobotImpl robot;
    for (const char* name : {"a,b", "a;b", "a"}) {
        // Even names holding ',' or ';' get the network error, so the connection check runs before
        // the text check.
        EXPECT_EQ(robot.del_move_path({0, name}).error(), RobotException::network("No active TCP connection."));
    }
}

// ---- the context of a failure ---------------------------------------------------------

// What a failed operation's error names besides its text.
struct ContextCase {
    const char* label;
    // How the fake answers the single request.
    fake::Responder answer;
    // Command name expected in the error's exchange context.
    std::string command;
    // Request line expected there.
    std::string request;
    // Whether the context should name the controller's address.
    bool names_controller;
    // errno expected in the context; 0 when no system call failed.
    int os_error;
};

class FailureContext : public ::testing::TestWithParam<ContextCase> {};

TEST_P(FailureContext, NamesTheCommandTheRequestAndTheController) {
    const auto& c = GetParam();
    FakeController fake(c.answer);
    RobotImpl robot;
    // The second duration is the one the context later reports as the exchange time-out, and 300
    // ms keeps the timed_out case short.
    robot.set_timeouts({std::chrono::seconds(3), std::chrono::milliseconds(300)});
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    // The form the context and robot.controller() both use: host, colon, port.
    const auto controller = "127.0.0.1:" + std::to_string(fake.port());
    EXPECT_EQ(robot.controller(), controller);
    robot_behavior::ErrorContext context;
    // Depending on the case, the failure comes back as an error value or is thrown as
    // InternalFault. Both carry an ErrorContext, and either way it ends up in context.
    try {
        auto failed = robot.state_set_override({0, 150});
        // If the call unexpectedly succeeds, this returns from the test body before any context is
        // read.
        ASSERT_FALSE(failed);
        context = failed.error().context();
    } catch (const InternalFault& fault) {
        context = fault.context();
    }
    const auto& exchange = viruzor::exchange_of(context);
    EXPECT_EQ(exchange.command, c.command);
    EXPECT_EQ(exchange.request, c.request);
    EXPECT_EQ(exchange.controller, c.names_controller ? controller : "");
    EXPECT_EQ(context.os_error, c.os_error);
    EXPECT_EQ(exchange.timeout, std::chrono::milliseconds(300));
    // The command last asked stays recorded after it failed.
    EXPECT_EQ(robot.last_asked(), Command::SetOverride);
    ASSERT_TRUE(robot.disconnect());
    // Disconnecting clears it, as it clears the controller address checked next.
    EXPECT_EQ(robot.last_asked(), std::nullopt);
    EXPECT_EQ(robot.controller(), "");
}

// Each case sends the same override request; only the fake's answer differs: a Fail code, no
// answer, or a status that is neither OK nor Fail. Only the silent case carries an errno, EAGAIN.
INSTANTIATE_TEST_SUITE_P(Failures, FailureContext,
                         ::testing::Values(ContextCase{"refused", FakeController::fixed("SetOverride,Fail,40034,;"),
                                                       "SetOverride", "SetOverride,0,150,;", true, 0},
                                           // Silence is the case: the short receive time-out runs out.
                                           ContextCase{"timed_out", FakeController::sequence({fake::Answer::silence()}),
                                                       "SetOverride", "SetOverride,0,150,;", true, EAGAIN},
                                           ContextCase{"undecodable", FakeController::fixed("SetOverride,Maybe,;"),
                                                       "SetOverride", "SetOverride,0,150,;", true, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

// No connect call at all.
TEST(FailureContext, WithoutConnectionNamesTheCommandButNoController) {
    RobotImpl robot;
    const auto failed = robot.robot_enable(0);
    ASSERT_FALSE(failed);
    // The command is known before the missing connection stops it, so it is still named.
    EXPECT_EQ(viruzor::exchange_of(failed.error().context()).command, "GrpEnable");
    EXPECT_EQ(viruzor::exchange_of(failed.error().context()).controller, "");
    // Set even though nothing was sent.
    EXPECT_EQ(robot.last_asked(), Command::GrpEnable);
}

TEST(FailureContext, FailedConnectNamesTheAddressItTried) {
    // A fake binds a port and goes out of scope, leaving a port that nothing listens on.
    std::uint16_t port = 0;
    {
        FakeController gone;  // its port, closed again
        port = gone.port();
    }
    RobotImpl robot;
    const auto failed = robot.connect("127.0.0.1", port);
    ASSERT_FALSE(failed);
    EXPECT_EQ(viruzor::exchange_of(failed.error().context()).controller, "127.0.0.1:" + std::to_string(port));
    // The refusal's errno travels in the context.
    EXPECT_EQ(failed.error().context().os_error, ECONNREFUSED);
    // Connecting is not a command, so no command is named.
    EXPECT_EQ(viruzor::exchange_of(failed.error().context()).command, "");
    // A failed connect leaves the robot without a controller address.
    EXPECT_EQ(robot.controller(), "");
}

// One context and the line context_text must render for it.
struct ContextText {
    viruzor::ExchangeContext exchange;
    int os_error;
    std::string text;
};

class ContextLine : public ::testing::TestWithParam<ContextText> {};

TEST_P(ContextLine, NamesWhatIsKnown) {
    robot_behavior::ErrorContext context;
    context.os_error = GetParam().os_error;
    // The exchange is stored only when it names a controller or a command, so the first two rows
    // have a context holding nothing but an errno.
    if (!GetParam().exchange.controller.empty() || !GetParam().exchange.command.empty())
        viruzor::exchange_in(context) = GetParam().exchange;
    EXPECT_EQ(viruzor::context_text(context), GetParam().text);
}

using namespace std::chrono_literals;

INSTANTIATE_TEST_SUITE_P(
    Contexts, ContextLine,
    ::testing::Values(
        ContextText{{}, 0, ""}, ContextText{{}, EPIPE, "(os error 32)"},
        ContextText{{"127.0.0.1:1", "", "", 3000ms, false, false}, ECONNREFUSED, "127.0.0.1:1 (os error 111)"},
        ContextText{{"127.0.0.1:10003", "ReadActPos", "ReadActPos,0,;", 3000ms, false, false},
                    EAGAIN,
                    "ReadActPos to 127.0.0.1:10003 (os error 11, time-out 3000 ms), sent ReadActPos,0,;"},
        ContextText{{"", "GrpEnable", "GrpEnable,0,;", 0ms, false, false}, 0, "GrpEnable, sent GrpEnable,0,;"}));

}  // namespace
}  // namespace viruzor
