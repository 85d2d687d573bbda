#include "robot_behavior/exception.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "robot_behavior/escapes.hpp"
#include "robot_behavior/utf8.hpp"

namespace robot_behavior {
namespace {

struct KindRow {
    std::string_view name;
    std::string_view display_prefix;
};

constexpr std::array kinds{
#define KIND_ROW(kind, prefix) KindRow{#kind, prefix},
    ROBOT_BEHAVIOR_EXCEPTION_KINDS(KIND_ROW)
#undef KIND_ROW
};

// Code points that a debug literal shows as \u{..}, as sorted disjoint ranges:
// generated at build time from the Unicode Character Database (controls, format
// characters, surrogates, private use, unassigned code points, separators other
// than the ASCII blank, and grapheme extenders).
constexpr auto escaped_ranges = std::to_array<std::pair<char32_t, char32_t>>({
#include "escaped_code_points.inc"
});

bool printable(char32_t cp) {
    // The first range that ends at or after cp is the only one that can hold it.
    const auto* range = std::ranges::lower_bound(escaped_ranges, cp, {}, [](const auto& r) { return r.second; });
    return range == escaped_ranges.end() || cp < range->first;
}

}  // namespace

std::string_view kind_name(ExceptionKind kind) noexcept { return kinds[std::to_underlying(kind)].name; }

RobotException RobotException::from_os_error(int error_number) {
    std::array<char, 256> buffer{};
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(error_number, buffer.data(), buffer.size());
    std::string message{text};
    message += " (os error ";
    message += std::to_string(error_number);
    message += ')';
    auto error = network(std::move(message));
    error.context().os_error = error_number;
    return error;
}

std::string RobotException::display() const {
    if (kind_ == ExceptionKind::NoException) return "none";
    std::string out{kinds[std::to_underlying(kind_)].display_prefix};
    out += message_;
    return out;
}

std::string RobotException::debug() const {
    std::string out{kind_name(kind_)};
    if (kind_ == ExceptionKind::NoException) return out;
    out += '(';
    append_quoted(out, message_);
    out += ')';
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len, valid] = next_utf8(text, i);
        if (const auto letter = escape_letter(cp)) {
            out += '\\';
            out += *letter;
        } else if (!printable(cp)) {
            std::array<char, 8> hex{};
            auto end = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(cp), 16).ptr;
            out += "\\u{";
            out.append(hex.data(), end);
            out += '}';
        } else if (!valid) out += "\xEF\xBF\xBD";
        else out.append(text.substr(i, len));
        i += len;
    }
    out += '"';
}

std::string quoted(std::string_view text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

void fault_with(std::string_view debug_form, std::source_location where) {
    std::string text{unwrap_prefix};
    text += debug_form;
    throw InternalFault(std::move(text), where);
}

void fault_with(const RobotException& cause, std::source_location where) {
    std::string text{unwrap_prefix};
    text += cause.debug();
    throw InternalFault(std::move(text), cause.context(), where);
}

}  // namespace robot_behavior
