// Texts joined at compile time, NUL-terminated, for the interpreter's tables
// (type names, method names), which keep pointers to them for good.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace viruzor::python {

template <const std::string_view&... Parts>
struct Joined {
    static constexpr auto storage = [] {
        std::array<char, (Parts.size() + ... + 1)> out{};
        std::size_t at = 0;
        ((Parts.copy(out.data() + at, Parts.size()), at += Parts.size()), ...);
        return out;
    }();
    static constexpr std::string_view view{storage.data(), storage.size() - 1};
    static constexpr const char* c_str = storage.data();
};

}  // namespace viruzor::python
