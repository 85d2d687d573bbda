// Which bytes from the controller answer which request: the framing of replies
// and the ledger of replies still owed.
//
// The controller answers each request with one reply ending in ';' and starting
// with the command's name; there are no request ids. So the connection keeps
// account:
//   - before a request is sent, whatever has already arrived was not asked for by
//     it: a late reply that is owed settles its debt, anything else arrived
//     unasked; both are discarded (the look);
//   - a reply that did not come whole within the receive time-out, or whose
//     exchange was abandoned (Ctrl-C), is owed. A later reply naming an owed
//     command other than the one asked is discarded and the exchange reads on.
//     A reply pays only its own command's debt: nothing is inferred from the order
//     of replies, so a controller that answers out of order, late, cannot slip an
//     old reply in as a new answer;
//   - before asking a command that is itself owed, the exchange waits (one time-out
//     at most) for the old reply. If it does not come, the connection cannot tell
//     the old reply from the new one any more: the call fails as out of step, and
//     so does every later one until a new connect;
//   - an answer is the frame from its start to the end of the receive that brought
//     its ';', so that bytes after the ';' in the same receive make it undecodable
//     rather than silently dropped; one that fills the 1024-byte buffer without a
//     ';' is cut there, and its rest is owed.
// While nothing is owed and nothing arrived unasked, an exchange is one look that
// finds nothing, one send and the receives of its own reply.
//
// This part makes no system call and reads no clock: the connection feeds it the
// bytes it received and the times at which things happened, and it says what to
// do next. Every timing can therefore be tested as a table on a made-up clock.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"

namespace viruzor {

// The largest reply an exchange reads.
inline constexpr std::size_t reply_capacity = 1024;
// How many distinct commands may be owed a reply before the connection gives up
// on staying in step and asks for a new connect.
inline constexpr std::size_t owed_capacity = 16;
// How many receives the look before a request may take: a controller that never
// stops sending unasked bytes cannot hold a call for ever.
inline constexpr std::size_t look_limit = 64;

class ReplyLedger {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // What the connection does next.
    enum class Step {
        look,    // receive what has already arrived, without waiting; looked() when nothing has
        settle,  // an owed reply of the command asked must come first: settle() with the time
        wait,    // receive, waiting at most until deadline(); waited() when nothing came
        send,    // send the request; sent() once it is out
        answer,  // answer() is the reply to the request
        fail,    // failure() says why
    };

    explicit ReplyLedger(std::chrono::milliseconds timeout = std::chrono::milliseconds{3000}) : timeout_(timeout) {}

    // The receive time-out: how long a whole reply, or an owed one, may take.
    void set_timeout(std::chrono::milliseconds timeout) noexcept { timeout_ = timeout; }
    // A new connection: nothing owed, nothing unread, in step.
    void reset() noexcept;

    // Starts the exchange that asks `asked`.
    Step begin(Command asked);
    // Where the next receive writes, and how many bytes it wrote there.
    [[nodiscard]] std::span<char> space() noexcept;
    Step received(std::size_t count);
    // The look found nothing more.
    Step looked();
    // The wait for the owed reply of the command asked starts at `now`.
    Step settle(TimePoint now);
    // The request went out at `now`.
    Step sent(TimePoint now);
    // A wait ended at `now` without bytes: the deadline passed, or a signal other
    // than Ctrl-C cut it short (then the wait goes on until the deadline).
    Step waited(TimePoint now);
    // The controller closed the connection: a receive found the end of the stream.
    Step closed();
    // The exchange was abandoned (Ctrl-C): once sent, its reply is owed.
    void abandon();
    // A system call failed: the exchange ends with `failure`.
    Step fail(robot_behavior::RobotException failure);

    [[nodiscard]] TimePoint deadline() const noexcept { return deadline_; }
    // True for the first wait after sending, whose deadline is the socket's own
    // receive time-out: one plain receive can wait for it.
    [[nodiscard]] bool first_wait() const noexcept { return first_wait_; }
    // The reply taken as the answer; valid until the next begin().
    [[nodiscard]] std::string_view answer() const noexcept { return unread(); }
    [[nodiscard]] const robot_behavior::RobotException& failure() const noexcept { return *failure_; }
    // What this exchange threw away: late, cut-short or unasked bytes.
    [[nodiscard]] std::span<const std::string> discarded() const noexcept { return discarded_; }
    [[nodiscard]] bool owes(Command command) const noexcept { return owed_named(wire_name(command)) != nullptr; }

private:
    enum class Phase { idle, looking, settling, sending, reading, answered };

    [[nodiscard]] std::string_view unread() const noexcept {
        return {buffer_.data() + frame_start_, received_ - frame_start_};
    }
    [[nodiscard]] const Command* owed_named(std::string_view name) const noexcept;
    // Throws away the frames at the start of the unread bytes that nobody waits
    // for (before sending, every frame). True when what is left is the answer to
    // the request, with its ';'.
    bool take_frames(bool sent);
    // Throws away the frame at the start of the unread bytes up to its ';' (`end`),
    // or all of them when its ';' has not come (the rest is then owed).
    void discard(std::size_t end);
    // Sending comes next: a frame begun before the request cannot be its answer.
    Step to_send();
    // The reply did not come whole in time, or the exchange was abandoned.
    void give_up();
    void owe(Command command);
    // A reply of `command` came: its debt is paid.
    void pay(Command command);
    // The rest of a frame cut short came (up to its ';' at `end`, or not yet):
    // once its name is whole, it pays for the command it names.
    void finish_cut(std::string_view bytes, std::size_t end);
    Step out_of_step(std::string reason);

    std::chrono::milliseconds timeout_;
    Phase phase_ = Phase::idle;
    Command asked_{};
    TimePoint deadline_{};
    bool first_wait_ = false;
    std::size_t looks_ = 0;

    std::array<char, reply_capacity> buffer_{};
    std::size_t frame_start_ = 0;  // the unread bytes are buffer_[frame_start_, received_)
    std::size_t received_ = 0;

    std::array<Command, owed_capacity> owed_{};  // oldest first, each command at most once
    std::size_t owed_count_ = 0;
    bool rest_owed_ = false;                  // the bytes up to the next ';' end a reply already given up
    std::string cut_;                         // that reply's start, to learn its name
    std::optional<std::string> out_of_step_;  // why only a new connect helps

    std::optional<robot_behavior::RobotException> failure_;
    std::vector<std::string> discarded_;
};

}  // namespace viruzor
