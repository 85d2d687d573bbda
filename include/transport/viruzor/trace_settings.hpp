// What the environment asks of the trace: any program turns it on with
// VIRUZOR_TRACE naming a file (appended to) or "-" for standard error, read at
// connect time.
#pragma once

#include "robot_behavior/exception.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {

// What VIRUZOR_TRACE asks for: no observer when it is unset or empty, standard
// error for "-", otherwise trace_to_file (trace_writer.hpp) of the path it names.
[[nodiscard]] robot_behavior::Result<ExchangeObserver> trace_from_environment();

}  // namespace viruzor
