#include "viruzor/detail/reply_ledger.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace viruzor {

using robot_behavior::RobotException;
constexpr auto npos = std::string_view::npos;

// ---- the frame buffer ----------------------------------------------------------------------

std::span<char> FrameBuffer::space() noexcept {
    if (end_ == bytes_.size() && start_ > 0) {
        std::memmove(bytes_.data(), bytes_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    return {bytes_.data() + end_, bytes_.size() - end_};
}

void FrameBuffer::consume(std::size_t count) noexcept {
    start_ += std::min(count, end_ - start_);
    if (start_ == end_) start_ = end_ = 0;
}

// ---- owed replies --------------------------------------------------------------------------

void ReplyLedger::reset() noexcept {
    phase_ = Phase::idle;
    request_sent_ = stream_ended_ = false;
    buffer_.clear();
    answer_size_ = taken_size_ = 0;
    owed_count_ = 0;
    rest_owed_ = false;
    cut_.clear();
    out_of_step_.reset();
    failure_.reset();
    discarded_.clear();
}

const Command* ReplyLedger::owed_named(std::string_view name) const noexcept {
    const auto* end = owed_.begin() + owed_count_;
    const auto* found = std::find_if(owed_.begin(), end, [&](Command c) { return wire_name(c) == name; });
    return found == end ? nullptr : found;
}

void ReplyLedger::owe(Command command) {
    if (owed_named(wire_name(command)) != nullptr) return;
    if (owed_count_ == owed_.size()) {
        if (!out_of_step_) out_of_step_ = std::to_string(owed_capacity) + " replies never came";
        return;
    }
    motion_since_[owed_count_] = false;
    owed_[owed_count_++] = command;
}

void ReplyLedger::pay(Command command) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < owed_count_; ++i) {
        if (owed_[i] == command) continue;
        owed_[kept] = owed_[i];
        motion_since_[kept++] = motion_since_[i];
    }
    owed_count_ = kept;
}

bool ReplyLedger::stop_repeated_since_owed(std::string_view name) const noexcept {
    if (kind_of(asked_) != CommandKind::stops || name != wire_name(asked_)) return false;
    const Command* owed = owed_named(name);
    return owed != nullptr && !motion_since_[static_cast<std::size_t>(owed - owed_.begin())];
}

void ReplyLedger::overtake_debts() {
    // A controller answers in order: an owed reply that has not come before a later
    // request's answer never comes. Only a repeated stop's own debt stays (one of
    // its two replies may still be on its way).
    const bool keep = answered_repeated_stop_;
    owed_count_ = 0;
    if (keep) owe(asked_);
}

void ReplyLedger::unasked() {
    if (!out_of_step_) out_of_step_ = "a reply came that nobody asked for";
}

// ---- what a frame is -----------------------------------------------------------------------

ReplyLedger::Frame ReplyLedger::classify(std::string_view frame, bool sent) const noexcept {
    if (rest_owed_) return Frame::rest_of_cut;
    const std::size_t comma = frame.find(',');
    // A stop asked again while the earlier one's reply is owed, with nothing that
    // moves the arm sent in between: either reply says the arm was told to stop.
    if (sent && comma != npos && stop_repeated_since_owed(frame.substr(0, comma))) return Frame::answer;
    // Of two replies of one command, the owed one is the older: it comes first.
    if (comma != npos && owed_named(frame.substr(0, comma)) != nullptr) return Frame::paid;
    if (!sent) return Frame::unasked;
    // A reply that names another command is not this request's answer; one whose
    // name is no command's (garbled) is taken, and fails to decode.
    if (comma != npos) {
        const std::string_view name = frame.substr(0, comma);
        const auto named = command_by_wire_or_operation_name(name);
        if (name != wire_name(asked_) && named && wire_name(*named) == name) return Frame::unasked;
    }
    return Frame::answer;
}

