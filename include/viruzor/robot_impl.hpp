// The command layer: one operation per controller command, each one exchange.
//
// The operations are generated from commands.def. An operation whose command
// takes no argument has no parameter; one whose reply carries nothing returns
// Status. A "Fail" reply with a known code is always returned as an
// UnprocessableInstructionError carrying the code's display text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"
#include "viruzor/network.hpp"

namespace viruzor {

// "host:port", or "[host]:port" for an IPv6 address.
[[nodiscard]] std::string controller_address(std::string_view host, std::uint16_t port);

// What an operation returns for a reply payload type.
template <class Reply>
using OperationResult = std::conditional_t<std::is_same_v<Reply, Unit>, Status, Result<Reply>>;

class RobotImpl {
public:
    // Opens the connection (see Network::connect: bounded by the connect timeout,
    // and `interrupted`, when given, can abandon it by throwing
    // robot_behavior::Interrupted). On failure the old connection stays as it was.
    // A failure names the address it tried in its context.
    Status connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted = {});
    // Closes the connection without telling the controller; a failed shutdown
    // leaves the connection as it was.
    Status disconnect();
    [[nodiscard]] bool is_connected() const noexcept { return network_.is_connected(); }
    // controller_address of the open connection; empty without one.
    [[nodiscard]] const std::string& controller() const noexcept { return controller_; }
    // The command the latest exchange asked, since the last connect or disconnect.
    [[nodiscard]] std::optional<Command> last_asked() const noexcept { return network_.last_asked(); }
    // Both 3 s unless chosen otherwise; they take effect at the next connect.
    void set_timeouts(ConnectionTimeouts timeouts) noexcept {
        chosen_timeouts_ = timeouts;
        network_.set_timeouts(timeouts);
    }
    // Sees every exchange from the next connect on, instead of what VIRUZOR_TRACE asks for.
    void set_observer(ExchangeObserver observer) { network_.set_observer(std::move(observer)); }
    // Asked before each wait for a reply (unless `before_waits` is false) and when a
    // signal cuts a send or a wait short; true abandons the exchange with
    // robot_behavior::Interrupted (see Network).
    void set_interrupt_check(InterruptCheck check, bool before_waits = true) {
        network_.set_interrupt_check(std::move(check), before_waits);
    }

#define COMMAND(operation, Wire, Argument, Reply)                                                          \
    static_assert(!std::is_same_v<Argument, Unit>, "a command without argument is a COMMAND_WITHOUT_ARGUMENT row"); \
    OperationResult<Reply> operation(const Argument& argument);
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply) OperationResult<Reply> operation();
#include "viruzor/commands.def"

    // The operation of command C: one exchange, "Fail" turned into an error. A
    // failure, returned or thrown, carries the command and the controller in its context.
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> perform(const typename CommandTraits<C>::argument& argument) {
        using Reply = typename CommandTraits<C>::reply;
        auto response = [&] {
            try {
                return network_.exchange<C, Reply>(argument);
            } catch (robot_behavior::InternalFault& fault) {
                fill_context<C>(fault.context(), argument);
                throw;
            }
        }();
        if (!response) return std::unexpected(in_context<C>(std::move(response.error()), argument));
        if (!response->status) return std::unexpected(in_context<C>(to_exception(response->status.error()), argument));
        if constexpr (std::is_same_v<Reply, Unit>) return {};
        else return std::move(*response->status);
    }

private:
    template <Command C, class D>
    void fill_context(robot_behavior::ErrorContext& context, const D& argument) const {
        context.controller = controller_;
        context.command = wire_name(C);
        context.request.clear();
        CommandRequest<C, D>::write(context.request, argument);
        context.timeout = receive_timeout_;
    }
    template <Command C, class D>
    RobotException in_context(RobotException error, const D& argument) const {
        fill_context<C>(error.context(), argument);
        return error;
    }

    Network network_;
    std::string controller_;
    ConnectionTimeouts chosen_timeouts_;
    std::chrono::milliseconds receive_timeout_{0};  // of the open connection
};

}  // namespace viruzor
