#include "viruzor/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace viruzor {
namespace {

using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using Clock = std::chrono::steady_clock;

RobotException os_error(int error_number) { return RobotException::from_os_error(error_number); }

// How often a connect asks its interruption check while it waits.
constexpr std::chrono::milliseconds interrupt_slice{100};

// ---- address resolution ------------------------------------------------------------

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

struct AddrinfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrinfoList = std::unique_ptr<addrinfo, AddrinfoDeleter>;

// A numeric IPv4 address, or a bracketed IPv6 literal: one address, no lookup.
std::optional<Address> numeric_address(std::string_view ip, std::uint16_t port) {
    Address address;
    if (ip.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text(ip);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        address.family = AF_INET;
        return address;
    }
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    address.family = AF_INET6;
    return address;
}

// Every address the resolver gives for `host`, in its order, with `port` set.
Result<std::vector<Address>> look_up(std::string_view host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    const std::string name(host);
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &raw);
    AddrinfoList list(raw);
    if (rc != 0) {
        std::string message("failed to lookup address information: ");
        message += rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return std::unexpected(RobotException::network(std::move(message)));
    }
    std::vector<Address> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        address.family = entry->ai_family;
        if (entry->ai_family == AF_INET) {
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
        } else if (entry->ai_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
        } else {
            continue;
        }
        addresses.push_back(address);
    }
    return addresses;
}

Result<std::vector<Address>> resolve(std::string_view ip, std::uint16_t port) {
    if (auto address = numeric_address(ip, port)) return std::vector<Address>{*address};
    // The resolver takes a C string: a NUL inside the text would cut the host name short.
    if (ip.find('\0') != std::string_view::npos)
        return std::unexpected(RobotException::network("failed to lookup address information: invalid host name"));
    return look_up(ip, port);
}

// ---- connecting ----------------------------------------------------------------------

// Waits until `fd` is ready for `events`, at most until `deadline`: 0 when it is,
// else the error number (`expired` when time ran out). With an interruption
// check, asks it at least every interrupt_slice and after every signal.
int wait_ready(int fd, short events, Clock::time_point deadline, int expired, const InterruptCheck& interrupted = {}) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return expired;
        if (interrupted) left = std::min(left, interrupt_slice);
        pollfd waiter{fd, events, 0};
        const int ready = ::poll(&waiter, 1, static_cast<int>(left.count()));
        if (ready > 0) return 0;
        if (ready < 0 && errno != EINTR) return errno;
        if (interrupted && interrupted()) throw robot_behavior::Interrupted();
    }
}