void ReplyLedger::finish_cut(std::string_view bytes, std::size_t end) {
    // Never more than a name's worth: enough to tell which reply was cut.
    constexpr std::size_t kept = 64;
    if (cut_.empty()) return;
    if (end == npos) {
        cut_.append(bytes.substr(0, kept - std::min(kept, cut_.size())));
        return;
    }
    cut_.append(bytes.substr(0, std::min(end, kept)));
    const std::size_t comma = cut_.find(',');
    const Command* owed = comma == npos ? nullptr : owed_named(std::string_view(cut_).substr(0, comma));
    if (owed != nullptr) pay(*owed);
    else unasked();
    cut_.clear();
}

void ReplyLedger::discard(std::size_t end) {
    const std::string_view bytes = buffer_.unread();
    discarded_.emplace_back(bytes.substr(0, end == npos ? end : end + 1));
    if (rest_owed_) {
        finish_cut(bytes, end);
    } else if (end == npos) {
        cut_.assign(bytes.substr(0, 64));
    }
    rest_owed_ = end == npos;
    buffer_.consume(end == npos ? bytes.size() : end + 1);
}

bool ReplyLedger::take_frames(bool sent) {
    for (;;) {
        const std::string_view bytes = buffer_.unread();
        if (bytes.empty()) return false;
        const std::size_t end = bytes.find(';');
        // A frame is told by its name, or once it is whole.
        const bool named = bytes.find(',') < end;
        if (!rest_owed_ && !named && end == npos) return false;
        switch (classify(end == npos ? bytes : bytes.substr(0, end + 1), sent)) {
            case Frame::rest_of_cut: discard(end); continue;
            case Frame::paid: {
                const std::size_t comma = bytes.find(',');
                pay(*owed_named(bytes.substr(0, comma)));
                discard(end);
                cut_.clear();  // a reply cut here is paid for already
                continue;
            }
            case Frame::unasked:
                // A frame begun before the request is cut when the request goes out.
                if (end == npos) return false;
                unasked();
                discard(end);
                continue;
            case Frame::answer: return end != npos;
        }
    }
}

// ---- one exchange --------------------------------------------------------------------------

ReplyLedger::Step ReplyLedger::fail(RobotException failure) {
    phase_ = Phase::idle;
    failure_ = std::move(failure);
    return Step::fail;
}

ReplyLedger::Step ReplyLedger::out_of_step_failure() {
    return fail(
        RobotException::network("connection out of step with the controller: " + *out_of_step_ + "; connect again"));
}

ReplyLedger::Step ReplyLedger::out_of_step(std::string reason) {
    if (!out_of_step_) out_of_step_ = std::move(reason);
    return out_of_step_failure();
}

ReplyLedger::Step ReplyLedger::begin(Command asked, Turn turn) {
    // The previous answer took its bytes; after a failure, a frame begun stays,
    // to be framed by what follows.
    if (phase_ == Phase::answered) buffer_.consume(taken_size_);
    phase_ = Phase::looking;
    asked_ = asked;
    turn_ = turn;
    looks_ = 0;
    answer_size_ = taken_size_ = 0;
    request_sent_ = stream_ended_ = false;
    discarded_.clear();
    if (out_of_step_ && turn == Turn::in_turn) return out_of_step_failure();
    return Step::look;
}

ReplyLedger::Step ReplyLedger::to_send() {
    if (!buffer_.unread().empty()) discard(npos);
    phase_ = Phase::sending;
    return Step::send;
}

ReplyLedger::Step ReplyLedger::received(std::size_t count) {
    buffer_.add(count);
    if (phase_ == Phase::reading) {
        const bool whole = take_frames(true);
        if (out_of_step_) return out_of_step_failure();
        if (whole) return answered(buffer_.unread().find(';'));
        if (buffer_.full()) {
            // The answer cut at the buffer's end: its rest is owed.
            answer_size_ = taken_size_ = buffer_.unread().size();
            rest_owed_ = true;
            cut_.clear();  // the answer's own rest pays for nothing
            phase_ = Phase::answered;
            return Step::answer;
        }
        return Step::wait;
    }
    take_frames(false);
    // A frame that fills the buffer without ending answers nothing.
    if (buffer_.full()) discard(npos);
    if (out_of_step_ && turn_ == Turn::in_turn) return out_of_step_failure();
    if (phase_ == Phase::looking) {
        if (++looks_ < look_limit) return Step::look;
        if (turn_ == Turn::at_once) return to_send();
        return out_of_step("the controller does not stop sending unasked bytes");
    }
    return owes(asked_) ? Step::wait : to_send();
}

