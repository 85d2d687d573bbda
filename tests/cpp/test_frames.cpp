// Request and reply frames: the request texts the controller expects, the reply
// cutting rules, the mismatch diagnostic, and the command table's payload types.
#include "viruzor/command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "diagnostic_lines.hpp"

namespace {

using namespace viruzor;

// Bind a command to the argument and reply types its CommandTraits declare, so each test names
// only the command.
template <Command C>
using Request = CommandRequest<C, typename CommandTraits<C>::argument>;
template <Command C>
using Response = CommandResponse<C, typename CommandTraits<C>::reply>;

// ---- requests --------------------------------------------------------------------

WayPointEx joint_target() {
    // Only the joints, speed, acceleration, radius, use_joint and cmd_id are set. Every other
    // member keeps its default, which the expected WayPointEx text shows as zeros.
    WayPointEx target;
    target.joint = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    target.velocity = 25;
    target.acceleration = 100;
    target.radius = 5;
    target.use_joint = true;
    target.cmd_id = "0";
    return target;
}

struct RequestCase {
    std::string request;
    std::string text;
};

class RequestText : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestText, IsNamePayloadAndTerminator) { EXPECT_EQ(GetParam().request, GetParam().text); }

// Each request is the wire name, a comma, the payload fields and ",;"; a command with no argument
// gives just "ConnectToBox,;". Doubles use the shortest form (50.0 as "50"), bools are 1 or 0, and
// nested records are flattened in member order.
INSTANTIATE_TEST_SUITE_P(
    Examples, RequestText,
    testing::Values(
        RequestCase{Request<Command::GrpEnable>{0}.to_string(), "GrpEnable,0,;"},
        RequestCase{Request<Command::SetOverride>{{0, 50.0}}.to_string(), "SetOverride,0,50,;"},
        RequestCase{Request<Command::SetCurTCP>{{0, Pose{0, 0, 100, 0, 0, 0}}}.to_string(),
                    "SetCurTCP,0,0,0,100,0,0,0,;"},
        RequestCase{Request<Command::ConnectToBox>{}.to_string(), "ConnectToBox,;"},
        RequestCase{Request<Command::SetPayload>{{0, Load{1.5, {0, 0, 0.1}}}}.to_string(),
                    "SetPayload,0,1.5,0,0,0.1,;"},
        RequestCase{Request<Command::WayPointEx>{{0, joint_target()}}.to_string(),
                    "WayPointEx,0,0,0,0,0,0,0,0.1,0.2,0.3,0.4,0.5,0.6,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;"},
        RequestCase{Request<Command::InitMovePathL>{{0, {"my_path", 25, 100, 5, "Base", "Tcp"}}}.to_string(),
                    "InitMovePathL,0,my_path,25,100,5,Base,Tcp,;"},
        RequestCase{Request<Command::StartPushMovePath>{{0, {"my_path", 25, 5}}}.to_string(),
                    "StartPushMovePath,0,my_path,25,5,;"},
        RequestCase{Request<Command::PushMovePathJ>{{0, "my_path", Pose{1, 2, 3, 4, 5, 6}}}.to_string(),
                    "PushMovePathJ,0,my_path,1,2,3,4,5,6,;"},
        RequestCase{Request<Command::MoveRelJ>{{0, RelJ{2, true, 0.5}}}.to_string(), "MoveRelJ,0,2,1,0.5,;"},
        RequestCase{Request<Command::SetEndDO>{{1, 2, true}}.to_string(), "SetEndDO,1,2,1,;"}));

TEST(RequestText, WriteAppendsToAReusedBuffer) {
    std::string buffer = "stale";
    // Emptied so the two appends show exactly their own output. write exists as a static taking
    // the argument and as a member of a built request, and both append.
    buffer.clear();
    Request<Command::GrpStop>::write(buffer, 0);
    Request<Command::ReadCurFSM>{0}.write(buffer);
    EXPECT_EQ(buffer, "GrpStop,0,;ReadCurFSM,0,;");
}

// ---- the controller's side: requests read, replies written -------------------------

struct ParseCase {
    std::string_view frame;
    // Holds the name and the payload. The payload is nullopt when nothing lies between the name's
    // comma and the closing ",;".
    std::optional<std::pair<std::string_view, std::optional<std::string_view>>> parts;  // nullopt: refused
};

