// The wire trace: an observer of the connection that sees each connect, exchange
// and disconnect, and the line that tells each, for people debugging a controller
// and for viruzor-sim --replay. Where the lines go is trace_writer.hpp, what
// VIRUZOR_TRACE asks for trace_settings.hpp, taking them back trace_reader.hpp.
//
// Off by default and free when off: the connection only tests whether it has an
// observer.
//
// The format (README, "The wire trace") is lossless: texts are quoted with
// escapes, bytes that are not UTF-8 as \xNN, so a trace can be replayed byte for
// byte. A new file starts with the line "viruzor-trace 2"; a trace without it is
// of format 1 (no connect lines, bytes that are not UTF-8 shown as U+FFFD).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"

namespace viruzor {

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
// not part of UTF-8 as \xNN. read_quoted (trace_reader.hpp) takes it back.
void append_trace_quoted(std::string& out, std::string_view text);

}  // namespace viruzor
