// Faults injected at every step of a blocking move and of a path upload, through
// the driver against the scripted controller: the controller closes, resets,
// stalls past the receive timeout, sends garbage, a split reply, an oversized
// reply, invalid UTF-8 or the reply of another command (which puts the connection
// out of step).
//
// Each case checks the outcome's channel (returned RobotException, InternalFault
// or success) and exact text, that the call ends within the receive timeout, and
// that the same driver then moves and reads on a healthy controller (after
// connecting again where the controller dropped the connection, or where a reply
// never came: asked again, that command would put the connection out of step).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic_lines.hpp"
#include "fake_controller.hpp"
#include "viruzor/robot.hpp"

namespace viruzor {
namespace {

namespace motion = robot_behavior::motion;
using fake::Answer;
using fake::FakeController;
using fake::mode_reply;
using robot_behavior::InternalFault;
using robot_behavior::unwrap_prefix;
using namespace std::chrono_literals;

// Every reply that comes is waited for generously, as on a busy machine; only the
// stall, whose silence is the case under test, runs on a short time-out.
constexpr std::chrono::milliseconds reply_timeout{10'000};
constexpr std::chrono::milliseconds stall_timeout{500};

// What a step of an operation is, for the driver.
enum class Step {
    busy_read,  // the mode read of the busy rule: every failure is a fault
    command,    // a command whose reply carries nothing
    wait_read,  // a mode read while waiting for the arm: transport failures are returned
};

struct Exchange {
    std::string command;
    Step step;
    std::string healthy;  // the reply of a healthy controller
};

std::string ok(const std::string& command) { return command + ",OK,;"; }

// ---- the operations under test ----------------------------------------------------------

struct Operation {
    const char* name;
    std::function<void(MirnRobot&)> prepare;  // run against a healthy controller first
    std::function<robot_behavior::Status(MirnRobot&)> run;
    std::vector<Exchange> exchanges;  // what `run` sends on a healthy controller, in order
};

const MirnRobot::Target joint_target = motion::Joint<6>{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}};

// The position read that confirms a standing-still read: the arm at the joint target.
const std::string at_joint_target = "ReadActPos,OK,0.1,0.2,0.3,0.4,0.5,0.6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;";

// Where the idle controller below stands; a move there ends at the first confirmed
// standing-still read (a move elsewhere would wait out the settling time, polling).
const MirnRobot::Target idle_target = motion::Joint<6>{{1, 2, 3, 4, 5, 6}};

// A blocking joint move while the driver still believes an earlier motion runs:
// the busy rule's read, the WayPointEx, then the wait (moving once, then still,
// confirmed by a position read).
const Operation blocking_move{
    "BlockingMove",
    [](MirnRobot& robot) { ASSERT_TRUE(robot.move_to_async(joint_target)); },
    [](MirnRobot& robot) { return robot.move_to(joint_target); },
    {{"ReadCurFSM", Step::busy_read, mode_reply(33)},
     {"WayPointEx", Step::command, ok("WayPointEx")},
     {"ReadCurFSM", Step::wait_read, mode_reply(5)},
     {"ReadCurFSM", Step::wait_read, mode_reply(33)},
     {"ReadActPos", Step::wait_read, at_joint_target}},
};

// A joint path of three points: the move to the first point (its busy read, the
// WayPointEx and the wait), then the upload and the start.
const Operation path_upload{
    "PathUpload",
    [](MirnRobot&) {},
    [](MirnRobot& robot) {
        std::vector<MirnRobot::Target> path;
        for (int i = 0; i < 3; ++i) path.push_back(motion::Joint<6>{{double(i), 0, 0, 0, 0, 1}});
        return robot.move_path(std::move(path));
    },
    {{"ReadCurFSM", Step::busy_read, mode_reply(33)},
     {"WayPointEx", Step::command, ok("WayPointEx")},
     {"ReadCurFSM", Step::wait_read, mode_reply(5)},
     {"ReadCurFSM", Step::wait_read, mode_reply(33)},
     {"ReadActPos", Step::wait_read, "ReadActPos,OK,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;"},
     {"StartPushMovePath", Step::command, ok("StartPushMovePath")},
     {"PushMovePathJ", Step::command, ok("PushMovePathJ")},
     {"PushMovePathJ", Step::command, ok("PushMovePathJ")},
     {"PushMovePathJ", Step::command, ok("PushMovePathJ")},
     {"EndPushMovePath", Step::command, ok("EndPushMovePath")},
     {"MovePath", Step::command, ok("MovePath")}},
};

// ---- the faults and what each must give -----------------------------------------------

// The outcome of the operation: nothing (success), a returned exception's display
// text, or an internal fault's text.
struct Outcome {
    enum class Channel { success, returned, fault };
    Channel channel = Channel::success;
    std::string text;

    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend void PrintTo(const Outcome& o, std::ostream* os) {
        constexpr const char* names[] = {"success", "returned", "fault"};
        *os << names[static_cast<int>(o.channel)] << ": " << o.text;
    }
};

Outcome success() { return {}; }
Outcome fault(const std::string& debug_form) {
    return {Outcome::Channel::fault, std::string(unwrap_prefix) + debug_form};
}

// A transport failure: returned from a command or a wait, a fault in the busy rule.
Outcome network_failure(Step step, const std::string& message) {
    if (step == Step::busy_read) return fault("NetworkError(\"" + message + "\")");
    return {Outcome::Channel::returned, "Network exception: " + message};
}

std::string reply_type(const Exchange& exchange) {
    if (exchange.command == "ReadCurFSM") return "viruzor::robot_mode::RobotMode";
    if (exchange.command == "ReadActPos") return "viruzor::types::state_command::ActPose";
    return "()";
}

// A reply that does not decode as the command's response.
Outcome undecodable(const Exchange& exchange, const std::string& reply) {
    return fault(
        "DeserializeError(\"exception viruzor::types::command::CommandResponse<libmirn::types::command::Command::" +
        exchange.command + ", " + reply_type(exchange) + ">, find " + reply + "\")");
}
// A mode field that does not decode.
Outcome bad_mode(const std::string& field) {
    return fault("DeserializeError(\"exception viruzor::robot_mode::RobotMode, find " + field + "\")");
}

struct Fault {
    const char* name;
    std::function<Answer(const Exchange&)> answer;
    std::function<Outcome(const Exchange&)> outcome;
    bool drops_connection = false;  // or leaves it out of step: only a new connect helps
    bool never_answers = false;     // the reply stays owed
};

const std::string oversized_payload(2000, '7');
// What the exchange takes of the oversized reply: its first 1024 bytes, which do
// not end in ",;" and so never decode.
std::string oversized_cut(const Exchange& exchange) {
    return (exchange.command + ",OK," + oversized_payload).substr(0, 1024);
}

const std::vector<Fault> faults{
    {"PeerCloses", [](const Exchange&) { return Answer::close(); },
     [](const Exchange& e) { return undecodable(e, ""); }, true},
    {"PeerResets", [](const Exchange&) { return Answer::reset(); },
     [](const Exchange& e) { return network_failure(e.step, "Connection reset by peer (os error 104)"); }, true},
    {"StallPastTimeout", [](const Exchange&) { return Answer::silence(); },
     [](const Exchange& e) { return network_failure(e.step, "Resource temporarily unavailable (os error 11)"); }, false,
     true},
    {"Garbage", [](const Exchange&) { return Answer::reply("\x01\x7fgarbage ;"); },
     [](const Exchange& e) { return undecodable(e, "\\u{1}\\u{7f}garbage ;"); }},
    {"SplitReply",
     [](const Exchange& e) {
         return Answer::split(e.healthy.substr(0, e.healthy.size() / 2), 20ms, e.healthy.substr(e.healthy.size() / 2));
     },
     [](const Exchange&) { return success(); }},
    {"OversizedReply", [](const Exchange& e) { return Answer::reply(e.command + ",OK," + oversized_payload + ",;"); },
     [](const Exchange& e) { return undecodable(e, oversized_cut(e)); }},
    {"InvalidUtf8", [](const Exchange& e) { return Answer::reply(e.command + ",OK,\xff\xc3(,;"); },
     [](const Exchange& e) {
         if (e.step == Step::command) return success();
         // A position is 24 numbers: one field is too few before any is read.
         if (e.command == "ReadActPos") return fault("DeserializeError(\"invalid number of arguments of ActPose\")");
         return bad_mode("\xEF\xBF\xBD\xEF\xBF\xBD(");
     }},
    // A reply that names another command answers nothing: the connection is out of step.
    {"ReplyOfAnotherCommand", [](const Exchange&) { return Answer::reply("GrpReset,OK,;"); },
     [](const Exchange& e) {
         return network_failure(
             e.step, "connection out of step with the controller: a reply came that nobody asked for; connect again");
     },
     true},
};

// ---- the scripted controller -------------------------------------------------------------

// Answers the operation's exchanges in order, with the fault in place of the
// chosen one; every other request as a healthy, idle controller would.
class Script {
public:
    void arm(const Operation& operation, std::size_t faulty, const Fault& fault) {
        std::lock_guard lock(mutex_);
        operation_ = &operation;
        faulty_ = faulty;
        fault_ = &fault;
        next_ = 0;
    }
    void heal() {
        std::lock_guard lock(mutex_);
        operation_ = nullptr;
    }
    Answer operator()(const std::string& request) {
        const std::string command(FakeController::command_of(request));
        std::lock_guard lock(mutex_);
        if (operation_ != nullptr && next_ < operation_->exchanges.size()) {
            const Exchange& expected = operation_->exchanges[next_];
            const std::size_t index = next_++;
            if (command != expected.command) return Answer::reply("unexpected request " + request);
            return index == faulty_ ? fault_->answer(expected) : Answer::reply(expected.healthy);
        }
        if (command == "ReadCurFSM") return Answer::reply(mode_reply(33));
        if (command == "ReadActPos")
            return Answer::reply("ReadActPos,OK,1,2,3,4,5,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,;");
        return Answer::reply(ok(command));
    }

private:
    std::mutex mutex_;
    const Operation* operation_ = nullptr;
    std::size_t faulty_ = 0;
    const Fault* fault_ = nullptr;
    std::size_t next_ = 0;
};

struct Case {
    const Operation* operation;
    std::size_t step;
    const Fault* fault;
};

std::vector<Case> every_case() {
    std::vector<Case> cases;
    for (const Operation* operation : {&blocking_move, &path_upload})
        for (std::size_t step = 0; step < operation->exchanges.size(); ++step)
            for (const auto& fault : faults) cases.push_back({operation, step, &fault});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const auto& [operation, step, fault] = info.param;
    return std::string(operation->name) + "_Step" + std::to_string(step) + "_" + operation->exchanges[step].command +
           "_" + fault->name;
}

class FaultInjection : public ::testing::TestWithParam<Case> {
protected:
    // The scripted exchanges are those of an arm whose earlier motions have settled:
    // a standing-still read before a new motion is taken without a position check.
    FaultInjection() {
        robot.set_settling_time(0ms);
        use_timeout(reply_timeout);
    }