class RequestParsing : public testing::TestWithParam<ParseCase> {};

TEST_P(RequestParsing, SplitsAtTheFirstComma) {
    const auto parsed = parse_request(GetParam().frame);
    ASSERT_EQ(parsed.has_value(), GetParam().parts.has_value()) << GetParam().frame;
    if (!parsed) return;
    EXPECT_EQ(parsed->name, GetParam().parts->first);
    EXPECT_EQ(parsed->payload, GetParam().parts->second);
}

// The frame must end in ",;": "GrpEnable,0;", "GrpEnable,0,", ";" and the empty text are refused.
// The name may be empty (",;"), and the payload keeps a trailing empty field, so "0,,;" yields
// "0,".
INSTANTIATE_TEST_SUITE_P(Frames, RequestParsing,
                         testing::Values(ParseCase{"GrpEnable,0,;", {{"GrpEnable", "0"}}},
                                         ParseCase{"ConnectToBox,;", {{"ConnectToBox", std::nullopt}}},
                                         ParseCase{"SetOverride,0,50,;", {{"SetOverride", "0,50"}}},
                                         ParseCase{"PushMovePathJ,0,,;",
                                                   {{"PushMovePathJ", "0,"}}},  // an empty last field
                                         ParseCase{",;", {{"", std::nullopt}}}, ParseCase{"GrpEnable,0;", std::nullopt},
                                         ParseCase{"GrpEnable,0,", std::nullopt}, ParseCase{";", std::nullopt},
                                         ParseCase{"", std::nullopt}));

// Every request the library writes reads back as its name and payload.
TEST(RequestParsing, ReadsWhatTheLibraryWrites) {
    const std::string request = Request<Command::SetCurTCP>{{0, Pose{0, 0, 100, 0, 0, 0}}}.to_string();
    const auto parsed = parse_request(request);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "SetCurTCP");
    // Decodes the payload as the U8Pose that SetCurTCP takes and compares it with the value
    // written.
    EXPECT_EQ(Serde<U8Pose>::read(parsed->payload.value()), (U8Pose{0, Pose{0, 0, 100, 0, 0, 0}}));
}

struct WriteCase {
    std::string written;
    std::string text;
};

class ReplyWriting : public testing::TestWithParam<WriteCase> {};

TEST_P(ReplyWriting, IsTheFrameTheLibraryCuts) { EXPECT_EQ(GetParam().written, GetParam().text); }

template <class S>
std::string reply_of(std::string_view name, std::expected<S, RobotError> status) {
    // The buffer already holds "kept|", so each expected text also shows that write_reply appends
    // instead of replacing.
    std::string out("kept|");  // appends
    write_reply(out, name, status);
    return out;
}

// A success is name, "OK", the encoded value and ",;", and a Unit value adds no field. A failure
// is name, "Fail", the error's numeric code and ",;": RECParametersError is 40034 and NoNameError
// is 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReplyWriting,
    testing::Values(WriteCase{reply_of<Unit>("GrpEnable", Unit{}), "kept|GrpEnable,OK,;"},
                    WriteCase{reply_of<bool>("IsSimulation", true), "kept|IsSimulation,OK,1,;"},
                    WriteCase{reply_of<RobotMode>("ReadCurFSM", RobotMode(33)), "kept|ReadCurFSM,OK,33,;"},
                    WriteCase{reply_of<F64F64>("ReadTcpVelocity", F64F64{0.5, -2}), "kept|ReadTcpVelocity,OK,0.5,-2,;"},
                    WriteCase{reply_of<Unit>("GrpEnable", std::unexpected(RobotError::RECParametersError)),
                              "kept|GrpEnable,Fail,40034,;"},
                    WriteCase{reply_of<Pose>("ReadCurTCP", std::unexpected(RobotError::NoNameError)),
                              "kept|ReadCurTCP,Fail,1,;"}));

