// The command registry: every command operation reachable by name, with its
// argument and its result as text.
//
// The entries form a process-wide singly linked list that is filled while the
// program or library is loaded and never changes afterwards, so it may be walked
// from any thread without locking. A handler needs exclusive use of the RobotImpl
// it is given for the whole call, as every operation does.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {

// What an argument's text holds: its comma-separated fields, which of them are
// booleans, and how its type reads to a person (shape.hpp).
struct ArgumentShape {
    std::size_t fields;
    std::span<const bool> booleans;  // one flag per field
    std::string (*text)();           // e.g. "(u8, Load{mass: f64, center: [f64; 3]})"
};

// The registry entry of one command operation (a commands.def row that has one).
struct CommandEntry {
    std::string_view name;           // operation name, e.g. "state_read_cur_fsm"
    std::string_view argument_type;  // Serde<Argument>::name, "()" for none
    std::string_view reply_type;     // Serde<Reply>::name
    // Decodes the argument text (ignored for operations without argument), runs
    // the operation and encodes its result: "" for none, a mode as its number.
    Result<std::string> (*handler)(RobotImpl&, std::string_view args);
    const CommandEntry* next;
    Command command;  // what it sends; wire_name(command) is "ReadCurFSM"
    ArgumentShape argument;
    std::string (*reply_shape)();  // the reply's type as a person reads it
    // A result text (as the handler gave it) in the reply's shape, a record with
    // its members' names; the text itself where it does not decode.
    std::string (*named_result)(std::string_view text);
};

// The most recently registered entry; follow `next` for the others.
const CommandEntry* registry_head() noexcept;
// The entry of the operation `name`, or nullptr.
const CommandEntry* find_command(std::string_view name) noexcept;
// The entry of an operation named by its operation name or by its command's wire
// name (ReadActPos is state_read_act_pos), or nullptr.
const CommandEntry* find_operation(std::string_view name) noexcept;

}  // namespace viruzor
