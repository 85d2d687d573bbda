#include "viruzor/robot_impl.hpp"

namespace viruzor {

#define COMMAND(operation, Wire, Argument, Reply)                               \
    OperationResult<Reply> RobotImpl::operation(const Argument& argument) { \
        return perform<Command::Wire>(argument);                            \
    }
#define COMMAND_WITHOUT_ARGUMENT(operation, Wire, Reply) \
    OperationResult<Reply> RobotImpl::operation() { return perform<Command::Wire>(Unit{}); }
#include "viruzor/commands.def"

}  // namespace viruzor
