#include "viruzor/detail/network.hpp"

#include "viruzor/detail/exchange_loop.hpp"
#include "viruzor/trace_settings.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace viruzor {
namespace {

using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using Clock = std::chrono::steady_clock;

RobotException os_error(int error_number) { return RobotException::from_os_error(error_number); }

// How often a connect asks its interruption check while it waits.
constexpr std::chrono::milliseconds interrupt_slice{100};

// ---- descriptors ---------------------------------------------------------------------

// The descriptor moved to a number above the standard streams. A process started
// with one of them closed would otherwise get the connection as, say, its stderr,
// and whatever is written there (a trace line, a fault report) would go to the
// controller.
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
    if (!fd || fd.get() > STDERR_FILENO) return fd;
    UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!moved) return std::unexpected(os_error(errno));
    return moved;
}

// ---- waiting -------------------------------------------------------------------------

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

// One name lookup, run on a thread of its own: the resolver takes no deadline and
// cannot be interrupted, so the connect waits for it as for a handshake and may
// walk away from it. A lookup walked away from finishes on its own; its thread
// holds a share of this state until then, so nothing it writes is freed under it.
struct Lookup {
    std::string host;
    UniqueFd answered_fd;  // an eventfd, readable once the answer is in
    std::atomic<bool> answered{false};
    int status = 0;  // getaddrinfo's
    int error = 0;   // errno, for EAI_SYSTEM
    AddrinfoList list;
};

void run_lookup(Lookup& lookup) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    lookup.status = getaddrinfo(lookup.host.c_str(), nullptr, &hints, &raw);
    lookup.error = errno;
    lookup.list.reset(raw);
    lookup.answered.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    // Cannot fail: the counter is far from full and the descriptor stays open.
    [[maybe_unused]] const ssize_t written = ::write(lookup.answered_fd.get(), &one, sizeof(one));
}

