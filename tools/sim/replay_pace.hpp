// The pace of a replay under --timing recorded: each exchange is answered no
// earlier than its recorded end, counted from the connection's start, so that a
// recording replays in its recorded time (plus the client's own where the client
// is the slower) instead of a sleep per exchange on top of the client's time. The
// exchanges a counting line stands for are spread over the span it recorded.
//
// A reply is held at most nine tenths of the client's reply time-out: a reply the
// field gave the client is never held until the client gives up on it, whatever
// the recorded times say (a client faster than the field between two requests, a
// trace whose times are wrong).
//
// Pure: recorded times in, offsets out; the replay reads its own clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "viruzor/connection_timeouts.hpp"
#include "viruzor/trace_reader.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor::sim {

class ReplayPace {
public:
    using Offset = std::chrono::microseconds;  // since the connection opened
    using WallTime = std::chrono::system_clock::time_point;

    // A connection opens, recorded at `start`: its connect line's time, or the first
    // exchange's start in a trace without connect lines.
    void open(WallTime start);

    // The recorded end of the `repetition`th exchange of `entry` (0 for an exchange
    // line), since the connection opened.
    [[nodiscard]] Offset due(const TraceEntry& entry, std::size_t repetition) const;

    // How long to hold a reply due at `due` when `elapsed` has passed since the
    // live connection opened: the time to go, at most hold_limit().
    [[nodiscard]] Offset hold(Offset due, Offset elapsed) const;
    [[nodiscard]] Offset hold_limit() const;

    // Takes in a replayed line: where the next counting line's run starts, and the
    // client's reply time-out where the line recorded a silence.
    void passed(const TraceEntry& entry);
    // Lines were lost: the next counting line's run has no known start.
    void lost();

private:
    WallTime start_{};
    std::optional<WallTime> run_start_;                    // the time of the line before the next counting line
    Offset reply_timeout_ = ConnectionTimeouts{}.receive;  // until a silence says otherwise
};

}  // namespace viruzor::sim
