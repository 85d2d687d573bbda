/*
 * Turns the facts of a failed call into advice. A fixed table pairs a test with a text builder for
 * each common cause. hints_for runs every test against the same CallFacts and gathers the text of
 * each entry that holds, so a call may get several hints, always in table order. stop_note renders
 * a StopOutcome as one sentence; the table uses it and it is also exported. The small helpers pick
 * the controller to name, format seconds and sort commands into stops and waits.
 */
#include "viruzor/detail/hints.hpp"

#include "viruzor/command.hpp"
#include "viruzor/controller_hints.hpp"
#include "viruzor/stop_note.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>

namespace viruzor::detail {
namespace {

using robot_behavior::ExceptionKind;

// "3 s", "0.25 s": a time-out as people say it.
std::string seconds(std::chrono::milliseconds time) {
    // to_chars without a precision gives the shortest form that reads back exactly: 3000 ms gives
    // "3 s", 250 ms gives "0.25 s".
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(time.count()) / 1000).ptr;
    return std::string(text.data(), end) + " s";
}

// The controller a hint names: the one the failure met, else the connection's.
std::string_view controller_of(const CallFacts& facts) {
    // The exchange's own controller comes first, then the connect target, then the connection's
    // controller; all three may be empty.
    if (!facts.exchange().controller.empty()) return facts.exchange().controller;
    if (!facts.connect_to.empty()) return facts.connect_to;
    return facts.controller;
}

bool failed_with(const CallFacts& facts, ExceptionKind kind, std::string_view message) {
    // A missing failure never matches. Otherwise both the kind and the exact message text must
    // agree.
    return facts.failure && facts.failure->kind() == kind && facts.failure->message() == message;
}

// The controller's refusal, in the words of the Python methods.
std::optional<std::string> refusal_hint(const CallFacts& f) {
    // Without a failure there is no refusal to explain. Otherwise controller_hint decides, using
    // the call's words for the Python methods.
    if (!f.failure) return std::nullopt;
    static constexpr HintWords python_words{"call", "init()", "enable()"};
    return controller_hint({*f.failure, f.exchange(), f.method == "enable", !f.wait_failed_after_accept}, python_words);
}

// A command of the stops kind, by its wire name.
bool is_stop(std::string_view wire) {
    // The name may be a wire name or an operation name; an unknown name is not a stop.
    const auto command = command_by_wire_or_operation_name(wire);
    return command && kind_of(*command) == CommandKind::stops;
}

bool stop_sent(const robot_behavior::StopOutcome& stop) {
    using Stop = robot_behavior::StopOutcome::Kind;
    // Every kind except not_needed and not_started counts, so not_sent and failed stops count as
    // sent here.
    return stop.kind != Stop::not_needed && stop.kind != Stop::not_started;
}

// The failure met the wait for a motion, not the motion command itself.
bool waited_for(const CallFacts& f) {
    // An empty command means no command exchange was under way. ReadCurFSM and ReadActPos are the
    // reads made while waiting.
    return f.exchange().command.empty() || f.exchange().command == "ReadCurFSM" || f.exchange().command == "ReadActPos";
}

// Plain function pointers: the table's lambdas capture nothing, so each converts to one.
struct Hint {
    bool (*applies)(const CallFacts&);
    std::string (*text)(const CallFacts&);
};

// The common causes, each with what to do about it; every one that applies is a hint.
const std::array hints{
    Hint{[](const CallFacts& f) { return f.context.os_error == ECONNREFUSED; },
         [](const CallFacts& f) {
             return "is the controller, or viruzor-sim, listening on " + std::string(controller_of(f)) + "?";
         }},
    Hint{[](const CallFacts& f) { return f.context.os_error == EAGAIN && f.exchange().timeout.count() > 0; },
         [](const CallFacts& f) { return "no reply within " + seconds(f.exchange().timeout); }},
    Hint{[](const CallFacts& f) { return f.context.os_error == ETIMEDOUT && f.exchange().command.empty(); },
         [](const CallFacts& f) {
             // This fires only when no command was under way, so the time-out is the connect's.
             return "no answer to the connect within " + seconds(f.exchange().timeout) + ": is " +
                    std::string(controller_of(f)) + " reachable?";
         }},
    Hint{[](const CallFacts& f) {
             // With no controller and no connect target the instance never connected. Any
             // attempted command, or the exact not-connected failure, then earns this hint.
             return f.controller.empty() && f.connect_to.empty() &&
                    (!f.exchange().command.empty() ||
                     failed_with(f, ExceptionKind::NetworkError, "Robot is not connected"));
         },
         [](const CallFacts&) { return std::string("call connect(ip, port) first"); }},
    Hint{[](const CallFacts& f) { return refusal_hint(f).has_value(); },
         [](const CallFacts& f) { return *refusal_hint(f); }},
    Hint{[](const CallFacts& f) {
             return failed_with(f, ExceptionKind::UnprocessableInstructionError,
                                "Robot is moving, you can not push new move command");
         },
         [](const CallFacts&) {
             return std::string(
                 "a motion started earlier is still running: wait until is_moving() is False, or "
                 "call stop()");
         }},
    Hint{[](const CallFacts& f) { return f.method == "emergency_stop" || f.method == "clear_emergency_stop"; },
         [](const CallFacts&) {
             // This applies to these two methods whatever the failure was.
             return std::string("this controller has no emergency stop command: call stop() to stop the arm");
         }},
    Hint{[](const CallFacts& f) {
             // This and the next entry share every condition but waited_for, so at most one of the
             // two ever applies.
             return f.wait_failed_after_accept && !f.interrupted && !f.stop_after_failure && waited_for(f);
         },
         [](const CallFacts&) {
             return std::string(
                 "the motion was accepted; waiting for it failed; the arm may still be moving: "
                 "call stop()");
         }},
    Hint{[](const CallFacts& f) {
             return f.wait_failed_after_accept && !f.interrupted && !f.stop_after_failure && !waited_for(f);
         },
         [](const CallFacts& f) {
             // Here the failure met the motion command itself, and that command is named.
             return "the controller may have taken " + f.exchange().command +
                    " without its reply saying so; the arm may still be moving: call stop()";
         }},
    Hint{[](const CallFacts& f) { return f.stop_after_failure.has_value(); },
         [](const CallFacts& f) { return "the move may have started part way: " + stop_note(*f.stop_after_failure); }},
    Hint{[](const CallFacts& f) {
             // A stop whose reply could not be placed (none came, or it did not decode).
             return !f.interrupted && is_stop(f.exchange().command) && f.exchange().sent &&
                    (f.failure ? f.failure->kind() == ExceptionKind::NetworkError : true);
         },
         [](const CallFacts& f) {
             // Without a recorded failure, a sent stop still counts here; with one, only a
             // NetworkError does.
             return f.exchange().command + " was sent; its outcome is unknown: the arm may still be moving";
         }},
    // The end of its stream, a reset, or a write into a closed connection: one note for all three.
    Hint{[](const CallFacts& f) {
             // A closed stream, ECONNRESET and EPIPE all give this single note.
             return f.exchange().stream_ended || f.context.os_error == ECONNRESET || f.context.os_error == EPIPE;
         },
         [](const CallFacts&) { return std::string("the controller closed the connection: call connect() again"); }},
    Hint{[](const CallFacts& f) { return f.path_file.has_value(); },
         [](const CallFacts& f) {
             std::string note = "path file: " + std::string(*f.path_file);
             // "no such file" is added only for ENOENT with no command exchanged, so the error
             // came from the file itself.
             if (f.context.os_error == ENOENT && f.exchange().command.empty()) note += ": no such file";
             return note;
         }},
    // A read's outcome changes nothing; any other command's may.
    Hint{[](const CallFacts& f) { return f.interrupted && !f.unanswered.empty() && !f.unanswered.starts_with("Read"); },
         [](const CallFacts& f) {
             // Read commands are left out by the test above, since their outcome changes nothing.
             return f.unanswered + " was sent; its outcome is unknown: the call was interrupted before the reply";
         }},
    Hint{[](const CallFacts& f) {
             // An interrupted stop() was itself the stop: its note says all.
             return f.interrupted && !(!stop_sent(f.stop) && f.unanswered == "GrpStop");
         },
         [](const CallFacts& f) { return stop_note(f.stop); }},
};

}  // namespace