// A written reply is cut and decoded back to the status it carried.
TEST(ReplyWriting, DecodesBackToItsStatus) {
    using Fsm = Response<Command::ReadCurFSM>;
    // Round-trips one OK and one Fail status. read succeeds for both, because a Fail frame with a
    // known code decodes into a status that holds the error.
    for (const Fsm& original : {Fsm{RobotMode(33)}, Fsm{std::unexpected(RobotError::RECCmdFormatError)}}) {
        std::string text;
        original.write(text);
        const auto decoded = Fsm::read(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(decoded->status, original.status) << text;
    }
}

// ---- replies ---------------------------------------------------------------------

// "OK:" and the re-encoded payload, "Fail:" and the code's member name, or the
// decoding failure's message.
template <Command C>
std::string outcome(std::string_view reply) {
    auto response = Response<C>::read(reply);
    if (!response) {
        // Checked inside the helper, so every row whose read fails also asserts the failure kind
        // is DeserializeError.
        EXPECT_EQ(response.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
        return response.error().message();
    }
    if (!response->status) return "Fail:" + std::string(debug_name(response->status.error()));
    return "OK:" + to_string(*response->status);
}

using ReplyDecoder = std::string (*)(std::string_view);

struct ReplyCase {
    ReplyDecoder decode;
    std::string reply;
    std::string outcome;
    std::string printed;  // the diagnostic lines: only a mismatch has one
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << robot_behavior::quoted(c.reply); }

class ReplyDecoding : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyDecoding, CutsAndDecodes) {
    const auto& c = GetParam();
    // Created before decoding so it captures what the read prints. Rows that expect an empty
    // printed text assert that nothing was printed.
    const DiagnosticLines lines;
    const std::string result = c.decode(c.reply);
    EXPECT_EQ(lines.text(), c.printed);
    EXPECT_EQ(result, c.outcome);
}

// The full response type name that mismatch messages use for ReadCurFSM.
const std::string mode_type =
    "viruzor::types::command::CommandResponse<libmirn::types::command::Command::ReadCurFSM, "
    "viruzor::robot_mode::RobotMode>";
// The 24 fields of the ActPose that ReadActPos replies with.
const std::string act_numbers = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24";

// A Unit reply accepts an empty payload or one empty field. Payload errors give the payload type's
// message, and an ActPose with too few fields gives its count message. None of these rows prints a
// diagnostic line.
INSTANTIATE_TEST_SUITE_P(
    Cutting, ReplyDecoding,
    testing::Values(
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,OK,33,;", "OK:33", ""},
        ReplyCase{outcome<Command::ReadJointMaxVel>, "ReadJointMaxVel,OK,180,180,180,180,180,180,;",
                  "OK:180,180,180,180,180,180", ""},
        ReplyCase{outcome<Command::ReadActPos>, "ReadActPos,OK," + act_numbers + ",;", "OK:" + act_numbers, ""},
        ReplyCase{outcome<Command::GrpEnable>, "GrpEnable,OK,;", "OK:", ""},
        ReplyCase{outcome<Command::GrpEnable>, "GrpEnable,OK,,;", "OK:", ""},
        // An empty reply payload is never looked at.
        ReplyCase{outcome<Command::GrpStop>, "GrpStop,OK,x,;", "OK:", ""},
        ReplyCase{outcome<Command::IsSimulation>, "IsSimulation,OK,1,;", "OK:1", ""},
        ReplyCase{outcome<Command::IsSimulation>, "IsSimulation,OK,0,;", "OK:0", ""},
        ReplyCase{outcome<Command::IsSimulation>, "IsSimulation,OK,true,;", "exception bool, find true", ""},
        ReplyCase{outcome<Command::ReadJointMaxVel>, "ReadJointMaxVel,OK,1,2,3,4,5,;",
                  "exception [f64; 6], find 1,2,3,4,5", ""},
        ReplyCase{outcome<Command::ReadActPos>, "ReadActPos,OK,1,2,;", "invalid number of arguments of ActPose", ""},
        ReplyCase{outcome<Command::ReadSoftMotionProcess>, "ReadSoftMotionProcess,OK,0.5,7,;", "OK:0.5,7", ""},
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,OK,;", "exception viruzor::robot_mode::RobotMode, find ",
                  ""},
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,OK,33,;", "OK:33", ""}));

// A reply of command C that never decodes: the message names the response type
// and the reply, the diagnostic line quotes the reply.
template <Command C>
ReplyCase refused(std::string reply) {
    // Names the whole response type, built from the command and the reply's Serde name, then the
    // reply unchanged. The diagnostic line wraps the reply in robot_behavior::quoted.
    std::string message =
        "exception " + response_type_name(C, Serde<typename CommandTraits<C>::reply>::name) + ", find " + reply;
    std::string line = "data: " + robot_behavior::quoted(reply) + "\n";
    return ReplyCase{outcome<C>, std::move(reply), std::move(message), std::move(line)};
}

// A reply is whole only when it ends in ",;"; anything else (cut short, or with
// bytes after its ';') never decodes, and prints the diagnostic line.
INSTANTIATE_TEST_SUITE_P(NotWhole, ReplyDecoding,
                         testing::Values(refused<Command::ReadCurFSM>("ReadCurFSM,OK,33xy"),
                                         refused<Command::ReadCurFSM>("ReadCurFSM,OK,33,;\n"),
                                         refused<Command::ReadCurFSM>("ReadCurFSM,OK,33;"),
                                         refused<Command::ReadActJointVel>("ReadActJointVel,OK,0,0,0,0,0,123.75"),
                                         refused<Command::ReadActJointVel>("ReadActJointVel,OK,0,0,0,0,0,12345;"),
                                         refused<Command::GrpEnable>("GrpEnable,OK,;\n"),
                                         refused<Command::GrpEnable>("GrpEnable,Fail,40034,;\n"),
                                         // Just the name and the marker: nothing is read past the text's end.
                                         refused<Command::GrpEnable>("GrpEnable,OK,"),
                                         refused<Command::GrpEnable>("GrpEnable,Fail,")));

// A Fail reply reads its code field as a RobotError. Code 0 is NoError; an unknown code or an
// empty field fails with RobotError's message and prints nothing. The NUL row passes an explicit
// length of 23 because the const char* constructor would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    FailReplies, ReplyDecoding,
    testing::Values(ReplyCase{outcome<Command::GrpEnable>, "GrpEnable,Fail,40034,;", "Fail:RECParametersError", ""},
                    ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,Fail,40056,;", "Fail:RECCmdFormatError", ""},
                    ReplyCase{outcome<Command::ReadActPos>, "ReadActPos,Fail,0,;", "Fail:NoError", ""},
                    ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,Fail,123,;",
                              "exception viruzor::robot_error::RobotError, find 123", ""},
                    ReplyCase{outcome<Command::GrpEnable>, "GrpEnable,Fail,;",
                              "exception viruzor::robot_error::RobotError, find ", ""},
                    // The whole field must be the code: a NUL does not end it.
                    ReplyCase{outcome<Command::GrpEnable>, std::string("GrpEnable,Fail,1\0junk,;", 23),
                              "exception viruzor::robot_error::RobotError, find " + std::string("1\0junk", 6), ""}));

