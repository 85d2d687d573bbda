// The one TCP connection to the arm controller and its request/reply exchange.
// Private to the command layer (RobotImpl), which offers connect, disconnect and
// is_connected itself.
//
// The controller answers each request with one reply ending in ';' and starting
// with the command's name; there are no request ids. An exchange writes the whole
// request and reads until the reply's ';' (at most 1024 bytes); bytes that come
// after the ';' in the same receive stay part of that reply.
//
// Staying in step: when a reply does not come within the receive timeout, or
// comes cut short, the connection remembers that it is still owed. A later
// reply that names an owed command other than the one asked is thrown away and
// the exchange reads on; before asking a command that is itself owed, the
// exchange first waits (within the timeout) for the old reply and throws it away,
// else counts it as dropped by the controller. Replies come in request order, so
// a reply also settles every older debt. While nothing is owed an exchange is one
// send and the receives of its own reply, nothing more: bytes nobody owes that
// arrive between exchanges are read by the next one.
#pragma once

#include <array>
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
#include "viruzor/wire_trace.hpp"

namespace viruzor {

using robot_behavior::Status;

// The largest reply an exchange reads.
inline constexpr std::size_t reply_capacity = 1024;
// How many distinct commands may be owed a reply before the connection gives up
// on staying in step and asks for a new connect.
inline constexpr std::size_t owed_capacity = 16;

// How long the connection waits. The library's users get 3 s for both; tests and
// tools may choose shorter ones.
struct ConnectionTimeouts {
    // For each address tried: the TCP handshake.
    std::chrono::milliseconds connect{3000};
    // For a whole reply to arrive, and for each send.
    std::chrono::milliseconds receive{3000};
};

// Asked while connecting; true abandons the connect. Python points it at its
// signal check, so Ctrl-C ends a connect to a controller that never answers.
using robot_behavior::InterruptCheck;

class Network {
public:
    // Takes effect at the next connect.
    void set_timeouts(ConnectionTimeouts timeouts) noexcept { timeouts_ = timeouts; }
    // An observer that sees every exchange from the next connect on (viruzor-cli
    // --trace). Without one, connect reads VIRUZOR_TRACE (wire_trace.hpp).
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

    // One exchange, written straight from the payload. A reply that does not
    // decode as this command's response abandons the call with an InternalFault;
    // a "Fail" reply is a response.
    template <Command C, class S, class D>
    Result<CommandResponse<C, S>> exchange(const D& payload) {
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

    // Writes request_ whole and reads the reply to `asked`; the bytes stay valid
    // until the next exchange.
    Result<std::string_view> transfer(Command asked);
    // transfer, timed and shown to the observer.
    Result<std::string_view> observed_transfer(Command asked);
    Status send_request();
    // Before asking an owed command again: waits for its old reply and throws it
    // away; when it does not come in time, counts it as dropped.
    void settle_owed(Command asked);
    // Reads until the answer to `asked` (its frame from its start to the end of
    // the receive that brought its ';'), throwing away owed frames on the way.
    Result<std::string_view> read_answer(Command asked);
    // Throws away the frames at the start of the unread bytes that nobody waits
    // for (before sending, every frame). True when what is left is the answer to
    // `asked` with its ';'.
    bool take_frames(Command asked, bool sent);
    // Throws away the frame at the start of the unread bytes up to its ';' (`end`),
    // or all of them when its ';' has not come (the rest is then owed).
    void discard(std::string_view unread, std::size_t end);
    // Receives more bytes: the count, 0 at the end of the stream, or the error
    // number (EAGAIN when the time ran out). Without a
    // deadline the socket's own receive timeout bounds the wait (one system call).
    std::expected<std::size_t, int> receive(std::optional<Clock::time_point> deadline);
    // The reply did not come whole in time: remember what is owed.
    void give_up(Command asked, bool sent);
    void owe(Command command);
    // A reply of `command` came: it and every older debt are settled.
    void settle_through(Command command);
    // The controller dropped the request of `command`: nothing more is owed for it.
    void forget(Command command);
    [[nodiscard]] const Command* owed_named(std::string_view name) const;
    void clear_stream_state();
    [[nodiscard]] std::string_view unread() const { return {reply_.data() + frame_start_, received_ - frame_start_}; }

    robot_behavior::UniqueFd stream_;
    ConnectionTimeouts timeouts_;
    std::string request_;
    std::array<char, reply_capacity> reply_{};
    std::size_t frame_start_ = 0;  // the unread bytes are reply_[frame_start_, received_)
    std::size_t received_ = 0;
    std::string decoded_;

    std::array<Command, owed_capacity> owed_{};  // oldest first, each command at most once
    std::size_t owed_count_ = 0;
    bool rest_owed_ = false;    // the bytes up to the next ';' end a reply already given up
    bool out_of_step_ = false;  // more owed than owed_capacity: only a new connect helps

    std::optional<Command> last_asked_;

    ExchangeObserver chosen_observer_;
    ExchangeObserver observer_;            // the one in force since connect
    std::vector<std::string> discarded_;  // for the observer: what this exchange threw away
};

}  // namespace viruzor
