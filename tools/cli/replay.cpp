/*
 * Replays a recorded wire trace against a live controller and reports each trace line whose reply
 * differs. replay_requests runs a Console, which reads entries one at a time through TraceReader
 * and hands each to take. Connect and disconnect entries open or drop the socket, lost entries
 * print a warning, and exchange entries are resent, optionally paced to their recorded times by
 * wait_for. live_outcome words what came back exactly as recorded_outcome words the recording, so
 * exchange compares the two as plain text. difference_of sorts each differing line into one of two
 * counts, and run prints a summary from those counts and returns 1 when any line differed.
 */
#include "replay.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "robot_behavior/unique_fd.hpp"
#include "viruzor/command.hpp"
#include "viruzor/frame_difference.hpp"
#include "viruzor/trace_reader.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor::cli {
namespace {

using robot_behavior::UniqueFd;
using Clock = std::chrono::steady_clock;
using WallTime = std::chrono::system_clock::time_point;

// As long as the library waits: for the handshake, and for a reply.
constexpr std::chrono::milliseconds connect_wait{3000};
// Bounds every live wait for a reply except where the recording shows the controller stayed
// silent.
constexpr std::chrono::milliseconds reply_wait{3000};

// Both sides go through the trace's own quoting, so equal bytes give equal text.
std::string quoted(std::string_view bytes) {
    std::string out;
    append_trace_quoted(out, bytes);
    return out;
}

// The frame's first field, before the first ',' or ';', or the whole frame if it has neither:
// "ReadActPos,0;" gives "ReadActPos".
std::string_view command_of(std::string_view frame) { return frame.substr(0, frame.find_first_of(",;")); }

// The reply up to its ';': what follows in the same receive is the receive's, not the controller's.
std::string_view first_frame(std::string_view reply) {
    const std::size_t end = reply.find(';');
    // With no ';' the whole reply is kept; otherwise the ';' is included, so "A,OK,1;B" gives
    // "A,OK,1;".
    return end == std::string_view::npos ? reply : reply.substr(0, end + 1);
}

// What came back, in the words of a report, and the reply frame where one came.
struct Outcome {
    // Compared as text with recorded_outcome, so its wording must match that function's wording.
    std::string said;
    std::string frame;  // empty: no whole reply
};

// How a reply differs: a read whose value changed is what a live arm gives while
// it moves; anything else (a refusal, a failure, no reply) is the controller
// answering otherwise.
enum class Difference : std::uint8_t { value_changed, answered_otherwise };

// Counts a difference as a changed value only when the recorded command is a known read, a live
// frame came, both frames carry the same command, and both say OK in their second field.
Difference difference_of(std::string_view expected, std::string_view got) {
    const auto command = command_by_wire_or_operation_name(command_of(expected));
    // Skips the first field and tests the rest: "ReadActPos,OK,1;" passes. With no ',' in the
    // frame, npos + 1 wraps to 0 and the whole frame is tested.
    const auto ok = [](std::string_view frame) { return frame.substr(frame.find(',') + 1).starts_with("OK,"); };
    const bool read = command && kind_of(*command) == CommandKind::reads;
    const bool both_answered = !got.empty() && command_of(got) == command_of(expected) && ok(expected) && ok(got);
    return read && both_answered ? Difference::value_changed : Difference::answered_otherwise;
}

// The recorded outcome in the words of a report.
std::string recorded_outcome(const TraceEntry& entry, ControllerAct act) {
    // An unknown act yields an empty string, but take skips such entries before any exchange runs.
    switch (act) {
        case ControllerAct::replied: return quoted(first_frame(entry.reply));
        case ControllerAct::closed:
            // Uses the whole recorded reply, not just its first frame, to match what live_outcome
            // says when bytes arrive before the socket closes.
            return entry.reply.empty() ? "the connection's end" : quoted(entry.reply) + " and the connection's end";
        case ControllerAct::silent: return "no reply";
        case ControllerAct::reset: return "a reset";
        case ControllerAct::unknown: break;
    }
    return {};
}

// Connects within connect_wait to the first address of `host` that accepts.
std::optional<UniqueFd> connect_to(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return std::nullopt;
    // freeaddrinfo then runs on every return path, including the early return with a connected fd.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        // The socket is non-blocking so that a pending connect can be bounded by poll.
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) continue;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            // A connect that fails outright, rather than still being in progress, moves on to the
            // next address.
            if (errno != EINPROGRESS) continue;
            pollfd ready{fd.get(), POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            // The socket became writable within connect_wait, and SO_ERROR reports 0, which is the
            // pending connect's success.
            if (::poll(&ready, 1, static_cast<int>(connect_wait.count())) != 1 ||
                ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                continue;
        }
        // TCP_NODELAY sends each small request frame at once instead of holding it back to
        // coalesce with later data.
        const int yes = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        return fd;
    }
    return std::nullopt;
}

