// Which bytes answer which request, on a made-up clock: the controller's bytes
// arrive at given milliseconds, calls start at given milliseconds, and each
// call's outcome is its answer text or its failure. Nothing here waits, so the
// timings hold on any machine, however busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "viruzor/detail/exchange_loop.hpp"
#include "viruzor/detail/reply_ledger.hpp"

namespace viruzor {
namespace {

using namespace std::chrono_literals;
using robot_behavior::RobotException;
using Step = ReplyLedger::Step;
using Clock = ReplyLedger::Clock;

constexpr auto timeout = 100ms;  // on the made-up clock: nothing here waits

// What reaches the connection at a moment.
struct Event {
    enum class Kind { bytes, close, signal, ctrl_c };
    int at;  // ms
    std::string bytes;
    Kind kind = Kind::bytes;
};

Event bytes(int at, std::string text) { return {at, std::move(text)}; }
Event closes(int at) { return {at, {}, Event::Kind::close}; }
// A signal other than Ctrl-C cuts a wait short.
Event signal(int at) { return {at, {}, Event::Kind::signal}; }
Event ctrl_c(int at) { return {at, {}, Event::Kind::ctrl_c}; }

struct Call {
    int at;  // ms; a call starts then, or when the one before ended
    Command asked;
    ReplyLedger::Turn turn = ReplyLedger::Turn::in_turn;
};

const std::string timed_out_text = RobotException::from_os_error(EAGAIN).display();
const std::string interrupted = "interrupted";
std::string out_of_step(std::string_view why) {
    return RobotException::network("connection out of step with the controller: " + std::string(why) +
                                   "; connect again")
        .display();
}

// The exchange loop's port on the made-up clock: a receive takes every byte that
// has arrived by then (as the kernel's buffer would), up to the space given.
class Timeline {
public:
    // The events in the order they happen.
    explicit Timeline(std::vector<Event> events) : events_(std::move(events)) {
        EXPECT_TRUE(std::ranges::is_sorted(events_, {}, &Event::at)) << "events out of time order";
    }

    // One exchange through the connection's own loop: its answer, or the display
    // text of its failure, or "interrupted".
    std::string run(ReplyLedger& ledger, const Call& call) {
        now_ = std::max(now_, call.at);
        const std::string request = std::string(wire_name(call.asked)) + ",0,;";
        try {
            auto reply = run_exchange(ledger, *this, call.asked, request, call.turn);
            return reply ? std::string(*reply) : reply.error().display();
        } catch (const robot_behavior::Interrupted&) {
            return interrupted;
        }
    }

    Received receive(std::span<char> space, std::optional<ReplyLedger::TimePoint> until) {
        if (!until) return arrived_by(now_) ? take(space) : Received{};
        const int deadline = static_cast<int>((*until - at(0)) / 1ms);
        if (next_ == events_.size() || events_[next_].at > deadline) {
            now_ = std::max(now_, deadline);
            return {};
        }
        now_ = std::max(now_, events_[next_].at);
        const Event::Kind kind = events_[next_].kind;
        if (kind == Event::Kind::signal || kind == Event::Kind::ctrl_c) {
            ++next_;
            if (kind == Event::Kind::ctrl_c) throw robot_behavior::Interrupted();
            return {};
        }
        return take(space);
    }

    int send(std::string_view) {
        ++sent_;
        return 0;
    }

    [[nodiscard]] ReplyLedger::TimePoint now() const { return at(now_); }
    [[nodiscard]] int sent() const { return sent_; }

private:
    static ReplyLedger::TimePoint at(int ms) { return ReplyLedger::TimePoint{} + std::chrono::milliseconds(ms); }

    // Signals that came while nothing waited change nothing.
    bool arrived_by(int ms) {
        while (next_ < events_.size() && events_[next_].at <= ms &&
               (events_[next_].kind == Event::Kind::signal || events_[next_].kind == Event::Kind::ctrl_c))
            ++next_;
        return next_ < events_.size() && events_[next_].at <= ms;
    }

