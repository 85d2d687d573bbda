#include "viruzor/robot_impl.hpp"

namespace viruzor {

void RobotImpl::connect(std::string_view ip, std::uint16_t port) { robot_behavior::unwrap(network.connect(ip, port)); }

void RobotImpl::disconnect() { robot_behavior::unwrap(network.disconnect()); }

#define COMMAND(operation, Wire, Argument, Reply)                                        \
    OperationResult<Reply> RobotImpl::operation(VIRUZOR_OPERATION_PARAMETERS(Argument)) { \
        return perform<Command::Wire>(VIRUZOR_OPERATION_ARGUMENT(Argument));             \
    }
#include "viruzor/commands.def"
#undef COMMAND

}  // namespace viruzor
