/*
 * Turns a controller refusal into a hint sentence. controller_hint considers only
 * UnprocessableInstructionError failures, matches their message against the display text of each
 * code in the table, and lets the first matching row build the text or decline with nullopt.
 */
#include "viruzor/controller_hints.hpp"

#include <array>

#include "viruzor/robot_error.hpp"

namespace viruzor {
namespace {

// The values of the request that was sent: its text between the command name and the end.
std::string values_sent(const ExchangeContext& exchange) {
    std::string_view request = exchange.request;
    // For command "Move", "Move,1,2,;" yields "values sent: 1,2". "Move,;" leaves nothing and
    // yields "no values were sent (Move,;)".
    if (request.starts_with(exchange.command)) request.remove_prefix(exchange.command.size());
    if (request.ends_with(",;")) request.remove_suffix(2);
    if (request.starts_with(',')) request.remove_prefix(1);
    if (request.empty()) return "no values were sent (" + exchange.request + ")";
    return "values sent: " + std::string(request);
}

struct CodeHint {
    RobotError code;
    // Returns nullopt when the row has nothing useful to add for this refusal.
    std::optional<std::string> (*text)(const Refusal&, const HintWords&);
};

const std::array code_hints{
    CodeHint{RobotError::ControllerNotInit,
             [](const Refusal& r, const HintWords& w) -> std::optional<std::string> {
                 // Yields "<verb> <power_on> and <enable> first". The enable clause is dropped
                 // when the refusal came while enabling.
                 std::string hint = std::string(w.verb) + ' ' + std::string(w.power_on);
                 if (!r.enabling) hint += " and " + std::string(w.enable);
                 return hint + " first";
             }},
    CodeHint{RobotError::RECParametersError,
             [](const Refusal& r, const HintWords&) -> std::optional<std::string> {
                 // A hint is given only when a request exists and it was the request itself that
                 // was refused.
                 if (r.exchange.request.empty() || !r.request_refused) return std::nullopt;
                 return values_sent(r.exchange);
             }},
};

}  // namespace

std::optional<std::string> controller_hint(const Refusal& refusal, const HintWords& words) {
    if (refusal.failure.kind() != robot_behavior::ExceptionKind::UnprocessableInstructionError) return std::nullopt;
    for (const auto& row : code_hints)
        if (refusal.failure.message() == display(row.code)) return row.text(refusal, words);
    return std::nullopt;
}

}  // namespace viruzor
