#include "robot_behavior/exception.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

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

// Decodes one UTF-8 sequence at `i`; an invalid byte reads as U+FFFD of length 1.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return {0xFFFD, 1};
    if (i + len > s.size()) return {0xFFFD, 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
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
        auto [cp, len] = decode_utf8(text, i);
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
                else if (cp == 0xFFFD && len == 1) out += "\xEF\xBF\xBD";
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