// Each of these fails with the whole response type's message and prints one "data: " line: a wrong
// command name, a marker other than exactly "OK" or "Fail", no comma after the name, an empty
// text, or no terminator.
INSTANTIATE_TEST_SUITE_P(
    Mismatches, ReplyDecoding,
    testing::Values(
        ReplyCase{
            outcome<Command::GrpDisable>, "GrpEnable,OK,;",
            "exception viruzor::types::command::CommandResponse<libmirn::types::command::Command::GrpDisable, ()>, "
            "find GrpEnable,OK,;",
            "data: \"GrpEnable,OK,;\"\n"},
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,ok,33,;",
                  "exception " + mode_type + ", find ReadCurFSM,ok,33,;", "data: \"ReadCurFSM,ok,33,;\"\n"},
        ReplyCase{outcome<Command::ReadCurFSM>, "", "exception " + mode_type + ", find ", "data: \"\"\n"},
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSMOK,33,;",
                  "exception " + mode_type + ", find ReadCurFSMOK,33,;", "data: \"ReadCurFSMOK,33,;\"\n"},
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,Err,1,;",
                  "exception " + mode_type + ", find ReadCurFSM,Err,1,;", "data: \"ReadCurFSM,Err,1,;\"\n"},
        ReplyCase{outcome<Command::ReadCurFSM>, "ReadCurFSM,OK", "exception " + mode_type + ", find ReadCurFSM,OK",
                  "data: \"ReadCurFSM,OK\"\n"},
        // The name is compared together with the comma after it.
        ReplyCase{outcome<Command::WayPoint>, "WayPoint2,OK,;",
                  "exception viruzor::types::command::CommandResponse<libmirn::types::command::Command::WayPoint, ()>, "
                  "find WayPoint2,OK,;",
                  "data: \"WayPoint2,OK,;\"\n"},
        ReplyCase{
            outcome<Command::WayPoint2>, "WayPoint,OK,;",
            "exception viruzor::types::command::CommandResponse<libmirn::types::command::Command::WayPoint2, ()>, "
            "find WayPoint,OK,;",
            "data: \"WayPoint,OK,;\"\n"},
        ReplyCase{outcome<Command::WayPoint>, "WayPoint,OK,;", "OK:", ""},
        // The diagnostic quotes the reply as a debug literal; the message keeps it raw.
        ReplyCase{outcome<Command::GrpStop>, std::string("\"\\\t\r\n\x01\x7f\0,;", 10),
                  "exception viruzor::types::command::CommandResponse<libmirn::types::command::Command::GrpStop, ()>, "
                  "find " +
                      std::string("\"\\\t\r\n\x01\x7f\0,;", 10),
                  "data: \"\\\"\\\\\\t\\r\\n\\u{1}\\u{7f}\\0,;\"\n"},
        // A combining mark and an unassigned code point are escaped in the diagnostic too.
        ReplyCase{outcome<Command::GrpStop>, "\xE0\xA4\xBC\xCD\xB8,;",
                  "exception viruzor::types::command::CommandResponse<libmirn::types::command::Command::GrpStop, ()>, "
                  "find \xE0\xA4\xBC\xCD\xB8,;",
                  "data: \"\\u{93c}\\u{378},;\"\n"}));

