// Which Host headers the view answers: a page served to a browser under another
// name (DNS rebinding: a foreign site whose name now points at loopback) must
// not read the arm's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace viruzor::view {

// The port a URL of the page's scheme (http) means when it names none.
inline constexpr std::uint16_t default_http_port = 80;

// True when `host` (a Host header) names `address` (an IP address as text, the
// one the client reached or the one given to --bind) or localhost, with `port`;
// a Host without a port names the scheme's default port. IPv6 addresses are
// written in brackets, as in a URL.
[[nodiscard]] bool host_allowed(std::string_view host, std::string_view address, std::string_view bind,
                                std::uint16_t port);

// An address as a URL writes it: an IPv6 address in brackets, once ("::1" and
// "[::1]" both give "[::1]").
[[nodiscard]] std::string url_host(std::string_view address);

}  // namespace viruzor::view
