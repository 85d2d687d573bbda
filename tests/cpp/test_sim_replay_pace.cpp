// The replay's pace under --timing recorded, on a fake clock: a client that
// answers at once meets each reply at its recorded end, so a recording of blocking
// moves replays in its recorded time; a slower client adds only its own; no reply
// is held past the client's reply time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "sim/replay_pace.hpp"

namespace viruzor::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using WallTime = std::chrono::system_clock::time_point;

const WallTime pace_t0 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 13};

TraceEntry pace_exchange(WallTime at, microseconds took, std::string reply = "ReadCurFSM,OK,33,;") {
    TraceEntry entry;
    entry.time = at;
    entry.duration = took;
    entry.request = "ReadCurFSM,0,;";
    entry.reply = std::move(reply);
    return entry;
}

TraceEntry pace_run(WallTime last, std::size_t more, microseconds span) {
    TraceEntry entry = pace_exchange(last, span, "ReadCurFSM,OK,2,;");
    entry.counting = true;
    entry.count = more;
    return entry;
}

TraceEntry pace_silence(WallTime at, microseconds waited) {
    TraceEntry entry = pace_exchange(at, waited, "");
    entry.failure = robot_behavior::RobotException(robot_behavior::ExceptionKind::NetworkError,
                                                   "Resource temporarily unavailable (os error 11)");
    return entry;
}

// `moves` blocking moves as the field recorded them, one every 0.7 s: the target,
// a first mode poll, 5000 more folded into a counting line, the poll that finds the
// arm still.
std::vector<TraceEntry> blocking_moves(std::size_t moves) {
    std::vector<TraceEntry> trace;
    for (std::size_t i = 0; i < moves; ++i) {
        const WallTime start = pace_t0 + milliseconds(700) * static_cast<long>(i);
        trace.push_back(pace_exchange(start, microseconds(200), "WayPointEx,OK,;"));
        trace.push_back(pace_exchange(start + microseconds(300), microseconds(100), "ReadCurFSM,OK,2,;"));
        trace.push_back(pace_run(start + microseconds(600'000), 5000, microseconds(599'800)));
        trace.push_back(pace_exchange(start + microseconds(600'200), microseconds(100)));
    }
    return trace;
}

// Replays `trace` to a client that takes `per_exchange` before each request, on a
// fake clock: the time the last reply goes out, since the connection opened.
microseconds replay_on_fake_clock(const std::vector<TraceEntry>& trace, microseconds per_exchange) {
    ReplayPace pace;
    pace.open(pace_t0);
    microseconds now{0};
    for (const TraceEntry& entry : trace) {
        for (std::size_t i = 0; i < entry.count; ++i) {
            now += per_exchange;
            now += pace.hold(pace.due(entry, i), now);
        }
        pace.passed(entry);
    }
    return now;
}

TEST(ReplayPace, AClientAsFastAsTheFieldMeetsTheRecordedTime) {
    const auto trace = blocking_moves(100);
    const microseconds recorded =
        std::chrono::duration_cast<microseconds>(trace.back().time - pace_t0) + trace.back().duration;
    // 500,400 exchanges; a sleep of each one's share on top of the client's time
    // would make it the client's time plus the recorded one.
    EXPECT_EQ(replay_on_fake_clock(trace, microseconds(0)), recorded);
    EXPECT_EQ(replay_on_fake_clock(trace, microseconds(20)), recorded);
}

TEST(ReplayPace, ASlowerClientAddsOnlyItsOwnTime) {
    const auto trace = blocking_moves(10);
    const microseconds recorded =
        std::chrono::duration_cast<microseconds>(trace.back().time - pace_t0) + trace.back().duration;
    const microseconds per_exchange(1000);  // ten times a recorded poll
    const microseconds client = per_exchange * 50'030;
    const microseconds took = replay_on_fake_clock(trace, per_exchange);
    EXPECT_GE(took, std::max(recorded, client));
    EXPECT_LE(took, recorded + client);
}

TEST(ReplayPace, ACountedRunIsSpreadOverItsSpan) {
    ReplayPace pace;
    pace.open(pace_t0);
    const TraceEntry first = pace_exchange(pace_t0 + milliseconds(100), microseconds(100), "ReadCurFSM,OK,2,;");
    EXPECT_EQ(pace.due(first, 0), microseconds(100'100));
    pace.passed(first);
    // Three more over 0.4 s from the first one's start: four exchanges ending 0.1 s apart.
    const TraceEntry run = pace_run(pace_t0 + milliseconds(450), 3, microseconds(400'000));
    const std::vector<microseconds> due{pace.due(run, 0), pace.due(run, 1), pace.due(run, 2)};
    EXPECT_EQ(due, (std::vector<microseconds>{microseconds(300'000), microseconds(400'000), microseconds(500'000)}));
    // Lines lost before a run: its last exchange ends a share of the span after its start.
    pace.lost();
    EXPECT_EQ(pace.due(run, 2), microseconds(550'000));
}

TEST(ReplayPace, NoReplyIsHeldPastTheClientsTimeOut) {
    ReplayPace pace;
    pace.open(pace_t0);
    // A recorded duration of 27 hours, and a client faster than the field by an hour.
    EXPECT_EQ(pace.hold(microseconds(99'999'999'999), microseconds(0)), milliseconds(2700));
    EXPECT_EQ(pace.hold(std::chrono::hours(1), milliseconds(5)), milliseconds(2700));
    EXPECT_EQ(pace.hold(milliseconds(5), milliseconds(7)), microseconds(0));  // late already
    // The trace shows the client giving up after 1 s: that is its time-out.
    pace.passed(pace_silence(pace_t0, milliseconds(1000)));
    EXPECT_EQ(pace.hold_limit(), milliseconds(900));
}

}  // namespace
}  // namespace viruzor::sim
