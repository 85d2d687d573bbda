// The connection's loop: one exchange, as the reply ledger directs, over a port
// that does the receiving, the sending and the telling of time.
//
// The socket is one port (network.cpp); the tests' made-up timelines are
// another, so the loop that runs on the wire is the loop the timing tables test.
#pragma once

#include <cerrno>
#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "robot_behavior/exception.hpp"
#include "viruzor/detail/reply_ledger.hpp"

namespace viruzor {

// What one receive brought.
struct Received {
    enum class Kind {
        bytes,    // `count` bytes were written into the space
        nothing,  // nothing: the look found nothing, the deadline passed, or another signal cut the wait short
        closed,   // the end of the stream
        error,    // the system call failed with `error`
    };
    Kind kind = Kind::nothing;
    std::size_t count = 0;
    int error = 0;
};

// A port receives into the space it is given, without waiting (`until` empty:
// the look) or waiting at most until `until`; sends a whole request (0, the
// error number, or `wrote_nothing` when the system wrote none of it); and tells
// the time. Receiving and sending may throw robot_behavior::Interrupted (Ctrl-C):
// the loop then abandons the exchange, and the reply of a request that went out
// is owed. A send that throws must have sent nothing.
inline constexpr int wrote_nothing = -1;

template <class P>
concept ExchangePort =
    requires(P port, std::span<char> space, std::optional<ReplyLedger::TimePoint> until, std::string_view request) {
        { port.receive(space, until) } -> std::same_as<Received>;
        { port.send(request) } -> std::same_as<int>;
        { port.now() } -> std::same_as<ReplyLedger::TimePoint>;
    };

// Sends `request`, which asks `asked`, and reads its reply; the reply's bytes
// stay valid until the ledger's next exchange.
template <ExchangePort Port>
Result<std::string_view> run_exchange(ReplyLedger& ledger, Port& port, Command asked, std::string_view request,
                                      ReplyLedger::Turn turn = ReplyLedger::Turn::in_turn) {
    using Step = ReplyLedger::Step;
    auto taken = [&](Received received, bool waiting) {
        switch (received.kind) {
            case Received::Kind::bytes: return ledger.received(received.count);
            case Received::Kind::nothing: return waiting ? ledger.waited(port.now()) : ledger.looked();
            case Received::Kind::closed: return ledger.closed();
            case Received::Kind::error: break;
        }
        return ledger.fail(robot_behavior::RobotException::from_os_error(received.error));
    };
    try {
        for (Step step = ledger.begin(asked, turn);;) {
            switch (step) {
                case Step::look: step = taken(port.receive(ledger.space(), std::nullopt), false); break;
                case Step::settle: step = ledger.settle(port.now()); break;
                case Step::wait: step = taken(port.receive(ledger.space(), ledger.deadline()), true); break;
                case Step::send:
                    if (const int error = port.send(request); error == wrote_nothing)
                        step = ledger.fail(robot_behavior::RobotException::network("failed to write whole buffer"));
                    else if (error != 0) step = ledger.fail(robot_behavior::RobotException::from_os_error(error));
                    else step = ledger.sent(port.now());
                    break;
                case Step::answer: return ledger.answer();
                case Step::fail: return std::unexpected(ledger.failure());
            }
        }
    } catch (const robot_behavior::Interrupted&) {
        ledger.abandon();
        throw;
    }
}

}  // namespace viruzor
