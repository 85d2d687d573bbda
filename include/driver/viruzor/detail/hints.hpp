// The hints of a failed driver call: what to do where the cause is a common one.
// MirnRobot fills them into the failure's context; the Python module shows them
// as the exception's notes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "viruzor/exchange_context.hpp"

namespace viruzor::detail {

// What a failed call of the driver knows about itself.
struct CallFacts {
    std::string_view method;                                // the driver's operation: "enable", "move_to", ...
    std::string_view controller;                            // of the connection after the call; empty without one
    std::string connect_to;                                 // connect's "host:port"
    std::optional<std::string_view> path_file;              // the file of move_path_from_file
    robot_behavior::ErrorContext context;                   // of the failure
    std::optional<robot_behavior::RobotException> failure;  // the failure, when it was a RobotException
    bool wait_failed_after_accept = false;                  // the call left a motion the controller took unconfirmed
    bool interrupted = false;
    robot_behavior::StopOutcome stop;  // of the interruption
    std::string unanswered;            // the command whose reply the interruption left unread
    std::optional<robot_behavior::StopOutcome> stop_after_failure;  // the driver's stop after a relative move failed

    // Where the failure met the controller, as the context records it.
    [[nodiscard]] const ExchangeContext& exchange() const noexcept { return exchange_of(context); }
};

// Every hint that applies to the call, in a fixed order.
[[nodiscard]] std::vector<std::string> hints_for(const CallFacts& facts);

}  // namespace viruzor::detail
