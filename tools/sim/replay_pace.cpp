#include "sim/replay_pace.hpp"

#include <algorithm>

namespace viruzor::sim {
namespace {

using std::chrono::duration_cast;

}  // namespace

void ReplayPace::open(WallTime start) {
    start_ = start;
    run_start_.reset();
}

ReplayPace::Offset ReplayPace::due(const TraceEntry& entry, std::size_t repetition) const {
    if (!entry.counting) return duration_cast<Offset>(entry.time - start_) + entry.duration;
    // The span runs from the start of the previous line's exchange to the end of
    // the last one counted: count + 1 exchanges, evenly spread. Without the
    // previous line, the last one is taken to end a share of the span after it started.
    const auto exchanges = static_cast<Offset::rep>(entry.count) + 1;
    const Offset span = entry.duration;
    const WallTime run_start = run_start_.value_or(entry.time + span / exchanges - span);
    const auto ended = static_cast<Offset::rep>(repetition) + 2;
    return duration_cast<Offset>(run_start - start_) + span * ended / exchanges;
}

ReplayPace::Offset ReplayPace::hold_limit() const { return reply_timeout_ * 9 / 10; }

ReplayPace::Offset ReplayPace::hold(Offset due, Offset elapsed) const {
    return std::clamp(due - elapsed, Offset{}, hold_limit());
}

void ReplayPace::passed(const TraceEntry& entry) {
    if (entry.kind != TraceEntry::Kind::exchange) return;
    run_start_ = entry.time;
    if (controller_act(entry) == ControllerAct::silent) reply_timeout_ = entry.duration;
}

void ReplayPace::lost() { run_start_.reset(); }

}  // namespace viruzor::sim
