// The connection and the exchange against a scripted controller on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "diagnostic_lines.hpp"
#include "fake_controller.hpp"
#include "viruzor/network.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {
namespace {

using robot_behavior::ExceptionKind;
using robot_behavior::InternalFault;
using testing::Answer;
using testing::FakeController;
using namespace std::chrono_literals;

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The text of the InternalFault that `call` throws, or nullopt when it throws none.
template <class F>
std::optional<std::string> fault_of(F&& call) {
    try {
        call();
    } catch (const InternalFault& fault) {
        return fault.text();
    }
    return std::nullopt;
}

std::string unwrap_text(std::string_view debug_form) {
    return std::string(robot_behavior::unwrap_prefix) + std::string(debug_form);
}

struct Connected : ::testing::Test {
    FakeController fake;
    RobotImpl robot;
    void SetUp() override { robot.connect("127.0.0.1", fake.port()); }
};

TEST(Network, WithoutConnectionNothingIsWritten) {
    FakeController fake;
    RobotImpl robot;
    EXPECT_FALSE(robot.network.is_connected());
    EXPECT_FALSE(robot.network.has_stream());
    EXPECT_EQ(robot.robot_enable(0).error(), RobotException::network("No active TCP connection."));

    robot.disconnect();  // nothing to close: succeeds
    EXPECT_FALSE(robot.network.is_connected());

    robot.connect("127.0.0.1", fake.port());
    EXPECT_TRUE(robot.network.is_connected());
    EXPECT_TRUE(robot.network.has_stream());
    robot.disconnect();
    EXPECT_FALSE(robot.network.is_connected());
    EXPECT_FALSE(robot.network.has_stream());
    EXPECT_EQ(robot.state_read_cur_fsm(0).error(), RobotException::network("No active TCP connection."));
    ASSERT_TRUE(fake.wait_for_closed_by_client(1));
    EXPECT_TRUE(fake.requests().empty());
}

// Numeric addresses, host names and IPv6 literals with or without brackets.
struct Resolution {
    const char* listen;
    const char* ip;
};

class Resolves : public ::testing::TestWithParam<Resolution> {};

TEST_P(Resolves, ConnectsAndExchanges) {
    std::optional<FakeController> fake;
    try {
        fake.emplace(FakeController::fixed("ReadCurFSM,OK,33,;"), GetParam().listen);
    } catch (const std::system_error&) {
        GTEST_SKIP() << "this machine cannot listen on " << GetParam().listen;
    }
    Network network;
    ASSERT_TRUE(network.connect(GetParam().ip, fake->port()));
    EXPECT_TRUE(network.is_connected());
    auto response = network.send_and_recv<Command::ReadCurFSM, U8, RobotMode>({0});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status.value(), RobotMode(33));
    EXPECT_EQ(fake->requests(), std::vector<std::string>{"ReadCurFSM,0,;"});
}

INSTANTIATE_TEST_SUITE_P(Addresses, Resolves,
                         ::testing::Values(Resolution{"127.0.0.1", "127.0.0.1"}, Resolution{"127.0.0.1", "localhost"},
                                           Resolution{"::1", "::1"}, Resolution{"::1", "[::1]"}));

TEST(Network, FailedLookupAndRefusalLeaveTheConnectionAsItWas) {
    FakeController fake(FakeController::fixed("GrpEnable,OK,;"));
    RefusingPort refusing;
    Network network;

    auto lookup = network.connect("", 10003);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().kind(), ExceptionKind::NetworkError);
    EXPECT_TRUE(lookup.error().message().starts_with("failed to lookup address information: "));
    EXPECT_FALSE(network.is_connected());

    ASSERT_TRUE(network.connect("127.0.0.1", fake.port()));
    auto refused = network.connect("127.0.0.1", refusing.port());
    EXPECT_EQ(refused.error(), RobotException::network("Connection refused (os error 111)"));
    EXPECT_TRUE(network.is_connected());
    EXPECT_TRUE((network.send_and_recv<Command::GrpEnable, U8, Unit>({0})));
    EXPECT_EQ(fake.connections(), 1u);
    EXPECT_EQ(fake.closed_by_client(), 0u);
}

