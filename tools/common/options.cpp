/*
 * Parses ports with the shared number grammar and lays out one line of a usage's option list, with
 * the help's later lines indented to the same column.
 */
#include "common/options.hpp"

namespace viruzor::tools {

std::optional<std::uint16_t> port(std::string_view text, PortUse use) {
    const auto value = number<std::uint16_t>(text);
    // A listening program may take port 0, and a connecting one may not, so "0" fails only for
    // PortUse::connect.
    if (!value || (*value == 0 && use == PortUse::connect)) return std::nullopt;
    return value;
}

std::string option_line(std::string_view flag, std::string_view value, std::string_view help, std::size_t column) {
    if (flag.empty()) return std::string(help) + '\n';
    std::string line = "  " + std::string(flag);
    if (!value.empty()) line.append(1, ' ').append(value);
    // The help column is reached only when the flag and its value are shorter than it: at column
    // 20, a 22-character "  --flag value" still gets one space.
    line.append(column > line.size() ? column - line.size() : 1, ' ');
    for (std::size_t start = 0;;) {
        const std::size_t end = help.find('\n', start);
        // At the last line, end is npos and substr takes the rest of help.
        line.append(help.substr(start, end - start)).append(1, '\n');
        if (end == std::string_view::npos) break;
        start = end + 1;
        line.append(column, ' ');
    }
    return line;
}

}  // namespace viruzor::tools
