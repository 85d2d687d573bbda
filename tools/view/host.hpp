// Which Host headers the view answers: a page served to a browser under another
// name (DNS rebinding: a foreign site whose name now points at loopback) must
// not read the arm's state.
#pragma once

#include <cstdint>
#include <string_view>

namespace viruzor::view {

// True when `host` (a Host header) names `address` (an IP address as text, the
// one the client reached or the one given to --bind) or localhost, with `port`.
// IPv6 addresses are written in brackets, as in a URL.
[[nodiscard]] bool host_allowed(std::string_view host, std::string_view address, std::string_view bind,
                                std::uint16_t port);

}  // namespace viruzor::view