TEST(Network, ReconnectClosesTheOldConnection) {
    FakeController first(FakeController::fixed("GrpEnable,OK,;"));
    FakeController second(FakeController::fixed("GrpEnable,OK,;"));
    RobotImpl robot;
    robot.connect("127.0.0.1", first.port());
    robot.connect("127.0.0.1", second.port());
    EXPECT_TRUE(first.wait_for_closed_by_client(1));
    ASSERT_TRUE(robot.robot_enable(0));
    EXPECT_TRUE(first.requests().empty());
    EXPECT_EQ(second.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

TEST(Network, FailedConnectThroughRobotImplIsAFault) {
    RefusingPort refusing;
    RobotImpl robot;
    EXPECT_EQ(fault_of([&] { robot.connect("127.0.0.1", refusing.port()); }),
              unwrap_text(R"x(NetworkError("Connection refused (os error 111)"))x"));
    EXPECT_FALSE(robot.network.has_stream());
}

// The one slow case: the 3 s receive timeout, then the late reply is not taken
// as the answer to the next request.
TEST_F(Connected, TimeoutKeepsTheConnectionAndDropsTheLateReply) {
    fake.respond(FakeController::sequence(
        {Answer::reply("ReadCurFSM,OK,1,;").after(3300ms), Answer::reply("ReadCurFSM,OK,33,;")}));
    auto timed_out = robot.state_read_cur_fsm(0);
    EXPECT_EQ(timed_out.error(), RobotException::network("Resource temporarily unavailable (os error 11)"));
    EXPECT_TRUE(robot.network.is_connected());
    EXPECT_TRUE(robot.network.has_stream());

    ASSERT_TRUE(fake.wait_for_answered(1));
    auto mode = robot.state_read_cur_fsm(0);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->value(), 33);
}

// A reply trickled a byte at a time, never ended, must not hold the call for a
// timeout per piece: the whole reply has one receive timeout.
TEST_F(Connected, TrickledReplyEndsAfterOneTimeout) {
    Answer trickle = Answer::reply("R");
    for (char c : std::string("eadCurFSM,OK,3")) std::move(trickle).then(700ms, std::string(1, c));
    fake.respond(FakeController::sequence({std::move(trickle)}));
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = robot.state_read_cur_fsm(0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(timed_out.error(), RobotException::network("Resource temporarily unavailable (os error 11)"));
    EXPECT_LT(took, 4500ms);  // not a speed goal: without the bound this takes ~10 s
    EXPECT_TRUE(robot.network.has_stream());
}

TEST_F(Connected, ReplySplitAcrossSegmentsIsReassembled) {
    fake.respond(FakeController::sequence({Answer::split("ReadActPos,OK,1,2,3,", 50ms,
                                                         "4,5,6,7,8,9,10,11,12,0,0,0,0,0,0,0,0,0,0,0,0,;")}));
    auto pose = robot.state_read_act_pos(0);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->joint, (Pose{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pose->pose, (Pose{7, 8, 9, 10, 11, 12}));
}

TEST_F(Connected, BytesAfterAReplyAreNotTheNextReply) {
    fake.respond(FakeController::sequence({Answer::reply("GrpEnable,OK,;").then(20ms, "ReadCurFSM,OK,1,;"),
                                           Answer::reply("ReadCurFSM,OK,33,;")}));
    ASSERT_TRUE(robot.robot_enable(0));
    ASSERT_TRUE(fake.wait_for_answered(1));
    auto mode = robot.state_read_cur_fsm(0);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->value(), 33);
}

// Bytes in the same receive after the ';' belong to the reply: they cost the
// payload its last characters, which only matters when the payload is read.
TEST_F(Connected, TrailingCharacterInTheSameReceiveStaysInTheReply) {
    fake.respond(FakeController::sequence({Answer::reply("GrpEnable,OK,;\n"), Answer::reply("ReadCurFSM,OK,33,;\n")}));
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(fault_of([&] { (void)robot.state_read_cur_fsm(0); }),
              unwrap_text(R"(DeserializeError("exception viruzor::robot_mode::RobotMode, find 33,"))"));
}

TEST_F(Connected, OverlongReplyIsCutAndItsRestDiscarded) {
    const std::string overlong = "ReadCurFSM,OK," + std::string(1100, '7') + ",;";
    fake.respond(FakeController::sequence({Answer::reply(overlong), Answer::reply("ReadCurFSM,OK,33,;")}));
    // The decoder sees the first 1024 bytes: 14 of name and marker, the payload, two dropped.
    EXPECT_EQ(fault_of([&] { (void)robot.state_read_cur_fsm(0); }),
              unwrap_text("DeserializeError(\"exception viruzor::robot_mode::RobotMode, find " +
                          std::string(1024 - 14 - 2, '7') + "\")"));
    auto mode = robot.state_read_cur_fsm(0);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->value(), 33);
}

TEST_F(Connected, InvalidUtf8ReachesTheDecoderReplaced) {
    fake.respond(FakeController::fixed("ReadCurFSM,OK,\xE0\x80" "3\xC3\xA9,;"));
    EXPECT_EQ(fault_of([&] { (void)robot.state_read_cur_fsm(0); }),
              unwrap_text("DeserializeError(\"exception viruzor::robot_mode::RobotMode, find "
                          "\xEF\xBF\xBD\xEF\xBF\xBD" "3\xC3\xA9\")"));
}

TEST_F(Connected, ReplyOfAnotherCommandIsAFaultWithItsDiagnosticLine) {
    fake.respond(FakeController::fixed("GrpEnable,OK,;"));
    const DiagnosticLines lines;
    auto fault = fault_of([&] { (void)robot.robot_disable(0); });
    EXPECT_EQ(lines.text(), "data: \"GrpEnable,OK,;\"\n");
    EXPECT_EQ(fault, unwrap_text("DeserializeError(\"exception viruzor::types::command::CommandResponse<libmirn::"
                                 "types::command::Command::GrpDisable, ()>, find GrpEnable,OK,;\")"));
    EXPECT_TRUE(robot.network.has_stream());
}

TEST_F(Connected, ControllerClosingGivesAnEmptyReply) {
    fake.respond(FakeController::sequence({Answer::close()}));
    const DiagnosticLines lines;
    auto fault = fault_of([&] { (void)robot.robot_power_on(); });
    EXPECT_EQ(lines.text(), "data: \"\"\n");
    EXPECT_EQ(fault, unwrap_text("DeserializeError(\"exception viruzor::types::command::CommandResponse<libmirn::"
                                 "types::command::Command::Electrify, ()>, find \")"));
    EXPECT_TRUE(robot.network.is_connected());
    EXPECT_TRUE(robot.network.has_stream());
    robot.disconnect();
    EXPECT_FALSE(robot.network.has_stream());
}

// A reset connection fails the exchange that meets it and every later one,
// stays "connected" until the caller disconnects, and then closes cleanly.
TEST_F(Connected, ResetByTheControllerThenDisconnect) {
    fake.respond(FakeController::sequence({Answer::reset()}));
    EXPECT_EQ(robot.robot_enable(0).error(), RobotException::network("Connection reset by peer (os error 104)"));
    EXPECT_TRUE(robot.network.is_connected());
    EXPECT_TRUE(robot.network.has_stream());
    auto later = robot.robot_enable(0);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), ExceptionKind::NetworkError);

    robot.disconnect();
    EXPECT_FALSE(robot.network.is_connected());
    EXPECT_FALSE(robot.network.has_stream());
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

