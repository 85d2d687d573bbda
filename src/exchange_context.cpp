/*
 * Keeps an ExchangeContext inside an ErrorContext's std::any origin and renders it: exchange_of
 * only reads it, exchange_in gets it for writing and creates it when absent, and context_text
 * joins its parts into one line.
 */
#include "viruzor/exchange_context.hpp"

#include <cerrno>

namespace viruzor {

const ExchangeContext& exchange_of(const robot_behavior::ErrorContext& context) noexcept {
    static const ExchangeContext none;
    const auto* exchange = std::any_cast<ExchangeContext>(&context.origin);
    // An empty origin, or one holding another type, reads as one shared default context, so
    // callers never see null.
    return exchange ? *exchange : none;
}

ExchangeContext& exchange_in(robot_behavior::ErrorContext& context) {
    auto* exchange = std::any_cast<ExchangeContext>(&context.origin);
    // emplace discards whatever else origin held and puts a default context in its place.
    return exchange ? *exchange : context.origin.emplace<ExchangeContext>();
}

std::string context_text(const robot_behavior::ErrorContext& context) {
    const auto& exchange = exchange_of(context);
    std::string out = exchange.command;
    if (!exchange.controller.empty()) out += (out.empty() ? "" : " to ") + exchange.controller;
    std::string details;
    if (context.os_error != 0) details = "os error " + std::to_string(context.os_error);
    // A time-out is named only for EAGAIN or ETIMEDOUT, and only when one was set.
    if ((context.os_error == EAGAIN || context.os_error == ETIMEDOUT) && exchange.timeout.count() > 0) {
        if (!details.empty()) details += ", ";
        details += "time-out " + std::to_string(exchange.timeout.count()) + " ms";
    }
    if (!details.empty()) out += (out.empty() ? "(" : " (") + details + ')';
    if (!exchange.request.empty()) out += (out.empty() ? "sent " : ", sent ") + exchange.request;
    return out;
}

}  // namespace viruzor
