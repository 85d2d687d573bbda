// Where a failure met the controller: what the command layer records in an error's
// context (robot_behavior::ErrorContext::origin), and the one line that words it.
#pragma once

#include <chrono>
#include <string>

#include "robot_behavior/exception.hpp"

namespace viruzor {

struct ExchangeContext {
    std::string controller;                // "host:port" of the connection, or of the connect that failed
    std::string command;                   // the command asked, by its wire name
    std::string request;                   // that request as sent, e.g. "SetOverride,0,150,;"
    std::chrono::milliseconds timeout{0};  // the time-out that applied: the connect's, or the reply's
    bool sent = false;                     // the request went out whole
    bool stream_ended = false;             // the controller had closed the connection
};

// The exchange a context records; an empty one where it records none.
[[nodiscard]] const ExchangeContext& exchange_of(const robot_behavior::ErrorContext& context) noexcept;
// The exchange a context records, made (empty) where it records none, to be filled in.
ExchangeContext& exchange_in(robot_behavior::ErrorContext& context);

// The known facts in one line for a console, e.g. "ReadActPos to 127.0.0.1:10003 (os
// error 11, time-out 3000 ms), sent ReadActPos,0,;"; empty when nothing is known.
[[nodiscard]] std::string context_text(const robot_behavior::ErrorContext& context);

}  // namespace viruzor
