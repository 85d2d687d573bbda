#include "sim/replay.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sim/dispatch.hpp"
#include "sim/listener.hpp"
#include "viruzor/command.hpp"
#include "viruzor/frame_difference.hpp"

namespace viruzor::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// A request this long without its ';' is not a request.
constexpr std::size_t max_request = std::size_t{64} * 1024;
// Bytes the client threw away before it sent its next request come this far into
// the pause the trace recorded between the two exchanges; after a silence, at one
// and a half times the recorded wait, when the client has surely given up and
// waits (at most one more time-out) for the old reply.
constexpr double into_the_pause = 0.5;
constexpr double past_the_wait = 1.5;
// Without the recorded timing, that pause is at most this.
constexpr std::chrono::milliseconds untimed_pause{100};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string quoted(std::string_view bytes) {
    std::string out;
    append_trace_quoted(out, bytes);
    return out;
}

std::string_view command_of(std::string_view frame) { return frame.substr(0, frame.find_first_of(",;")); }

std::string joints_text(const Joints& joints) {
    std::string out;
    Serde<Joints>::write(out, joints);
    return out;
}

// The recorded positions the model cannot take, "J3 nan, J5 200 (out of range)".
std::string refused_joints(const Joints& joints) {
    std::string out;
    for (std::size_t i = 0; i < joints.size(); ++i) {
        const double value = joints[i];
        const bool finite = std::isfinite(value);
        if (finite && std::abs(value) <= joint_limits[i]) continue;
        if (!out.empty()) out += ", ";
        out += "J" + std::to_string(i + 1) + ' ';
        Serde<double>::write(out, value);
        out += finite ? " (out of range)" : " (not finite)";
    }
    return out.empty() ? "the arm refused them" : out;
}

}  // namespace

std::expected<std::unique_ptr<Replay>, std::string> Replay::open(const std::string& host, std::uint16_t port,
                                                                 ReplayOptions options, ArmOptions arm_options) {
    auto reader = TraceReader::open(options.trace);
    if (!reader) return std::unexpected("cannot read the trace " + options.trace + ": " + reader.error());
    auto listener = listen_on(host, port);
    if (!listener) return std::unexpected(listener.error());
    auto replay = std::make_unique<Replay>(Token{}, std::move(*reader), std::move(*listener), std::move(options),
                                           std::move(arm_options));
    // A trace with nothing in it would serve nobody and end as if replayed.
    if (replay->peek() == nullptr && !replay->trace_error_)
        return std::unexpected(replay->options_.trace + ": no trace line in it: nothing to replay");
    replay->address_ = bound_address(replay->listener_.get());
    return replay;
}

Replay::Replay(Token, TraceReader reader, UniqueFd listener, ReplayOptions options, ArmOptions arm_options)
    : reader_(std::move(reader)),
      listener_(std::move(listener)),
      options_(std::move(options)),
      arm_options_(std::move(arm_options)) {}

// ---- the trace -------------------------------------------------------------------------------

const TraceEntry* Replay::peek() {
    if (!peeked_ && !trace_error_) {
        auto entry = reader_.next();
        if (!entry) trace_error_ = std::move(entry.error());
        else peeked_ = std::move(*entry);
    }
    return peeked_ ? &*peeked_ : nullptr;
}

std::optional<TraceEntry> Replay::take() {
    (void)peek();
    auto entry = std::exchange(peeked_, std::nullopt);
    if (entry) last_line_ = entry->line;
    return entry;
}

std::string Replay::where(std::size_t line) const { return options_.trace + ":" + std::to_string(line) + ": "; }