ReplyLedger::Step ReplyLedger::answered(std::size_t end) {
    const std::string_view bytes = buffer_.unread();
    phase_ = Phase::answered;
    answered_repeated_stop_ = stop_repeated_since_owed(bytes.substr(0, std::min(bytes.find(','), end)));
    if (bytes.find(';', end + 1) == npos) {
        // Bytes behind the ';' that end no frame stay part of the answer.
        answer_size_ = taken_size_ = bytes.size();
        overtake_debts();
        return Step::answer;
    }
    // Whole frames behind the answer in the same receive: each pays a debt, or
    // is a second reply to one request.
    answer_size_ = end + 1;
    std::size_t start = answer_size_;
    for (std::size_t next = bytes.find(';', start); next != npos; next = bytes.find(';', start)) {
        const std::string_view frame = bytes.substr(start, next + 1 - start);
        discarded_.emplace_back(frame);
        if (classify(frame, false) == Frame::paid) pay(*owed_named(frame.substr(0, frame.find(','))));
        else unasked();
        start = next + 1;
    }
    if (out_of_step_) return out_of_step_failure();
    overtake_debts();
    // The frames behind it go with the answer; a frame begun after them stays.
    taken_size_ = start;
    return Step::answer;
}

ReplyLedger::Step ReplyLedger::looked() { return turn_ == Turn::in_turn && owes(asked_) ? Step::settle : to_send(); }

ReplyLedger::Step ReplyLedger::settle(TimePoint now) {
    phase_ = Phase::settling;
    deadline_ = now + timeout_;
    return Step::wait;
}

ReplyLedger::Step ReplyLedger::sent(TimePoint now) {
    request_sent_ = true;
    // A reply owed from before this request no longer tells that the arm is stopped.
    if (kind_of(asked_) == CommandKind::moves) std::fill_n(motion_since_.begin(), owed_count_, true);
    // Out of step, no reply can be placed: the stop went out, and that is all
    // that can be known of it.
    if (out_of_step_) return out_of_step_failure();
    phase_ = Phase::reading;
    deadline_ = now + timeout_;
    return Step::wait;
}

ReplyLedger::Step ReplyLedger::waited(TimePoint now) {
    if (now < deadline_) return Step::wait;
    if (phase_ == Phase::settling) {
        // The old reply may still come, and would then answer the new request.
        return out_of_step("the reply to an earlier " + std::string(wire_name(asked_)) + " never came");
    }
    give_up();
    if (out_of_step_) return out_of_step_failure();
    return fail(RobotException::from_os_error(EAGAIN));
}

ReplyLedger::Step ReplyLedger::closed() {
    stream_ended_ = true;
    if (phase_ == Phase::reading) {
        answer_size_ = taken_size_ = buffer_.unread().size();  // what came is all there is
        phase_ = Phase::answered;
        return Step::answer;
    }
    // Nothing owed can come any more; the request goes out and meets the end too.
    owed_count_ = 0;
    return to_send();
}

void ReplyLedger::abandon() {
    if (phase_ == Phase::reading) give_up();
    phase_ = Phase::idle;
}

void ReplyLedger::give_up() {
    const std::string_view bytes = buffer_.unread();
    if (bytes.empty()) {
        owe(asked_);
        return;
    }
    // Part of a frame came: its rest is owed. When that frame is the answer, the
    // answer is on its way; when it may be another reply (a name cut too short to
    // tell), the answer is owed too, and the frame's name, once whole, says which
    // debt it paid.
    const bool tail = rest_owed_;
    const std::size_t comma = bytes.find(',');
    auto names = [&](Command command) {
        const std::string_view name = wire_name(command);
        return comma == npos ? name.starts_with(bytes) : bytes.substr(0, comma) == name;
    };
    const bool answer_started = !tail && names(asked_) &&
                                std::none_of(owed_.begin(), owed_.begin() + owed_count_,
                                             [&](Command owed) { return owed != asked_ && names(owed); });
    discard(npos);
    if (answer_started) cut_.clear();
    else owe(asked_);
}

}  // namespace viruzor
