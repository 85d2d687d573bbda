// Which bytes from the controller answer which request: the framing of replies
// and the ledger of replies still owed.
//
// The controller answers each request with one reply ending in ';' and starting
// with the command's name; there are no request ids. So the connection keeps
// account, and every whole frame that arrives is one of (classify()):
//   - the rest of a frame cut short earlier: thrown away;
//   - a paid debt: a reply, late, of a command that is owed one (a receive timed
//     out or was abandoned by Ctrl-C). A reply pays only its own command's debt:
//     nothing is inferred from the order of replies, so a controller that answers
//     out of order, late, cannot slip an old reply in as a new answer. Of two
//     replies of one command, the owed one is the older: it comes first;
//   - the answer: after the request went out, the first frame no debt explains
//     that does not name another command. Stopping is idempotent: a stop asked
//     again while its earlier reply is owed, with no command that moves the arm
//     sent in between, takes the first reply of its command as its answer (either
//     says the arm was told to stop), and one reply of it stays owed;
//   - unasked: any other whole frame: found before the request went out (the look),
//     behind the answer in the receive that brought it, or naming another command. A controller that sends
//     what nobody asked for (a reply twice, say) may already have had the copy
//     taken as an answer, and the connection cannot tell which: it is out of step
//     until a new connect, and every exchange fails saying so.
// A controller answers in order, so once a request's answer came, the replies still
// owed from before it never come: those debts end there (but for the stop's above).
// Before asking a command that is itself owed, the exchange waits (one time-out at
// most) for the old reply; if it does not come, the old reply could answer the new
// request, and the connection is out of step as well.
//
// A stop (an `at_once` exchange) never waits for bookkeeping: it is sent in every
// state of the connection, owed replies and out of step included. Its reply, when
// it can be placed (its own, after any owed reply of the same command), is its
// outcome; out of step, nothing can be placed and the exchange fails at once
// after sending.
//
// An answer is the frame from its start to the end of the receive that brought
// its ';', so that bytes after the ';' that end no frame make it undecodable
// rather than silently dropped; one that fills the 1024-byte buffer without a ';'
// is cut there, and its rest is owed.
// While nothing is owed and nothing arrived unasked, an exchange is one look that
// finds nothing, one send and the receives of its own reply.
//
// This part makes no system call and reads no clock: the connection's loop
// (exchange_loop.hpp) feeds it the bytes it received and the times at which
// things happened, and it says what to do next.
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

// The largest reply an exchange reads: a longer one is cut there (and its rest
// thrown away), which a trace shows as a reply of this size without its ';'.
inline constexpr std::size_t reply_capacity = 1024;
// How many distinct commands may be owed a reply before the connection gives up
// on staying in step and asks for a new connect.
inline constexpr std::size_t owed_capacity = 16;
// How many receives the look before a request may take: a controller that never
// stops sending unasked bytes cannot hold a call for ever.
inline constexpr std::size_t look_limit = 64;

// The bytes received and not yet taken: a fixed buffer, the unread part at its front.
class FrameBuffer {
public:
    // Where the next receive writes (the unread bytes moved to the front first
    // when the buffer's end is reached).
    [[nodiscard]] std::span<char> space() noexcept;
    void add(std::size_t count) noexcept { end_ += count; }
    [[nodiscard]] std::string_view unread() const noexcept { return {bytes_.data() + start_, end_ - start_}; }
    void consume(std::size_t count) noexcept;
    void clear() noexcept { start_ = end_ = 0; }
    // The unread bytes fill the whole buffer.
    [[nodiscard]] bool full() const noexcept { return start_ == 0 && end_ == bytes_.size(); }

private:
    std::array<char, reply_capacity> bytes_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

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

    // How an exchange takes its turn: after the bookkeeping (the look, the owed
    // replies), or at once whatever their state (the stop).
    enum class Turn { in_turn, at_once };

    // What a whole frame is to the exchange under way.
    enum class Frame { rest_of_cut, paid, answer, unasked };

    explicit ReplyLedger(std::chrono::milliseconds timeout = std::chrono::milliseconds{3000}) : timeout_(timeout) {}

