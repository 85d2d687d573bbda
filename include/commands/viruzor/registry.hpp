// The command registry: every command operation reachable by its command, with
// its argument and its result as text.
//
// The registry is the command table itself, a constant array generated from
// commands.def: complete before any code runs, never changed, so it may be read
// from any thread without locking. A handler needs exclusive use of the RobotImpl
// it is given for the whole call, as every operation does. Names lead to entries
// through the codec's one lookup (command_by_wire_or_operation_name).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {

// How a payload reads: its type's name, the type of each of its comma-separated
// fields, and its shape as a person reads it (shape.hpp).
struct PayloadShape {
    std::string_view type;                     // Serde<T>::name: "u8", "()" for none
    std::span<const std::string_view> fields;  // e.g. {"u8", "bool", "f64"}
    std::string (*text)();                     // e.g. "(u8, Load{mass: f64, center: [f64; 3]})"
};

// The registry entry of one command operation (a commands.def row that has one).
struct CommandEntry {
    std::string_view name;  // operation name, e.g. "state_read_cur_fsm"
    Command command;        // what it sends; wire_name(command) is "ReadCurFSM"
    PayloadShape argument;
    PayloadShape reply;
    // Decodes the argument text (ignored for operations without argument), runs
    // the operation and encodes its result: "" for none, a mode as its number.
    Result<std::string> (*handler)(RobotImpl&, std::string_view args);
    // A result text (as the handler gave it) in the reply's shape, a record with
    // its members' names; the text itself where it does not decode.
    std::string (*named_result)(std::string_view text);
};

// Every entry, in the table's order.
[[nodiscard]] std::span<const CommandEntry> command_entries() noexcept;
// The entry of the operation that sends `command`; nullptr for a command that no
// operation sends.
[[nodiscard]] const CommandEntry* command_entry(Command command) noexcept;

}  // namespace viruzor
