// The command registry's argument decoding, for every entry. The input is
// "operation\0argument": the operation's name, then the argument text.
//
// The entry is found by name (the codec's lookup) and run on a command layer without a connection:
// - an argument that the codec refuses is refused by the handler with the same
//   DeserializeError, and nothing else happens;
// - an argument that decodes re-encodes to a text that decodes to the same value,
//   and the handler gets as far as the transport ("No active TCP connection."),
//   which it checks before refusing a text member holding ',' or ';'.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "viruzor/registry.hpp"

namespace {

using namespace viruzor;
using robot_behavior::RobotException;

template <Command C>
void check_entry(std::string_view input, std::string_view text) {
    using Argument = typename CommandTraits<C>::argument;
    using Reply = typename CommandTraits<C>::reply;
    const std::string_view operation = CommandTraits<C>::name;
    const auto named = command_by_wire_or_operation_name(operation);
    const CommandEntry* entry = named ? command_entry(*named) : nullptr;
    if (entry == nullptr || entry->name != operation)
        fuzz::property_failed("every operation has an entry", input, operation);
    if (entry->argument.type != Serde<Argument>::name || entry->reply.type != Serde<Reply>::name)
        fuzz::property_failed("an entry names its payload types", input, entry->argument.type);
    if (entry->command != C || entry->argument.fields.size() != Serde<Argument>::fields)
        fuzz::property_failed("an entry carries its command and its argument's shape", input,
                              wire_name(entry->command));

    RobotImpl robot;
    auto result = entry->handler(robot, text);
    if (result) fuzz::property_failed("no handler succeeds without a connection", input, *result);
    const RobotException& error = result.error();

    auto expect = [&](bool holds, std::string_view what) {
        if (!holds) fuzz::property_failed(what, input, error.debug());
    };
    if constexpr (std::is_same_v<Argument, Unit>) {
        expect(error == RobotException::network("No active TCP connection."),
               "an operation without argument ignores the text and reaches the transport");
    } else {
        auto argument = fuzz::check_round_trip<Argument>(input, text);
        if (!argument) {
            expect(error == argument.error(), "a refused argument gives the codec's DeserializeError");
        } else {
            // Without a connection that comes first, even for a text holding ',' or ';'.
            expect(error == RobotException::network("No active TCP connection."),
                   "a decoded argument reaches the transport");
        }
    }
}

constexpr std::array checks{
#define COMMAND(operation, Wire, Argument, Reply, Kind) fuzz::Named{#operation, &check_entry<Command::Wire>},
#include "viruzor/commands.def"
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_named(checks, data, size);
}