    // The receive time-out: how long a whole reply, or an owed one, may take.
    void set_timeout(std::chrono::milliseconds timeout) noexcept { timeout_ = timeout; }
    // A new connection: nothing owed, nothing unread, in step.
    void reset() noexcept;

    // Starts the exchange that asks `asked`.
    Step begin(Command asked, Turn turn = Turn::in_turn);
    // Where the next receive writes, and how many bytes it wrote there.
    [[nodiscard]] std::span<char> space() noexcept { return buffer_.space(); }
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
    // The reply taken as the answer; valid until the next begin().
    [[nodiscard]] std::string_view answer() const noexcept { return buffer_.unread().substr(0, answer_size_); }
    [[nodiscard]] const robot_behavior::RobotException& failure() const noexcept { return *failure_; }
    // What this exchange threw away: late, cut-short or unasked bytes.
    [[nodiscard]] std::span<const std::string> discarded() const noexcept { return discarded_; }
    [[nodiscard]] bool owes(Command command) const noexcept { return owed_named(wire_name(command)) != nullptr; }
    // The request of the latest exchange went out whole.
    [[nodiscard]] bool request_sent() const noexcept { return request_sent_; }
    // The stream ended (closed()) in the latest exchange.
    [[nodiscard]] bool stream_ended() const noexcept { return stream_ended_; }
    [[nodiscard]] bool in_step() const noexcept { return !out_of_step_; }

    // What the whole frame `frame` (its ';' included) is: before the request went
    // out (`sent` false) nothing can be the answer. Nothing changes.
    [[nodiscard]] Frame classify(std::string_view frame, bool sent) const noexcept;

private:
    enum class Phase { idle, looking, settling, sending, reading, answered };

    [[nodiscard]] const Command* owed_named(std::string_view name) const noexcept;
    void owe(Command command);
    void pay(Command command);
    // A reply named `name` answers a stop asked again (see above).
    [[nodiscard]] bool stop_repeated_since_owed(std::string_view name) const noexcept;
    // The answer came: the debts from before it end.
    void overtake_debts();

    // Takes the frames at the front of the unread bytes that the exchange does
    // not keep: the rest of a cut frame, paid debts, and (before the request went
    // out) the unasked. True when what is left starts with the answer.
    bool take_frames(bool sent);
    // Takes the unread bytes up to `end` (a frame's ';'), or all of them when its
    // ';' has not come: then the frame is cut, and its rest owed.
    void discard(std::size_t end);
    // The answer begins the unread bytes and has its ';' at `end`: decides where
    // it ends, and what the frames behind it in the same receive are.
    Step answered(std::size_t end);
    // The rest of a frame cut short came (up to its ';' at `end`, or not yet):
    // once its name is whole, it pays for the command it names.
    void finish_cut(std::string_view bytes, std::size_t end);
    // Sending comes next: a frame begun before the request cannot be its answer.
    Step to_send();
    // The reply did not come whole in time, or the exchange was abandoned.
    void give_up();
    // A whole frame that nobody asked for came.
    void unasked();
    Step out_of_step(std::string reason);
    Step out_of_step_failure();

    std::chrono::milliseconds timeout_;
    Phase phase_ = Phase::idle;
    Command asked_{};
    Turn turn_ = Turn::in_turn;
    TimePoint deadline_{};
    std::size_t looks_ = 0;
    bool request_sent_ = false;
    bool stream_ended_ = false;

    FrameBuffer buffer_;
    std::size_t answer_size_ = 0;  // of the answered exchange, at the front of the unread bytes
    std::size_t taken_size_ = 0;   // the answer and the frames behind it that went with it

    std::array<Command, owed_capacity> owed_{};       // oldest first, each command at most once
    std::array<bool, owed_capacity> motion_since_{};  // a command that moves the arm went out after the debt
    std::size_t owed_count_ = 0;
    bool answered_repeated_stop_ = false;     // the answer was a repeated stop's (see above)
    bool rest_owed_ = false;                  // the bytes up to the next ';' end a reply already given up
    std::string cut_;                         // that reply's start, to learn its name
    std::optional<std::string> out_of_step_;  // why only a new connect helps

    std::optional<robot_behavior::RobotException> failure_;
    std::vector<std::string> discarded_;
};

}  // namespace viruzor
