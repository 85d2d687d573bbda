// The controller's listening socket, shared by the simulator and the trace replay.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>

#include "robot_behavior/unique_fd.hpp"

namespace viruzor::sim {

// A listening TCP socket (non-blocking, so that a client that gives up between
// poll and accept does not stall the loop; close-on-exec) on the first address of
// `host` that takes it; else why none did.
[[nodiscard]] std::expected<robot_behavior::UniqueFd, std::string> listen_on(const std::string& host,
                                                                             std::uint16_t port);

// "host:port" of the address a socket is bound to, an IPv6 host in brackets; "?"
// where it cannot be told.
[[nodiscard]] std::string bound_address(int fd);

// The port a socket is bound to.
[[nodiscard]] std::uint16_t bound_port(int fd);

}  // namespace viruzor::sim
