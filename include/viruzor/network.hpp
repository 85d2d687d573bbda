// The one TCP connection to the arm controller and its request/reply exchange.
//
// The controller answers each request with exactly one reply ending in ';', and
// replies are matched to requests only by order. So an exchange writes the whole
// request, reads until the reply's ';' (at most 1024 bytes), and before writing
// throws away anything still waiting on the socket: a late reply to an exchange
// that timed out, or bytes the controller sent after a reply, are never taken as
// the answer to a later request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"

namespace viruzor {

using robot_behavior::Status;

// Owns one socket descriptor; closes it when destroyed.
class Socket {
public:
    explicit Socket(int fd) noexcept : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { reset(); }

    [[nodiscard]] int fd() const noexcept { return fd_; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// The largest reply an exchange reads.
inline constexpr std::size_t reply_capacity = 1024;

// The reply bytes as text: `bytes` itself when it is valid UTF-8, otherwise a copy
// in `scratch` with each maximal invalid subpart replaced by one U+FFFD.
[[nodiscard]] std::string_view decode_reply_text(std::string_view bytes, std::string& scratch);

// A text member holding ',' or ';' would shift the controller's fields or start a
// second request, so such a payload is refused before anything is written.
template <class D>
[[nodiscard]] std::optional<RobotException> forged_text(Command command, const D& payload) {
    std::optional<RobotException> refusal;
    for_each_text(payload, [&](const std::string& text) {
        if (refusal || text.find_first_of(",;") == std::string::npos) return;
        std::string message(wire_name(command));
        message += ": text ";
        robot_behavior::append_quoted(message, text);
        message += " contains ',' or ';'";
        refusal = RobotException::invalid(std::move(message));
    });
    return refusal;
}

class Network {
public:
    Network() = default;
    // A moved-from Network is disconnected (a moved-from optional would still
    // look engaged).
    Network(Network&& other) noexcept
        : stream_(std::exchange(other.stream_, std::nullopt)),
          is_connected_(std::exchange(other.is_connected_, false)) {}
    Network& operator=(Network&& other) noexcept {
        if (this != &other) {
            stream_ = std::exchange(other.stream_, std::nullopt);
            is_connected_ = std::exchange(other.is_connected_, false);
        }
        return *this;
    }

    // Resolves `ip`:`port`, connects to the first address that accepts and sets
    // the 3 s receive and send timeouts. Only then is an existing connection
    // replaced; on failure the Network is left exactly as it was.
    Status connect(std::string_view ip, std::uint16_t port);

    // Shuts the connection down both ways and closes it. A connection the
    // controller has already reset (ENOTCONN) is closed too. Any other shutdown
    // failure leaves everything as it was and is returned.
    Status disconnect();

    // One exchange. A reply that does not decode as this command's response
    // abandons the call with an InternalFault; a "Fail" reply is a response.
    template <Command C, class D, class S>
    Result<CommandResponse<C, S>> send_and_recv(const CommandRequest<C, D>& request) {
        return exchange<C, S>(request.data);
    }

    // The same exchange, written straight from the payload without a request object.
    template <Command C, class S, class D>
    Result<CommandResponse<C, S>> exchange(const D& payload) {
        // Without a connection the call fails as every call does, before its text is looked at.
        if (auto refusal = is_connected() ? forged_text(C, payload) : std::nullopt) {
            return std::unexpected(std::move(*refusal));
        }
        request_.clear();
        CommandRequest<C, D>::write(request_, payload);
        auto reply = transfer();
        if (!reply) return std::unexpected(std::move(reply.error()));
        auto response = CommandResponse<C, S>::read(*reply);
        if (!response) robot_behavior::fault_with(response.error().debug());
        return std::move(*response);
    }

    [[nodiscard]] bool is_connected() const noexcept { return is_connected_; }
    [[nodiscard]] bool has_stream() const noexcept { return stream_.has_value(); }

private:
    // Writes request_ whole and reads one framed reply; the text stays valid
    // until the next exchange.
    Result<std::string_view> transfer();
    // Throws away whatever the controller sent that no request asked for yet.
    Status discard_stale(int fd);

    std::optional<Socket> stream_;
    bool is_connected_ = false;
    std::string request_;
    std::array<char, reply_capacity> reply_{};
    std::string decoded_;
};

}  // namespace viruzor
