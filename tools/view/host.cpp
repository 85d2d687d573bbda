/*
 * Checks a Host header against three names: the address the client reached, the bind address and
 * localhost. Each name is bracketed as a URL writes it, and letters are compared without regard to
 * case.
 */
#include "host.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace viruzor::view {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string url_host(std::string_view address) {
    const bool bracket = address.contains(':') && !address.starts_with('[');
    return bracket ? "[" + std::string(address) + "]" : std::string(address);
}

bool host_allowed(std::string_view host, std::string_view address, std::string_view bind, std::uint16_t port) {
    const std::array<std::string_view, 3> names{address, bind, "localhost"};
    return std::ranges::any_of(names, [&](std::string_view name) {
        const std::string named = url_host(name);
        return same_name(host, named + ':' + std::to_string(port)) ||
               (port == default_http_port && same_name(host, named));
    });
}

}  // namespace viruzor::view