    Received take(std::span<char> space) {
        if (events_[next_].kind == Event::Kind::close) return {Received::Kind::closed};
        std::size_t count = 0;
        while (count < space.size() && arrived_by(now_) && events_[next_].kind == Event::Kind::bytes) {
            const std::string& text = events_[next_].bytes;
            const std::size_t n = std::min(space.size() - count, text.size() - offset_);
            std::memcpy(space.data() + count, text.data() + offset_, n);
            count += n;
            offset_ += n;
            if (offset_ == text.size()) {
                ++next_;
                offset_ = 0;
            }
        }
        return {Received::Kind::bytes, count};
    }

    std::vector<Event> events_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;  // into events_[next_]'s bytes
    int now_ = 0;
    int sent_ = 0;
};

static_assert(ExchangePort<Timeline>);

struct LedgerCase {
    const char* label;
    std::vector<Event> events;
    std::vector<Call> calls;
    std::vector<std::string> outcomes;
};

void PrintTo(const LedgerCase& c, std::ostream* os) { *os << c.label; }

class Ledger : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(Ledger, EveryCallGetsItsOwnReplyOrFails) {
    ReplyLedger ledger(timeout);
    Timeline timeline(GetParam().events);
    std::vector<std::string> outcomes;
    for (const Call& call : GetParam().calls) outcomes.push_back(timeline.run(ledger, call));
    EXPECT_EQ(outcomes, GetParam().outcomes);
}

constexpr Command mode = Command::ReadCurFSM;
constexpr Command pose = Command::ReadActPos;
constexpr Command enable = Command::GrpEnable;
const std::string mode_1 = "ReadCurFSM,OK,1,;";
const std::string mode_33 = "ReadCurFSM,OK,33,;";
const std::string enabled = "GrpEnable,OK,;";
constexpr Command stop = Command::GrpStop;
const std::string stopped = "GrpStop,OK,;";
constexpr auto at_once = ReplyLedger::Turn::at_once;
constexpr Command way_point = Command::WayPointEx;
const std::string unasked = out_of_step("a reply came that nobody asked for");

// The time-out is 100 ms: a reply at 150 ms missed its call's wait; a call that
// asks an owed command again waits until 100 ms after it started for the old reply.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ledger,
    ::testing::Values(
        LedgerCase{"Whole", {bytes(10, mode_33)}, {{0, mode}}, {mode_33}},
        LedgerCase{"BytesAfterTheSemicolonThatEndNoFrameStayPartOfTheAnswer",
                   {bytes(10, mode_33 + "\n")},
                   {{0, mode}},
                   {mode_33 + "\n"}},
        LedgerCase{"ClosedBeforeAnswering", {closes(10)}, {{0, mode}}, {""}},
        LedgerCase{
            "ClosedAfterPartOfTheAnswer", {bytes(5, "ReadCurFSM,OK"), closes(10)}, {{0, mode}}, {"ReadCurFSM,OK"}},
        // The same read again: its old reply is thrown away first, whether it came
        // before the next call or while that call waits for it.
        LedgerCase{"LateReplyBeforeTheNextCall",
                   {bytes(150, mode_1), bytes(210, mode_33)},
                   {{0, mode}, {200, mode}},
                   {timed_out_text, mode_33}},
        LedgerCase{"LateReplyWhileTheNextCallSettles",
                   {bytes(150, mode_1), bytes(160, mode_33)},
                   {{0, mode}, {120, mode}},
                   {timed_out_text, mode_33}},
        // Later than every wait: the connection cannot tell it from the new reply,
        // so it never guesses, and only a new connect helps.
        LedgerCase{"ReplyLaterThanEveryWait",
                   {bytes(250, mode_1), bytes(260, mode_33)},
                   {{0, mode}, {100, mode}, {300, enable}},
                   {timed_out_text, out_of_step("the reply to an earlier ReadCurFSM never came"),
                    out_of_step("the reply to an earlier ReadCurFSM never came")}},
        LedgerCase{"DroppedRequestThenTheSameCommand",
                   {bytes(300, mode_33)},
                   {{0, mode}, {100, mode}},
                   {timed_out_text, out_of_step("the reply to an earlier ReadCurFSM never came")}},
        // The controller answers in order: once a later command's answer came, the
        // dropped request's reply never comes, and the same command is asked afresh.
        LedgerCase{"DroppedRequestThenAnotherCommand",
                   {bytes(110, enabled), bytes(250, mode_33)},
                   {{0, mode}, {100, enable}, {200, mode}},
                   {timed_out_text, enabled, mode_33}},
        // A debt given up by a later answer, whose reply comes after all: nobody asked for it.
        LedgerCase{"ReplyOfAGivenUpDebt",
                   {bytes(110, enabled), bytes(150, mode_1), bytes(250, mode_33)},
                   {{0, mode}, {100, enable}, {200, mode}},
                   {timed_out_text, enabled, unasked}},
        // Late replies that come out of order: the old pose never answers the new read.
        LedgerCase{"LateRepliesOutOfOrder",
                   {bytes(250, mode_1), bytes(270, "ReadActPos,OK,1,;"), bytes(280, "ReadActPos,OK,2,;")},
                   {{0, pose}, {100, mode}, {200, pose}},
                   {timed_out_text, timed_out_text, "ReadActPos,OK,2,;"}},
        // Another command's late reply is thrown away while the next exchange reads on,
        // also when both come in one receive.
        LedgerCase{"OtherCommandLateReplyWhileReading",
                   {bytes(150, enabled), bytes(160, mode_33)},
                   {{0, enable}, {100, mode}},
                   {timed_out_text, mode_33}},
        LedgerCase{"OtherCommandLateReplyCoalescedWithTheAnswer",
                   {bytes(150, enabled + mode_33)},
                   {{0, enable}, {100, mode}},
                   {timed_out_text, mode_33}},
        LedgerCase{"TwoOwedCommands",
                   {bytes(150, enabled), bytes(280, mode_1), bytes(290, mode_33)},
                   {{0, enable}, {100, mode}, {200, mode}},
                   {timed_out_text, timed_out_text, mode_33}},
        // A reply sent twice: the copy that arrived before the next request is unasked,
        // and the connection is out of step from then on.
        LedgerCase{"CopyFoundByTheLook",
                   {bytes(10, mode_1), bytes(60, mode_1), bytes(110, mode_33)},
                   {{0, mode}, {100, mode}, {200, enable}},
                   {mode_1, unasked, unasked}},
        // A copy that comes after the next request went out is taken as its answer:
        // nothing tells them apart. The answer it displaced is then found by the look.
        LedgerCase{"CopyAfterTheNextRequest",
                   {bytes(10, mode_1), bytes(60, mode_1), bytes(70, mode_33)},
                   {{0, mode}, {50, mode}, {100, mode}},
                   {mode_1, mode_1, unasked}},
        // A copy in one receive with the next answer is a second reply to one request.
        LedgerCase{"CopyCoalescedWithTheNextReply",
                   {bytes(10, mode_1), bytes(60, mode_1 + mode_33)},
                   {{0, mode}, {50, mode}},
                   {mode_1, unasked}},
        LedgerCase{"SecondReplyBehindTheAnswer", {bytes(10, mode_1 + mode_1)}, {{0, mode}}, {unasked}},
        // An owed reply behind the answer pays its debt; a frame begun behind it waits for its end.
        LedgerCase{"OwedReplyBehindTheAnswer",
                   {bytes(160, enabled + mode_1 + "Read"), bytes(170, "ActPos,OK,;")},
                   {{0, mode}, {100, enable}, {200, mode}},
                   {timed_out_text, enabled, unasked}},
        LedgerCase{"UnaskedFramesBeforeARequest",
                   {bytes(10, enabled), bytes(30, "GrpReset,OK,;GrpStop,OK,;"), bytes(60, mode_33)},
                   {{0, enable}, {50, mode}},
                   {enabled, unasked}},
        // A frame begun before the request cannot be its answer: it is cut there, and
        // once its name is whole it pays no debt, so it came unasked.
        LedgerCase{"UnaskedFrameBegunBeforeARequest",
                   {bytes(10, enabled), bytes(30, "GrpRes"), bytes(70, "et,OK,;"), bytes(80, mode_33)},
                   {{0, enable}, {50, mode}},
                   {enabled, unasked}},
        // A garbled frame names no command, so it pays no debt.
        LedgerCase{"GarbledLateReply",
                   {bytes(150, "\xFF\x01x;"), bytes(210, mode_33)},
                   {{0, mode}, {200, mode}},
                   {timed_out_text, unasked}},
        // A stop goes out at once behind an owed stop. Stopping is idempotent: with
        // nothing that moves the arm sent in between, the first reply of either stop
        // confirms it, and the other reply, when it comes, pays the debt left.
        LedgerCase{"StopBehindAnOwedStop",
                   {bytes(200, stopped), bytes(210, stopped), bytes(310, mode_33)},
                   {{0, stop, at_once}, {150, stop, at_once}, {300, mode}},
                   {timed_out_text, stopped, mode_33}},
        LedgerCase{"StopBehindAnOwedStopWithOneReply",
                   {bytes(200, stopped), bytes(310, mode_33)},
                   {{0, stop, at_once}, {150, stop, at_once}, {300, mode}},
                   {timed_out_text, stopped, mode_33}},
        // Every later stop is confirmed at once too: the debt does not outlive them.
        LedgerCase{"StopsAfterALostStopReply",
                   {bytes(160, stopped), bytes(260, stopped), bytes(360, stopped)},
                   {{0, stop, at_once}, {150, stop, at_once}, {250, stop, at_once}, {350, stop, at_once}},
                   {timed_out_text, stopped, stopped, stopped}},
        // A motion sent after the owed stop: the first stop reply may be the old one,
        // which says nothing of the motion, so it pays the debt and the stop waits for its own.
        LedgerCase{"StopBehindAnOwedStopAndAMotion",
                   {bytes(230, stopped)},
                   {{0, stop, at_once}, {110, way_point}, {220, stop, at_once}},
                   {timed_out_text, timed_out_text, timed_out_text}},
        // Asked in turn, an owed stop is settled first, as any owed command.
        LedgerCase{"OwedStopAskedInTurn",
                   {bytes(150, stopped), bytes(160, stopped)},
                   {{0, stop, at_once}, {120, stop}},
                   {timed_out_text, stopped}},
        // A reply cut short by the time-out: its rest is thrown away.
        LedgerCase{"CutShortByTheTimeout",
                   {bytes(10, "ReadCurFSM,OK,"), bytes(150, "1,;"), bytes(160, mode_33)},
                   {{0, mode}, {100, mode}},
                   {timed_out_text, mode_33}},
        LedgerCase{"CutShortThenAnotherCommand",
                   {bytes(10, "ReadCurFSM,OK,"), bytes(150, "1,;" + enabled)},
                   {{0, mode}, {100, enable}},
                   {timed_out_text, enabled}},
        // The time-out cuts a late reply inside its name ("Read"): it may be the
        // answer or the owed ReadActPos, so the answer is owed as well.
        LedgerCase{"CutInsideAnAmbiguousName",
                   {bytes(150, "Read"), bytes(250, "ActPos,OK,;"), bytes(260, mode_1), bytes(320, mode_33)},
                   {{0, pose}, {100, mode}, {300, mode}},
                   {timed_out_text, timed_out_text, mode_33}},
        // A reply trickled without end has one time-out in all, not one per piece.
        LedgerCase{"Trickled",
                   {bytes(40, "Rea"), bytes(80, "dCur"), bytes(120, "FSM,"), bytes(160, "OK,33,;")},
                   {{0, mode}},
                   {timed_out_text}},
        // Other signals do not extend the wait; Ctrl-C abandons it, and the reply is owed.
        LedgerCase{"SignalsDoNotExtendTheWait",
                   {signal(40), signal(80), bytes(150, mode_1), bytes(160, enabled)},
                   {{0, mode}, {100, enable}},
                   {timed_out_text, enabled}},
        LedgerCase{"CtrlCLeavesTheReplyOwed",
                   {ctrl_c(20), bytes(30, mode_1), bytes(40, mode_33)},
                   {{0, mode}, {25, mode}},
                   {interrupted, mode_33}},
        LedgerCase{"CtrlCBeforeTheReplyOfAnotherCommand",
                   {ctrl_c(20), bytes(30, mode_1), bytes(40, enabled)},
                   {{0, mode}, {25, enable}},
                   {interrupted, enabled}}),
    [](const auto& info) { return std::string(info.param.label); });

// Every place where a reply can be cut in two gives the same answer.
TEST(Ledger, ReplyCutAtEveryOffsetIsReassembled) {
    const std::string reply = "ReadActPos,OK,1,2,3,4,5,6,7,8,9,10,11,12,0,0,0,0,0,0,0,0,0,0,0,0,;";
    for (std::size_t cut = 1; cut < reply.size(); ++cut) {
        ReplyLedger ledger(timeout);
        Timeline timeline({bytes(10, reply.substr(0, cut)), bytes(20, reply.substr(cut))});
        EXPECT_EQ(timeline.run(ledger, {0, pose}), reply) << "cut at " << cut;
    }
}

// A late reply cut at every offset, the rest arriving while the next call reads:
// the next call always gets its own reply.
TEST(Ledger, LateReplyCutAtEveryOffsetNeverAnswers) {
    for (std::size_t cut = 0; cut <= mode_1.size(); ++cut) {
        ReplyLedger ledger(timeout);
        Timeline timeline({bytes(90, mode_1.substr(0, cut)), bytes(150, mode_1.substr(cut)), bytes(160, mode_33)});
        EXPECT_EQ(timeline.run(ledger, {0, mode}), cut == mode_1.size() ? mode_1 : timed_out_text) << "cut at " << cut;
        if (cut < mode_1.size()) {
            EXPECT_EQ(timeline.run(ledger, {100, mode}), mode_33) << "cut at " << cut;
        }
    }
}

// A controller that sends a reply twice: the copy arrives at every moment from
// before the next request to after its answer, whole or split around the send.
// At most the one answer in flight when the copy came is wrong, and the call after
// it finds the connection out of step; the answer after that never comes.
TEST(Ledger, CopyAtEveryMomentAndOffsetIsNoticedWithinOneCall) {
    for (int copy_at = 11; copy_at <= 80; ++copy_at) {
        for (std::size_t split = 0; split < mode_1.size(); ++split) {
            // The second request goes out at 50 and is answered at 55.
            std::vector<Event> events{bytes(10, mode_1)};
            if (split > 0) events.push_back(bytes(std::min(copy_at, 49), mode_1.substr(0, split)));
            const int rest_at = split > 0 ? std::max(copy_at, 50) : copy_at;
            if (rest_at <= 55) events.push_back(bytes(rest_at, mode_1.substr(split)));
            events.push_back(bytes(55, mode_33));
            if (rest_at > 55) events.push_back(bytes(rest_at, mode_1.substr(split)));
            ReplyLedger ledger(timeout);
            Timeline timeline(events);
            const std::string label = "copy at " + std::to_string(copy_at) + " split at " + std::to_string(split);
            EXPECT_EQ(timeline.run(ledger, {0, mode}), mode_1) << label;
            const std::string second = timeline.run(ledger, {50, mode});
            if (second != unasked) {
                // Only a whole copy that came after the request and before its answer can be taken.
                const bool copy_taken = split == 0 && copy_at > 50 && copy_at < 55;
                EXPECT_EQ(second, copy_taken ? mode_1 : mode_33) << label;
            }
            EXPECT_EQ(timeline.run(ledger, {100, mode}), unasked) << label;
            // Out of step, a stop still goes out; its reply cannot be placed.
            const int sent = timeline.sent();
            EXPECT_EQ(timeline.run(ledger, {120, stop, at_once}), unasked) << label;
            EXPECT_EQ(timeline.sent(), sent + 1) << label;
        }
    }
}

// Nothing owed and nothing unasked: one look that finds nothing, one send, and
// the receives of the reply.
TEST(Ledger, InStepAnExchangeIsALookASendAndItsReceives) {
    ReplyLedger ledger(timeout);
    EXPECT_EQ(ledger.begin(mode), Step::look);
    EXPECT_EQ(ledger.looked(), Step::send);
    EXPECT_EQ(ledger.sent({}), Step::wait);
    auto space = ledger.space();
    std::memcpy(space.data(), mode_33.data(), mode_33.size());
    EXPECT_EQ(ledger.received(mode_33.size()), Step::answer);
    EXPECT_EQ(ledger.answer(), mode_33);
    EXPECT_TRUE(ledger.discarded().empty());
}

// What an exchange threw away is there for the wire trace, also when it failed for it.
TEST(Ledger, DiscardedBytesAreKeptForTheTrace) {
    ReplyLedger ledger(timeout);
    Timeline timeline({bytes(150, enabled), bytes(170, "GrpReset,OK,;"), bytes(210, mode_33)});
    EXPECT_EQ(timeline.run(ledger, {0, enable}), timed_out_text);
    EXPECT_EQ(timeline.run(ledger, {200, mode}), unasked);
    EXPECT_EQ(std::vector<std::string>(ledger.discarded().begin(), ledger.discarded().end()),
              (std::vector<std::string>{enabled, "GrpReset,OK,;"}));
}

// A reply larger than the buffer is cut there; its rest is thrown away.
TEST(Ledger, OversizeReplyIsCutAndItsRestOwed) {
    const std::string oversize = "ReadCurFSM,OK," + std::string(1100, '7') + ",;";
    ReplyLedger ledger(timeout);
    Timeline timeline({bytes(10, oversize), bytes(30, mode_33)});
    EXPECT_EQ(timeline.run(ledger, {0, mode}), oversize.substr(0, reply_capacity));
    EXPECT_EQ(timeline.run(ledger, {20, mode}), mode_33);
}

// A controller that never stops sending unasked bytes cannot hold a call.
TEST(Ledger, EndlessUnaskedBytesEndTheLook) {
    ReplyLedger ledger(timeout);
    Timeline timeline({bytes(10, std::string(reply_capacity * (look_limit + 1), 'x'))});
    EXPECT_EQ(timeline.run(ledger, {20, mode}), out_of_step("the controller does not stop sending unasked bytes"));
    EXPECT_EQ(timeline.sent(), 0);
}

// Past 16 owed replies the connection is out of step until reset (a new connect).
TEST(Ledger, TooManyOwedRepliesAskForAConnect) {
    ReplyLedger ledger(timeout);
    Timeline timeline({});
    auto command = [](std::size_t i) { return static_cast<Command>(i); };  // distinct commands
    int at = 0;
    for (std::size_t i = 0; i < owed_capacity; ++i, at += 100)
        EXPECT_EQ(timeline.run(ledger, {at, command(i)}), timed_out_text);
    const std::string too_many = out_of_step("16 replies never came");
    EXPECT_EQ(timeline.run(ledger, {at, command(owed_capacity)}), too_many);
    EXPECT_EQ(timeline.run(ledger, {at, Command::GrpEnable}), too_many);
    EXPECT_EQ(timeline.sent(), static_cast<int>(owed_capacity) + 1);

    ledger.reset();
    Timeline fresh({bytes(10, enabled)});
    EXPECT_EQ(fresh.run(ledger, {0, enable}), enabled);
}

}  // namespace
}  // namespace viruzor
