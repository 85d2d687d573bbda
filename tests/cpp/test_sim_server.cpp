// The simulator over loopback: several clients on one arm, framing, injected
// faults, and a fuzz-style stream of malformed requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <thread>

#include "sim/server.hpp"

namespace viruzor::sim {
namespace {

using namespace std::chrono_literals;

struct Received {
    enum Kind { Reply, Closed, Reset, Timeout } kind;
    std::string text;
};

// A plain loopback client that reads replies up to their ';'.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const timeval timeout{3, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    [[nodiscard]] bool connected() const { return connected_; }

    void send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
    }

    Received next() {
        for (;;) {
            if (auto end = buffer_.find(';'); end != std::string::npos) {
                std::string reply = buffer_.substr(0, end + 1);
                buffer_.erase(0, end + 1);
                return {Received::Reply, std::move(reply)};
            }
            std::array<char, 4096> chunk{};
            const ssize_t n = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
            if (n > 0) {
                buffer_.append(chunk.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) return {Received::Closed, {}};
            if (errno == EINTR) continue;
            return {errno == ECONNRESET ? Received::Reset : Received::Timeout, {}};
        }
    }

    std::string ask(std::string_view request) {
        send(request);
        Received r = next();
        return r.kind == Received::Reply ? r.text : "<no reply>";
    }

private:
    UniqueFd fd_;
    bool connected_ = false;
    std::string buffer_;
};

template <int TimeScale>
struct SimServerAt : testing::Test {
    Arm arm{[] {
        ArmOptions options;
        options.time_scale = TimeScale;
        return options;
    }()};
    std::unique_ptr<Server> server;
    std::thread runner;

