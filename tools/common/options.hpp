// The programs' command lines: one table of options per program, which both
// parses the arguments and lists the options in the usage text, and one grammar
// for the numbers and ports that options take.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace viruzor::tools {

// A number is the whole word in std::from_chars' form: decimal digits, a '-'
// only where the type is signed or floating, no '+', no blanks.
template <class T>
[[nodiscard]] std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// What a port may be: a number up to 65535. Port 0 is "any free one" where the
// program listens; a controller is never on it.
enum class PortUse : std::uint8_t { listen, connect };
[[nodiscard]] std::optional<std::uint16_t> port(std::string_view text, PortUse use);

// What follows a flag on the command line.
enum class Takes : std::uint8_t {
    nothing,  // a switch
    one,      // one word, whatever it looks like
    words,    // every word up to the next one that starts with "--"
};

// One row: the flag, the name of its value in the usage, its help, and how it
// stores what follows it (false: the value is not acceptable). A row without a
// flag is a line of the usage's option list (a heading, a note); a row without
// help is not listed (the usage's prose tells of it).
template <class Options>
struct Option {
    std::string_view flag;
    std::string_view value;
    std::string_view help;
    bool (*set)(Options&, std::span<const std::string_view> values);
    Takes takes = Takes::one;
    bool last = false;  // the words after it are not read (the flag acts at once)
};

// Lines of help that go on from the first are indented to the first's column.
[[nodiscard]] std::string option_line(std::string_view flag, std::string_view value, std::string_view help,
                                      std::size_t column);

// The option list of a usage text: each listed row on its line(s), its help
// starting at `column`.
template <class Options>
[[nodiscard]] std::string option_lines(std::span<const Option<Options>> table, std::size_t column) {
    std::string text;
    for (const Option<Options>& row : table)
        if (!row.help.empty()) text += option_line(row.flag, row.value, row.help, column);
    return text;
}

// Where parsing stopped: at the end of the arguments, after a `last` flag, or
// (where the program takes operands) at the first word that is not an option.
struct Parsed {
    std::size_t next = 0;
};

// Applies `args` to `options` by the table. An error is the text to print.
template <class Options>
[[nodiscard]] std::expected<Parsed, std::string> parse(std::span<const Option<Options>> table,
                                                       std::span<const std::string_view> args, Options& options,
                                                       bool operands = false) {
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string_view flag = args[i];
        if (operands && !flag.starts_with("--")) break;
        const auto row =
            std::ranges::find_if(table, [&](const Option<Options>& o) { return !o.flag.empty() && o.flag == flag; });
        if (row == table.end()) return std::unexpected("unknown option " + std::string(flag));
        ++i;
        std::size_t count = 0;
        if (row->takes == Takes::one) {
            if (i >= args.size()) return std::unexpected("missing value after " + std::string(flag));
            count = 1;
        } else if (row->takes == Takes::words) {
            while (i + count < args.size() && !args[i + count].starts_with("--")) ++count;
        }
        const auto values = args.subspan(i, count);
        if (!row->set(options, values))
            return std::unexpected("bad value for " + std::string(flag) + ": " +
                                   std::string(values.empty() ? "" : values.front()));
        i += count;
        if (row->last) break;
    }
    return Parsed{i};
}

// A program's options: the defaults, then `args` applied by the table (no operands).
template <class Options>
[[nodiscard]] std::expected<Options, std::string> parse_all(std::span<const Option<Options>> table,
                                                            std::span<const std::string_view> args) {
    Options options;
    if (auto parsed = parse(table, args, options); !parsed) return std::unexpected(std::move(parsed.error()));
    return options;
}

// Setters that the programs' tables share.
inline bool set_text(std::string& field, std::span<const std::string_view> values) {
    if (values.front().empty()) return false;
    field = values.front();
    return true;
}

inline bool set_port(std::uint16_t& field, std::span<const std::string_view> values, PortUse use) {
    const auto value = port(values.front(), use);
    if (value) field = *value;
    return value.has_value();
}

inline bool set_flag(bool& field) {
    field = true;
    return true;
}

}  // namespace viruzor::tools