// A lookup under way and its thread, which takes no signals: a Ctrl-C must cut the
// connect's wait short, not land in the resolver. Once the answer is in, the thread
// has all but ended and is joined, so that its share of the state (the eventfd) is
// gone when the connect returns; a lookup walked away from is left to end alone.
class LookupThread {
public:
    explicit LookupThread(std::shared_ptr<Lookup> lookup) : lookup_(std::move(lookup)) {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            thread_ = std::thread([shared = lookup_] { run_lookup(*shared); });
        } catch (const std::system_error& failure) {
            error_ = failure.code().value();
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    LookupThread(const LookupThread&) = delete;
    LookupThread& operator=(const LookupThread&) = delete;
    ~LookupThread() {
        if (!thread_.joinable()) return;
        if (lookup_->answered.load(std::memory_order_acquire)) thread_.join();
        else thread_.detach();
    }

    // The error number of a thread that could not start; 0 for one under way.
    [[nodiscard]] int start_error() const noexcept { return error_; }

private:
    std::shared_ptr<Lookup> lookup_;
    std::thread thread_;
    int error_ = 0;
};

// Every address the resolver gives for `host`, in its order, with `port` set. The
// lookup ends at `deadline` as a handshake does ("Connection timed out"), and the
// interruption check is asked as while connecting.
Result<std::vector<Address>> look_up(std::string_view host, std::uint16_t port, Clock::time_point deadline,
                                     const InterruptCheck& interrupted) {
    auto shared = std::make_shared<Lookup>();
    shared->host = host;
    auto answered_fd = above_standard_streams(UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
    if (!answered_fd) return std::unexpected(std::move(answered_fd.error()));
    if (!*answered_fd) return std::unexpected(os_error(errno));
    shared->answered_fd = std::move(*answered_fd);
    const Lookup& lookup = *shared;
    const LookupThread thread(std::move(shared));
    if (thread.start_error() != 0) return std::unexpected(os_error(thread.start_error()));
    // The descriptor turns readable only after `answered` is set, and stays so.
    while (!lookup.answered.load(std::memory_order_acquire)) {
        if (const int error = wait_ready(lookup.answered_fd.get(), POLLIN, deadline, ETIMEDOUT, interrupted))
            return std::unexpected(os_error(error));
    }
    if (lookup.status != 0) {
        std::string message("failed to lookup address information: ");
        message += lookup.status == EAI_SYSTEM ? std::strerror(lookup.error) : gai_strerror(lookup.status);
        return std::unexpected(RobotException::network(std::move(message)));
    }
    std::vector<Address> addresses;
    for (const addrinfo* entry = lookup.list.get(); entry != nullptr; entry = entry->ai_next) {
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

Result<std::vector<Address>> resolve(std::string_view ip, std::uint16_t port, Clock::time_point deadline,
                                     const InterruptCheck& interrupted) {
    if (auto address = numeric_address(ip, port)) return std::vector<Address>{*address};
    // The resolver takes a C string: a NUL inside the text would cut the host name short.
    if (ip.find('\0') != std::string_view::npos)
        return std::unexpected(RobotException::network("failed to lookup address information: invalid host name"));
    return look_up(ip, port, deadline, interrupted);
}

// ---- connecting ----------------------------------------------------------------------

// A non-blocking connect that gives up at `deadline`; the socket is blocking
// again afterwards, since exchanges rely on its own timeouts.
Result<UniqueFd> connect_to(const Address& address, Clock::time_point deadline, const InterruptCheck& interrupted) {
    auto created =
        above_standard_streams(UniqueFd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
    if (!created) return std::unexpected(std::move(created.error()));
    UniqueFd socket = std::move(*created);
    if (!socket) return std::unexpected(os_error(errno));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(os_error(errno));
        int error = wait_ready(socket.get(), POLLOUT, deadline, ETIMEDOUT, interrupted);
        socklen_t length = sizeof(error);
        if (error == 0 && ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return std::unexpected(os_error(error));
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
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

}  // namespace

// ---- the connection ------------------------------------------------------------------------

Status Network::connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted) {
    // The lookup's time counts against the first address; each further one has a time-out of its own.
    Clock::time_point deadline = Clock::now() + timeouts_.connect;
    auto addresses = resolve(host, port, deadline, interrupted);
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    auto observer = chosen_observer_ ? Result<ExchangeObserver>(chosen_observer_) : trace_from_environment();
    if (!observer) return std::unexpected(std::move(observer.error()));
    std::optional<RobotException> last_failure;
    for (const auto& address : *addresses) {
        auto socket = connect_to(address, deadline, interrupted);
        if (!socket) {
            last_failure = std::move(socket.error());
            deadline = Clock::now() + timeouts_.connect;
            continue;
        }
        if (auto timeouts = set_socket_timeouts(socket->get(), timeouts_.receive); !timeouts) return timeouts;
        stream_ = std::move(*socket);
        ledger_.set_timeout(timeouts_.receive);
        ledger_.reset();
        last_asked_.reset();
        observer_ = std::move(*observer);
        if (observer_) tell_observer(TraceEvent::connect, std::string(host) + ':' + std::to_string(port));
        return {};
    }
    if (last_failure) return std::unexpected(std::move(*last_failure));
    return std::unexpected(RobotException::network("could not resolve to any addresses"));
}

Status Network::disconnect() {
    if (stream_ && ::shutdown(stream_.get(), SHUT_RDWR) != 0 && errno != ENOTCONN)
        return std::unexpected(os_error(errno));
    if (observer_ && stream_) tell_observer(TraceEvent::disconnect);
    stream_.reset();
    ledger_.reset();
    last_asked_.reset();
    observer_ = nullptr;
    return {};
}

void Network::tell_observer(TraceEvent event, std::string_view peer) {
    ExchangeRecord record{std::chrono::system_clock::now(), {}, {}, {}, nullptr, {}};
    record.event = event;
    record.peer = peer;
    observer_(record);
}

// ---- one exchange ------------------------------------------------------------------------

// The exchange loop's port on the socket.
class Network::SocketPort {
public:
    explicit SocketPort(Network& network) : network_(network) {}

    Received receive(std::span<char> space, std::optional<Clock::time_point> until) {
        const int fd = network_.stream_.get();
        int flags = MSG_DONTWAIT;
        if (until) {
            // A signal that came while nothing waited interrupted no system call:
            // asked here, before the wait, it is not lost.
            if (network_.check_before_waits_) network_.check_interruption();
            if (just_sent_) {
                // The socket's own receive time-out ends where the deadline does: one call.
                flags = 0;
            } else {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
                pollfd waiter{fd, POLLIN, 0};
                const int ready = left.count() > 0 ? ::poll(&waiter, 1, static_cast<int>(left.count())) : 0;
                if (ready == 0) return {};
                if (ready < 0) return interrupted_or_failed();
            }
        }
        just_sent_ = false;
        const ssize_t n = ::recv(fd, space.data(), space.size(), flags);
        if (n > 0) return {Received::Kind::bytes, static_cast<std::size_t>(n)};
        if (n == 0) return {Received::Kind::closed};
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return interrupted_or_failed();
    }

    int send(std::string_view request) {
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n =
                ::send(network_.stream_.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                // Before the first byte, Ctrl-C abandons a request nothing of which
                // went out; a request begun is finished, or the controller would read
                // its start joined to the next one.
                if (sent == 0) network_.check_interruption();
                continue;
            }
            if (n < 0) return errno;
            if (n == 0) return wrote_nothing;
            sent += static_cast<std::size_t>(n);
        }
        just_sent_ = true;
        return 0;
    }

    [[nodiscard]] static Clock::time_point now() { return Clock::now(); }

private:
    // A system call failed: a signal asks the interruption check (Ctrl-C throws),
    // and any other signal changes nothing.
    Received interrupted_or_failed() {
        if (errno != EINTR) return {Received::Kind::error, 0, errno};
        network_.check_interruption();
        return {};
    }

    Network& network_;
    bool just_sent_ = false;  // the next wait is the first after the request went out
};

void Network::check_interruption() {
    if (interrupt_check_ && interrupt_check_()) throw robot_behavior::Interrupted();
}

Result<std::string_view> Network::transfer(Command asked) {
    last_asked_ = asked;
    if (!stream_) return std::unexpected(RobotException::network("No active TCP connection."));
    SocketPort port(*this);
    exchanged_ = true;
    // Stops and pauses go out at once, whatever is owed or out of step.
    const auto turn = kind_of(asked) == CommandKind::stops ? ReplyLedger::Turn::at_once : ReplyLedger::Turn::in_turn;
    return run_exchange(ledger_, port, asked, request_, turn);
}

Result<std::string_view> Network::observed_transfer(Command asked) {
    const auto wall = std::chrono::system_clock::now();
    const auto start = Clock::now();
    std::optional<Result<std::string_view>> outcome;
    try {
        outcome = transfer(asked);
    } catch (const robot_behavior::Interrupted&) {
        const RobotException abandoned = RobotException::network("interrupted; the reply is owed");
        observer_({wall, Clock::now() - start, request_, {}, &abandoned, ledger_.discarded()});
        throw;
    }
    auto& reply = *outcome;
    const ExchangeRecord record{wall,
                                Clock::now() - start,
                                request_,
                                reply ? *reply : std::string_view{},
                                reply ? nullptr : &reply.error(),
                                ledger_.discarded()};
    observer_(record);
    return reply;
}

}  // namespace viruzor
