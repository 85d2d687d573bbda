// Where two frames of one command differ, as a person looks for it among dozens
// of fields: the first field that differs, by its number (the command's name is
// field 0, a reply's OK or Fail field 1) and, where the command table knows it,
// by its name ("pose[2]"), with both values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"
#include "viruzor/shape.hpp"

namespace viruzor {

enum class FrameSide : std::uint8_t { request, reply };

// The names of the fields of `command`'s argument (side request) or of its reply's
// value (side reply), in wire order; empty for a command without an operation.
[[nodiscard]] inline std::span<const std::string> payload_field_names(Command command, FrameSide side) {
    using Names = std::array<std::vector<std::string>, command_count>;
    static const std::array<Names, 2> tables = [] {
        std::array<Names, 2> out{};
#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    out[std::to_underlying(FrameSide::request)][std::to_underlying(Command::Wire)] = field_names<Argument>(); \
    out[std::to_underlying(FrameSide::reply)][std::to_underlying(Command::Wire)] = field_names<Reply>();
#include "viruzor/commands.def"
        return out;
    }();
    return tables[std::to_underlying(side)][std::to_underlying(command)];
}

struct FieldDifference {
    std::size_t number = 0;                    // 1 for the first field after the command's name
    std::string name;                          // empty where the table names none
    std::optional<std::string_view> expected;  // nullopt: the frame ends before it
    std::optional<std::string_view> got;
};

namespace detail {

// The fields of a frame after its name, without the closing ",;".
inline std::vector<std::string_view> frame_fields(std::string_view frame) {
    if (frame.ends_with(';')) frame.remove_suffix(1);
    if (frame.ends_with(',')) frame.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = frame.find(',', start);
        fields.push_back(frame.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return fields;
}

// A field's name: from the table, or what the reply's frame itself says.
inline std::string field_name(Command command, FrameSide side, std::span<const std::string_view> expected,
                              std::size_t number) {
    if (side == FrameSide::request) {
        const auto names = payload_field_names(command, side);
        return number - 1 < names.size() ? names[number - 1] : std::string();
    }
    if (number == 1 || expected.size() < 2) return {};
    if (expected[1] == "Fail") return number == 2 ? "code" : "";
    const auto names = payload_field_names(command, side);
    return number - 2 < names.size() ? names[number - 2] : std::string();
}

}  // namespace detail

// The first field where `got` differs from `expected`, both frames of one known
// command; nullopt when they are of different commands or do not differ by field.
[[nodiscard]] inline std::optional<FieldDifference> first_field_difference(std::string_view expected,
                                                                           std::string_view got, FrameSide side) {
    const auto want = detail::frame_fields(expected);
    const auto have = detail::frame_fields(got);
    const auto command = command_by_wire_or_operation_name(want[0]);
    if (!command || want[0] != have[0]) return std::nullopt;
    const auto field = [](const std::vector<std::string_view>& fields, std::size_t i) {
        return i < fields.size() ? std::optional(fields[i]) : std::nullopt;
    };
    for (std::size_t i = 1; i < std::max(want.size(), have.size()); ++i)
        if (field(want, i) != field(have, i))
            return FieldDifference{i, detail::field_name(*command, side, want, i), field(want, i), field(have, i)};
    return std::nullopt;
}

// "field 4 (pose[2]): expected 300, got 310": a value that is not plain printable
// text is quoted; a missing one is "nothing".
[[nodiscard]] inline std::string describe(const FieldDifference& difference) {
    const auto shown = [](std::string_view value) {
        const bool plain =
            !value.empty() && std::ranges::all_of(value, [](char c) { return c > ' ' && c < 127 && c != '"'; });
        return plain ? std::string(value) : robot_behavior::quoted(value);
    };
    std::string out = "field " + std::to_string(difference.number);
    if (!difference.name.empty()) out += " (" + difference.name + ')';
    const auto value = [&](std::optional<std::string_view> field) { return field ? shown(*field) : "nothing"; };
    return out + ": expected " + value(difference.expected) + ", got " + value(difference.got);
}

}  // namespace viruzor
