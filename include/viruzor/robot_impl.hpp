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

// The commands.def lines whose argument is spelled `Unit` get an empty parameter
// list: VIRUZOR_IS_UNIT(Arg) is 1 exactly for the token Unit.
#define VIRUZOR_SECOND_(first, second, ...) second
#define VIRUZOR_SECOND(...) VIRUZOR_SECOND_(__VA_ARGS__)
#define VIRUZOR_UNIT_PROBE_Unit ~, 1
#define VIRUZOR_IS_UNIT(Argument) VIRUZOR_SECOND(VIRUZOR_UNIT_PROBE_##Argument, 0, ~)
#define VIRUZOR_CAT_(a, b) a##b
#define VIRUZOR_CAT(a, b) VIRUZOR_CAT_(a, b)
#define VIRUZOR_PARAMETERS_0(Argument) const Argument& argument
#define VIRUZOR_PARAMETERS_1(Argument)
#define VIRUZOR_OPERATION_PARAMETERS(Argument) VIRUZOR_CAT(VIRUZOR_PARAMETERS_, VIRUZOR_IS_UNIT(Argument))(Argument)
#define VIRUZOR_ARGUMENT_0 argument
#define VIRUZOR_ARGUMENT_1 Unit{}
#define VIRUZOR_OPERATION_ARGUMENT(Argument) VIRUZOR_CAT(VIRUZOR_ARGUMENT_, VIRUZOR_IS_UNIT(Argument))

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

#define COMMAND(operation, Wire, Argument, Reply)                                                     \
    static_assert(VIRUZOR_IS_UNIT(Argument) == std::is_same_v<Argument, Unit>, "spell it Unit");     \
    OperationResult<Reply> operation(VIRUZOR_OPERATION_PARAMETERS(Argument));
#include "viruzor/commands.def"
#undef COMMAND

    // The operation of command C: one exchange, "Fail" turned into an error.
    template <Command C>
    OperationResult<typename CommandSpec<C>::reply> perform(const typename CommandSpec<C>::argument& argument) {
        using Reply = typename CommandSpec<C>::reply;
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
