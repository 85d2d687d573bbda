#include "sim/server.hpp"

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
#include <cstdint>
#include <cstring>
#include <deque>
#include <system_error>

#include "sim/dispatch.hpp"
#include "sim/listener.hpp"

namespace viruzor::sim {
namespace {

// A request this long without its ';' is not a request: the connection is closed.
constexpr std::size_t max_request = std::size_t{64} * 1024;

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// splitmix64: a small, seedable generator for the garbled bytes.
std::uint64_t next_random(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Replaces a reply by random bytes of the same length that still end in ';' (so a
// framing client takes them as one reply) and never begin like a command name.
void garble(std::string& reply, std::uint64_t& state) {
    for (std::size_t i = 0; i + 1 < reply.size(); ++i) {
        char byte = ';';
        while (byte == ';' || byte == '\0') byte = static_cast<char>(next_random(state) & 0xFF);
        reply[i] = byte;
    }
    reply.front() = '\xFF';
    reply.back() = ';';
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Takes what the client has sent so far, so that closing ends the stream
// instead of resetting it.
void close_politely(UniqueFd client) {
    std::array<char, 4096> chunk{};
    while (::recv(client.get(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
    ::shutdown(client.get(), SHUT_RDWR);
}

using Clock = std::chrono::steady_clock;

// The copies of replies that --duplicate-replies and --late-copies send later, in
// the order they fall due (a copy due no earlier than another goes after it).
class DelayedCopies {
public:
    [[nodiscard]] bool empty() const noexcept { return copies_.empty(); }
    [[nodiscard]] Clock::time_point next_due() const { return copies_.front().first; }
    void add(Clock::time_point due, std::string_view reply) {
        const auto later = std::ranges::upper_bound(copies_, due, {}, &Copy::first);
        copies_.emplace(later, due, reply);
    }
    // Sends those that are due; false when the client is gone.
    bool send_due(int fd) {
        while (!copies_.empty() && copies_.front().first <= Clock::now()) {
            if (!send_all(fd, copies_.front().second)) return false;
            copies_.pop_front();
        }
        return true;
    }

private:
    using Copy = std::pair<Clock::time_point, std::string>;
    std::deque<Copy> copies_;
};

// What --lag-mode and --late-copies keep of one connection's mode reads.
struct ModeReplies {
    std::string before_motion;       // the mode reply from before the last motion taken
    std::size_t lagging = 0;         // mode reads still to be answered with it
    std::deque<std::string> last{};  // the last two mode replies sent since that motion
};

std::string mode_reply(std::uint8_t mode) {
    std::string out;
    write_reply(out, wire_name(Command::ReadCurFSM), std::expected<RobotMode, RobotError>(RobotMode(mode)));
    return out;
}

// Whether the client sent something before `due` (or the wait failed: the
// receive then tells what happened).
bool readable_before(int fd, Clock::time_point due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    return ready != 0;
}

UniqueFd open_spare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

struct Server::Connection {
    ReplyCache cache;
    std::uint64_t garble_state = 0;
    DelayedCopies copies;
    ModeReplies modes;
};

std::expected<std::unique_ptr<Server>, std::string> Server::open(const std::string& host, std::uint16_t port, Arm& arm,
                                                                 Faults faults) {
    auto listener = listen_on(host, port);
    if (!listener) return std::unexpected(listener.error());
    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(system_error("pipe"));
    UniqueFd spare = open_spare();
    if (!spare) return std::unexpected(system_error("open /dev/null"));
    auto server = std::make_unique<Server>(Token{}, std::move(*listener), UniqueFd(pipe_fds[0]), UniqueFd(pipe_fds[1]),
                                           std::move(spare), arm, std::move(faults));
    server->address_ = bound_address(server->listener_.get());
    server->port_ = bound_port(server->listener_.get());
    return server;
}

Server::Server(Token, UniqueFd listener, UniqueFd wake_read, UniqueFd wake_write, UniqueFd spare, Arm& arm,
               Faults faults)
    : listener_(std::move(listener)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      spare_(std::move(spare)),
      arm_(arm),
      faults_(std::move(faults)) {}

Server::~Server() { close_all(); }

void Server::stop() noexcept {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_write_.get(), &byte, 1);
}

void Server::run(int stop_fd) {
    std::array<pollfd, 3> watched{{{listener_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}}};
    const nfds_t count = stop_fd >= 0 ? 3 : 2;
    for (;;) {
        // Waking now and then lets motions end (and be traced) while no client asks.
        if (::poll(watched.data(), count, 20) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0 || (count == 3 && watched[2].revents != 0)) break;
        if (watched[0].revents != 0) accept_one();
        reap_finished();
        (void)arm_.mode();
    }
    close_all();
}

void Server::accept_one() {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
        if (errno == EMFILE || errno == ENFILE) return turn_away();
        // Out of memory: give the clients a moment instead of spinning.
        if (errno == ENOBUFS || errno == ENOMEM) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    const int yes = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::scoped_lock lock(sessions_mutex_);
    Session& session = sessions_.emplace_back();
    const std::uint64_t number = sessions_started_++;
    try {
        session.thread = std::thread([this, &session, number, fd = client.get()] {
            serve(fd, number);
            std::scoped_lock done(sessions_mutex_);
            session.socket = UniqueFd();
            session.finished = true;
        });
    } catch (const std::system_error&) {
        sessions_.pop_back();  // no thread to serve it: turned away like a client past the descriptor limit
        return close_politely(std::move(client));
    }
    session.socket = std::move(client);
}

// Out of descriptors: the spare one accepts the client and closes it, so that
// it learns at once instead of waiting in the listening queue.
void Server::turn_away() {
    spare_ = UniqueFd();
    if (UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)); client)
        close_politely(std::move(client));
    spare_ = open_spare();
    if (!spare_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void Server::reap_finished() {
    std::scoped_lock lock(sessions_mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->finished) {
            it->thread.join();
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::close_all() {
    std::list<Session> ending;
    {
        std::scoped_lock lock(sessions_mutex_);
        for (Session& session : sessions_)
            if (session.socket) ::shutdown(session.socket.get(), SHUT_RDWR);
        ending.splice(ending.end(), sessions_);
    }
    for (Session& session : ending) session.thread.join();
}

void Server::handle(std::string_view frame, std::string& reply, Connection& connection) const {
    const auto request = parse_request(frame);
    const auto command = request ? served_command(request->name) : std::nullopt;
    if (!command) return respond(arm_, frame, reply);
    const auto index = std::to_underlying(*command);
    const bool motion = kind_of(*command) == CommandKind::moves;
    const bool mode_read = *command == Command::ReadCurFSM;
    ModeReplies& modes = connection.modes;
    const std::uint8_t mode_before = motion ? arm_.mode() : 0;
    if (auto code = faults_.fail[index]) {
        append_failure(reply, request->name, *code);
    } else if (mode_read && modes.lagging > 0) {
        --modes.lagging;
        reply += modes.before_motion;
    } else {
        answer_command(arm_, *command, request->payload, reply, &connection.cache);
    }
    if (motion && reply.starts_with(std::string(request->name) + ",OK,")) took_motion(mode_before, connection);
    if (mode_read && (faults_.lag_mode > 0 || faults_.late_copies)) {
        modes.last.push_back(reply);
        if (modes.last.size() > 2) modes.last.pop_front();
    }
    if (faults_.garble[index]) garble(reply, connection.garble_state);
}

// A lagging controller answers the old mode for a while; a confused one sends the
// previous motion's last mode replies again once the next motion arrives.
void Server::took_motion(std::uint8_t mode_before, Connection& connection) const {
    ModeReplies& modes = connection.modes;
    if (faults_.lag_mode > 0) {
        modes.before_motion = mode_reply(mode_before);
        modes.lagging = faults_.lag_mode;
    }
    if (faults_.late_copies) {
        const auto due = Clock::now() + faults_.latency + *faults_.late_copies;
        for (const std::string& copy : modes.last) connection.copies.add(due, copy);
    }
    modes.last.clear();
}

void Server::serve(int fd, std::uint64_t number) {
    Connection connection;
    connection.garble_state = faults_.seed ^ (number * 0x9E3779B97F4A7C15ULL);
    DelayedCopies& copies = connection.copies;
    std::string pending;
    std::string reply;
    pending.reserve(4096);
    reply.reserve(1024);
    std::array<char, 4096> chunk{};
    std::size_t answered = 0;
    for (;;) {
        if (!copies.send_due(fd)) return;
        if (!copies.empty() && !readable_before(fd, copies.next_due())) continue;
        const ssize_t received = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return;
        pending.append(chunk.data(), static_cast<std::size_t>(received));
        std::size_t start = 0;
        for (;;) {
            while (start < pending.size() && is_blank(pending[start])) ++start;
            const std::size_t end = pending.find(';', start);
            if (end == std::string::npos) break;
            const std::string_view frame = std::string_view(pending).substr(start, end + 1 - start);
            start = end + 1;
            if (faults_.reset_after && answered >= *faults_.reset_after) {
                const linger abort{1, 0};  // closing now sends a reset
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                return;
            }
            if (faults_.drop_after && answered >= *faults_.drop_after) return;
            reply.clear();
            handle(frame, reply, connection);
            if (faults_.latency.count() > 0) std::this_thread::sleep_for(faults_.latency);
            if (!send_all(fd, reply)) return;
            ++answered;
            if (faults_.duplicate) {
                if (faults_.duplicate->count() == 0 && !send_all(fd, reply)) return;
                if (faults_.duplicate->count() > 0) copies.add(Clock::now() + *faults_.duplicate, reply);
            }
        }
        pending.erase(0, start);
        if (pending.size() > max_request) return;
    }
}

}  // namespace viruzor::sim