class Console {
public:
    explicit Console(const ReplayRequest& request) : request_(request) {}

    int run() {
        // Each next() yields an error (the trace line and a message), an empty optional at the end
        // of the trace, or an entry.
        auto reader = TraceReader::open(request_.trace);
        if (!reader) {
            std::cerr << "viruzor-cli: cannot read the trace " << request_.trace << ": " << reader.error() << '\n';
            return 1;
        }
        for (;;) {
            auto entry = reader->next();
            if (!entry) {
                std::cerr << where(entry.error().line) << entry.error().message << '\n';
                return 1;
            }
            if (!*entry) break;
            if (!take(**entry)) return 1;
        }
        // differing_ counts trace lines, not exchanges, so a line repeated many times adds at most
        // one.
        const std::size_t changed = differing_[std::to_underlying(Difference::value_changed)];
        const std::size_t otherwise = differing_[std::to_underlying(Difference::answered_otherwise)];
        // For example: "replayed t.trace: 3 exchanges in 1 connection, 0 differ".
        std::cout << "replayed " << request_.trace << ": " << exchanges_
                  << (exchanges_ == 1 ? " exchange" : " exchanges") << " in " << connections_
                  << (connections_ == 1 ? " connection, " : " connections, ") << changed + otherwise
                  << (changed + otherwise == 1 ? " differs" : " differ");
        if (changed + otherwise != 0)
            std::cout << ": " << changed
                      << (changed == 1 ? " read whose value changed, " : " reads whose value changed, ") << otherwise
                      << (otherwise == 1 ? " command answered otherwise" : " commands answered otherwise");
        std::cout << '\n';
        // Any differing line makes the exit status 1, the same status as a failed read or connect.
        return changed + otherwise == 0 ? 0 : 1;
    }

private:
    [[nodiscard]] std::string where(std::size_t line) const {
        return request_.trace + ":" + std::to_string(line) + ": ";
    }

    // False when nothing more can be replayed (a connect failed).
    bool take(const TraceEntry& entry) {
        using Kind = TraceEntry::Kind;
        switch (entry.kind) {
            case Kind::connect: return open(entry.time);
            case Kind::disconnect:
                // Clearing opened_ makes a following exchange without its own connect entry open a
                // fresh connection.
                socket_.reset();
                opened_ = false;
                return true;
            case Kind::lost:
                std::cout << where(entry.line) << entry.count << (entry.count == 1 ? " line was" : " lines were")
                          << " lost here: what follows may not match\n";
                return true;
            case Kind::exchange: break;
        }
        // The exchanges of a trace without connect lines: one connection.
        if (!opened_ && !open(entry.time)) return false;
        // Skipped and not counted as an exchange.
        if (controller_act(entry) == ControllerAct::unknown) return true;  // it may never have gone out
        std::size_t differ = 0;
        std::optional<Found> first;
        // A line stands for count identical exchanges; all are sent, but only the first difference
        // is printed, with differ counting the rest.
        for (std::size_t i = 0; i < entry.count; ++i) {
            if (request_.recorded_timing) wait_for(entry, i);
            ++exchanges_;
            auto found = exchange(entry);
            // The post-increment makes this true only for the first difference found.
            if (found && differ++ == 0) first = std::move(*found);
        }
        if (first) {
            ++differing_[std::to_underlying(first->kind)];
            std::cout << where(entry.line) << first->text;
            // For example: "(2 of its 5 exchanges)".
            if (entry.count > 1) std::cout << " (" << differ << " of its " << entry.count << " exchanges)";
            if (first->kind == Difference::value_changed) std::cout << " (a read: its value changed)";
            std::cout << '\n';
        }
        // Only a line that does not count repetitions moves last_start_, so a later counting line
        // spreads its exchanges from this line's time.
        if (!entry.counting) last_start_ = entry.time;
        return true;
    }

    bool open(WallTime recorded) {
        // Drops the old socket before connecting, so a failed connect leaves none open.
        socket_.reset();
        auto socket = connect_to(request_.host, request_.port);
        if (!socket) {
            std::cerr << "viruzor-cli: cannot connect to " << request_.host << ':' << request_.port << '\n';
            return false;
        }
        socket_ = std::move(*socket);
        opened_ = true;
        ++connections_;
        recorded_start_ = recorded;
        live_start_ = Clock::now();
        last_start_ = recorded;
        // Replies owed on the old connection cannot arrive on the new one.
        owed_.clear();
        return true;
    }

