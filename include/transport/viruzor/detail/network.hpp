// The one TCP connection to the arm controller and its request/reply exchange.
// Private to the command layer (RobotImpl), which offers connect, disconnect and
// is_connected itself.
//
// An exchange looks for bytes that arrived unasked, writes the whole request and
// reads until the reply's ';' (at most 1024 bytes). Which bytes answer which
// request is decided by the reply ledger (reply_ledger.hpp); this part only makes
// the system calls it asks for, with their time-outs and signals.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "robot_behavior/unique_fd.hpp"
#include "robot_behavior/utf8.hpp"
#include "viruzor/command.hpp"
#include "viruzor/connection_timeouts.hpp"
#include "viruzor/detail/reply_ledger.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {

using robot_behavior::Status;

// Asked while connecting, and whenever a signal cuts a send or a wait for a reply
// short; true abandons the call. Python points it at its signal check, so Ctrl-C
// ends a connect to a controller that never answers, and any overdue reply.
using robot_behavior::InterruptCheck;

class Network {
public:
    // Takes effect at the next connect.
    void set_timeouts(ConnectionTimeouts timeouts) noexcept { timeouts_ = timeouts; }
    // The time-outs the next connect takes.
    [[nodiscard]] const ConnectionTimeouts& timeouts() const noexcept { return timeouts_; }
    // The interruption check (robot_behavior::InterruptCheck says when it is asked
    // and what its answer does); `before_waits` false: not before each wait.
    void set_interrupt_check(InterruptCheck check, bool before_waits = true) {
        interrupt_check_ = std::move(check);
        check_before_waits_ = before_waits;
    }
    // An observer that sees every exchange from the next connect on (viruzor-cli
    // --trace). Without one, connect reads VIRUZOR_TRACE (trace_settings.hpp).
    void set_observer(ExchangeObserver observer) { chosen_observer_ = std::move(observer); }

    // Resolves `host`, connects to the first of its addresses that accepts within
    // the connect timeout (non-blocking connect, then a wait for writability,
    // asking `interrupted` at least every 100 ms) and sets the receive and send
    // timeouts. Only then is an existing connection replaced; on failure the
    // Network is left exactly as it was. A handshake that does not finish in time
    // fails with "Connection timed out (os error 110)". When `interrupted` answers
    // true, the half-open socket is closed, the Network is left as it was, and
    // robot_behavior::Interrupted is thrown (nothing was sent, so nothing is stopped).
    Status connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted = {});

    // Shuts the connection down both ways and closes it. A connection the
    // controller has already reset (ENOTCONN) is closed too. Any other shutdown
    // failure leaves everything as it was and is returned.
    Status disconnect();

    [[nodiscard]] bool is_connected() const noexcept { return static_cast<bool>(stream_); }
    // The command the latest exchange asked, since the last connect or disconnect.
    [[nodiscard]] std::optional<Command> last_asked() const noexcept { return last_asked_; }
    // The latest exchange's request went out whole (its outcome may still be unknown).
    [[nodiscard]] bool request_sent() const noexcept { return exchanged_ && ledger_.request_sent(); }
    // The latest exchange met the end of the stream: the controller closed the connection.
    [[nodiscard]] bool stream_ended() const noexcept { return exchanged_ && ledger_.stream_ended(); }

    // One exchange, written straight from the payload. A reply that does not
    // decode as this command's response abandons the call with an InternalFault;
    // a "Fail" reply is a response.
    template <Command C, class S, class D>
    Result<CommandResponse<C, S>> exchange(const D& payload) {
        exchanged_ = false;
        // Without a connection the call fails as every call does, before its text is looked at.
        if (auto refusal = is_connected() ? forged_text(C, payload) : std::nullopt) {
            return std::unexpected(std::move(*refusal));
        }
        request_.clear();
        CommandRequest<C, D>::write(request_, payload);
        auto reply = observer_ ? observed_transfer(C) : transfer(C);
        if (!reply) return std::unexpected(std::move(reply.error()));
        auto response = CommandResponse<C, S>::read(robot_behavior::utf8_lossy(*reply, decoded_));
        if (!response) robot_behavior::fault_with(response.error().debug());
        return std::move(*response);
    }

private:
    using Clock = std::chrono::steady_clock;

    // Sends request_ and reads the reply to `asked`, as the ledger directs; the
    // bytes stay valid until the next exchange.
    Result<std::string_view> transfer(Command asked);
    // transfer, timed and shown to the observer.
    Result<std::string_view> observed_transfer(Command asked);
    class SocketPort;
    // Throws robot_behavior::Interrupted when the interruption check asks for it.
    void check_interruption();
    // Shows the observer a connect (to `peer`) or a disconnect.
    void tell_observer(TraceEvent event, std::string_view peer = {});

    robot_behavior::UniqueFd stream_;
    ConnectionTimeouts timeouts_;
    InterruptCheck interrupt_check_;
    bool check_before_waits_ = true;
    std::string request_;
    ReplyLedger ledger_;
    std::string decoded_;

    std::optional<Command> last_asked_;
    bool exchanged_ = false;  // the latest exchange reached the ledger

    ExchangeObserver chosen_observer_;
    ExchangeObserver observer_;  // the one in force since connect
};

}  // namespace viruzor
