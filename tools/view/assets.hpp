// The page and its scripts, built into the program so that the browser needs
// nothing but this server.
#pragma once

#include <span>
#include <string_view>

namespace viruzor::view {

struct Asset {
    std::string_view path;  // as requested, e.g. "/view.js"
    std::string_view type;  // Content-Type
    std::string_view body;
};

[[nodiscard]] std::span<const Asset> assets();

}  // namespace viruzor::view
