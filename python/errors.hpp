// How failures below the binding become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "robot_behavior/exception.hpp"

namespace viruzor::python {

// Creates the binding's internal-error class (PanicException). Called once, at
// import: created later, while a KeyboardInterrupt is pending, its creation would
// fail and lose the fault. False with an exception set when it cannot be made.
bool create_panic_exception_type();

// Takes the pending exception, normalised, or nullptr when none is pending.
PyObject* take_pending();
// Raises `exception` (reference stolen) as it is: cause, context and traceback kept.
void restore(PyObject* exception);

// A new str from library text; bytes that are not UTF-8 become U+FFFD.
PyObject* to_str(std::string_view text);

// Raises the built-in Exception with the display text; returns nullptr.
PyObject* raise_robot_exception(const robot_behavior::RobotException& error);

// Call only inside a catch block: raises the Python exception for the C++
// exception in flight and returns nullptr.
//   InternalFault                 -> PanicException(text), also written to stderr with its source location
//   robot_behavior::Interrupted   -> the pending exception of the signal check (KeyboardInterrupt on Ctrl-C),
//                                    with the stop command's failure, if any, as its __context__: an
//                                    Exception for a failed stop, a PanicException for an undecodable reply
//   std::bad_alloc                -> MemoryError
//   anything else                 -> PanicException
PyObject* raise_current_exception() noexcept;

}  // namespace viruzor::python
