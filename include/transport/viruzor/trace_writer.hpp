// Where the trace's lines go: standard error or a file, one line per event.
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
#pragma once

#include <string>

#include "robot_behavior/exception.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {

using robot_behavior::Result;

// Writes each line to standard error, runs folded. Nothing is written when
// standard error is closed or is a socket (it could be a controller's connection).
[[nodiscard]] ExchangeObserver trace_to_stderr();

// Writes each line to the file at `path`, runs folded, appending. The file is
// opened without following a symbolic link and without blocking (a FIFO with no
// reader fails at once), created private (0600) when missing, and must be a
// regular file or a terminal or other character device. A file that cannot be
// used is a network error naming it.
[[nodiscard]] Result<ExchangeObserver> trace_to_file(const std::string& path);

}  // namespace viruzor
