// The command registry: complete, and each handler a faithful text front of its operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "fake_controller.hpp"
#include "viruzor/registry.hpp"

namespace viruzor {
namespace {

using robot_behavior::ExceptionKind;
using testing::FakeController;

std::vector<const CommandEntry*> all_entries() {
    std::vector<const CommandEntry*> entries;
    for (const CommandEntry* entry = registry_head(); entry != nullptr; entry = entry->next) entries.push_back(entry);
    return entries;
}

TEST(Registry, HoldsEveryOperationOnceAndNothingElse) {
    const std::set<std::string_view> operations{
#define COMMAND(operation, Wire, Argument, Reply) #operation,
#include "viruzor/commands.def"
    };
    std::multiset<std::string_view> names;
    for (const auto* entry : all_entries()) names.insert(entry->name);
    EXPECT_EQ(names.size(), operations.size());
    EXPECT_EQ(operations.size(), operation_count);
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), operations);
    EXPECT_EQ(find_command("connect"), nullptr);
    EXPECT_EQ(find_command("disconnect"), nullptr);

    const CommandEntry* fsm = find_command("state_read_cur_fsm");
    ASSERT_NE(fsm, nullptr);
    EXPECT_EQ(fsm->argument_type, "u8");
    EXPECT_EQ(fsm->reply_type, "viruzor::robot_mode::RobotMode");
    EXPECT_EQ(find_command("robot_power_on")->argument_type, "()");
    EXPECT_EQ(find_command("push_move_path_j")->argument_type, "(u8, String, [f64; 6])");
}

// An entry carries its row: the command it sends and its argument's shape.
TEST(Registry, EntriesCarryTheirCommandAndArgumentShape) {
#define COMMAND(operation, Wire, Argument, Reply) \
    { \
        const CommandEntry* entry = find_command(#operation); \
        ASSERT_NE(entry, nullptr) << #operation; \
        EXPECT_EQ(entry->command, Command::Wire) << #operation; \
        EXPECT_EQ(find_operation(#Wire), entry) << #Wire; \
        EXPECT_EQ(entry->argument.fields, Serde<Argument>::fields) << #operation; \
        EXPECT_EQ(entry->argument.booleans.size(), Serde<Argument>::fields) << #operation; \
    }
#include "viruzor/commands.def"
    EXPECT_EQ(find_operation("OSCmd"), nullptr);  // a command without an operation
    EXPECT_EQ(find_operation("readactpos"), nullptr);

    const CommandEntry* step = find_operation("MoveRelJ");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->name, "move_joint_rel");
    EXPECT_EQ(std::vector(step->argument.booleans.begin(), step->argument.booleans.end()),
              (std::vector{false, false, true, false}));
    EXPECT_EQ(step->argument.text(), "(u8, RelJ{axis: u8, positive: bool, distance: f64})");
    EXPECT_EQ(find_command("robot_power_on")->argument.text(), "()");
    EXPECT_EQ(find_command("state_read_cmd_pos")->reply_shape(), "CmdPose{joint: [f64; 6], pose: [f64; 6]}");
    EXPECT_EQ(find_command("state_read_cmd_pos")->named_result("1,2,3,4,5,6,0,0,0,0,0,-0.5"),
              "CmdPose{joint: [1, 2, 3, 4, 5, 6], pose: [0, 0, 0, 0, 0, -0.5]}");
    EXPECT_EQ(find_command("state_read_cmd_pos")->named_result("1,2"), "1,2");  // not a CmdPose: as it came
    EXPECT_EQ(find_command("state_read_cur_fsm")->named_result("33"), "33");
}

// Each row registers in table order, and a walk meets the last registered first.
TEST(Registry, WalkMeetsTheTableBackwards) {
    std::vector<std::string_view> table{
#define COMMAND(operation, Wire, Argument, Reply) #operation,
#include "viruzor/commands.def"
    };
    std::ranges::reverse(table);
    std::vector<std::string_view> walked;
    for (const auto* entry : all_entries()) walked.push_back(entry->name);
    EXPECT_EQ(walked, table);
}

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
    FakeController fake(row.reply.empty() ? FakeController::acknowledge() : FakeController::fixed(row.reply));
    RobotImpl robot;
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    const CommandEntry* entry = find_command(row.name);
    ASSERT_NE(entry, nullptr);
    auto result = entry->handler(robot, row.args);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, row.result);
    EXPECT_EQ(fake.requests(), std::vector<std::string>{row.request});
}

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
    FakeController fake([](const std::string& request) {
        return testing::Answer::reply(std::string(FakeController::command_of(request)) + ",Fail,40034,;");
    });
    RobotImpl robot;
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    for (auto [name, args] : {std::pair{"robot_enable", "0"}, {"is_simulation", ""}, {"state_read_cur_fsm", "0"}}) {
        auto result = find_command(name)->handler(robot, args);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error(), RobotException::unprocessable("REC parameters error")) << name;
    }
}

struct BadArgument {
    const char* name;
    const char* args;
    ExceptionKind kind;
};

class HandlerRefusal : public ::testing::TestWithParam<BadArgument> {};

TEST_P(HandlerRefusal, SendsNothing) {
    FakeController fake;
    RobotImpl robot;
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    auto result = find_command(GetParam().name)->handler(robot, GetParam().args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GetParam().kind) << result.error().display();
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HandlerRefusal,
    ::testing::Values(BadArgument{"robot_model", "x", ExceptionKind::DeserializeError},
                      BadArgument{"robot_enable", "", ExceptionKind::DeserializeError},
                      BadArgument{"robot_enable", "256", ExceptionKind::DeserializeError},
                      BadArgument{"state_set_override", "0", ExceptionKind::DeserializeError},
                      BadArgument{"move_joint_rel", "0,2,1", ExceptionKind::DeserializeError},
                      BadArgument{"state_set_payload", "0,1.5,0,0", ExceptionKind::DeserializeError},
                      BadArgument{"move_path_j", "0,a;GrpDisable", ExceptionKind::InvalidInstruction}));

TEST(HandlerRefusalText, IsTheCodecsOwn) {
    RobotImpl robot;
    EXPECT_EQ(find_command("robot_model")->handler(robot, "x").error(), from_str<U8>("x").error());
}

}  // namespace
}  // namespace viruzor
