// The command registry: complete, and each handler a faithful text front of its operation.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fake_controller.hpp"
#include "viruzor/registry.hpp"

namespace viruzor {
namespace {

using fake::FakeController;
using robot_behavior::ExceptionKind;

// The entry of an operation by its name, as the console finds it.
const CommandEntry* entry_named(std::string_view name) {
    // Returns null when no command has this wire or operation name, or when the command has no
    // entry.
    const auto command = command_by_wire_or_operation_name(name);
    return command ? command_entry(*command) : nullptr;
}

// The registry is the table: one entry per row with an operation, in the table's
// order, each carrying its row.
TEST(Registry, IsTheTableInItsOrder) {
    // commands.def expands COMMAND once per row; here each row gives its operation name, so the
    // vector is the table in order.
    const std::vector<std::string_view> table{
#define COMMAND(operation, Wire, Argument, Reply, Kind) #operation,
#include "viruzor/commands.def"
    };
    std::vector<std::string_view> names;
    // command_entries must yield the entries in the same order, one for each row.
    for (const CommandEntry& entry : command_entries()) names.push_back(entry.name);
    EXPECT_EQ(names, table);
    EXPECT_EQ(names.size(), operation_count);

// A second expansion of the table: each row's entry must be reachable by its enum value, its wire
// name and its operation name, and must describe its argument and reply with the Serde type name
// and field count.
#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    { \
        const CommandEntry* entry = command_entry(Command::Wire); \
        ASSERT_NE(entry, nullptr) << #operation; \
        EXPECT_EQ(entry->name, #operation); \
        EXPECT_EQ(entry->command, Command::Wire) << #operation; \
        EXPECT_EQ(entry_named(#Wire), entry) << #Wire; \
        EXPECT_EQ(entry_named(#operation), entry) << #operation; \
        EXPECT_EQ(entry->argument.type, Serde<Argument>::name) << #operation; \
        EXPECT_EQ(entry->argument.fields.size(), Serde<Argument>::fields) << #operation; \
        EXPECT_EQ(entry->reply.type, Serde<Reply>::name) << #operation; \
        EXPECT_EQ(entry->reply.fields.size(), Serde<Reply>::fields) << #operation; \
    }
#include "viruzor/commands.def"
    // Commands without an operation, and names of nothing.
    EXPECT_EQ(command_entry(Command::OSCmd), nullptr);
    // These commands exist but have no operation row, so no entry.
    EXPECT_EQ(command_entry(Command::ReadBoxDI), nullptr);
    // Names that belong to no operation, including connect, disconnect and the empty name, find
    // nothing.
    for (const std::string_view name : {"OSCmd", "readactpos", "connect", "disconnect", ""})
        EXPECT_EQ(entry_named(name), nullptr) << name;
}

// An entry's payloads read as the console shows them: type names, the type of each
// field (true and false where it is a boolean), shapes, named results.
TEST(Registry, EntriesDescribeTheirPayloads) {
    const CommandEntry* fsm = entry_named("state_read_cur_fsm");
    ASSERT_NE(fsm, nullptr);
    EXPECT_EQ(fsm->argument.type, "u8");
    EXPECT_EQ(fsm->reply.type, "viruzor::robot_mode::RobotMode");
    EXPECT_EQ(entry_named("robot_power_on")->argument.type, "()");
    // Compound arguments print as a tuple of their field types.
    EXPECT_EQ(entry_named("push_move_path_j")->argument.type, "(u8, String, [f64; 6])");

    // Looked up by its wire name, the entry still carries its operation name.
    const CommandEntry* step = entry_named("MoveRelJ");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->name, "move_joint_rel");
    // The fields are flattened: the leading u8, followed by RelJ's three fields.
    EXPECT_EQ(std::vector(step->argument.fields.begin(), step->argument.fields.end()),
              (std::vector<std::string_view>{"u8", "u8", "bool", "f64"}));
    EXPECT_EQ(step->argument.text(), "(u8, RelJ{axis: u8, positive: bool, distance: f64})");
    EXPECT_EQ(entry_named("robot_power_on")->argument.text(), "()");
    EXPECT_TRUE(entry_named("robot_power_on")->argument.fields.empty());
    const CommandEntry* cmd_pos = entry_named("state_read_cmd_pos");
    EXPECT_EQ(cmd_pos->reply.text(), "CmdPose{joint: [f64; 6], pose: [f64; 6]}");
    EXPECT_EQ(cmd_pos->reply.fields.size(), 12U);
    // named_result parses the reply as its record type and prints it with member names; text that
    // does not parse comes back unchanged.
    EXPECT_EQ(cmd_pos->named_result("1,2,3,4,5,6,0,0,0,0,0,-0.5"),
              "CmdPose{joint: [1, 2, 3, 4, 5, 6], pose: [0, 0, 0, 0, 0, -0.5]}");
    EXPECT_EQ(cmd_pos->named_result("1,2"), "1,2");  // not a CmdPose: as it came
    // The RobotMode reply value 33 is returned as the plain text "33".
    EXPECT_EQ(fsm->named_result("33"), "33");
    EXPECT_EQ(std::vector(fsm->reply.fields.begin(), fsm->reply.fields.end()),
              std::vector<std::string_view>{"viruzor::robot_mode::RobotMode"});
}

// One handler call: operation name, argument text, the fake's fixed reply, the exact request
// expected on the wire, and the expected result text.
struct TextCall {
    const char* name;
    const char* args;
    std::string reply;  // empty: "<Name>,OK,;"
    std::string request;
    std::string result;
};

class Handler : public ::testing::TestWithParam<TextCall> {};

TEST_P(Handler, RunsItsOperationFromTextToText) {
    const auto& row = GetParam();
    // An empty reply makes the fake acknowledge whatever command it receives.
    FakeController fake(row.reply.empty() ? FakeController::acknowledge() : FakeController::fixed(row.reply));
    RobotImpl robot;
    // The fake listens on the loopback address at its own port.
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    const CommandEntry* entry = entry_named(row.name);
    ASSERT_NE(entry, nullptr);
    // The handler parses the text arguments, runs the operation and turns its result into text.
    auto result = entry->handler(robot, row.args);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, row.result);
    // Exactly one request must reach the controller for each call.
    EXPECT_EQ(fake.requests(), std::vector<std::string>{row.request});
}

// Commands without arguments are sent as "Name,;"; a reply with no value gives an empty result,
// and disconnect ignores its argument text.
INSTANTIATE_TEST_SUITE_P(
    Operations, Handler,
    ::testing::Values(TextCall{"disconnect_from_controller", "any text at all", "", "CloseMaster,;", ""},
                      TextCall{"is_simulation", "", "IsSimulation,OK,1,;", "IsSimulation,;", "1"},
                      TextCall{"robot_model", "0", "ReadRobotModel,OK,1203,;", "ReadRobotModel,0,;", "1203"},
                      TextCall{"robot_enable", "0", "GrpEnable,OK,;", "GrpEnable,0,;", ""},
                      TextCall{"state_read_cur_fsm", "0", "ReadCurFSM,OK,33,;", "ReadCurFSM,0,;", "33"},
                      TextCall{"state_read_act_joint_vel", "0", "ReadActJointVel,OK,0.5,-1,0,0,0,2.25,;",
                               "ReadActJointVel,0,;", "0.5,-1,0,0,0,2.25"},
                      TextCall{"box_info", "1", "ReadBoxInfo,OK,1,1,24,0.5,0,0,;", "ReadBoxInfo,1,;", "1,1,24,0.5,0,0"},
                      TextCall{"read_soft_motion_process", "0", "ReadSoftMotionProcess,OK,0.75,4,;",
                               "ReadSoftMotionProcess,0,;", "0.75,4"},
                      TextCall{"state_set_override", "0,50", "", "SetOverride,0,50,;", ""},
                      TextCall{"move_joint_rel", "0,2,1,10", "", "MoveRelJ,0,2,1,10,;", ""},
                      TextCall{"state_set_payload", "0,1.5,0,0,0.1", "", "SetPayload,0,1.5,0,0,0.1,;", ""},
                      TextCall{"push_move_path_j", "0,my_path,1,2,3,4,5,6", "", "PushMovePathJ,0,my_path,1,2,3,4,5,6,;",
                               ""},
                      TextCall{"read_move_path_state", "0,my_path", "ReadMovePathState,OK,3,;",
                               "ReadMovePathState,0,my_path,;", "3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandlerFailure, FailReplyIsAnErrorForEveryShape) {
    // Whatever the request, the fake answers its command with Fail and code 40034.
    FakeController fake([](const std::string& request) {
        return fake::Answer::reply(std::string(FakeController::command_of(request)) + ",Fail,40034,;");
    });
    RobotImpl robot;
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    // These cover three handler shapes: no reply value, no argument, and a value reply.
    for (auto [name, args] : {std::pair{"robot_enable", "0"}, {"is_simulation", ""}, {"state_read_cur_fsm", "0"}}) {
        auto result = entry_named(name)->handler(robot, args);
        ASSERT_FALSE(result) << name;
        // Each of them maps the Fail reply to the same unprocessable error.
        EXPECT_EQ(result.error(), RobotException::unprocessable("REC parameters error")) << name;
    }
}

struct BadArgument {
    const char* name;
    const char* args;
    ExceptionKind kind;
};

class HandlerRefusal : public ::testing::TestWithParam<BadArgument> {};

// A refused argument must fail with the expected kind and send nothing; the following enable
// proves the connection still works and that its request is the only one sent.
TEST_P(HandlerRefusal, SendsNothing) {
    FakeController fake;
    RobotImpl robot;
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    auto result = entry_named(GetParam().name)->handler(robot, GetParam().args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GetParam().kind) << result.error().display();
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

// "256" overflows a u8, and "0", "0,2,1" and the payload row each lack one field; the move_path_j
// row's text holds ';', which also ends each request frame, and is refused as InvalidInstruction.
INSTANTIATE_TEST_SUITE_P(
    Arguments, HandlerRefusal,
    ::testing::Values(BadArgument{"robot_model", "x", ExceptionKind::DeserializeError},
                      BadArgument{"robot_enable", "", ExceptionKind::DeserializeError},
                      BadArgument{"robot_enable", "256", ExceptionKind::DeserializeError},
                      BadArgument{"state_set_override", "0", ExceptionKind::DeserializeError},
                      BadArgument{"move_joint_rel", "0,2,1", ExceptionKind::DeserializeError},
                      BadArgument{"state_set_payload", "0,1.5,0,0", ExceptionKind::DeserializeError},
                      BadArgument{"move_path_j", "0,a;GrpDisable", ExceptionKind::InvalidInstruction}));

// The robot is never connected: the argument fails before anything is sent, and the error is
// exactly the one from decoding "x" as a U8.
TEST(HandlerRefusalText, IsTheCodecsOwn) {
    RobotImpl robot;
    EXPECT_EQ(entry_named("robot_model")->handler(robot, "x").error(), from_str<U8>("x").error());
}

}  // namespace
}  // namespace viruzor
