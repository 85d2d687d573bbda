// The command registry's argument decoding, for every entry. The first byte picks
// the operation (its row among the operations of commands.def), the rest is the
// argument text.
//
// The entry is found by name and run on a command layer without a connection:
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

template <class Argument, class Reply>
void check_entry(std::string_view operation, std::string_view input, std::string_view text) {
    const CommandEntry* entry = find_command(operation);
    if (entry == nullptr || entry->name != operation) fuzz::property_failed("every operation has an entry", input, operation);
    if (entry->argument_type != Serde<Argument>::name || entry->reply_type != Serde<Reply>::name)
        fuzz::property_failed("an entry names its payload types", input, entry->argument_type);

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

using Check = void (*)(std::string_view operation, std::string_view input, std::string_view text);

struct Entry {
    std::string_view operation;
    Check check;
};

constexpr std::array<Entry, operation_count> entries{{
#define COMMAND(operation, Wire, Argument, Reply) {#operation, &check_entry<Argument, Reply>},
#include "viruzor/commands.def"
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input = fuzz::as_text(data, size);
    const auto& entry = entries[data[0] % entries.size()];
    entry.check(entry.operation, input, input.substr(1));
    return 0;
}
