// The characters that a quoted literal writes as a backslash and one letter, one
// table both ways: append_quoted (exception.hpp) writes them so, and the wire
// trace's reader takes them back.
#pragma once

#include <array>
#include <optional>

namespace robot_behavior {

struct Escape {
    char32_t character;
    char letter;
};
inline constexpr std::array<Escape, 6> escapes{{
    {U'"', '"'},
    {U'\\', '\\'},
    {U'\t', 't'},
    {U'\r', 'r'},
    {U'\n', 'n'},
    {U'\0', '0'},
}};

// The letter that stands for `character`, if it has one.
[[nodiscard]] constexpr std::optional<char> escape_letter(char32_t character) noexcept {
    for (const Escape& e : escapes)
        if (e.character == character) return e.letter;
    return std::nullopt;
}

// The character that `letter` stands for after a backslash, if any.
[[nodiscard]] constexpr std::optional<char> escaped_character(char letter) noexcept {
    for (const Escape& e : escapes)
        if (e.letter == letter) return static_cast<char>(e.character);
    return std::nullopt;
}

}  // namespace robot_behavior