void Replay::say(const std::string& text) const {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// ---- the client ------------------------------------------------------------------------------

bool Replay::accept_client() {
    std::array<pollfd, 2> watched{{{listener_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    const nfds_t count = stop_fd_ >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (count == 2 && watched[1].revents != 0) return false;
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        const int yes = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        client_ = std::move(client);
        input_.clear();
        frame_held_ = false;
        client_gone_ = false;
        closed_here_ = false;
        owed_.clear();
        reply_cut_ = false;
        previous_.reset();
        opened_at_ = Clock::now();
        after_ = After{opened_at_, false};
        return true;
    }
}

bool Replay::take_frame() {
    std::size_t start = 0;
    while (start < input_.size() && is_blank(input_[start])) ++start;
    const std::size_t end = input_.find(';', start);
    if (end == std::string::npos) {
        if (input_.size() - start <= max_request) return false;
        frame_ = input_.substr(start);
        input_.clear();
        return true;
    }
    frame_ = input_.substr(start, end + 1 - start);
    input_.erase(0, end + 1);
    return true;
}

Replay::Came Replay::wait_for_frame(std::optional<SteadyTime> deadline) {
    if (frame_held_) {
        frame_held_ = false;
        return Came::frame;
    }
    for (;;) {
        if (take_frame()) return Came::frame;
        if (client_gone_ || !client_) return Came::end;
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return Came::time;
            wait = static_cast<int>(left.count());
        }
        if (!receive_within(wait)) return Came::stop;
    }
}

bool Replay::receive_within(int wait_ms) {
    std::array<pollfd, 2> watched{{{client_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}}};
    const int ready = ::poll(watched.data(), stop_fd_ >= 0 ? 2 : 1, wait_ms);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) return true;
    if (stop_fd_ >= 0 && watched[1].revents != 0) return false;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::recv(client_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) input_.append(chunk.data(), static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) client_gone_ = true;
    return true;
}

bool Replay::send(std::string_view bytes) {
    while (client_ && !bytes.empty()) {
        const ssize_t sent = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            client_gone_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void Replay::close_client(bool reset) {
    if (!client_) return;
    if (reset) {
        const linger abort{1, 0};  // closing now sends a reset
        ::setsockopt(client_.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
        // What the client sent is taken first, so that closing ends the stream
        // instead of resetting it.
        std::array<char, 4096> chunk{};
        while (::recv(client_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
        }
        ::shutdown(client_.get(), SHUT_RDWR);
    }
    client_.reset();
    closed_here_ = true;
}

// Waits until `when` with an eye on the client: what it sends meanwhile is kept
// for later, its leaving ends the wait.
Replay::Came Replay::hold_until(SteadyTime when) {
    for (;;) {
        if (client_gone_ || !client_) return Came::end;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
        if (left.count() <= 0) return Came::time;
        if (!receive_within(static_cast<int>(left.count()))) return Came::stop;
    }
}

// ---- replaying -------------------------------------------------------------------------------

int Replay::run(int stop_fd) {
    stop_fd_ = stop_fd;
    for (;;) {
        const TraceEntry* entry = peek();
        if (trace_error_) return unreadable();
        if (!entry) break;
        if (entry->kind == TraceEntry::Kind::disconnect) {  // no connection open: nothing to end
            take();
            continue;
        }
        if (entry->kind == TraceEntry::Kind::lost) {
            warn_lost(*take());
            continue;
        }
        // A connect line, or the exchanges of a trace that has none.
        pace_.open(entry->time);
        if (entry->kind == TraceEntry::Kind::connect) take();
        if (!accept_client()) return 0;
        ++connections_;
        if (!serve_connection()) return outcome_;
    }
    std::printf("replayed %s: %zu exchange%s in %zu connection%s\n", options_.trace.c_str(), exchanges_,
                exchanges_ == 1 ? "" : "s", connections_, connections_ == 1 ? "" : "s");
    std::fflush(stdout);
    return 0;
}

int Replay::unreadable() {
    say(where(trace_error_->line) + trace_error_->message + "\n");
    if (client_) {
        ::shutdown(client_.get(), SHUT_WR);
        wait_until_gone();
    }
    return 1;
}

void Replay::warn_lost(const TraceEntry& entry) const {
    say(where(entry.line) + std::to_string(entry.count) + (entry.count == 1 ? " line was" : " lines were") +
        " lost here: what follows may not match\n");
}

bool Replay::serve_connection() {
    for (;;) {
        const TraceEntry* entry = peek();
        if (trace_error_) {
            outcome_ = unreadable();
            return false;
        }
        using Kind = TraceEntry::Kind;
        if (!entry || entry->kind == Kind::connect || entry->kind == Kind::disconnect) {
            const std::size_t line = entry ? entry->line : last_line_ + 1;
            if (entry && entry->kind == Kind::disconnect) take();
            return end_of_connection(line);
        }
        const TraceEntry exchange = *std::move(take());
        if (exchange.kind == Kind::lost) {
            warn_lost(exchange);
            pace_.lost();
            continue;
        }
        for (std::size_t i = 0; i < exchange.count; ++i)
            if (!replay_exchange(exchange, i)) return false;
        pace_.passed(exchange);
        learn(exchange);
    }
}

// The client is to close its side now: any request is one the trace did not make.
bool Replay::end_of_connection(std::size_t line) {
    if (closed_here_ || !client_) {
        client_.reset();
        return true;
    }
    switch (wait_for_frame(std::nullopt)) {
        case Came::stop: outcome_ = 0; return false;
        case Came::frame: return diverge(line, "the connection's end", quoted(frame_), true);
        case Came::end:
        case Came::time: break;
    }
    client_.reset();
    return true;
}

void Replay::thrown_away(const TraceEntry& entry, std::string& early, std::string& late) {
    bool first = true;
    for (const std::string& bytes : entry.discarded) {
        const std::string_view name = command_of(bytes);
        const auto owed = std::ranges::find(owed_, name);
        const bool rest_of_cut = first && reply_cut_;
        first = false;
        if (owed != owed_.end()) {
            // An owed reply of the command asked is waited for before sending;
            // one of another command is taken and thrown away after.
            (*owed == command_of(entry.request) ? early : late) += bytes;
            owed_.erase(owed);
        } else if (rest_of_cut) {
            late += bytes;
        } else {
            early += bytes;  // unasked: it arrived before the request went out
        }
    }
}

Replay::SteadyTime Replay::early_time(const TraceEntry& entry) const {
    if (!previous_) return after_.at;
    const auto recorded = std::chrono::duration_cast<Clock::duration>(previous_->duration);
    if (after_.silent) return after_.at + std::chrono::duration_cast<Clock::duration>(recorded * past_the_wait);
    const auto previous_end =
        previous_->time + std::chrono::duration_cast<std::chrono::system_clock::duration>(previous_->duration);
    const auto gap = std::max(std::chrono::system_clock::duration{}, entry.time - previous_end);
    auto pause = std::chrono::duration_cast<Clock::duration>(gap * into_the_pause);
    if (options_.timing == ReplayTiming::none)
        pause = std::min(pause, std::chrono::duration_cast<Clock::duration>(untimed_pause));
    return after_.at + pause;
}

bool Replay::replay_exchange(const TraceEntry& entry, std::size_t repetition) {
    ++exchanges_;
    // The connection is closed: the client meets that on its own.
    if (closed_here_) return true;
    std::string early;
    std::string late;
    if (repetition == 0) thrown_away(entry, early, late);
    if (!early.empty() && !send_early(entry, early)) return false;
    const ControllerAct act = controller_act(entry);
    switch (take_request(entry, act)) {
        case Request::ended: return false;
        case Request::unsent: return true;
        case Request::as_recorded: break;
    }
    if (!late.empty()) send(late);
    previous_ = Previous{entry.time, entry.duration};
    return this->act(entry, repetition, act);
}

// Bytes that came unasked before the request go out in the pause before it,
// unless the request comes first.
bool Replay::send_early(const TraceEntry& entry, const std::string& early) {
    switch (wait_for_frame(early_time(entry))) {
        case Came::stop: outcome_ = 0; return false;
        case Came::frame: frame_held_ = true; break;
        case Came::end:
        case Came::time: break;
    }
    send(early);
    return true;
}

// The client's request, against the recorded one.
Replay::Request Replay::take_request(const TraceEntry& entry, ControllerAct act) {
    // A request that may never have gone out.
    const bool may_be_unsent = act == ControllerAct::unknown;
    switch (wait_for_frame(std::nullopt)) {
        case Came::stop: outcome_ = 0; return Request::ended;
        case Came::end:
        case Came::time:
            if (may_be_unsent) return Request::unsent;
            (void)diverge(entry.line, quoted(entry.request), "the connection's end", false);
            return Request::ended;
        case Came::frame: break;
    }
    if (frame_ == entry.request) return Request::as_recorded;
    // A request that may never have gone out did not: the one that came is the next line's.
    if (may_be_unsent) {
        frame_held_ = true;
        return Request::unsent;
    }
    std::string got = quoted(frame_);
    if (const auto field = first_field_difference(entry.request, frame_, FrameSide::request))
        got += "; " + describe(*field);
    (void)diverge(entry.line, quoted(entry.request), got, true);
    return Request::ended;
}

// What the controller did with the request: replied (maybe closing), kept silent, reset.
bool Replay::act(const TraceEntry& entry, std::size_t repetition, ControllerAct act) {
    switch (act) {
        case ControllerAct::replied:
        case ControllerAct::closed:
            if (!hold_reply(entry, repetition)) return false;
            send(entry.reply);
            reply_cut_ = reply_filled_buffer(entry);
            if (act == ControllerAct::closed) close_client(false);
            after_ = After{Clock::now(), false};
            break;
        case ControllerAct::silent:
        case ControllerAct::unknown:  // it went out after all: nothing came for it
            owed_.emplace_back(command_of(entry.request));
            after_ = After{Clock::now(), true};
            break;
        case ControllerAct::reset: close_client(true); break;
    }
    return true;
}

bool Replay::hold_reply(const TraceEntry& entry, std::size_t repetition) {
    if (options_.timing != ReplayTiming::recorded) return true;
    const auto elapsed = std::chrono::duration_cast<microseconds>(Clock::now() - opened_at_);
    const auto hold = pace_.hold(pace_.due(entry, repetition), elapsed);
    switch (hold_until(Clock::now() + hold)) {
        case Came::time:
        case Came::frame: return true;
        case Came::stop: outcome_ = 0; return false;
        case Came::end: break;
    }
    say(where(entry.line) + "the client left while the reply to " + quoted(entry.request) +
        " waited for its recorded time\n");
    return after_divergence(false);
}

// What the model needs to know if it takes over: the last positions read and
// whether the arm was powered and enabled.
void Replay::learn(const TraceEntry& entry) {
    if (entry.failure) return;
    const std::string_view reply = entry.reply;
    if (reply.starts_with("ReadActPos,OK,")) {
        const auto read = CommandResponse<Command::ReadActPos, ActPose>::read(reply.substr(0, reply.find(';') + 1));
        if (read && read->status) {
            joints_ = read->status->joint;
            joints_line_ = entry.line;
        }
    } else if (reply.starts_with("Electrify,OK,")) {
        powered_ = true;
    } else if (reply.starts_with("BlackOut,OK,")) {
        powered_ = enabled_ = false;
    } else if (reply.starts_with("GrpEnable,OK,")) {
        enabled_ = true;
    } else if (reply.starts_with("GrpDisable,OK,")) {
        enabled_ = false;
    }
}

void Replay::wait_until_gone() {
    while (wait_for_frame(std::nullopt) == Came::frame) {
    }
    client_.reset();
}

bool Replay::diverge(std::size_t line, const std::string& expected, const std::string& got, bool request_came) {
    say(where(line) + "expected " + expected + ", got " + got + "\n");
    return after_divergence(request_came);
}

// The replay stops where the client left the recording, or the model answers from there on.
bool Replay::after_divergence(bool request_came) {
    if (options_.on_divergence == OnDivergence::stop) {
        // The client sees the connection end; the replay ends once it has gone.
        if (client_) {
            ::shutdown(client_.get(), SHUT_WR);
            wait_until_gone();
        }
        outcome_ = 1;
        return false;
    }
    take_over();
    if (request_came) frame_held_ = true;
    outcome_ = serve_model();
    return false;
}

// ---- the model -------------------------------------------------------------------------------

void Replay::take_over() {
    ArmOptions options = arm_options_;
    options.clock = [this, clock = arm_options_.clock] { return clock() + skipped_; };
    arm_ = std::make_unique<Arm>(std::move(options));
    if (joints_) {
        // Moved there at once: the model's clock leaps past the motion's end.
        (void)arm_->power_on();
        (void)arm_->enable();
        if (arm_->move_joints(*joints_, Speed{})) skipped_ += std::chrono::hours(24);
        else
            say(where(joints_line_) + "the model starts where it stands, " + joints_text(arm_->planned_joints()) +
                ": the recorded positions were not taken (" + refused_joints(*joints_) + ")\n");
        (void)arm_->mode();
    }
    if (powered_) (void)arm_->power_on();
    if (enabled_) (void)arm_->enable();
    else (void)arm_->disable();
    if (!powered_) (void)arm_->power_off();
}

bool Replay::model_answers() {
    std::string reply;
    for (;;) {
        switch (wait_for_frame(std::nullopt)) {
            case Came::stop: return false;
            case Came::end:
            case Came::time: client_.reset(); return true;
            case Came::frame: break;
        }
        reply.clear();
        respond(*arm_, frame_, reply);
        send(reply);
    }
}

int Replay::serve_model() {
    if (client_ && !closed_here_ && !model_answers()) return 0;
    client_.reset();
    while (accept_client())
        if (!model_answers()) return 0;
    return 0;
}

}  // namespace viruzor::sim
