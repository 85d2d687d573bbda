// What to do about a refusal the controller sent (a "Fail" reply's code), where
// the cause is a common one. The driver's hints (Python's notes) and the console
// both read it, each naming the steps in its own user's words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"
#include "viruzor/exchange_context.hpp"

namespace viruzor {

// How a hint names the steps: "call init() ...", "run robot_power_on ...".
struct HintWords {
    std::string_view verb;      // "call"
    std::string_view power_on;  // "init()"
    std::string_view enable;    // "enable()"
};

// What the refused call was, beside its failure.
struct Refusal {
    const robot_behavior::RobotException& failure;
    const ExchangeContext& exchange;  // where it met the controller
    bool enabling = false;            // the call was the enable itself
    bool request_refused = true;      // the exchange's own request was refused (not a later read)
};

// The hint for the refusal, or nullopt when its cause is not a common one.
[[nodiscard]] std::optional<std::string> controller_hint(const Refusal& refusal, const HintWords& words);

}  // namespace viruzor
