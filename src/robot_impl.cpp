/*
 * Stands between MirnRobot and Network: it forwards connection, timeout, observer and interruption
 * settings, and runs each command through perform, which exchanges one request and reply. A
 * transport failure or a failing status in the controller's reply becomes a RobotException whose
 * context carries the command, request text, address, timeout and send state. The address and
 * receive timeout are remembered from a successful connect, cleared on disconnect and stamped on
 * each failure. commands.def is included twice: once to instantiate run for each command, once to
 * define a named method per command over perform.
 */
#include "viruzor/robot_impl.hpp"

#include "viruzor/detail/network.hpp"

namespace viruzor {

std::string controller_address(std::string_view host, std::uint16_t port) {
    // An IPv6 address gets its brackets once: "::1" and "[::1]" both read "[::1]:port".
    const bool bracket = host.contains(':') && !host.starts_with('[');
    std::string text;
    if (bracket) text += '[';
    text += host;
    if (bracket) text += ']';
    text += ':';
    text += std::to_string(port);
    return text;
}

RobotImpl::RobotImpl() : network_(std::make_unique<Network>()) {}
RobotImpl::~RobotImpl() = default;
RobotImpl::RobotImpl(RobotImpl&&) noexcept = default;
RobotImpl& RobotImpl::operator=(RobotImpl&&) noexcept = default;

bool RobotImpl::is_connected() const noexcept { return network_->is_connected(); }

std::optional<Command> RobotImpl::last_asked() const noexcept { return network_->last_asked(); }
bool RobotImpl::request_sent() const noexcept { return network_->request_sent(); }

void RobotImpl::set_timeouts(ConnectionTimeouts timeouts) noexcept { network_->set_timeouts(timeouts); }

void RobotImpl::set_observer(ExchangeObserver observer) { network_->set_observer(std::move(observer)); }

void RobotImpl::set_interrupt_check(InterruptCheck check, bool before_waits) {
    network_->set_interrupt_check(std::move(check), before_waits);
}

template <Command C, class D>
void RobotImpl::fill_context(robot_behavior::ErrorContext& context, const D& argument) const {
    // The request text is cleared before it is written, so filling a context that already holds a
    // request replaces it instead of appending.
    auto& exchange = exchange_in(context);
    exchange.controller = controller_;
    exchange.command = wire_name(C);
    exchange.request.clear();
    CommandRequest<C, D>::write(exchange.request, argument);
    exchange.timeout = receive_timeout_;
    // sent and stream_ended are read from the network when the context is filled, so they describe
    // the latest exchange.
    exchange.sent = network_->request_sent();
    exchange.stream_ended = network_->stream_ended();
}

template <Command C, class D>
RobotException RobotImpl::in_context(RobotException error, const D& argument) const {
    fill_context<C>(error.context(), argument);
    return error;
}

template <Command C>
OperationResult<typename CommandTraits<C>::reply> RobotImpl::perform(
    const typename CommandTraits<C>::argument& argument) {
    using Reply = typename CommandTraits<C>::reply;
    auto response = [&] {
        try {
            return network_->exchange<C, Reply>(argument);
        } catch (robot_behavior::InternalFault& fault) {
            fill_context<C>(fault.context(), argument);
            throw;
        } catch (robot_behavior::Interrupted& interrupted) {
            // Only a request that went out leaves a reply unanswered; its wire name travels with
            // the interruption so the caller can report it.
            if (network_->request_sent()) interrupted.set_unanswered(std::string(wire_name(C)));
            throw;
        }
    }();
    // The outer result is the transport's outcome; a failing inner status is the controller's own
    // answer, mapped through to_exception to an unprocessable error.
    if (!response) return std::unexpected(in_context<C>(std::move(response.error()), argument));
    if (!response->status) return std::unexpected(in_context<C>(to_exception(response->status.error()), argument));
    if constexpr (std::is_same_v<Reply, Unit>) return {};
    else return std::move(*response->status);
}

Status RobotImpl::connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted) {
    auto address = controller_address(host, port);
    auto connected = network_->connect(host, port, interrupted);
    if (!connected) {
        // On failure, controller_ keeps its earlier value; the attempted address and connect
        // timeout go only into the error's context.
        auto& exchange = exchange_in(connected.error().context());
        exchange.controller = std::move(address);
        exchange.timeout = network_->timeouts().connect;
        return connected;
    }
    controller_ = std::move(address);
    // The receive timeout is taken once here; set_timeouts forwards only to the network, so
    // contexts keep this value until the next connect.
    receive_timeout_ = network_->timeouts().receive;
    return {};
}

Status RobotImpl::disconnect() {
    auto closed = network_->disconnect();
    if (closed) {
        controller_.clear();
        receive_timeout_ = {};
    } else {
        // A failed disconnect keeps the address and timeout, and names the controller in the
        // error.
        exchange_in(closed.error().context()).controller = controller_;
    }
    return closed;
}

template <Command C>
OperationResult<typename CommandTraits<C>::reply> RobotImpl::run(const typename CommandTraits<C>::argument& argument) {
    // The entry MirnRobot uses for each command; the explicit instantiations below provide one for
    // every command in the list.
    return perform<C>(argument);
}

#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    template OperationResult<Reply> RobotImpl::run<Command::Wire>(const Argument& argument);
#include "viruzor/commands.def"

#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    OperationResult<Reply> RobotImpl::operation(const Argument& argument) { return perform<Command::Wire>(argument); }
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply, Kind) \
    OperationResult<Reply> RobotImpl::operation() { return perform<Command::Wire>(Unit{}); }
#include "viruzor/commands.def"

}  // namespace viruzor