// A whole reply's payload is cut without reading past the text, however short.
TEST(ReplyDecoding, ShortWholeRepliesReadNothingBeyondTheirEnd) {
    // The view ends one byte before the trailing 'x', so a read past the reply's end would find
    // 'x' instead of the string's terminating NUL. The two OK replies decode; the Fail reply,
    // whose code field is empty, does not, and none of the three prints a diagnostic.
    for (std::string backing : {"GrpEnable,OK,;x", "GrpEnable,Fail,;x", "GrpEnable,OK,,;x"}) {
        const std::string_view reply(backing.data(), backing.size() - 1);
        const DiagnosticLines lines;
        auto response = Response<Command::GrpEnable>::read(reply);
        EXPECT_EQ(lines.text(), "");
        EXPECT_EQ(response.has_value(), !reply.contains("Fail")) << reply;
    }
}

// The mismatch message names the reply payload type the way the controller's
// own client library spells it.
struct TypeNameCase {
    // The generated name, and the "Command, payload" text it must wrap.
    std::string name;
    std::string payload;
};

class ReplyTypeNames : public testing::TestWithParam<TypeNameCase> {};

TEST_P(ReplyTypeNames, FollowTheRule) {
    EXPECT_EQ(GetParam().name,
              "viruzor::types::command::CommandResponse<libmirn::types::command::Command::" + GetParam().payload + ">");
}

template <Command C>
std::string reply_type_name() {
    return response_type_name(C, Serde<typename CommandTraits<C>::reply>::name);
}

// Scalars, arrays and tuples appear under their Serde names; record types appear fully qualified.
INSTANTIATE_TEST_SUITE_P(
    Payloads, ReplyTypeNames,
    testing::Values(
        TypeNameCase{reply_type_name<Command::Electrify>(), "Electrify, ()"},
        TypeNameCase{reply_type_name<Command::IsSimulation>(), "IsSimulation, bool"},
        TypeNameCase{reply_type_name<Command::ReadMovePathState>(), "ReadMovePathState, u8"},
        TypeNameCase{reply_type_name<Command::ReadRobotModel>(), "ReadRobotModel, u16"},
        TypeNameCase{reply_type_name<Command::ReadEAI>(), "ReadEAI, f64"},
        TypeNameCase{reply_type_name<Command::ReadCurTCP>(), "ReadCurTCP, [f64; 6]"},
        TypeNameCase{reply_type_name<Command::ReadAxisErrorCode>(), "ReadAxisErrorCode, [u16; 6]"},
        TypeNameCase{reply_type_name<Command::ReadSoftMotionProcess>(), "ReadSoftMotionProcess, (f64, u16)"},
        TypeNameCase{reply_type_name<Command::ReadTcpVelocity>(), "ReadTcpVelocity, (f64, f64)"},
        TypeNameCase{reply_type_name<Command::ReadCmdPos>(), "ReadCmdPos, viruzor::types::state_command::CmdPose"},
        TypeNameCase{reply_type_name<Command::ReadActPos>(), "ReadActPos, viruzor::types::state_command::ActPose"},
        TypeNameCase{reply_type_name<Command::ReadRobotState>(),
                     "ReadRobotState, viruzor::types::state_command::RobotFlag"},
        TypeNameCase{reply_type_name<Command::ReadEmergencyInfo>(),
                     "ReadEmergencyInfo, viruzor::types::state_command::EmergencyInfo"},
        TypeNameCase{reply_type_name<Command::ReadBoxInfo>(), "ReadBoxInfo, viruzor::types::box_command::BoxInfo"},
        TypeNameCase{reply_type_name<Command::ReadCurFSM>(), "ReadCurFSM, viruzor::robot_mode::RobotMode"}));

