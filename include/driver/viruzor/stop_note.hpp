// What came of a stop the driver sent on its own, in words, for a failure's notes.
#pragma once

#include <string>

#include "robot_behavior/exception.hpp"

namespace viruzor {

// "GrpStop sent and confirmed: the arm was stopped", "GrpStop could not be sent
// (...); the arm may still be moving", "this instance started no motion: nothing
// was stopped", ...
[[nodiscard]] std::string stop_note(const robot_behavior::StopOutcome& stop);

}  // namespace viruzor
