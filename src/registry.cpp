/*
 * Builds a constant-initialised table with one entry per COMMAND line in commands.def. Each entry
 * pairs the operation's name, its wire command, the argument and reply shapes, a handler and the
 * reply's result_text. The handler decodes argument text, calls the matching RobotImpl method and
 * encodes its reply. A second constant array maps each Command value to its entry's position, so
 * command_entry is one array read.
 */
#include "viruzor/registry.hpp"

#include <array>
#include <utility>

#include "viruzor/shape.hpp"

namespace viruzor {
namespace {

template <class Reply>
Result<std::string> encode(OperationResult<Reply>&& result) {
    // An error passes through unchanged; a Unit reply encodes as an empty string.
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_same_v<Reply, Unit>) return std::string();
    else return to_string(*result);
}

// Decodes the argument text, runs `operation` and encodes its result.
template <class Argument, class Reply, class Operation>
Result<std::string> run(std::string_view text, Operation operation) {
    if constexpr (std::is_same_v<Argument, Unit>) {
        return encode<Reply>(operation());
    } else {
        auto argument = Serde<Argument>::read(text);
        // A decode failure returns before `operation` runs, so the robot is never called with a
        // bad argument.
        if (!argument) return std::unexpected(std::move(argument.error()));
        return encode<Reply>(operation(*argument));
    }
}

template <class Payload>
constexpr PayloadShape shape_of() {
    return {Serde<Payload>::name, field_types<Payload>, &Shape<Payload>::text};
}

// Constant-initialised: the table exists before any initialiser runs.
constinit const std::array entries{
#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    CommandEntry{#operation, \
                 Command::Wire, \
                 shape_of<Argument>(), \
                 shape_of<Reply>(), \
                 [](RobotImpl& robot, std::string_view text) { \
                     return run<Argument, Reply>( \
                         text, [&robot](const auto&... argument) { return robot.operation(argument...); }); \
                 }, \
                 &result_text<Reply>},
#include "viruzor/commands.def"
};
static_assert(entries.size() == operation_count);

// Each command's place in `entries`; operation_count for a command without one.
constexpr auto entry_index = [] {
    std::array<std::size_t, command_count> index{};
    // operation_count marks "no entry"; commands absent from commands.def keep it.
    index.fill(operation_count);
    std::size_t next = 0;
// `next` counts COMMAND lines in the same order that `entries` is built, so the third line gets
// index 2 and entries[2].
#define COMMAND(operation, Wire, Argument, Reply, Kind) index[std::to_underlying(Command::Wire)] = next++;
#include "viruzor/commands.def"
    return index;
}();

}  // namespace

std::span<const CommandEntry> command_entries() noexcept { return entries; }

const CommandEntry* command_entry(Command command) noexcept {
    const std::size_t index = entry_index[std::to_underlying(command)];
    // The operation_count marker fails this bound check, giving nullptr.
    return index < entries.size() ? &entries[index] : nullptr;
}

}  // namespace viruzor
