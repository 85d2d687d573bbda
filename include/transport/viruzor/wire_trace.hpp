// The wire trace: an observer of the connection that sees each exchange, and the
// writer that prints one line per exchange for people debugging a controller.
//
// Off by default and free when off: the connection only tests whether it has an
// observer. Any program turns it on with VIRUZOR_TRACE naming a file (appended
// to) or "-" for standard error, read at connect time; viruzor-cli --trace
// prints to standard error.
//
// Safe to leave on: a run of identical exchanges (a blocking wait polls the mode
// back to back) is written as its first line plus one line, when the run ends,
// that counts the others, e.g.
//   2026-12-13T03:07:12.136456Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;" repeated 53647 more times over 2.013456s
// with the time of the run's last exchange and the span from the first one's
// start to the last one's end. The run ends at a different exchange, or when the
// writer goes away (the connection ends or the observer is destroyed).
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"

namespace viruzor {

using robot_behavior::Result;

// What one exchange sent and got back.
struct ExchangeRecord {
    std::chrono::system_clock::time_point started;
    std::chrono::steady_clock::duration duration;
    std::string_view request;
    std::string_view reply;                         // the bytes taken as the reply; empty after a failure
    const robot_behavior::RobotException* failure;  // why no reply was taken, or null
    std::span<const std::string> discarded;         // late or cut-short replies thrown away on the way
};

using ExchangeObserver = std::function<void(const ExchangeRecord&)>;

// One line, without its newline, e.g.
//   2026-12-13T03:07:10.123456Z 85us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;"
// The texts are quoted as debug literals, so control characters cannot break the
// line; a failure shows as the error's debug form, thrown-away replies follow as
// `discarded "..."`.
[[nodiscard]] std::string trace_line(const ExchangeRecord& record);

// Writes each exchange's line to standard error, runs folded.
[[nodiscard]] ExchangeObserver trace_to_stderr();

// Writes each exchange's line to the file at `path`, runs folded, appending. The
// file is opened without following a symbolic link and without blocking (a FIFO
// with no reader fails at once), created private (0600) when missing, and must
// be a regular file or a terminal or other character device. A file that cannot
// be used is a network error naming it.
[[nodiscard]] Result<ExchangeObserver> trace_to_file(const std::string& path);

// What VIRUZOR_TRACE asks for: no observer when it is unset or empty, standard
// error for "-", otherwise trace_to_file of the path it names.
[[nodiscard]] Result<ExchangeObserver> trace_from_environment();

}  // namespace viruzor
