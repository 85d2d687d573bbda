// viruzor-sim --replay: a wire trace played back as the controller it recorded.
//
// The replay listens like the simulator and serves the trace's connections one
// after the other. Each request that comes must be the one the trace recorded
// next; it is answered as the controller answered it: the same bytes, the same
// silence where the client's wait ran out, the same close or reset, and the bytes
// that the client threw away (late replies, unasked bytes) sent where they can be
// thrown away again. A counting line replays as that many exchanges. The trace is
// read as the replay goes, so its length costs no memory.
//
// When a request differs from the recorded one, the replay says where on stderr
// ("TRACE:LINE: expected "...", got "..."; field 4 (pose[2]): expected 300, got
// 310"), and so it does when the client leaves while its reply is held for the
// recorded time; then it either stops (closes the
// connection and, once the client is gone, exits 1) or answers from the
// simulator's own model from there on, the arm set to the last recorded
// positions.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "robot_behavior/unique_fd.hpp"
#include "sim/arm.hpp"
#include "sim/options.hpp"
#include "sim/replay_pace.hpp"
#include "viruzor/trace_reader.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor::sim {

using robot_behavior::UniqueFd;

class Replay {
    struct Token {};

public:
    // Opens the trace and listens; the reason when either fails (a trace that is
    // not a regular file, or holds no line to replay, is refused). The model arm
    // is made from `arm_options` once it is needed.
    static std::expected<std::unique_ptr<Replay>, std::string> open(const std::string& host, std::uint16_t port,
                                                                    ReplayOptions options, ArmOptions arm_options);
    Replay(Token, TraceReader reader, UniqueFd listener, ReplayOptions options, ArmOptions arm_options);

    [[nodiscard]] const std::string& address() const noexcept { return address_; }

    // Serves the trace's connections until the trace ends (0), a divergence stops
    // it (1) or `stop_fd` becomes readable (0). Once the model has taken over it
    // serves until `stop_fd`.
    int run(int stop_fd);

private:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // What waiting for the client brought.
    enum class Came : std::uint8_t { frame, end, stop, time };

    // How the last exchange ended: when, and whether in silence.
    struct After {
        SteadyTime at;
        bool silent = false;
    };

    // ---- the trace ----
    const TraceEntry* peek();  // valid until take()
    std::optional<TraceEntry> take();
    [[nodiscard]] std::string where(std::size_t line) const;
    void say(const std::string& text) const;
    void warn_lost(const TraceEntry& entry) const;
    int unreadable();

    // ---- the client ----
    bool accept_client();
    bool take_frame();
    Came wait_for_frame(std::optional<SteadyTime> deadline);
    bool send(std::string_view bytes);
    void close_client(bool reset);
    Came hold_until(SteadyTime when);
    // Waits up to `wait_ms` (-1: for ever) for the client's bytes and keeps them, or
    // learns that it left; false when the program was asked to stop.
    bool receive_within(int wait_ms);
    void wait_until_gone();

    // ---- replaying: false when the replay ends, with outcome_ ----
    bool serve_connection();
    bool end_of_connection(std::size_t line);
    // One recorded exchange (the `repetition`th of a counting line), in its steps:
    // the bytes thrown away before the request, the request, the controller's act.
    bool replay_exchange(const TraceEntry& entry, std::size_t repetition);
    // Sorts the bytes the client threw away in `entry`: before its request, or after.
    void thrown_away(const TraceEntry& entry, std::string& early, std::string& late);
    bool send_early(const TraceEntry& entry, const std::string& early);
    [[nodiscard]] SteadyTime early_time(const TraceEntry& entry) const;
    enum class Request : std::uint8_t { as_recorded, unsent, ended };
    Request take_request(const TraceEntry& entry, ControllerAct act);
    bool act(const TraceEntry& entry, std::size_t repetition, ControllerAct act);
    // Holds the reply until the recorded pace allows it.
    bool hold_reply(const TraceEntry& entry, std::size_t repetition);
    void learn(const TraceEntry& entry);
    bool diverge(std::size_t line, const std::string& expected, const std::string& got, bool request_came);
    bool after_divergence(bool request_came);

    // ---- the model ----
    void take_over();
    int serve_model();
    bool model_answers();

    TraceReader reader_;
    std::optional<TraceEntry> peeked_;
    std::optional<TraceError> trace_error_;
    std::size_t last_line_ = 0;
    UniqueFd listener_;
    ReplayOptions options_;
    ArmOptions arm_options_;
    std::string address_;
    int stop_fd_ = -1;
    int outcome_ = 0;

    UniqueFd client_;
    std::string input_;        // bytes from the client not yet taken as frames
    std::string frame_;        // the request frame taken last
    bool frame_held_ = false;  // frame_ came but has not been answered yet
    bool client_gone_ = false;
    bool closed_here_ = false;  // the trace closed or reset this connection

    std::vector<std::string> owed_;  // commands whose replies the client is still owed, by name
    After after_;
    bool reply_cut_ = false;  // the last reply filled the client's buffer without its ';'
    // The last exchange the client made, for the pause after it.
    struct Previous {
        std::chrono::system_clock::time_point time;
        std::chrono::microseconds duration;
    };
    std::optional<Previous> previous_;
    ReplayPace pace_;
    SteadyTime opened_at_{};  // when the client connected

    // What the model needs when it takes over.
    std::optional<Joints> joints_;
    std::size_t joints_line_ = 0;  // where they were read
    bool powered_ = true;
    bool enabled_ = true;
    std::unique_ptr<Arm> arm_;
    std::chrono::steady_clock::duration skipped_{};  // the model clock's lead, to end a motion at once
    std::size_t exchanges_ = 0;
    std::size_t connections_ = 0;
};

}  // namespace viruzor::sim
