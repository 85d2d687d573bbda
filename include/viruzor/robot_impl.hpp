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

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"
#include "viruzor/network.hpp"

namespace viruzor {

// What an operation returns for a reply payload type.
template <class Reply>
using OperationResult = std::conditional_t<std::is_same_v<Reply, Unit>, Status, Result<Reply>>;

class RobotImpl {
public:
    Network network;

    // Opens the connection; any failure abandons the call with an InternalFault.
    void connect(std::string_view ip, std::uint16_t port);
    // Closes the connection without telling the controller; a failed shutdown
    // abandons the call with an InternalFault and leaves the connection as it was.
    void disconnect();

#define COMMAND(operation, Wire, Argument, Reply)                                                          \
    static_assert(!std::is_same_v<Argument, Unit>, "a command without argument is a COMMAND_WITHOUT_ARGUMENT row"); \
    OperationResult<Reply> operation(const Argument& argument);
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply) OperationResult<Reply> operation();
#include "viruzor/commands.def"

    // The operation of command C: one exchange, "Fail" turned into an error.
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> perform(const typename CommandTraits<C>::argument& argument) {
        using Reply = typename CommandTraits<C>::reply;
        auto response = network.exchange<C, Reply>(argument);
        if (!response) return std::unexpected(std::move(response.error()));
        if (!response->status) return std::unexpected(to_exception(response->status.error()));
        if constexpr (std::is_same_v<Reply, Unit>) return {};
        else return std::move(*response->status);
    }
};

}  // namespace viruzor
