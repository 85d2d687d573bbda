// The wire trace: an observer of the connection that sees each connect, exchange
// and disconnect, the writer that prints one line for each, for people debugging
// a controller and for viruzor-sim --replay, and the reader that takes the lines
// back.
//
// Off by default and free when off: the connection only tests whether it has an
// observer. Any program turns it on with VIRUZOR_TRACE naming a file (appended
// to) or "-" for standard error, read at connect time; viruzor-cli --trace
// prints to standard error.
//
// Safe to leave on: a run of identical exchanges (a blocking wait polls the mode
// back to back) is written as its first line plus lines that count the others,
// e.g.
//   2026-12-13T03:07:12.136456Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;" repeated 53647 more times over 2.013456s
// with the time of the last exchange counted and the span from the start of the
// exchange on the run's previous line to the last one's end. A counting line is
// written as soon as an exchange of the run ends a second or more after the
// previous line's exchange started, when the run ends at a different exchange,
// and at disconnect. A write never waits: a line that cannot be written at once
// (a full pipe nobody reads) is counted, and the count is written before the next
// line that can be. Nothing is ever written to a socket.
//
// The format (README, "The wire trace") is lossless: texts are quoted with
// escapes, bytes that are not UTF-8 as \xNN, so a trace can be replayed byte for
// byte. A new file starts with the line "viruzor-trace 2"; a trace without it is
// of format 1 (no connect lines, bytes that are not UTF-8 shown as U+FFFD).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "robot_behavior/unique_fd.hpp"

namespace viruzor {

using robot_behavior::Result;

// The format this library writes, named by the trace's first line.
inline constexpr int trace_format = 2;

// What a record tells of.
enum class TraceEvent : std::uint8_t {
    exchange,    // one request and what came back
    connect,     // a connection to `peer` opened
    disconnect,  // the connection ended
};

// What one exchange sent and got back; a connect or a disconnect has only its
// time (and the connect its peer).
struct ExchangeRecord {
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::duration duration;
    std::string_view request;
    std::string_view reply;                         // the bytes taken as the reply; empty after a failure
    const robot_behavior::RobotException* failure;  // why no reply was taken, or null
    std::span<const std::string> discarded;         // late or cut-short replies thrown away on the way
    TraceEvent event = TraceEvent::exchange;
    std::string_view peer = {};  // connect: the controller as connected to, "host:port"
};

using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

// One line, without its newline, e.g.
//   2026-12-13T03:07:10.123456Z 85us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;"
//   2026-12-13T03:07:10.100000Z connect "127.0.0.1:10003"
//   2026-12-13T03:07:15.000000Z disconnect
// The texts are quoted literals, so control characters cannot break the line; a
// failure shows as the error's debug form, thrown-away replies follow as
// `discarded "..."`.
[[nodiscard]] std::string trace_line(const ExchangeRecord& record);

// `text` as the trace quotes it: a double-quoted literal with \" \\ \t \r \n \0
// escaped, other characters that do not print as \u{hex}, and each byte that is
// not part of UTF-8 as \xNN. read_quoted takes it back.
void append_trace_quoted(std::string& out, std::string_view text);

// Writes each line to standard error, runs folded. Nothing is written when
// standard error is closed or is a socket (it could be a controller's connection).
[[nodiscard]] ExchangeObserver trace_to_stderr();

// Writes each line to the file at `path`, runs folded, appending. The file is
// opened without following a symbolic link and without blocking (a FIFO with no
// reader fails at once), created private (0600) when missing, and must be a
// regular file or a terminal or other character device. A file that cannot be
// used is a network error naming it.
[[nodiscard]] Result<ExchangeObserver> trace_to_file(const std::string& path);

// What VIRUZOR_TRACE asks for: no observer when it is unset or empty, standard
// error for "-", otherwise trace_to_file of the path it names.
[[nodiscard]] Result<ExchangeObserver> trace_from_environment();

// ---- reading a trace back ---------------------------------------------------------------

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