    void start(Faults faults = {}) {
        auto opened = Server::open("127.0.0.1", 0, arm, std::move(faults));
        ASSERT_TRUE(opened) << opened.error();
        server = std::move(*opened);
        runner = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        if (server) server->stop();
        if (runner.joinable()) runner.join();
    }
    Client client() { return Client(server->port()); }
};

using SimServer = SimServerAt<0>;            // motions end at once
using SimServerSlowArm = SimServerAt<1000>;  // a motion runs for minutes: it is still running when the test reads

TEST_F(SimServer, ClientsShareOneArmAndRequestsAreFramedBySemicolons) {
    start();
    EXPECT_EQ(server->address(), "127.0.0.1:" + std::to_string(server->port()));
    Client a = client();
    Client b = client();
    ASSERT_TRUE(a.connected() && b.connected());
    EXPECT_EQ(a.ask("Electrify,;"), "Electrify,OK,;");
    EXPECT_EQ(b.ask("GrpEnable,0,;"), "GrpEnable,OK,;");  // b sees what a did
    EXPECT_EQ(a.ask("ReadRobotState,0,;"), "ReadRobotState,OK,0,1,0,0,0,0,0,0,0,1,1,1,;");

    a.send("ReadCurFSM,0,;IsSimulation,;");  // two requests in one segment
    EXPECT_EQ(a.next().text, "ReadCurFSM,OK,33,;");
    EXPECT_EQ(a.next().text, "IsSimulation,OK,1,;");
    a.send("ReadCu");  // one request in two segments
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(a.ask("rFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(a.ask("\r\nReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");  // line ends between requests are skipped
}

TEST_F(SimServer, StopClosesIdleConnections) {
    start();
    Client idle = client();
    EXPECT_EQ(idle.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    server->stop();
    runner.join();
    EXPECT_EQ(idle.next().kind, Received::Closed);
}

// The faults that end a connection after N answers, and what the client sees of
// the request after them.
struct Ending {
    const char* name;
    std::optional<std::size_t> Faults::* after;
    Received::Kind seen;
};

class SimServerEnding : public SimServer, public testing::WithParamInterface<Ending> {};

TEST_P(SimServerEnding, EndsTheConnectionAtTheRequestAfterN) {
    Faults faults;
    faults.*GetParam().after = 2;
    start(faults);
    Client c = client();
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    c.send("ReadCurFSM,0,;");
    EXPECT_EQ(c.next().kind, GetParam().seen);
    Client again = client();  // counted per connection
    EXPECT_EQ(again.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
}

INSTANTIATE_TEST_SUITE_P(Faults, SimServerEnding,
                         testing::Values(Ending{"DropAfter", &Faults::drop_after, Received::Closed},
                                         Ending{"ResetAfter", &Faults::reset_after, Received::Reset}),
                         [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST_F(SimServer, FailAndGarbleHitOnlyTheirCommand) {
    Faults faults;
    faults.fail[std::to_underlying(Command::ReadCurFSM)] = 40000;
    faults.garble[std::to_underlying(Command::ReadActPos)] = true;
    faults.latency = 5ms;
    start(faults);
    Client c = client();
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,Fail,40000,;");
    const std::string garbled = c.ask("ReadActPos,0,;");
    ASSERT_GT(garbled.size(), 20U);
    EXPECT_EQ(garbled.front(), '\xFF');
    EXPECT_EQ(garbled.find(';'), garbled.size() - 1);
    EXPECT_FALSE((CommandResponse<Command::ReadActPos, ActPose>::read(garbled)));
    EXPECT_EQ(c.ask("IsSimulation,;"), "IsSimulation,OK,1,;");
}

TEST_F(SimServer, DuplicateRepliesRightBehindTheOriginal) {
    Faults faults;
    faults.duplicate = 0ms;
    start(faults);
    Client c = client();
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(c.next().text, "ReadCurFSM,OK,33,;");  // sent before the next request is read
    EXPECT_EQ(c.ask("IsSimulation,;"), "IsSimulation,OK,1,;");
    EXPECT_EQ(c.next().text, "IsSimulation,OK,1,;");
}

// A later copy comes after the replies to the requests sent meanwhile, which the
// simulator answers at once.
TEST_F(SimServer, DuplicateRepliesLaterComeAfterTheRequestsSentMeanwhile) {
    Faults faults;
    faults.duplicate = 5s;  // far beyond what the three requests below take
    start(faults);
    Client c = client();
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(c.ask("IsSimulation,;"), "IsSimulation,OK,1,;");
    EXPECT_EQ(c.ask("ReadRobotModel,0,;"), "ReadRobotModel,OK,6,;");
    for (const char* copy : {"ReadCurFSM,OK,33,;", "IsSimulation,OK,1,;", "ReadRobotModel,OK,6,;"}) {
        Received received = c.next();  // the client's receive gives up after 3 s: the copies come within 6
        if (received.kind == Received::Timeout) received = c.next();
        EXPECT_EQ(received.text, copy);
    }
}

// A lagging controller: the connection that took a motion reads the old mode for
// its next N mode reads; another connection sees the motion at once.
TEST_F(SimServerSlowArm, LagModeAnswersTheModeFromBeforeTheMotionForNReads) {
    Faults faults;
    faults.lag_mode = 2;
    start(faults);
    Client a = client();
    Client b = client();
    EXPECT_EQ(a.ask("Electrify,;"), "Electrify,OK,;");
    EXPECT_EQ(a.ask("GrpEnable,0,;"), "GrpEnable,OK,;");
    EXPECT_EQ(a.ask("MoveRelJ,0,0,1,90,;"), "MoveRelJ,OK,;");
    EXPECT_EQ(b.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,34,;");
    EXPECT_EQ(a.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(a.ask("ReadActPos,0,;").substr(0, 14), "ReadActPos,OK,");  // other reads answer the truth
    EXPECT_EQ(a.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(a.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,34,;");
    EXPECT_EQ(a.ask("GrpStop,0,;"), "GrpStop,OK,;");  // a stop is no motion: no lag after it
    EXPECT_EQ(a.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(a.ask("MoveRelJ,0,0,1,9,;"), "MoveRelJ,OK,;");  // the mode before this one was 33 too
    EXPECT_EQ(a.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
}

// A controller that sends, once a motion is taken, the last two mode replies of the
// motion before it again, a few milliseconds after the motion's reply.
TEST_F(SimServerSlowArm, LateCopiesResendTheLastTwoModeRepliesWhenAMotionIsTaken) {
    Faults faults;
    faults.late_copies = 5ms;
    start(faults);
    Client c = client();
    EXPECT_EQ(c.ask("Electrify,;"), "Electrify,OK,;");
    EXPECT_EQ(c.ask("GrpEnable,0,;"), "GrpEnable,OK,;");
    EXPECT_EQ(c.ask("MoveRelJ,0,0,1,90,;"), "MoveRelJ,OK,;");  // no mode read before it: no copy
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,34,;");
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,34,;");
    EXPECT_EQ(c.ask("GrpStop,0,;"), "GrpStop,OK,;");
    EXPECT_EQ(c.ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
    EXPECT_EQ(c.ask("MoveRelJ,0,0,1,90,;"), "MoveRelJ,OK,;");
    EXPECT_EQ(c.next().text, "ReadCurFSM,OK,34,;");  // the copies, oldest first
    EXPECT_EQ(c.next().text, "ReadCurFSM,OK,33,;");
    EXPECT_EQ(c.ask("GrpStop,0,;"), "GrpStop,OK,;");
    EXPECT_EQ(c.ask("MoveRelJ,0,0,1,90,;"), "MoveRelJ,OK,;");  // no mode read since the last motion
    EXPECT_EQ(c.ask("IsSimulation,;"), "IsSimulation,OK,1,;");
}

TEST_F(SimServer, OverlongRequestClosesOnlyItsConnection) {
    start();
    Client c = client();
    c.send(std::string(70'000, 'x'));
    const Received::Kind ending = c.next().kind;  // a reset when bytes were still unread
    EXPECT_TRUE(ending == Received::Closed || ending == Received::Reset);
    EXPECT_EQ(client().ask("ReadCurFSM,0,;"), "ReadCurFSM,OK,33,;");
}

// Random bytes, truncated and mutated requests: every one is answered or the
// connection is closed, never a crash or a stall, and the arm still answers.
TEST_F(SimServer, MalformedRequestsAreAnsweredOrClosedNeverStalled) {
    start();
    std::vector<std::string> requests;
#define COMMAND(operation, Wire, ArgumentType, ReplyType, Kind) \
    requests.push_back(CommandRequest<Command::Wire, ArgumentType>{ArgumentType{}}.to_string());
#include "viruzor/commands.def"
    std::mt19937 random(20261212);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::string marker = "ReadCurFSM,0,;";
    auto c = std::make_unique<Client>(server->port());
    for (int round = 0; round < 3000; ++round) {
        std::string input = requests[pick(requests.size())];
        switch (pick(4)) {
            case 0:  // random bytes
                input.assign(pick(120), '\0');
                for (char& ch : input) ch = static_cast<char>(pick(256));
                break;
            case 1:  // truncated
                input.resize(pick(input.size()));
                break;
            case 2:  // one byte changed
                input[pick(input.size())] = static_cast<char>(pick(256));
                break;
            default:  // a field more or fewer
                input.insert(pick(input.size()), pick(2) == 0 ? "," : ",7");
                break;
        }
        c->send(input + ";" + marker);
        for (;;) {
            const Received r = c->next();
            ASSERT_NE(r.kind, Received::Timeout) << "stalled after " << testing::PrintToString(input);
            if (r.kind != Received::Reply) {
                c = std::make_unique<Client>(server->port());
                break;
            }
            if (r.text == "ReadCurFSM,OK,33,;") break;
        }
    }
    EXPECT_EQ(client().ask(marker), "ReadCurFSM,OK,33,;");
}

}  // namespace
}  // namespace viruzor::sim
