// The connection and the exchange against a scripted controller on loopback:
// connecting (bounded, interruptible), framing replies, staying in step after
// time-outs, signals, and the wire trace. Which bytes answer which request, at
// every timing, is tested on a made-up clock in test_reply_ledger.cpp; here a
// time-out expires only where silence is the case under test, and wherever a
// reply is expected the exchange waits seconds.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic_lines.hpp"
#include "fake_controller.hpp"
#include "robot_behavior/unique_fd.hpp"
#include "viruzor/detail/reply_ledger.hpp"
#include "viruzor/registry.hpp"
#include "viruzor/robot.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {
namespace {

using fake::Answer;
using fake::FakeController;
using robot_behavior::ExceptionKind;
using robot_behavior::InternalFault;
using robot_behavior::UniqueFd;
using namespace std::chrono_literals;

// For exchanges whose reply comes: a busy machine may take its time.
constexpr ConnectionTimeouts generous_timeouts{.connect = 10s, .receive = 10s};
const RobotException timed_out = RobotException::network("Resource temporarily unavailable (os error 11)");
const RobotException no_connection = RobotException::network("No active TCP connection.");

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
public:
    RefusingPort() {
        auto address = loopback(0);
        ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        port_ = port_of(fd_.get());
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    UniqueFd fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port_ = 0;
};

// A listener whose accept queue is full: the kernel drops further handshakes,
// so a connect to it never completes, like a controller that does not answer.
class FullBacklog {
public:
    FullBacklog() {
        auto address = loopback(0);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener_.get(), 0);
        address = loopback(port_of(listener_.get()));
        ::connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    [[nodiscard]] std::uint16_t port() const { return port_of(listener_.get()); }

private:
    UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    UniqueFd filler_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

std::size_t open_descriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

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

// The fault text of a reply that does not decode as the command's response.
std::string undecodable(Command command, std::string_view payload_type, std::string_view reply) {
    return unwrap_text(RobotException::deserialize("exception " + response_type_name(command, payload_type) +
                                                   ", find " + std::string(reply))
                           .debug());
}

struct Connected : ::testing::Test {
    FakeController fake;
    RobotImpl robot;
    void SetUp() override {
        robot.set_timeouts(generous_timeouts);
        ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    }
    // The mode read with its diagnostic line captured: the mode, or the fault text and the line.
    std::pair<std::string, std::string> read_mode() {
        const DiagnosticLines lines;
        std::string outcome;
        try {
            auto mode = robot.state_read_cur_fsm(0);
            outcome = mode ? std::to_string(mode->value()) : mode.error().display();
        } catch (const InternalFault& fault) {
            outcome = fault.text();
        }
        return {outcome, lines.text()};
    }
};

// ---- connecting ---------------------------------------------------------------------

TEST(Connection, WithoutConnectionNothingIsWritten) {
    FakeController fake;
    RobotImpl robot;
    EXPECT_FALSE(robot.is_connected());
    EXPECT_EQ(robot.robot_enable(0).error(), no_connection);

    EXPECT_TRUE(robot.disconnect());  // nothing to close: succeeds
    EXPECT_FALSE(robot.is_connected());

    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    EXPECT_TRUE(robot.is_connected());
    EXPECT_TRUE(robot.disconnect());
    EXPECT_FALSE(robot.is_connected());
    EXPECT_EQ(robot.state_read_cur_fsm(0).error(), no_connection);
    ASSERT_TRUE(fake.wait_for_closed_by_client(1));
    EXPECT_TRUE(fake.requests().empty());
}

// Numeric addresses, host names and IPv6 literals with or without brackets.
struct Resolution {
    const char* listen;
    const char* host;
};

class Resolves : public ::testing::TestWithParam<Resolution> {};

TEST_P(Resolves, ConnectsAndExchanges) {
    std::optional<FakeController> fake;
    try {
        fake.emplace(FakeController::fixed("ReadCurFSM,OK,33,;"), GetParam().listen);
    } catch (const std::system_error&) {
        GTEST_SKIP() << "this machine cannot listen on " << GetParam().listen;
    }
    RobotImpl robot;
    ASSERT_TRUE(robot.connect(GetParam().host, fake->port()));
    EXPECT_TRUE(robot.is_connected());
    auto mode = robot.state_read_cur_fsm(0);
    ASSERT_TRUE(mode);
    EXPECT_EQ(*mode, RobotMode(33));
    EXPECT_EQ(fake->requests(), std::vector<std::string>{"ReadCurFSM,0,;"});
}

INSTANTIATE_TEST_SUITE_P(Addresses, Resolves,
                         ::testing::Values(Resolution{"127.0.0.1", "127.0.0.1"}, Resolution{"127.0.0.1", "localhost"},
                                           Resolution{"::1", "::1"}, Resolution{"::1", "[::1]"}));

// Every failed connect leaves the earlier connection in use and no descriptor open.
struct FailedConnect {
    const char* label;
    std::function<Status(RobotImpl&)> connect;
    std::string message_start;
};

class ConnectFailure : public ::testing::TestWithParam<FailedConnect> {};

TEST_P(ConnectFailure, LeavesTheConnectionAsItWas) {
    FakeController fake(FakeController::fixed("GrpEnable,OK,;"));
    RobotImpl robot;
    robot.set_timeouts({.connect = 200ms, .receive = 10s});  // the handshake that never completes is the silence
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    ASSERT_TRUE(robot.robot_enable(0));  // the controller has taken the connection: its descriptor is counted
    const std::size_t descriptors = open_descriptors();

    auto failed = GetParam().connect(robot);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ExceptionKind::NetworkError);
    EXPECT_TRUE(failed.error().message().starts_with(GetParam().message_start)) << failed.error().message();

    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(robot.is_connected());
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(fake.connections(), 1u);
    EXPECT_EQ(fake.closed_by_client(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ConnectFailure,
                         ::testing::Values(FailedConnect{"Lookup", [](RobotImpl& r) { return r.connect("", 10003); },
                                                         "failed to lookup address information: "},
                                           FailedConnect{"Refused",
                                                         [](RobotImpl& r) {
                                                             RefusingPort refusing;
                                                             return r.connect("127.0.0.1", refusing.port());
                                                         },
                                                         "Connection refused (os error 111)"},
                                           FailedConnect{"HandshakeNeverCompletes",
                                                         [](RobotImpl& r) {
                                                             FullBacklog silent;
                                                             return r.connect("127.0.0.1", silent.port());
                                                         },
                                                         "Connection timed out (os error 110)"},
                                           FailedConnect{"InterruptedCheckSaysNo",
                                                         [](RobotImpl& r) {
                                                             FullBacklog silent;
                                                             int asked = 0;
                                                             return r.connect("127.0.0.1", silent.port(),
                                                                              [&] { return ++asked > 100; });
                                                         },
                                                         "Connection timed out (os error 110)"}),
                         [](const auto& info) { return std::string(info.param.label); });

// An interruption ends the wait for the handshake at once, closes the half-open
// socket and keeps the earlier connection.
TEST(Connection, InterruptionAbandonsTheConnect) {
    FakeController fake(FakeController::fixed("GrpEnable,OK,;"));
    FullBacklog silent;
    RobotImpl robot;
    robot.set_timeouts({.connect = 10s, .receive = 10s});  // GrpEnable's replies come
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    ASSERT_TRUE(robot.robot_enable(0));  // the controller has taken the connection: its descriptor is counted
    const std::size_t descriptors = open_descriptors();

    int asked = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)robot.connect("127.0.0.1", silent.port(), [&] { return ++asked == 3; }),
                 robot_behavior::Interrupted);
    EXPECT_EQ(asked, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not a speed goal: the connect timeout is 10 s

    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(robot.is_connected());
    EXPECT_TRUE(robot.robot_enable(0));
}

TEST(Connection, ReconnectClosesTheOldConnection) {
    FakeController first(FakeController::fixed("GrpEnable,OK,;"));
    FakeController second(FakeController::fixed("GrpEnable,OK,;"));
    RobotImpl robot;
    ASSERT_TRUE(robot.connect("127.0.0.1", first.port()));
    ASSERT_TRUE(robot.connect("127.0.0.1", second.port()));
    EXPECT_TRUE(first.wait_for_closed_by_client(1));
    ASSERT_TRUE(robot.robot_enable(0));
    EXPECT_TRUE(first.requests().empty());
    EXPECT_EQ(second.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

// The driver keeps its fault semantics on top of the command layer's connect.
TEST(Connection, FailedConnectThroughTheDriverIsAFault) {
    RefusingPort refusing;
    MirnRobot robot;
    EXPECT_EQ(fault_of([&] { robot.connect("127.0.0.1", refusing.port()); }),
              unwrap_text(R"x(NetworkError("Connection refused (os error 111)"))x"));
    EXPECT_FALSE(robot.is_connected());
}

// ---- framing replies ----------------------------------------------------------------

TEST_F(Connected, ReplySplitAcrossSegmentsIsReassembled) {
    fake.respond(FakeController::sequence(
        {Answer::split("ReadActPos,OK,1,2,3,", 20ms, "4,5,6,7,8,9,10,11,12,0,0,0,0,0,0,0,0,0,0,0,0,;")}));
    auto pose = robot.state_read_act_pos(0);
    ASSERT_TRUE(pose);
    EXPECT_EQ(pose->joint, (Pose{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pose->pose, (Pose{7, 8, 9, 10, 11, 12}));
}

// A reply is taken only when it is whole: it must end in ",;". Whatever ends it
// otherwise (the controller closing, bytes after the ';' in the same receive,
// the 1024-byte limit), no value is read from it: the call is abandoned with the
// diagnostic line.
struct CutReply {
    const char* label;
    std::string reply;  // sent, then the controller closes
    std::string taken;  // what the exchange takes as the reply
};

class CutReplies : public ::testing::TestWithParam<CutReply> {};

TEST_P(CutReplies, NeverGiveAValue) {
    FakeController fake(FakeController::sequence({Answer{{{0ms, GetParam().reply}}, Answer::End::close}}));
    RobotImpl robot;
    robot.set_timeouts(generous_timeouts);
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    const DiagnosticLines lines;
    auto fault = fault_of([&] { (void)robot.state_read_act_joint_vel(0); });
    EXPECT_EQ(lines.text(), "data: " + robot_behavior::quoted(GetParam().taken) + "\n");
    EXPECT_EQ(fault, undecodable(Command::ReadActJointVel, "[f64; 6]", GetParam().taken));
}

const std::string long_reply = "ReadActJointVel,OK,0,0,0,0,0," + std::string(1000, '1') + ",;";

INSTANTIATE_TEST_SUITE_P(
    Ends, CutReplies,
    ::testing::Values(
        CutReply{"NoComma", "ReadActJointVel,OK,0,0,0,0,0,123.75", "ReadActJointVel,OK,0,0,0,0,0,123.75"},
        CutReply{"NoSemicolon", "ReadActJointVel,OK,0,0,0,0,0,12345,", "ReadActJointVel,OK,0,0,0,0,0,12345,"},
        CutReply{"SemicolonWithoutComma", "ReadActJointVel,OK,0,0,0,0,0,12345;", "ReadActJointVel,OK,0,0,0,0,0,12345;"},
        CutReply{"TrailingNewline", "ReadActJointVel,OK,0,0,0,0,0,1,;\n", "ReadActJointVel,OK,0,0,0,0,0,1,;\n"},
        CutReply{"Over1024Bytes", long_reply, long_reply.substr(0, 1024)}),
    [](const auto& info) { return std::string(info.param.label); });

// The rest of an overlong reply is owed: it is thrown away, and the next
// exchange reads its own reply.
TEST_F(Connected, OverlongReplyIsCutAndItsRestDiscarded) {
    const std::string overlong = "ReadCurFSM,OK," + std::string(1100, '7') + ",;";
    fake.respond(FakeController::sequence({Answer::reply(overlong), Answer::reply("ReadCurFSM,OK,33,;")}));
    const auto [outcome, line] = read_mode();
    EXPECT_EQ(outcome, undecodable(Command::ReadCurFSM, "viruzor::robot_mode::RobotMode", overlong.substr(0, 1024)));
    EXPECT_EQ(line, "data: " + robot_behavior::quoted(overlong.substr(0, 1024)) + "\n");
    EXPECT_EQ(read_mode().first, "33");
}

TEST_F(Connected, InvalidUtf8ReachesTheDecoderReplaced) {
    fake.respond(
        FakeController::fixed("ReadCurFSM,OK,\xE0\x80"
                              "3\xC3\xA9,;"));
    EXPECT_EQ(read_mode().first, unwrap_text("DeserializeError(\"exception viruzor::robot_mode::RobotMode, find "
                                             "\xEF\xBF\xBD\xEF\xBF\xBD"
                                             "3\xC3\xA9\")"));
}

const std::string came_unasked =
    "Network exception: connection out of step with the controller: a reply came that nobody asked for; connect again";

// A reply that names another command answers nothing: it came unasked, and the
// connection is out of step until a new connect. A stop still goes out.
TEST_F(Connected, ReplyOfAnotherCommandPutsTheConnectionOutOfStep) {
    fake.respond(FakeController::fixed("GrpEnable,OK,;"));
    const DiagnosticLines lines;
    EXPECT_EQ(robot.robot_disable(0).error().display(), came_unasked);
    EXPECT_EQ(lines.text(), "");
    EXPECT_EQ(robot.robot_enable(0).error().display(), came_unasked);
    EXPECT_EQ(robot.robot_move_stop(0).error().display(), came_unasked);
    ASSERT_TRUE(fake.wait_for_answered(2));
    EXPECT_EQ(fake.requests(), (std::vector<std::string>{"GrpDisable,0,;", "GrpStop,0,;"}));
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    EXPECT_TRUE(robot.robot_enable(0));
}

TEST_F(Connected, ControllerClosingGivesAnEmptyReply) {
    fake.respond(FakeController::sequence({Answer::close()}));
    const DiagnosticLines lines;
    auto fault = fault_of([&] { (void)robot.robot_power_on(); });
    EXPECT_EQ(lines.text(), "data: \"\"\n");
    EXPECT_EQ(fault, undecodable(Command::Electrify, "()", ""));
    EXPECT_TRUE(robot.is_connected());
    EXPECT_TRUE(robot.disconnect());
    EXPECT_FALSE(robot.is_connected());
}

// A reset connection fails the exchange that meets it and every later one,
// stays "connected" until the caller disconnects, and then closes cleanly.
TEST_F(Connected, ResetByTheControllerThenDisconnect) {
    fake.respond(FakeController::sequence({Answer::reset()}));
    EXPECT_EQ(robot.robot_enable(0).error(), RobotException::network("Connection reset by peer (os error 104)"));
    EXPECT_TRUE(robot.is_connected());
    auto later = robot.robot_enable(0);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), ExceptionKind::NetworkError);

    EXPECT_TRUE(robot.disconnect());
    EXPECT_FALSE(robot.is_connected());
    EXPECT_EQ(fake.requests(), std::vector<std::string>{"GrpEnable,0,;"});
}

// ---- staying in step ------------------------------------------------------------------

// A reply trickled without end must not hold the call for a time-out per piece:
// one receive time-out bounds the whole reply. Silence after each piece is the
// case under test; the bound is far from what the pieces would take without it.
TEST_F(Connected, TrickledReplyEndsAfterOneTimeout) {
    robot.set_timeouts({.connect = 10s, .receive = 1s});
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    Answer trickle = Answer::reply("R");
    for (char c : std::string("eadCurFSM,OK,33,")) trickle = std::move(trickle).then(300ms, std::string(1, c));
    fake.respond(FakeController::sequence({std::move(trickle)}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_mode().first, timed_out.display());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // not a speed goal: without the bound ~6 s
    EXPECT_TRUE(robot.is_connected());
}

// Late replies on a real socket, each provably later than the request it must not
// answer: the controller sends it with the reply to the next request.
TEST_F(Connected, ALateReplyNeverAnswersALaterRequest) {
    robot.set_timeouts({.connect = 10s, .receive = 2s});  // the first request's silence is the case
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    fake.respond(FakeController::sequence({
        Answer::silence(),                                                // ReadCurFSM: owed
        Answer::reply("ReadCurFSM,OK,1,;").then(20ms, "GrpEnable,OK,;"),  // GrpEnable, after the late reply
        Answer::reply("ReadCurFSM,OK,33,;"),
    }));
    EXPECT_EQ(read_mode().first, timed_out.display());
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(read_mode().first, "33");
}

// The same command asked again while its reply is owed: when the old reply does
// not come within the time-out, the connection cannot tell it from the new one
// and says so, until a new connect.
TEST_F(Connected, AnOwedReplyThatNeverComesPutsTheConnectionOutOfStep) {
    robot.set_timeouts({.connect = 10s, .receive = 100ms});  // both waits below are the silence under test
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    fake.respond(FakeController::sequence({Answer::silence(), Answer::reply("ReadCurFSM,OK,33,;")}, true));
    EXPECT_EQ(read_mode().first, timed_out.display());
    const std::string out_of_step =
        "Network exception: connection out of step with the controller: the reply to an earlier ReadCurFSM never "
        "came; connect again";
    EXPECT_EQ(read_mode().first, out_of_step);
    EXPECT_EQ(robot.robot_enable(0).error().display(), out_of_step);
    // Nothing more was sent: the controller has read the connection to its end.
    EXPECT_TRUE(robot.disconnect());
    ASSERT_TRUE(fake.wait_for_closed_by_client(1));
    EXPECT_EQ(fake.requests().size(), 1u);

    robot.set_timeouts(generous_timeouts);
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    EXPECT_EQ(read_mode().first, "33");
}

// Bytes that came unasked between two exchanges fail the next one; the trace shows them.
TEST_F(Connected, UnaskedBytesBetweenExchangesPutTheConnectionOutOfStep) {
    std::vector<std::string> lines;
    robot.set_observer([&](const ExchangeRecord& record) {
        if (record.event == TraceEvent::exchange) lines.push_back(trace_line(record));
    });
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    fake.respond(FakeController::sequence({Answer::reply("GrpEnable,OK,;").then(20ms, "GrpReset,OK,;GrpEnable,OK,;"),
                                           Answer::reply("ReadCurFSM,OK,33,;")}));
    ASSERT_TRUE(robot.robot_enable(0));
    ASSERT_TRUE(fake.wait_for_answered(1));  // written: on loopback, already in this socket's buffer
    EXPECT_EQ(read_mode(), std::make_pair(came_unasked, std::string()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].contains(R"(discarded "GrpReset,OK,;" discarded "GrpEnable,OK,;")")) << lines[1];
}

// ---- signals ---------------------------------------------------------------------------

// Sends SIGUSR1 to the thread that made it, every 20 ms, while it lives. The
// handler is installed without SA_RESTART, as Python installs its own, so a
// signal cuts a blocking system call short.
class Signaller {
public:
    // Signals from the start, or only once `gate` is true.
    explicit Signaller(const std::atomic<bool>* gate = nullptr) {
        struct sigaction action{};
        action.sa_handler = [](int) { received.store(true); };
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR1, &action, &previous_);
        received.store(false);
        thread_ = std::jthread([target = ::pthread_self(), gate](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (gate == nullptr || gate->load()) ::pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~Signaller() {
        thread_.request_stop();
        thread_.join();
        ::sigaction(SIGUSR1, &previous_, nullptr);
    }
    Signaller(const Signaller&) = delete;
    Signaller& operator=(const Signaller&) = delete;

    static inline std::atomic<bool> received{false};

private:
    struct sigaction previous_{};
    std::jthread thread_;
};

// Signals that do not ask to stop change nothing: the silent controller's reply
// is still bounded by one time-out from the send, not one per signal.
TEST_F(Connected, OtherSignalsDoNotExtendTheWait) {
    // The silence under test: long enough for signals to come while the call waits,
    // however busy the machine.
    robot.set_timeouts({.connect = 10s, .receive = 2s});
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    robot.set_interrupt_check([] { return false; });
    std::atomic<bool> asked{false};
    fake.respond([&asked](const std::string&) {
        asked = true;
        return Answer::silence();
    });
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    {
        const Signaller signals(&asked);  // from the request on: into the wait
        outcome = read_mode().first;
    }
    EXPECT_EQ(outcome, timed_out.display());
    EXPECT_TRUE(Signaller::received.load());
    // Were each signal to start the wait again, the call would last as long as signals come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A signal the check takes as Ctrl-C abandons the exchange at once; its reply is
// owed, so when it comes later it answers nothing.
TEST_F(Connected, CtrlCAbandonsTheExchangeAndItsReplyIsOwed) {
    robot.set_interrupt_check([] { return Signaller::received.load(); });
    fake.respond(
        FakeController::sequence({Answer::silence(), Answer::reply("ReadCurFSM,OK,1,;").then(20ms, "GrpEnable,OK,;")}));
    {
        const Signaller signals;
        EXPECT_THROW((void)robot.state_read_cur_fsm(0), robot_behavior::Interrupted);
    }
    robot.set_interrupt_check({});
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(fake.requests(), (std::vector<std::string>{"ReadCurFSM,0,;", "GrpEnable,0,;"}));
}

// Past the bound of owed replies the connection says it is out of step, and a
// new connect starts afresh.
TEST_F(Connected, TooManyOwedRepliesAskForAConnect) {
    robot.set_timeouts({.connect = 10s, .receive = 5ms});  // every read's silence is the case under test
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    fake.respond([](const std::string&) { return Answer::silence(); });
    std::vector<const CommandEntry*> reads;
    for (const CommandEntry& entry : command_entries())
        if (entry.argument.type == "u8" && entry.reply.type != "()") reads.push_back(&entry);
    ASSERT_GT(reads.size(), owed_capacity);
    for (std::size_t i = 0; i < owed_capacity; ++i) EXPECT_EQ(reads[i]->handler(robot, "0").error(), timed_out);
    const RobotException out_of_step =
        RobotException::network("connection out of step with the controller: 16 replies never came; connect again");
    EXPECT_EQ(reads[owed_capacity]->handler(robot, "0").error(), out_of_step);
    EXPECT_EQ(robot.robot_enable(0).error(), out_of_step);
    // The enable sent nothing, only the reads went out (the last one's silence
    // passed the bound): the controller has read the connection to its end.
    EXPECT_TRUE(robot.disconnect());
    ASSERT_TRUE(fake.wait_for_closed_by_client(1));
    EXPECT_EQ(fake.requests().size(), owed_capacity + 1);

    fake.respond(FakeController::acknowledge());
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    EXPECT_TRUE(robot.robot_enable(0));
}

// ---- the wire trace -------------------------------------------------------------------

// Lines without their time and duration, which change from run to run.
std::string without_time(const std::string& line) {
    const auto first = line.find(' ');
    const auto second = line.find(' ', first + 1);
    EXPECT_TRUE(line.substr(first + 1, second - first - 1).ends_with("us")) << line;
    return line.substr(second + 1);
}

TEST_F(Connected, TraceShowsEachExchangeOnOneLine) {
    robot.set_timeouts({.connect = 10s, .receive = 2s});  // the second request's silence is the case
    std::vector<std::string> lines;
    robot.set_observer([&](const ExchangeRecord& record) {
        if (record.event == TraceEvent::exchange) lines.push_back(trace_line(record));
    });
    ASSERT_TRUE(robot.connect("127.0.0.1", fake.port()));
    fake.respond(
        FakeController::sequence({Answer::reply("GrpEnable,OK,;"), Answer::silence(),
                                  Answer::reply("GrpEnable,OK,;").after(20ms).then(0ms, "ReadCurFSM,OK,33,;\n")}));
    EXPECT_TRUE(robot.robot_enable(0));
    EXPECT_EQ(robot.robot_enable(0).error(), timed_out);
    EXPECT_EQ(read_mode().first.substr(0, 10), "called `Re");

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(without_time(lines[0]), R"("GrpEnable,0,;" -> "GrpEnable,OK,;")");
    EXPECT_EQ(without_time(lines[1]),
              R"x("GrpEnable,0,;" -> NetworkError("Resource temporarily unavailable (os error 11)"))x");
    EXPECT_EQ(without_time(lines[2]), R"("ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;\n" discarded "GrpEnable,OK,;")");
    // 2026-12-13T03:07:10.123456Z
    EXPECT_EQ(lines[0].find(' '), 27u);
    EXPECT_EQ(lines[0][26], 'Z');
}

TEST(Trace, EnvironmentNamesTheFileAtConnect) {
    FakeController fake(FakeController::fixed("ReadCurFSM,OK,33,;"));
    char name[] = "/tmp/viruzor-trace-XXXXXX";
    const UniqueFd file(::mkstemp(name));
    ASSERT_TRUE(file);
    RobotImpl robot;
    ASSERT_EQ(::setenv("VIRUZOR_TRACE", name, 1), 0);
    const auto connected = robot.connect("127.0.0.1", fake.port());
    ::unsetenv("VIRUZOR_TRACE");
    ASSERT_TRUE(connected);
    EXPECT_TRUE(robot.state_read_cur_fsm(0));
    EXPECT_TRUE(robot.state_read_cur_fsm(0));
    EXPECT_TRUE(robot.disconnect());
    EXPECT_TRUE(robot.connect("127.0.0.1", fake.port()));  // read at connect: now unset, so off
    EXPECT_TRUE(robot.state_read_cur_fsm(0));

    std::ifstream written(name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line);
    ::unlink(name);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "viruzor-trace 2");  // a new file
    EXPECT_EQ(lines[1].substr(27), " connect \"127.0.0.1:" + std::to_string(fake.port()) + '"');
    EXPECT_EQ(without_time(lines[2]), R"("ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")");
    // the second, identical exchange is counted when the connection ends
    EXPECT_TRUE(
        lines[3].substr(28).starts_with(R"("ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;" repeated 1 more time over 0.)"))
        << lines[3];
    EXPECT_EQ(lines[4].substr(27), " disconnect");
}

TEST(Trace, AFileThatCannotBeOpenedFailsTheConnect) {
    FakeController fake;
    RobotImpl robot;
    ASSERT_EQ(::setenv("VIRUZOR_TRACE", "/nonexistent-directory/trace", 1), 0);
    const auto connected = robot.connect("127.0.0.1", fake.port());
    ::unsetenv("VIRUZOR_TRACE");
    ASSERT_FALSE(connected);
    EXPECT_EQ(
        connected.error(),
        RobotException::network(
            R"(cannot open the trace file "/nonexistent-directory/trace": No such file or directory (os error 2))"));
    EXPECT_FALSE(robot.is_connected());
}

}  // namespace
}  // namespace viruzor
