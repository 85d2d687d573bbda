#include "viruzor/robot_impl.hpp"

namespace viruzor {

#define COMMAND(operation, Wire, Argument, Reply)                                        \
    OperationResult<Reply> RobotImpl::operation(VIRUZOR_OPERATION_PARAMETERS(Argument)) { \
        return perform<Command::Wire>(VIRUZOR_OPERATION_ARGUMENT(Argument));             \
    }
#include "viruzor/commands.def"
#undef COMMAND

}  // namespace viruzor
