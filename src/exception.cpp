#include "robot_behavior/exception.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "robot_behavior/utf8.hpp"

namespace robot_behavior {
namespace {

constexpr std::array<std::string_view, 7> kind_names{
    "NoException",        "NetworkError",     "UnprocessableInstructionError", "ConflictingInstruction",
    "InvalidInstruction", "DeserializeError", "UnWarpError",
};

constexpr std::array<std::string_view, 7> display_prefixes{
    "none",
    "Network exception: ",
    "Unprocessable instruction error: ",
    "Conflicting instruction error: ",
    "Invalid instruction error: ",
    "Deserialize error: ",
    "UnWarp error: ",
};

// Code points that a debug literal shows as \u{..}: controls, invisible format
// characters, separators (spaces other than the ASCII blank included), private
// use, non-characters and combining marks.
constexpr std::array<std::pair<char32_t, char32_t>, 34> escaped_ranges{{
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489},
    {0x0591, 0x05BD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x20D0, 0x20FF},   {0x3000, 0x3000},   {0xD800, 0xDFFF},
    {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF},   {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
    {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF}, {0x3FFFE, 0x3FFFF}, {0xEFFFE, 0xEFFFF},
}};

bool printable(char32_t cp) {
    for (auto [lo, hi] : escaped_ranges)
        if (cp >= lo && cp <= hi) return false;
    return true;
}

}  // namespace

std::string_view kind_name(ExceptionKind kind) noexcept { return kind_names[std::to_underlying(kind)]; }

RobotException RobotException::from_os_error(int error_number) {
    std::array<char, 256> buffer{};
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(error_number, buffer.data(), buffer.size());
    std::string message{text};
    message += " (os error ";
    message += std::to_string(error_number);
    message += ')';
    return network(std::move(message));
}

std::string RobotException::display() const {
    if (kind_ == ExceptionKind::NoException) return "none";
    std::string out{display_prefixes[std::to_underlying(kind_)]};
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
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (!printable(cp)) {
                    std::array<char, 8> hex{};
                    auto end = std::to_chars(hex.data(), hex.data() + hex.size(), static_cast<std::uint32_t>(cp), 16).ptr;
                    out += "\\u{";
                    out.append(hex.data(), end);
                    out += '}';
                }
                else if (!valid) out += "\xEF\xBF\xBD";
                else out.append(text.substr(i, len));
        }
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

}  // namespace robot_behavior
