#include "viruzor/network.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace viruzor {
namespace {

using robot_behavior::RobotException;

RobotException os_error(int error_number) { return RobotException::from_os_error(error_number); }

constexpr timeval exchange_timeout{3, 0};
constexpr std::chrono::seconds receive_timeout{exchange_timeout.tv_sec};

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

// A connect interrupted by a signal goes on in the background: wait for it to finish.
int finish_interrupted_connect(int fd) {
    pollfd waiter{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&waiter, 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        break;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

Result<Socket> connect_to(const Address& address) {
    Socket socket(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) return std::unexpected(os_error(errno));
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        const int error = errno == EINTR ? finish_interrupted_connect(socket.fd()) : errno;
        if (error != 0) return std::unexpected(os_error(error));
    }
    return socket;
}

Status set_timeouts(int fd) {
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        if (setsockopt(fd, SOL_SOCKET, option, &exchange_timeout, sizeof(exchange_timeout)) != 0)
            return std::unexpected(os_error(errno));
    return {};
}

// ---- UTF-8 -------------------------------------------------------------------------------

// Length of the longest prefix of a well-formed sequence starting at `i`
// (0 when the lead byte can start none), and whether the sequence is complete.
struct Sequence {
    std::size_t length;
    bool complete;
};

Sequence scan_sequence(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return {1, true};
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // The second byte's range is narrower after E0, ED, F0 and F4: no overlong
    // forms, no surrogates, nothing beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (i + length >= bytes.size()) return {length, false};
        const auto next = static_cast<unsigned char>(bytes[i + length]);
        const unsigned char lo = k == 0 ? low : 0x80;
        const unsigned char hi = k == 0 ? high : 0xBF;
        if (next < lo || next > hi) return {length, false};
        ++length;
    }
    return {length, true};
}

}  // namespace

void Socket::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string_view decode_reply_text(std::string_view bytes, std::string& scratch) {
    std::size_t i = 0;
    // Replies are ASCII in practice: step over eight plain bytes at a time.
    for (std::uint64_t word; i + sizeof(word) <= bytes.size(); i += sizeof(word)) {
        std::memcpy(&word, bytes.data() + i, sizeof(word));
        if ((word & 0x8080808080808080u) != 0) break;
    }
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto sequence = scan_sequence(bytes, i);
        if (!sequence.complete) break;
        i += sequence.length;
    }
    if (i == bytes.size()) return bytes;
    scratch.assign(bytes.substr(0, i));
    while (i < bytes.size()) {
        const auto [length, complete] = scan_sequence(bytes, i);
        if (complete) {
            scratch.append(bytes.substr(i, length));
            i += length;
        } else {
            scratch += "\xEF\xBF\xBD";
            i += length == 0 ? 1 : length;
        }
    }
    return scratch;
}

Status Network::connect(std::string_view ip, std::uint16_t port) {
    auto addresses = resolve(ip, port);
    if (!addresses) return std::unexpected(std::move(addresses.error()));
    std::optional<RobotException> last_failure;
    for (const auto& address : *addresses) {
        auto socket = connect_to(address);
        if (!socket) {
            last_failure = std::move(socket.error());
            continue;
        }
        if (auto timeouts = set_timeouts(socket->fd()); !timeouts) return timeouts;
        stream_ = std::move(*socket);
        is_connected_ = true;
        return {};
    }
    if (last_failure) return std::unexpected(std::move(*last_failure));
    return std::unexpected(RobotException::network("could not resolve to any addresses"));
}

Status Network::disconnect() {
    if (stream_ && ::shutdown(stream_->fd(), SHUT_RDWR) != 0 && errno != ENOTCONN)
        return std::unexpected(os_error(errno));
    stream_.reset();
    is_connected_ = false;
    return {};
}

Status Network::discard_stale(int fd) {
    for (;;) {
        const ssize_t n = ::recv(fd, reply_.data(), reply_.size(), MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return {};  // the controller closed: the exchange reads the end below
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
        return std::unexpected(os_error(errno));
    }
}

namespace {

// Waits until `fd` has bytes to read, at most until `deadline`; running out is
// the same error as the socket's own receive timeout.
Status wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(os_error(EAGAIN));
        pollfd waiter{fd, POLLIN, 0};
        const int ready = ::poll(&waiter, 1, static_cast<int>(left.count()));
        if (ready > 0) return {};
        if (ready == 0) return std::unexpected(os_error(EAGAIN));
        if (errno != EINTR) return std::unexpected(os_error(errno));
    }
}

}  // namespace

Result<std::string_view> Network::transfer() {
    if (!stream_) return std::unexpected(RobotException::network("No active TCP connection."));
    const int fd = stream_->fd();
    if (auto drained = discard_stale(fd); !drained) return std::unexpected(std::move(drained.error()));

    for (std::size_t sent = 0; sent < request_.size();) {
        const ssize_t n = ::send(fd, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) return std::unexpected(RobotException::network("failed to write whole buffer"));
        sent += static_cast<std::size_t>(n);
    }

    // Receive until the reply's ';' has arrived, the buffer is full or the
    // controller has closed the connection. The whole reply must arrive within
    // one receive timeout: a controller that trickles bytes without ever ending
    // the reply must not hold the call for a timeout per byte.
    const auto deadline = std::chrono::steady_clock::now() + receive_timeout;
    std::size_t received = 0;
    while (received < reply_.size()) {
        if (received > 0) {
            if (auto ready = wait_readable(fd, deadline); !ready) return std::unexpected(std::move(ready.error()));
        }
        const ssize_t n = ::recv(fd, reply_.data() + received, reply_.size() - received, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error(errno));
        if (n == 0) break;
        const bool terminated = std::memchr(reply_.data() + received, ';', static_cast<std::size_t>(n)) != nullptr;
        received += static_cast<std::size_t>(n);
        if (terminated) break;
    }
    return decode_reply_text(std::string_view(reply_.data(), received), decoded_);
}

}  // namespace viruzor