    // Sends the request when it was sent in the recording, counted from the
    // connection's start. The exchanges of a counting line are spread evenly
    // from the line before it to its own time.
    void wait_for(const TraceEntry& entry, std::size_t repetition) {
        // With last_start_ at 10.0 s, entry.time at 12.0 s and count 4, step is 0.5 s and the
        // sends fall at 10.5, 11.0, 11.5 and 12.0 s.
        WallTime when = entry.time;
        if (entry.counting) {
            const auto step = (entry.time - last_start_) / static_cast<long long>(entry.count);
            when = last_start_ + step * static_cast<long long>(repetition + 1);
        }
        // Recorded offsets from the connection's start are replayed from the live start; a time
        // already past returns at once.
        std::this_thread::sleep_until(live_start_ +
                                      std::chrono::duration_cast<Clock::duration>(when - recorded_start_));
    }

    struct Found {
        std::string text;  // expected ..., got ...; field ...
        Difference kind;
    };

    // One exchange: the difference from the recorded one, if any.
    std::optional<Found> exchange(const TraceEntry& entry) {
        // A field-level detail is added only when both the recorded reply and a live frame are
        // whole frames.
        const ControllerAct act = controller_act(entry);
        const std::string expected = recorded_outcome(entry, act);
        const Outcome got = live_outcome(entry, act);
        if (got.said == expected) return std::nullopt;
        const std::string_view recorded = act == ControllerAct::replied ? first_frame(entry.reply) : "";
        std::string text = "expected " + expected + ", got " + got.said;
        if (!recorded.empty() && !got.frame.empty())
            if (const auto field = first_field_difference(recorded, got.frame, FrameSide::reply))
                text += "; " + describe(*field);
        return Found{std::move(text), difference_of(recorded, got.frame)};
    }

    Outcome live_outcome(const TraceEntry& entry, ControllerAct act) {
        // An earlier exchange on this connection saw its end and dropped the socket through
        // ended().
        if (!socket_) return {"the connection's end", {}};  // the controller ended it earlier
        std::array<char, 4096> chunk{};
        // What came unasked is thrown away, as the library does before it sends.
        while (::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
        }
        for (std::string_view rest = entry.request; !rest.empty();) {
            const ssize_t sent = ::send(socket_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            // A send that writes nothing or fails, other than by an interrupt, ends the connection
            // here.
            if (sent <= 0) return {ended(errno == ECONNRESET ? "a reset" : "the connection's end"), {}};
            rest.remove_prefix(static_cast<std::size_t>(sent));
        }
        // As long as the recorded client waited where nothing came, else the library's wait.
        const auto wait = act == ControllerAct::silent
                              ? std::chrono::duration_cast<std::chrono::milliseconds>(entry.duration)
                              : reply_wait;
        const auto deadline = Clock::now() + wait;
        std::string reply;
        for (;;) {
            const std::size_t end = reply.find(';');
            if (end != std::string::npos) {
                const std::string_view frame = std::string_view(reply).substr(0, end + 1);
                // A frame whose command is owed from an earlier request, and is not this request's
                // command, is a late reply; a frame for this request's command is taken as this
                // reply.
                const auto owed = std::ranges::find(owed_, command_of(frame));
                // A late reply of a command asked earlier is thrown away; reading goes on.
                if (owed != owed_.end() && *owed != command_of(entry.request)) {
                    owed_.erase(owed);
                    reply.erase(0, end + 1);
                    continue;
                }
                return {quoted(frame), std::string(frame)};
            }
            // Rounding up keeps a remaining fraction of a millisecond from becoming a zero timeout
            // that polls without waiting.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{socket_.get(), POLLIN, 0};
            // A poll timeout leaves the loop for the no-reply outcome; a poll error falls through
            // to recv.
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) == 0) break;
            const ssize_t n = ::recv(socket_.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
            if (n > 0) {
                reply.append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                const bool reset = n < 0 && errno == ECONNRESET;
                if (reset) return {ended("a reset"), {}};
                return {ended(reply.empty() ? "the connection's end" : quoted(reply) + " and the connection's end"),
                        {}};
            }
        }
        // Remembers the command, so that its reply, arriving late, is discarded during a later
        // exchange.
        owed_.emplace_back(command_of(entry.request));
        // Bytes without a ';' read as that partial text followed by "and no more".
        return {reply.empty() ? "no reply" : quoted(reply) + " and no more", {}};
    }

    // Dropping the socket makes every later exchange on this connection report the connection's
    // end.
    std::string ended(std::string outcome) {
        socket_.reset();
        return outcome;
    }

    // Held by reference, so the ReplayRequest must outlive the Console.
    const ReplayRequest& request_;
    UniqueFd socket_;
    bool opened_ = false;
    WallTime recorded_start_;
    WallTime last_start_;
    Clock::time_point live_start_;
    // Commands whose replies did not arrive in time on this connection.
    std::vector<std::string> owed_;
    std::size_t exchanges_ = 0;
    std::size_t connections_ = 0;
    std::array<std::size_t, 2> differing_{};  // lines that differ, by Difference
};

}  // namespace

// The Console is a temporary that lives until run returns, so the reference it holds to request
// stays valid throughout.
int replay_requests(const ReplayRequest& request) { return Console(request).run(); }

}  // namespace viruzor::cli