    // The time-outs take effect at the connect.
    void use_timeout(std::chrono::milliseconds receive) {
        robot.set_timeouts(10s, receive);
        robot.connect("127.0.0.1", fake.port());
    }

    Outcome run_operation() {
        try {
            auto status = GetParam().operation->run(robot);
            if (status) return success();
            return {Outcome::Channel::returned, status.error().display()};
        } catch (const InternalFault& f) {
            return {Outcome::Channel::fault, f.text()};
        }
    }

    Script script;
    FakeController fake{[this](const std::string& request) { return script(request); }};
    MirnRobot robot;
};

TEST_P(FaultInjection, ClearOutcomeWithinTheTimeoutThenUsable) {
    const auto& [operation, step, fault] = GetParam();
    operation->prepare(robot);
    const auto timeout = fault->never_answers ? stall_timeout : reply_timeout;
    if (fault->never_answers) use_timeout(stall_timeout);

    script.arm(*operation, step, *fault);
    const DiagnosticLines mismatch_lines;  // kept off the test's output
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = run_operation();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(outcome, fault->outcome(operation->exchanges[step]));
    // One receive timeout at most, with room for a slow sanitizer build.
    EXPECT_LT(took, timeout + 3s) << "the call hung";

    script.heal();
    if (fault->never_answers) {
        // The same command asked again waits for the owed reply, which never comes.
        if (operation->exchanges[step].command == "ReadCurFSM") {
            EXPECT_EQ(robot.operation<viruzor::Command::ReadCurFSM>(0).error().message(),
                      "connection out of step with the controller: the reply to an earlier ReadCurFSM never came; "
                      "connect again");
        }
        use_timeout(reply_timeout);
    }
    if (fault->drops_connection) robot.connect("127.0.0.1", fake.port());
    EXPECT_TRUE(robot.move_to(idle_target));
    auto joints = robot.read_joint();
    ASSERT_TRUE(joints);
    EXPECT_EQ(*joints, (Pose{1, 2, 3, 4, 5, 6}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, FaultInjection, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace viruzor