// The last entry adds stop_note to any interrupted call, except when no stop went out and the
// unanswered command was GrpStop itself. In that case the interrupted call was the stop, and the
// entry above already names it.
std::vector<std::string> hints_for(const CallFacts& facts) {
    std::vector<std::string> out;
    for (const auto& hint : hints)
        if (hint.applies(facts)) out.push_back(hint.text(facts));
    return out;
}

}  // namespace viruzor::detail

namespace viruzor {

std::string stop_note(const robot_behavior::StopOutcome& stop) {
    using Stop = robot_behavior::StopOutcome::Kind;
    switch (stop.kind) {
        // not_needed and not_started are the two kinds that mean no GrpStop was attempted.
        case Stop::not_needed: return "the arm was seen standing still since its last motion: nothing was stopped";
        case Stop::not_started: return "this instance started no motion: nothing was stopped";
        case Stop::confirmed: return "GrpStop sent and confirmed: the arm was stopped";
        // For failed, unknown, faulted and not_sent, the outcome's reason is quoted and the arm is
        // said to be possibly moving.
        case Stop::failed: return "GrpStop sent but it failed: " + stop.reason + "; the arm may still be moving";
        case Stop::unknown:
            return "GrpStop sent; its outcome is unknown (" + stop.reason + "); the arm may still be moving";
        case Stop::faulted:
            return "GrpStop sent but its reply did not decode: " + stop.reason + "; the arm may still be moving";
        case Stop::not_sent: return "GrpStop could not be sent (" + stop.reason + "); the arm may still be moving";
    }
    // Reached only for a value outside the listed kinds, which gives an empty note.
    return {};
}

}  // namespace viruzor