// A non-blocking connect bounded by `timeout`; the socket is blocking again
// afterwards, since exchanges rely on its own timeouts.
Result<UniqueFd> connect_to(const Address& address, std::chrono::milliseconds timeout,
                            const InterruptCheck& interrupted) {
    UniqueFd socket(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::unexpected(os_error(errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(os_error(errno));
        int error = wait_ready(socket.get(), POLLOUT, Clock::now() + timeout, ETIMEDOUT, interrupted);
        socklen_t length = sizeof(error);
        if (error == 0 && ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return std::unexpected(os_error(error));
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(os_error(errno));
    return socket;
}

Status set_socket_timeouts(int fd, std::chrono::milliseconds receive) {
    // A zero timeval would mean "wait forever".
    const auto bounded = std::max(receive, std::chrono::milliseconds{1});
    const timeval limit{static_cast<time_t>(bounded.count() / 1000),
                        static_cast<suseconds_t>(bounded.count() % 1000 * 1000)};
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        if (setsockopt(fd, SOL_SOCKET, option, &limit, sizeof(limit)) != 0) return std::unexpected(os_error(errno));
    return {};
}

RobotException out_of_step() {
    return RobotException::network("connection out of step with the controller: " + std::to_string(owed_capacity) +
                                   " replies never came; connect again");
}

}  // namespace

// ---- the connection ------------------------------------------------------------------------

Status Network::connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted) {
    auto addresses = resolve(host, port);
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    auto observer = chosen_observer_ ? Result<ExchangeObserver>(chosen_observer_) : trace_from_environment();
    if (!observer) return std::unexpected(std::move(observer.error()));
    std::optional<RobotException> last_failure;
    for (const auto& address : *addresses) {
        auto socket = connect_to(address, timeouts_.connect, interrupted);
        if (!socket) {
            last_failure = std::move(socket.error());
            continue;
        }
        if (auto timeouts = set_socket_timeouts(socket->get(), timeouts_.receive); !timeouts) return timeouts;
        stream_ = std::move(*socket);
        clear_stream_state();
        observer_ = std::move(*observer);
        return {};
    }
    if (last_failure) return std::unexpected(std::move(*last_failure));
    return std::unexpected(RobotException::network("could not resolve to any addresses"));
}

Status Network::disconnect() {
    if (stream_ && ::shutdown(stream_.get(), SHUT_RDWR) != 0 && errno != ENOTCONN)
        return std::unexpected(os_error(errno));
    stream_.reset();
    clear_stream_state();
    observer_ = nullptr;
    return {};
}

void Network::clear_stream_state() {
    last_asked_.reset();
    frame_start_ = received_ = 0;
    owed_count_ = 0;
    rest_owed_ = false;
    out_of_step_ = false;
}

// ---- owed replies ------------------------------------------------------------------------

const Command* Network::owed_named(std::string_view name) const {
    const auto* end = owed_.begin() + owed_count_;
    const auto* found = std::find_if(owed_.begin(), end, [&](Command c) { return wire_name(c) == name; });
    return found == end ? nullptr : found;
}

void Network::owe(Command command) {
    if (owed_named(wire_name(command)) != nullptr) return;
    if (owed_count_ == owed_.size()) {
        out_of_step_ = true;
        return;
    }
    owed_[owed_count_++] = command;
}

void Network::settle_through(Command command) {
    const auto* settled = owed_named(wire_name(command));
    if (settled == nullptr) return;
    const auto* end = owed_.begin() + owed_count_;
    owed_count_ = static_cast<std::size_t>(std::copy(settled + 1, end, owed_.begin()) - owed_.begin());
}

void Network::forget(Command command) {
    const auto* end = std::remove(owed_.begin(), owed_.begin() + owed_count_, command);
    owed_count_ = static_cast<std::size_t>(end - owed_.begin());
}

void Network::discard(std::string_view unread, std::size_t end) {
    if (observer_) discarded_.emplace_back(unread.substr(0, end == std::string_view::npos ? end : end + 1));
    if (end == std::string_view::npos) {
        frame_start_ = received_ = 0;
        rest_owed_ = true;
        return;
    }
    rest_owed_ = false;
    frame_start_ += end + 1;
    if (frame_start_ == received_) frame_start_ = received_ = 0;
}

bool Network::take_frames(Command asked, bool sent) {
    for (;;) {
        const std::string_view bytes = unread();
        if (bytes.empty()) return false;
        const std::size_t end = bytes.find(';');
        if (rest_owed_) {
            discard(bytes, end);
            continue;
        }
        if (owed_count_ == 0 && sent) return end != std::string_view::npos;
        const std::size_t comma = bytes.find(',');
        const bool named = comma < end;  // also when the ';' has not come yet
        if (!named && end == std::string_view::npos) return false;
        const Command* owed = named ? owed_named(bytes.substr(0, comma)) : nullptr;
        if (owed != nullptr && (!sent || *owed != asked)) {
            settle_through(*owed);
            discard(bytes, end);
            continue;
        }
        if (!sent) {
            // Nothing asked yet, so this answers nothing.
            discard(bytes, end);
            continue;
        }
        return end != std::string_view::npos;
    }
}

void Network::give_up(Command asked, bool sent) {
    const std::string_view bytes = unread();
    if (bytes.empty()) {
        if (sent) owe(asked);
        return;
    }
    // Part of a frame came: its rest is owed. When that frame is the answer, the
    // answer is on its way and every older debt was dropped; when it may be
    // another reply (a name cut too short to tell), the answer is owed too.
    const bool tail = rest_owed_;
    const std::size_t comma = bytes.find(',');
    auto names = [&](Command command) {
        const std::string_view name = wire_name(command);
        return comma == std::string_view::npos ? name.starts_with(bytes) : bytes.substr(0, comma) == name;
    };
    const bool answer_started = sent && !tail && names(asked) &&
                                std::none_of(owed_.begin(), owed_.begin() + owed_count_,
                                             [&](Command owed) { return owed != asked && names(owed); });
    discard(bytes, std::string_view::npos);
    if (answer_started) owed_count_ = 0;
    else if (sent) owe(asked);
}

// ---- one exchange ------------------------------------------------------------------------

std::expected<std::size_t, int> Network::receive(std::optional<Clock::time_point> deadline) {
    if (received_ == reply_.size() && frame_start_ > 0) {
        std::memmove(reply_.data(), reply_.data() + frame_start_, received_ - frame_start_);
        received_ -= frame_start_;
        frame_start_ = 0;
    }
    const int fd = stream_.get();
    if (deadline) {
        if (const int error = wait_ready(fd, POLLIN, *deadline, EAGAIN); error != 0) return std::unexpected(error);
    }
    for (;;) {
        const ssize_t n = ::recv(fd, reply_.data() + received_, reply_.size() - received_, 0);
        if (n >= 0) {
            received_ += static_cast<std::size_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) return std::unexpected(errno == EWOULDBLOCK ? EAGAIN : errno);
    }
}

Status Network::send_request() {
    for (std::size_t sent = 0; sent < request_.size();) {
        const ssize_t n = ::send(stream_.get(), request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) return std::unexpected(RobotException::network("failed to write whole buffer"));
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

void Network::settle_owed(Command asked) {
    const auto deadline = Clock::now() + timeouts_.receive;
    while (owed_named(wire_name(asked)) != nullptr) {
        take_frames(asked, false);
        if (owed_named(wire_name(asked)) == nullptr) break;
        auto got = receive(deadline);
        if (!got || *got == 0) {
            // Not in time, or never: the controller dropped that request.
            give_up(asked, false);
            forget(asked);
            return;
        }
    }
    // A frame begun before the request is sent cannot be its answer.
    if (const auto bytes = unread(); !bytes.empty()) discard(bytes, std::string_view::npos);
}

Result<std::string_view> Network::read_answer(Command asked) {
    // The whole reply must arrive within one receive timeout: a controller that
    // trickles bytes without ever ending the reply must not hold the call for a
    // timeout per piece.
    const auto deadline = Clock::now() + timeouts_.receive;
    for (bool first = true;; first = false) {
        if (take_frames(asked, true) || (received_ == reply_.size() && frame_start_ == 0)) {
            // The answer, whole or cut at the buffer's end (then its rest is owed).
            rest_owed_ = unread().find(';') == std::string_view::npos;
            owed_count_ = 0;  // replies come in order: every older debt was dropped
            return unread();
        }
        auto got = receive(first ? std::nullopt : std::optional(deadline));
        if (!got) {
            if (got.error() == EAGAIN) give_up(asked, true);
            if (out_of_step_) return std::unexpected(out_of_step());
            return std::unexpected(os_error(got.error()));
        }
        if (*got == 0) return unread();  // the controller closed: what came is all there is
    }
}

Result<std::string_view> Network::transfer(Command asked) {
    last_asked_ = asked;
    if (!stream_) return std::unexpected(RobotException::network("No active TCP connection."));
    if (out_of_step_) return std::unexpected(out_of_step());
    frame_start_ = received_ = 0;  // the previous answer took all it received
    if (owed_count_ != 0 && owed_named(wire_name(asked)) != nullptr) settle_owed(asked);
    if (auto sent = send_request(); !sent) return std::unexpected(std::move(sent.error()));
    return read_answer(asked);
}

Result<std::string_view> Network::observed_transfer(Command asked) {
    discarded_.clear();
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    auto reply = transfer(asked);
    const ExchangeRecord record{wall,    Clock::now() - start, request_, reply ? *reply : std::string_view{},
                                reply ? nullptr : &reply.error(), discarded_};
    observer_(record);
    return reply;
}

}  // namespace viruzor