// ---- the command table -----------------------------------------------------------

TEST(Commands, NamesAreTheWireNamesAndTheOperationNames) {
    // command_names is ordered by the enum's values, so each name must map back to the command at
    // its own index.
    for (std::size_t i = 0; i < command_count; ++i)
        EXPECT_EQ(command_by_wire_or_operation_name(command_names[i]), static_cast<Command>(i)) << command_names[i];
// Expands once per row of commands.def, checking that each operation name resolves to that row's
// wire command.
#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    EXPECT_EQ(command_by_wire_or_operation_name(#operation), Command::Wire) << #operation;
#include "viruzor/commands.def"
    // Lookup is exact: a different case, trailing punctuation or space, the empty name and an
    // unknown name all miss.
    for (const std::string_view name : {"readcurfsm", "ReadCurFSM,", "state_read_cur_fsm ", "", "connect"})
        EXPECT_EQ(command_by_wire_or_operation_name(name), std::nullopt) << name;
    EXPECT_EQ(wire_name(Command::OSCmd), "OSCmd");
    EXPECT_EQ(wire_name(Command::ReadCurFSM), "ReadCurFSM");
    EXPECT_EQ(wire_name(Command::MRSetPIDControlParams), "MRSetPIDControlParams");
    EXPECT_EQ(wire_name(Command::PushServoP), "PushServoP");
    // Operation names need not follow the wire names: StartPushMovePath is start_push_move_path_j
    // and InitMovePathL is start_push_move_path_l.
    EXPECT_EQ(CommandTraits<Command::ReadActPos>::name, "state_read_act_pos");
    EXPECT_EQ(CommandTraits<Command::StartPushMovePath>::name, "start_push_move_path_j");
    EXPECT_EQ(CommandTraits<Command::InitMovePathL>::name, "start_push_move_path_l");
}

// True only when CommandTraits<C> declares a name member.
template <Command C>
constexpr bool has_operation = requires { CommandTraits<C>::name; };

// Each row of the controller's catalogue: these commands carry this argument and reply.
template <class Argument, class Reply, Command... Cs>
constexpr bool carry = ((std::is_same_v<typename CommandTraits<Cs>::argument, Argument> &&
                         std::is_same_v<typename CommandTraits<Cs>::reply, Reply>) &&
                        ...);

using C = Command;
// carry folds && over the listed commands. Each assertion fails to compile if any one command's
// argument or reply type differs from its row's pair.
static_assert(carry<Unit, Unit, C::ConnectToBox, C::Electrify, C::BlackOut, C::StartMaster, C::CloseMaster>);
static_assert(carry<Unit, bool, C::IsSimulation, C::ReadControllerState>);
static_assert(carry<U8, Unit, C::GrpEnable, C::GrpDisable, C::GrpReset, C::GrpStop, C::GrpInterrupt, C::GrpContinue,
                    C::GrpCloseFreeDriver, C::GrpOpenFreeDriver, C::GrpFCInterrupt, C::GrpFCContinue, C::SetForceZero>);
static_assert(carry<U8, bool, C::ReadFTControlState>);
static_assert(carry<U8, U16, C::ReadRobotModel>);
static_assert(carry<U8, Pose, C::ReadJointMaxVel, C::ReadJointMaxAcc, C::ReadJointMaxJerk, C::ReadLinearMaxVel,
                    C::ReadCmdJointVel, C::ReadActJointVel, C::ReadCmdTcpVel, C::ReadActTcpVel, C::ReadCmdJointCur,
                    C::ReadActJointCur, C::ReadCurTCP, C::ReadCurUCS, C::ReadFTCabData>);
