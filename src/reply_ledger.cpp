#include "viruzor/detail/reply_ledger.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace viruzor {

using robot_behavior::RobotException;

void ReplyLedger::reset() noexcept {
    phase_ = Phase::idle;
    first_wait_ = false;
    frame_start_ = received_ = 0;
    owed_count_ = 0;
    rest_owed_ = false;
    cut_.clear();
    out_of_step_.reset();
    failure_.reset();
    discarded_.clear();
}

// ---- owed replies ------------------------------------------------------------------------

const Command* ReplyLedger::owed_named(std::string_view name) const noexcept {
    const auto* end = owed_.begin() + owed_count_;
    const auto* found = std::find_if(owed_.begin(), end, [&](Command c) { return wire_name(c) == name; });
    return found == end ? nullptr : found;
}

void ReplyLedger::owe(Command command) {
    if (owed_named(wire_name(command)) != nullptr) return;
    if (owed_count_ == owed_.size()) {
        out_of_step_ = std::to_string(owed_capacity) + " replies never came";
        return;
    }
    owed_[owed_count_++] = command;
}

void ReplyLedger::pay(Command command) {
    const auto* end = std::remove(owed_.begin(), owed_.begin() + owed_count_, command);
    owed_count_ = static_cast<std::size_t>(end - owed_.begin());
}

void ReplyLedger::finish_cut(std::string_view bytes, std::size_t end) {
    // Never more than a name's worth: enough to tell which reply was cut.
    constexpr std::size_t kept = 64;
    if (cut_.empty()) return;
    if (end == std::string_view::npos) {
        cut_.append(bytes.substr(0, kept - std::min(kept, cut_.size())));
        return;
    }
    cut_.append(bytes.substr(0, std::min(end, kept)));
    if (const std::size_t comma = cut_.find(','); comma != std::string::npos) {
        if (const Command* owed = owed_named(std::string_view(cut_).substr(0, comma))) pay(*owed);
    }
    cut_.clear();
}

// ---- framing -------------------------------------------------------------------------------

void ReplyLedger::discard(std::size_t end) {
    const std::string_view bytes = unread();
    discarded_.emplace_back(bytes.substr(0, end == std::string_view::npos ? end : end + 1));
    if (rest_owed_) {
        finish_cut(bytes, end);
    } else if (end == std::string_view::npos) {
        cut_.assign(bytes.substr(0, 64));
    }
    if (end == std::string_view::npos) {
        frame_start_ = received_ = 0;
        rest_owed_ = true;
        return;
    }
    rest_owed_ = false;
    frame_start_ += end + 1;
    if (frame_start_ == received_) frame_start_ = received_ = 0;
}

bool ReplyLedger::take_frames(bool sent) {
    for (;;) {
        const std::string_view bytes = unread();
        if (bytes.empty()) return false;
        const std::size_t end = bytes.find(';');
        if (rest_owed_) {
            discard(end);
            continue;
        }
        if (owed_count_ == 0 && sent) return end != std::string_view::npos;
        const std::size_t comma = bytes.find(',');
        const bool named = comma < end;  // also when the ';' has not come yet
        if (!named && end == std::string_view::npos) return false;
        const Command* owed = named ? owed_named(bytes.substr(0, comma)) : nullptr;
        if (owed != nullptr && (!sent || *owed != asked_)) {
            pay(*owed);
            discard(end);
            cut_.clear();  // a reply cut here is paid for already
            continue;
        }
        if (!sent) {
            // Nothing asked yet, so this answers nothing.
            discard(end);
            continue;
        }
        return end != std::string_view::npos;
    }
}

std::span<char> ReplyLedger::space() noexcept {
    if (received_ == buffer_.size() && frame_start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + frame_start_, received_ - frame_start_);
        received_ -= frame_start_;
        frame_start_ = 0;
    }
    return {buffer_.data() + received_, buffer_.size() - received_};
}

// ---- one exchange --------------------------------------------------------------------------

ReplyLedger::Step ReplyLedger::fail(RobotException failure) {
    phase_ = Phase::idle;
    failure_ = std::move(failure);
    return Step::fail;
}

ReplyLedger::Step ReplyLedger::out_of_step(std::string reason) {
    out_of_step_ = std::move(reason);
    return fail(
        RobotException::network("connection out of step with the controller: " + *out_of_step_ + "; connect again"));
}

ReplyLedger::Step ReplyLedger::begin(Command asked) {
    // The previous answer took all it received; after a failure, a frame begun
    // stays, to be framed by what follows.
    if (phase_ == Phase::answered) frame_start_ = received_ = 0;
    phase_ = Phase::looking;
    asked_ = asked;
    first_wait_ = false;
    looks_ = 0;
    discarded_.clear();
    if (out_of_step_) return out_of_step(*out_of_step_);
    return Step::look;
}

ReplyLedger::Step ReplyLedger::to_send() {
    if (!unread().empty()) discard(std::string_view::npos);
    phase_ = Phase::sending;
    return Step::send;
}

ReplyLedger::Step ReplyLedger::received(std::size_t count) {
    received_ += count;
    first_wait_ = false;
    if (phase_ == Phase::reading) {
        if (take_frames(true) || (received_ == buffer_.size() && frame_start_ == 0)) {
            // The answer, whole or cut at the buffer's end (then its rest is owed).
            rest_owed_ = unread().find(';') == std::string_view::npos;
            cut_.clear();  // the answer's own rest pays for nothing
            phase_ = Phase::answered;
            return Step::answer;
        }
        return Step::wait;
    }
    take_frames(false);
    // A frame that fills the buffer without ending answers nothing.
    if (received_ == buffer_.size() && frame_start_ == 0) discard(std::string_view::npos);
    if (phase_ == Phase::looking) {
        if (++looks_ == look_limit) return out_of_step("the controller does not stop sending unasked bytes");
        return Step::look;
    }
    return owes(asked_) ? Step::wait : to_send();
}

ReplyLedger::Step ReplyLedger::looked() { return owes(asked_) ? Step::settle : to_send(); }

ReplyLedger::Step ReplyLedger::settle(TimePoint now) {
    phase_ = Phase::settling;
    deadline_ = now + timeout_;
    return Step::wait;
}

ReplyLedger::Step ReplyLedger::sent(TimePoint now) {
    phase_ = Phase::reading;
    deadline_ = now + timeout_;
    first_wait_ = true;
    return Step::wait;
}

ReplyLedger::Step ReplyLedger::waited(TimePoint now) {
    first_wait_ = false;
    if (now < deadline_) return Step::wait;
    if (phase_ == Phase::settling) {
        // The old reply may still come, and would then answer the new request.
        return out_of_step("the reply to an earlier " + std::string(wire_name(asked_)) + " never came");
    }
    give_up();
    if (out_of_step_) return out_of_step(*out_of_step_);
    return fail(RobotException::from_os_error(EAGAIN));
}

ReplyLedger::Step ReplyLedger::closed() {
    if (phase_ == Phase::reading) {
        phase_ = Phase::answered;  // what came is all there is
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
    const std::string_view bytes = unread();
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
        return comma == std::string_view::npos ? name.starts_with(bytes) : bytes.substr(0, comma) == name;
    };
    const bool answer_started = !tail && names(asked_) &&
                                std::none_of(owed_.begin(), owed_.begin() + owed_count_,
                                             [&](Command owed) { return owed != asked_ && names(owed); });
    discard(std::string_view::npos);
    if (answer_started) cut_.clear();
    else owe(asked_);
}

}  // namespace viruzor
