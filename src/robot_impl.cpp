#include "viruzor/robot_impl.hpp"

namespace viruzor {

void RobotImpl::connect(std::string_view ip, std::uint16_t port) { robot_behavior::unwrap(network.connect(ip, port)); }

void RobotImpl::disconnect() { robot_behavior::unwrap(network.disconnect()); }

#define COMMAND(operation, Wire, Argument, Reply)                               \
    OperationResult<Reply> RobotImpl::operation(const Argument& argument) { \
        return perform<Command::Wire>(argument);                            \
    }
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply) \
    OperationResult<Reply> RobotImpl::operation() { return perform<Command::Wire>(Unit{}); }
#include "viruzor/commands.def"

}  // namespace viruzor
