// How long the connection to the controller waits: a setting of the command
// layer (RobotImpl::set_timeouts) that the connection itself applies.
#pragma once

#include <chrono>

namespace viruzor {

// How long the connection waits. The library's users get 3 s for both; tests and
// tools may choose shorter ones.
struct ConnectionTimeouts {
    // For each address tried: the TCP handshake.
    std::chrono::milliseconds connect{3000};
    // For a whole reply to arrive, and for each send.
    std::chrono::milliseconds receive{3000};
};

}  // namespace viruzor
