// Reading a wire trace back (wire_trace.hpp): its lines, their texts unquoted to
// the bytes they stand for, and what the controller did in each exchange.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "robot_behavior/unique_fd.hpp"

namespace viruzor {

// One line of a trace, its texts unquoted to the bytes they stand for.
struct TraceEntry {
    enum class Kind : std::uint8_t {
        exchange,    // one exchange, or `count` identical ones (a counting line)
        connect,     // a connection to `peer` opened
        disconnect,  // the connection ended
        lost,        // `count` lines could not be written here
    };

    Kind kind = Kind::exchange;
    std::size_t line = 0;  // 1-based, in the file
    std::chrono::system_clock::time_point time;
    // An exchange: how long it took (for a time-out, the recorded wait); a counting
    // line: the span from the start of the exchange on the run's previous line to
    // the end of the last one it counts.
    std::chrono::microseconds duration{0};
    bool counting = false;  // a counting line ("repeated N more times")
    std::size_t count = 1;  // the exchanges (or, lost, the lines) it stands for
    std::string request;
    std::string reply;  // empty after a failure
    std::optional<robot_behavior::RobotException> failure;
    std::vector<std::string> discarded;
    std::string peer;  // connect
};

// What the controller did in a recorded exchange, as far as its line tells.
enum class ControllerAct : std::uint8_t {
    replied,  // sent the reply
    closed,   // sent the reply, cut short (maybe empty), and closed the connection
    silent,   // sent nothing while the client waited: the client's time-out ran out
    reset,    // reset the connection
    unknown,  // nothing seen: the request may never have gone out (interrupted, out of step, a failed send)
};
[[nodiscard]] ControllerAct controller_act(const TraceEntry& entry);

// The reply filled the client's whole buffer without its ';': its rest came
// later and was thrown away, the connection did not end there.
[[nodiscard]] bool reply_filled_buffer(const TraceEntry& entry);

// A line that is not of the format.
struct TraceError {
    std::size_t line = 0;
    std::string message;
};

// Reads a trace as it goes, one line at a time, so that its length costs no
// memory. Lines that start with neither a time nor the version word are not the
// trace's (other output on the same standard error) and are passed over.
class TraceReader {
public:
    // The trace at `path`, or why it cannot be read.
    [[nodiscard]] static std::expected<TraceReader, std::string> open(const std::string& path);

    // The next entry; nullopt at the end.
    [[nodiscard]] std::expected<std::optional<TraceEntry>, TraceError> next();
    // The format named by the version line read last, 1 before any.
    [[nodiscard]] int format() const noexcept { return format_; }

private:
    explicit TraceReader(robot_behavior::UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    // The next line without its newline, nullopt at the end of the file.
    std::expected<std::optional<std::string_view>, TraceError> next_line();

    robot_behavior::UniqueFd fd_;
    std::string buffer_;
    std::size_t start_ = 0;  // the unread part of buffer_
    bool ended_ = false;
    std::size_t line_ = 0;
    int format_ = 1;
};

// Takes a quoted literal at the start of `text` back to its bytes and returns
// them, with `text` moved past it; nullopt when it is not one.
[[nodiscard]] std::optional<std::string> read_quoted(std::string_view& text);

}  // namespace viruzor
