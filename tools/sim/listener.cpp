/*
 * Opens a TCP listening socket on the first resolved address of a host that accepts it, and
 * reports the address and port a socket ended up bound to. listen_on resolves the host with
 * getaddrinfo, then tries each result in turn (socket, reuse option, bind, listen), returning the
 * first descriptor that passes all steps. Otherwise it returns the text of the last step that
 * failed. bound_address and bound_port both read the socket's own address back through
 * getsockname, so a requested port of 0 shows the port the system picked.
 */
#include "sim/listener.hpp"

#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace viruzor::sim {
namespace {

using robot_behavior::UniqueFd;

// Reads errno, so it has to be called right after the failing system call, before anything else
// can change errno.
std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// `length` comes back as the size the kernel reports for the address, which getnameinfo needs in
// order to read the right family.
sockaddr_storage bound_to(int fd, socklen_t& length) {
    sockaddr_storage bound{};
    length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return bound;
}

}  // namespace

std::expected<UniqueFd, std::string> listen_on(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV holds because the service is always the port in decimal; port 0 becomes "0",
    // which lets the system choose a free port.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0)
        return std::unexpected("cannot resolve " + host + ": " + ::gai_strerror(error));
    // Owning the list here frees it on every return, including the successful one inside the loop.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Each failed attempt overwrites this, so only the last address's reason is reported; with an
    // empty list this default stands.
    std::string failure = "no address to listen on for " + host;
    for (const addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!fd) {
            failure = system_error("socket");
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            failure = system_error(std::string("cannot listen on ").append(host).append(":").append(service));
            continue;
        }
        if (::listen(fd.get(), SOMAXCONN) != 0) {
            failure = system_error("listen");
            continue;
        }
        return fd;
    }
    return std::unexpected(failure);
}

std::string bound_address(int fd) {
    socklen_t length = 0;
    const sockaddr_storage bound = bound_to(fd, length);
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&bound), length, host.data(), host.size(), service.data(),
                      service.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const std::string h(host.data());
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + service.data();
}

std::uint16_t bound_port(int fd) {
    socklen_t length = 0;
    const sockaddr_storage bound = bound_to(fd, length);
    // Both address structs keep the port in network byte order, hence ntohs; any family other than
    // AF_INET6 is read as IPv4.
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

}  // namespace viruzor::sim
