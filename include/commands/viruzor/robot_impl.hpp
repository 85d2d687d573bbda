// The command layer: one operation per controller command, each one exchange.
//
// The operations are generated from commands.def. An operation whose command
// takes no argument has no parameter; one whose reply carries nothing returns
// Status. A "Fail" reply with a known code is always returned as an
// UnprocessableInstructionError carrying the code's display text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"
#include "viruzor/connection_timeouts.hpp"
#include "viruzor/exchange_context.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {

class Network;

using robot_behavior::InterruptCheck;
using robot_behavior::Status;

// "host:port", or "[host]:port" for an IPv6 address (bracketed once, whether or
// not `host` came bracketed).
[[nodiscard]] std::string controller_address(std::string_view host, std::uint16_t port);

class RobotImpl {
public:
    RobotImpl();
    ~RobotImpl();
    // A RobotImpl moved from holds no connection: it may only be assigned to or destroyed.
    RobotImpl(RobotImpl&&) noexcept;
    RobotImpl& operator=(RobotImpl&&) noexcept;

    // Opens the connection (see Network::connect: bounded by the connect timeout,
    // and `interrupted`, when given, can abandon it by throwing
    // robot_behavior::Interrupted). On failure the old connection stays as it was.
    // A failure names the address it tried in its context.
    Status connect(std::string_view host, std::uint16_t port, const InterruptCheck& interrupted = {});
    // Closes the connection without telling the controller; a failed shutdown
    // leaves the connection as it was.
    Status disconnect();
    [[nodiscard]] bool is_connected() const noexcept;
    // controller_address of the open connection; empty without one.
    [[nodiscard]] const std::string& controller() const noexcept { return controller_; }
    // The command the latest exchange asked, since the last connect or disconnect.
    [[nodiscard]] std::optional<Command> last_asked() const noexcept;
    // The latest exchange's request went out whole (its outcome may still be unknown).
    [[nodiscard]] bool request_sent() const noexcept;
    // Both 3 s unless chosen otherwise; they take effect at the next connect.
    void set_timeouts(ConnectionTimeouts timeouts) noexcept;
    // Sees every exchange from the next connect on, instead of what VIRUZOR_TRACE asks for.
    void set_observer(ExchangeObserver observer);
    // The connection's interruption check (robot_behavior::InterruptCheck).
    void set_interrupt_check(InterruptCheck check, bool before_waits = true);

    // The operation of command C (the same as its named operation above).
    // Instantiated for every command with an operation.
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> run(const typename CommandTraits<C>::argument& argument);

#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    static_assert(!std::is_same_v<Argument, Unit>, "a command without argument is a COMMAND_WITHOUT_ARGUMENT row"); \
    OperationResult<Reply> operation(const Argument& argument);
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply, Kind) OperationResult<Reply> operation();
#include "viruzor/commands.def"

private:
    // The operation of command C: one exchange, "Fail" turned into an error. A
    // failure, returned or thrown, carries the command and the controller in its context.
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> perform(const typename CommandTraits<C>::argument& argument);
    template <Command C, class D>
    void fill_context(robot_behavior::ErrorContext& context, const D& argument) const;
    template <Command C, class D>
    RobotException in_context(RobotException error, const D& argument) const;

    // The connection: the transport's own type, kept out of this header so that it
    // stays private to the library.
    std::unique_ptr<Network> network_;
    std::string controller_;
    std::chrono::milliseconds receive_timeout_{0};  // of the open connection
};

}  // namespace viruzor
