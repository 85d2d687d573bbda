/*
 * Maps names to commands and cuts wire frames. A compile-time table, sorted by name, resolves a
 * wire name or an operation name by binary search. parse_request splits a request frame into name
 * and values. cut_reply checks a reply's name and OK/Fail marker and returns the payload. On a
 * mismatch it writes a diagnostic line to the calling thread's sink, or to stdout, and returns a
 * deserialization failure.
 */
#include "viruzor/command.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace viruzor {
namespace {

// Per thread: each thread installs its own sink, and while it is empty the line goes to stdout.
thread_local DiagnosticSink diagnostic_sink;

// The mismatch diagnostic, handed on as one whole line.
void print_mismatch(std::string_view reply) {
    std::string line("data: ");
    robot_behavior::append_quoted(line, reply);
    line += '\n';
    // The sink receives the whole line including its newline. stdout is flushed so the line shows
    // at once.
    if (diagnostic_sink) return diagnostic_sink(line);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

bool starts_with_marker(std::string_view reply, std::string_view name, std::string_view marker) {
    // The length check ensures the whole marker fits after the name before the substring is taken.
    return reply.size() >= name.size() + marker.size() && reply.starts_with(name) &&
           reply.substr(name.size(), marker.size()) == marker;
}

using NamedCommand = std::pair<std::string_view, Command>;

// Every wire name and every operation name with its member, sorted by name for the lookup.
constexpr auto commands_by_name = [] {
    // The wire names fill the first command_count slots. Then each COMMAND row of commands.def
    // adds its operation name.
    std::array<NamedCommand, command_count + operation_count> table{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < command_count; ++i) table[next++] = {command_names[i], static_cast<Command>(i)};
#define COMMAND(operation, Wire, Argument, Reply, Kind) table[next++] = {#operation, Command::Wire};
#include "viruzor/commands.def"
    std::ranges::sort(table, {}, &NamedCommand::first);
    return table;
}();
static_assert(std::ranges::adjacent_find(commands_by_name, {}, &NamedCommand::first) == commands_by_name.end(),
              "a name names one command");

}  // namespace

std::optional<Command> command_by_wire_or_operation_name(std::string_view name) noexcept {
    const auto found = std::ranges::lower_bound(commands_by_name, name, {}, &NamedCommand::first);
    // An exact match is required, so a mere prefix of a name gives nullopt.
    if (found == commands_by_name.end() || found->first != name) return std::nullopt;
    return found->second;
}

// Returns the previous sink so the caller can put it back.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink) { return std::exchange(diagnostic_sink, std::move(sink)); }

std::optional<ParsedRequest> parse_request(std::string_view frame) {
    // "Name,1,2,;" splits into "Name" and "1,2". "Name,;" has no comma left in its body, so its
    // values are nullopt.
    if (!frame.ends_with(",;")) return std::nullopt;
    const std::string_view body = frame.substr(0, frame.size() - 2);
    const std::size_t comma = body.find(',');
    if (comma == std::string_view::npos) return ParsedRequest{body, std::nullopt};
    return ParsedRequest{body.substr(0, comma), body.substr(comma + 1)};
}

std::string response_type_name(Command command, std::string_view payload_type_name) {
    std::string name("viruzor::types::command::CommandResponse<libmirn::types::command::Command::");
    name.append(wire_name(command)).append(", ").append(payload_type_name).append(">");
    return name;
}

Result<ReplyText> cut_reply(Command command, std::string_view reply, std::string_view payload_type_name) {
    const std::string_view name = wire_name(command);
    const bool ok = starts_with_marker(reply, name, ",OK,");
    if ((ok || starts_with_marker(reply, name, ",Fail,")) && reply.ends_with(",;")) {
        // The marker's comma sits at n + 3 for "OK" and n + 5 for "Fail"; a whole
        // reply is at least that comma and ";", so the cut never runs past its end.
        const std::size_t comma = name.size() + (ok ? 3 : 5);
        // For name "X" and reply "X,OK,5,;", the comma is at 4 and the cut takes ",5", which
        // becomes "5" below. "X,OK,;" gives an empty payload.
        std::string_view piece = reply.substr(comma, reply.size() - 2 - comma);
        if (!piece.empty()) piece.remove_prefix(1);
        return ReplyText{ok, piece};
    }
    print_mismatch(reply);
    return std::unexpected(deserialize_failure(response_type_name(command, payload_type_name), reply));
}

}  // namespace viruzor
