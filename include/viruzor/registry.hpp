// The command registry: every command operation reachable by name, with its
// argument and its result as text.
//
// The entries form a process-wide singly linked list that is filled while the
// program or library is loaded and never changes afterwards, so it may be walked
// from any thread without locking. A handler needs exclusive use of the RobotImpl
// it is given for the whole call, as every operation does.
#pragma once

#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {

struct CommandEntry {
    std::string_view name;           // operation name, e.g. "state_read_cur_fsm"
    std::string_view argument_type;  // Serde<Argument>::name, "()" for none
    std::string_view reply_type;     // Serde<Reply>::name
    // Decodes the argument text (ignored for operations without argument), runs
    // the operation and encodes its result: "" for none, a mode as its number.
    Result<std::string> (*handler)(RobotImpl&, std::string_view args);
    const CommandEntry* next;
};

// The most recently registered entry; follow `next` for the others.
const CommandEntry* registry_head() noexcept;
// The entry of the operation `name`, or nullptr.
const CommandEntry* find_command(std::string_view name) noexcept;

}  // namespace viruzor
