#include "viruzor/robot_impl.hpp"

namespace viruzor {

std::string controller_address(std::string_view host, std::uint16_t port) {
    const bool bracketed = host.contains(':');
    std::string text;
    if (bracketed) text += '[';
    text += host;
    if (bracketed) text += ']';
    text += ':';
    text += std::to_string(port);
    return text;
}

Status RobotImpl::connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted) {
    auto address = controller_address(host, port);
    auto connected = network_.connect(host, port, interrupted);
    if (!connected) {
        auto& context = connected.error().context();
        context.controller = std::move(address);
        context.timeout = chosen_timeouts_.connect;
        return connected;
    }
    controller_ = std::move(address);
    receive_timeout_ = chosen_timeouts_.receive;
    return {};
}

Status RobotImpl::disconnect() {
    auto closed = network_.disconnect();
    if (closed) {
        controller_.clear();
        receive_timeout_ = {};
    } else {
        closed.error().context().controller = controller_;
    }
    return closed;
}

#define COMMAND(operation, Wire, Argument, Reply)                               \
    OperationResult<Reply> RobotImpl::operation(const Argument& argument) { \
        return perform<Command::Wire>(argument);                            \
    }
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply) \
    OperationResult<Reply> RobotImpl::operation() { return perform<Command::Wire>(Unit{}); }
#include "viruzor/commands.def"

}  // namespace viruzor