// ---- decoding reply bytes ---------------------------------------------------------

struct Utf8Case {
    const char* bytes;
    const char* text;
};

class ReplyBytes : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ReplyBytes, EachMaximalInvalidSubpartBecomesOneReplacement) {
    std::string scratch;
    EXPECT_EQ(decode_reply_text(GetParam().bytes, scratch), GetParam().text);
}

#define FFFD "\xEF\xBF\xBD"
INSTANTIATE_TEST_SUITE_P(
    Sequences, ReplyBytes,
    ::testing::Values(Utf8Case{"GrpEnable,OK,;", "GrpEnable,OK,;"},
                      Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"a\xFF" "b", "a" FFFD "b"},
                      Utf8Case{"ReadCurFSM,OK,\xFF" "3,;", "ReadCurFSM,OK," FFFD "3,;"},
                      Utf8Case{"\x80\x80", FFFD FFFD},
                      Utf8Case{"\xC0\xAF", FFFD FFFD},            // overlong lead bytes never start a sequence
                      Utf8Case{"\xE0\x80\x80", FFFD FFFD FFFD},   // E0 needs A0..BF next
                      Utf8Case{"\xED\xA0\x80", FFFD FFFD FFFD},   // surrogates
                      Utf8Case{"\xE2\x82" "x", FFFD "x"},          // truncated: one replacement
                      Utf8Case{"\xF0\x9F\x98", FFFD},              // truncated at the end
                      Utf8Case{"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // beyond U+10FFFF
                      Utf8Case{"\xF5\xC3\xA9", FFFD "\xC3\xA9"}));
#undef FFFD

}  // namespace
}  // namespace viruzor
