#include "host.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace viruzor::view {
namespace {

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string with_port(std::string_view name, std::uint16_t port) {
    const bool ipv6 = name.find(':') != std::string_view::npos;
    std::string text = ipv6 ? "[" + std::string(name) + "]" : std::string(name);
    return text + ':' + std::to_string(port);
}

}  // namespace

bool host_allowed(std::string_view host, std::string_view address, std::string_view bind, std::uint16_t port) {
    const std::array<std::string_view, 3> names{address, bind, "localhost"};
    return std::ranges::any_of(names, [&](std::string_view name) { return same_name(host, with_port(name, port)); });
}

}  // namespace viruzor::view
