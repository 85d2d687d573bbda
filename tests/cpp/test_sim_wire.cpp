// The simulator's protocol: requests decoded and replies encoded with the
// library's own codec, per commands.def.
#include <gtest/gtest.h>

#include "sim/dispatch.hpp"

namespace viruzor::sim {
namespace {

ArmOptions instant() {
    ArmOptions options;
    options.time_scale = 0.0;
    return options;
}

// Starts from an empty string, so whatever respond leaves in it is the whole reply to this one
// request; the server tests go through the same respond path over a socket.
std::string reply_to(Arm& arm, std::string_view request) {
    std::string reply;
    respond(arm, request, reply);
    return reply;
}

// A request the library builds, from a default argument (robot index 0, zeros),
// gets a reply the library decodes as the answer to that very command.
template <Command C>
void expect_decodable_reply(Arm& arm) {
    using Entry = CommandTraits<C>;
    // The request text comes from the library's own encoder with a value-initialised argument, so
    // the simulator is checked against exactly what a client would send.
    const std::string request = CommandRequest<C, typename Entry::argument>{typename Entry::argument{}}.to_string();
    const std::string reply = reply_to(arm, request);
    // Decoding succeeds only when the reply names command C and has the shape of its reply type;
    // otherwise the assertion below stops this command's check.
    auto decoded = CommandResponse<C, typename Entry::reply>::read(reply);
    ASSERT_TRUE(decoded) << request << " -> " << reply;
    // A refusal is allowed, since zero arguments can be out of range for some commands, but not
    // the malformed code, which would mean the simulator failed to parse a request the library
    // itself built.
    if (!decoded->status) {
        EXPECT_NE(decoded->status.error(), malformed) << request << " -> " << reply;
    }
}

// The arm is powered and enabled first so that commands needing power or an enabled group can
// answer OK instead of being refused.
TEST(SimWire, EveryCommandOfTheTableIsServedInItsOwnShape) {
    Arm arm(instant());
    ASSERT_TRUE(arm.power_on());
    ASSERT_TRUE(arm.enable());
    std::size_t served = 0;
// Each COMMAND entry of commands.def expands into these three statements, so every served
// operation gets a decodable-reply check and a check that its wire name maps back to its enum.
#define COMMAND(operation, Wire, ArgumentType, ReplyType, Kind) \
    expect_decodable_reply<Command::Wire>(arm); \
    EXPECT_EQ(served_command(#Wire), Command::Wire); \
    ++served;
#include "viruzor/commands.def"
    // The table's entry count must equal operation_count; the loop that follows then checks,
    // across all of command_names, that a name is recognised exactly when has_operation is set for
    // it.
    EXPECT_EQ(served, operation_count);
    // The others are named by the controller, never served.
    for (std::size_t i = 0; i < command_count; ++i)
        EXPECT_EQ(served_command(command_names[i]).has_value(), has_operation[i]) << command_names[i];
    // OSCmd is recognised by neither check, and the exchange table shows it answered with Fail,1
    // like any unknown name.
    EXPECT_FALSE(served_command("OSCmd"));
}

// Both views point at string literals, which live for the whole program, so the parameters cannot
// dangle.
struct Exchange {
    std::string_view request;
    std::string_view reply;
};

class SimWireExchange : public testing::TestWithParam<Exchange> {};

// Each case gets a fresh arm that is neither powered nor enabled, which is why motion and enable
// requests in the table come back with 40000.
TEST_P(SimWireExchange, AnswersAsTheControllerDoes) {
    Arm arm(instant());
    EXPECT_EQ(reply_to(arm, GetParam().request), GetParam().reply);
}

// Codes seen below: 40000 for the arm's state, 40034 for values out of range, another robot or an
// unknown path, 40056 for a wrong field count or an unparsable field, and 1 for unserved names; a
// bare ";" echoes an empty name.
INSTANTIATE_TEST_SUITE_P(
    Replies, SimWireExchange,
    testing::Values(
        Exchange{"ReadCurFSM,0,;", "ReadCurFSM,OK,33,;"}, Exchange{"IsSimulation,;", "IsSimulation,OK,1,;"},
        Exchange{"ReadControllerState,;", "ReadControllerState,OK,1,;"},
        Exchange{"ReadRobotModel,0,;", "ReadRobotModel,OK,6,;"}, Exchange{"Electrify,;", "Electrify,OK,;"},
        Exchange{"ReadActPos,0,;",
                 "ReadActPos,OK,0,0,0,0,90,0,445,0,810,180,0,0,445,0,810,180,0,0,445,0,810,180,0,0,;"},
        Exchange{"ReadCmdPos,0,;", "ReadCmdPos,OK,0,0,0,0,90,0,445,0,810,180,0,0,;"},
        Exchange{"ReadActJointVel,0,;", "ReadActJointVel,OK,0,0,0,0,0,0,;"},
        Exchange{"ReadJointMaxVel,0,;", "ReadJointMaxVel,OK,180,180,180,225,225,300,;"},
        Exchange{"ReadLinearMaxVel,0,;", "ReadLinearMaxVel,OK,1000,1000,1000,180,180,180,;"},
        Exchange{"ReadRobotState,0,;", "ReadRobotState,OK,0,0,0,0,0,0,0,0,0,0,1,1,;"},
        Exchange{"ReadBoxInfo,3,;", "ReadBoxInfo,OK,1,0,48,0.4,0,0,;"},  // a box number, not a robot index
        Exchange{"ReadSoftMotionProcess,0,;", "ReadSoftMotionProcess,OK,0,0,;"},
        Exchange{"SetOverride,0,50,;", "SetOverride,OK,;"},
        // refused: not powered, not enabled
        Exchange{"GrpEnable,0,;", "GrpEnable,Fail,40000,;"}, Exchange{"MoveRelJ,0,1,1,10,;", "MoveRelJ,Fail,40000,;"},
        Exchange{"WayPointEx,0,0,0,0,0,0,0,0.1,0.2,0.3,0.4,0.5,0.6,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;",
                 "WayPointEx,Fail,40000,;"},
        // refused: values out of range, another robot, no such path
        Exchange{"SetOverride,0,150,;", "SetOverride,Fail,40034,;"},
        Exchange{"SetOverride,0,nan,;", "SetOverride,Fail,40034,;"},
        Exchange{"ReadCurFSM,1,;", "ReadCurFSM,Fail,40034,;"},
        Exchange{"ReadMovePathState,0,my_path,;", "ReadMovePathState,Fail,40034,;"},
        Exchange{"SetLinearMaxVel,0,1e-300,;", "SetLinearMaxVel,Fail,40034,;"},
        Exchange{"SetJointMaxVel,0,180,180,180,225,225,1e-300,;", "SetJointMaxVel,Fail,40034,;"},
        // refused: malformed requests
        Exchange{"ReadCurFSM,x,;", "ReadCurFSM,Fail,40056,;"}, Exchange{"ReadCurFSM,0,0,;", "ReadCurFSM,Fail,40056,;"},
        Exchange{"ReadCurFSM,;", "ReadCurFSM,Fail,40056,;"}, Exchange{"ReadCurFSM,0;", "ReadCurFSM,Fail,40056,;"},
        Exchange{"ReadCurFSM;", "ReadCurFSM,Fail,40056,;"}, Exchange{"Electrify,0,;", "Electrify,Fail,40056,;"},
        Exchange{"Electrify,,;", "Electrify,Fail,40056,;"},
        Exchange{"PushMovePathJ,0,my,path,0,0,0,0,0,0,;", "PushMovePathJ,Fail,40056,;"},
        Exchange{"MoveRelJ,0,1,2,10,;", "MoveRelJ,Fail,40056,;"},
        // refused: names the controller does not serve
        Exchange{"Bogus,;", "Bogus,Fail,1,;"}, Exchange{"OSCmd,;", "OSCmd,Fail,1,;"},
        Exchange{"readcurfsm,0,;", "readcurfsm,Fail,1,;"}, Exchange{";", ",Fail,1,;"}));

// A reading is reused only while nothing it depends on has changed.
TEST(SimWire, CachedReadingsFollowEveryChange) {
    Arm arm(instant());
    ReplyCache cache;
    // The command is given as an enum and the payload is only the argument text, so this skips
    // name parsing and goes straight to the cached answer path.
    auto ask = [&](Command command, std::string_view payload) {
        std::string reply;
        answer_command(arm, command, payload, reply, &cache);
        return reply;
    };
    EXPECT_EQ(ask(Command::ReadRobotState, "0"), "ReadRobotState,OK,0,0,0,0,0,0,0,0,0,0,1,1,;");
    EXPECT_EQ(ask(Command::ReadRobotState, "0"), "ReadRobotState,OK,0,0,0,0,0,0,0,0,0,0,1,1,;");
    ASSERT_TRUE(arm.power_on());
    // Powering on flips the tenth field from 0 to 1; getting the new text proves the reply cached
    // just before was not reused.
    EXPECT_EQ(ask(Command::ReadRobotState, "0"), "ReadRobotState,OK,0,0,0,0,0,0,0,0,0,1,1,1,;");
    EXPECT_EQ(ask(Command::ReadRobotState, "1"), "ReadRobotState,Fail,40034,;");  // the payload counts too
    ASSERT_TRUE(arm.enable());
    const std::string home = ask(Command::ReadActPos, "0");
    // With a zero time scale the move finishes at once, so the very next reading must already show
    // joint 1 at 5.
    ASSERT_TRUE(arm.move_joints({5, 0, 0, 0, 90, 0}, Speed{}));
    EXPECT_NE(ask(Command::ReadActPos, "0"), home);
    EXPECT_TRUE(ask(Command::ReadActPos, "0").starts_with("ReadActPos,OK,5,0,0,0,90,0,"));
}

TEST(SimWire, PathCommandsWorkByName) {
    Arm arm(instant());
    const std::array<Exchange, 12> steps{{
        {"Electrify,;", "Electrify,OK,;"},
        {"GrpEnable,0,;", "GrpEnable,OK,;"},
        {"StartPushMovePath,0,my_path,25,5,;", "StartPushMovePath,OK,;"},
        {"PushMovePathJ,0,my_path,10,0,0,0,90,0,;", "PushMovePathJ,OK,;"},
        {"PushMovePathJ,0,my_path,10,200,0,0,90,0,;", "PushMovePathJ,Fail,40034,;"},  // joint 2 beyond its limit
        {"PushMovePathJ,0,other,10,0,0,0,90,0,;", "PushMovePathJ,Fail,40034,;"},
        {"ReadMovePathState,0,my_path,;", "ReadMovePathState,OK,0,;"},
        {"EndPushMovePath,0,my_path,;", "EndPushMovePath,OK,;"},
        {"ReadMovePathState,0,my_path,;", "ReadMovePathState,OK,1,;"},
        {"MovePath,0,my_path,;", "MovePath,OK,;"},
        {"ReadActPos,0,;",
         "ReadActPos,OK,10,0,0,0,90,0,438.23945009,77.273439062,810,180,0,10,438.23945009,"
         "77.273439062,810,180,0,10,438.23945009,77.273439062,810,180,0,10,;"},
        {"MovePathL,0,my_path,;", "MovePathL,Fail,40034,;"},
    }};
    // The steps run in order on one arm, and each depends on what the earlier ones left: the open
    // path, its pushed point, and its ended state before MovePath.
    for (const Exchange& step : steps) EXPECT_EQ(reply_to(arm, step.request), step.reply) << step.request;
    // Names past the bound are refused as any other bad parameter.
    const std::string long_name(max_path_name + 1, 'n');
    // The name is one character longer than max_path_name, the smallest length that must be
    // refused.
    EXPECT_EQ(reply_to(arm, "StartPushMovePath,0," + long_name + ",25,5,;"), "StartPushMovePath,Fail,40034,;");
    EXPECT_EQ(reply_to(arm, "UpdateMovePathName,0,my_path," + long_name + ",;"), "UpdateMovePathName,Fail,40034,;");
}

}  // namespace
}  // namespace viruzor::sim