static_assert(carry<U8, AxisCodes, C::ReadAxisErrorCode>);
static_assert(carry<U8, F64F64, C::ReadTcpVelocity>);
static_assert(carry<U8, F64U16, C::ReadSoftMotionProcess>);
static_assert(carry<U8, RobotMode, C::ReadCurFSM>);
static_assert(carry<U8, CmdPose, C::ReadCmdPos>);
static_assert(carry<U8, ActPose, C::ReadActPos>);
static_assert(carry<U8, RobotFlag, C::ReadRobotState>);
static_assert(carry<U8, EmergencyInfo, C::ReadEmergencyInfo>);
static_assert(carry<U8, BoxInfo, C::ReadBoxInfo>);
static_assert(carry<U8Bool, Unit, C::SetBoxCO, C::SetBoxDO, C::SetToolMotion, C::SetForceControlState,
                    C::SetForceToolCoordinateMotion, C::SetForceFreeDriveMode>);
static_assert(carry<U8U8, Unit, C::SetBoxAOMode, C::MRSetForceControlStrategy>);
static_assert(carry<U8U8, F64, C::ReadEAI>);
static_assert(carry<U8F64, Unit, C::SetOverride, C::SetLinearMaxVel, C::SetLinearMaxAcc, C::SetMovePathOverride>);
static_assert(carry<U8Pose, Unit, C::SetJointMaxVel, C::SetJointMaxAcc, C::SetCurTCP, C::SetCurUCS, C::SetFTPosition,
                    C::MRSetPIDControlParams, C::MRSetMassParams, C::MRSetDampParams, C::MRSetStiffParams,
                    C::PushMovePathL, C::PushServoJ>);
static_assert(carry<U8ServoRows, Unit, C::PushServoP>);
static_assert(carry<U8U8Bool, Unit, C::SetEndDO>);
static_assert(carry<U8F64U8, Unit, C::SetBoxAO>);
static_assert(carry<U8F64F64, Unit, C::MRSetMaxSearchVelocities, C::StartServo>);
static_assert(carry<U8PoseF64, Unit, C::MRSetControlGoal>);
static_assert(carry<U8Text, Unit, C::EndPushMovePath, C::MovePath, C::DelMovePath, C::MovePathL>);
static_assert(carry<U8Text, U8, C::ReadMovePathState>);
static_assert(carry<U8TextText, Unit, C::UpdateMovePathName>);
static_assert(carry<U8TextPose, Unit, C::PushMovePathJ>);
// Indexed<T> is written as a leading robot number followed by the record's fields, as the
// SetPayload request text "SetPayload,0,1.5,0,0,0.1,;" shows.
static_assert(carry<Indexed<Load>, Unit, C::SetPayload>);
static_assert(carry<Indexed<RelJ>, Unit, C::MoveRelJ>);
static_assert(carry<Indexed<RelL>, Unit, C::MoveRelL>);
static_assert(carry<Indexed<WayPointRel>, Unit, C::WayPointRel>);
static_assert(carry<Indexed<WayPointEx>, Unit, C::WayPointEx>);
static_assert(carry<Indexed<WayPoint>, Unit, C::WayPoint>);
static_assert(carry<Indexed<WayPoint2>, Unit, C::WayPoint2>);
static_assert(carry<Indexed<MoveJ>, Unit, C::MoveJ>);
static_assert(carry<Indexed<MoveL>, Unit, C::MoveL>);
static_assert(carry<Indexed<MoveC>, Unit, C::MoveC>);
static_assert(carry<Indexed<StartPushMovePathJ>, Unit, C::StartPushMovePath>);
static_assert(carry<Indexed<StartPushMovePathL>, Unit, C::InitMovePathL>);
static_assert(carry<Indexed<PushMovePaths>, Unit, C::PushMovePaths>);
// The nine commands the controller lists but nothing sends have no operation.
static_assert(!has_operation<C::OSCmd> && !has_operation<C::ReadBoxCI> && !has_operation<C::ReadBoxDI> &&
              !has_operation<C::ReadBoxCO> && !has_operation<C::ReadBoxDO> && !has_operation<C::ReadBoxAI> &&
              !has_operation<C::ReadBoxAO> && !has_operation<C::ReadEI> && !has_operation<C::ReadEO>);

}  // namespace
