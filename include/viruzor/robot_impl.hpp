// The command layer: one operation per controller command, each one exchange.
//
// The operations are generated from commands.def. An operation whose command
// takes no argument has no parameter; one whose reply carries nothing returns
// Status. A "Fail" reply with a known code is always returned as an
// UnprocessableInstructionError carrying the code's display text.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"
#include "viruzor/network.hpp"

namespace viruzor {

// What an operation returns for a reply payload type.
template <class Reply>
using OperationResult = std::conditional_t<std::is_same_v<Reply, Unit>, Status, Result<Reply>>;

class RobotImpl {
public:
    // Opens the connection (see Network::connect: bounded by the connect timeout,
    // and `interrupted`, when given, can abandon it by throwing
    // robot_behavior::Interrupted). On failure the old connection stays as it was.
    Status connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted = {}) {
        return network_.connect(host, port, interrupted);
    }
    // Closes the connection without telling the controller; a failed shutdown
    // leaves the connection as it was.
    Status disconnect() { return network_.disconnect(); }
    [[nodiscard]] bool is_connected() const noexcept { return network_.is_connected(); }
    // Both 3 s unless chosen otherwise; they take effect at the next connect.
    void set_timeouts(ConnectionTimeouts timeouts) noexcept { network_.set_timeouts(timeouts); }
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

    // The operation of command C: one exchange, "Fail" turned into an error.
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> perform(const typename CommandTraits<C>::argument& argument) {
        using Reply = typename CommandTraits<C>::reply;
        auto response = network_.exchange<C, Reply>(argument);
        if (!response) return std::unexpected(std::move(response.error()));
        if (!response->status) return std::unexpected(to_exception(response->status.error()));
        if constexpr (std::is_same_v<Reply, Unit>) return {};
        else return std::move(*response->status);
    }

private:
    Network network_;
};

}  // namespace viruzor
