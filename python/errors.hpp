// How failures below the binding become Python exceptions.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

#include "robot_behavior/exception.hpp"

namespace viruzor::python {

// Creates the binding's internal-error class (PanicException), for the module's
// state. Made at import: made later, while a KeyboardInterrupt is pending, its
// creation would fail and lose the fault. Nullptr with an exception set when it
// cannot be made.
PyObject* new_panic_exception_type();

// Takes the pending exception, normalised, or nullptr when none is pending.
PyObject* take_pending();
// Raises `exception` (reference stolen) as it is: cause, context and traceback kept.
void restore(PyObject* exception);

// A new str from library text; bytes that are not UTF-8 become U+FFFD.
PyObject* to_str(std::string_view text);

// Raises the built-in Exception with the display text; returns nullptr.
PyObject* raise_robot_exception(const robot_behavior::RobotException& error);

// Call only inside a catch block: raises the Python exception for the C++
// exception in flight and returns nullptr. `panic` is the module's PanicException.
//   InternalFault                 -> PanicException(text), also written to stderr with its source location
//   robot_behavior::Interrupted   -> the pending exception of the signal check (KeyboardInterrupt on Ctrl-C),
//                                    with the stop command's failure, if any, as its __context__: an
//                                    Exception for a failed stop, a PanicException for an undecodable reply
//   std::bad_alloc                -> MemoryError
//   anything else                 -> PanicException
PyObject* raise_current_exception(PyObject* panic) noexcept;

// What a failed call knows about itself, for the notes (PEP 678) of the
// exception it raises: the exception's text stays exactly as it is, the first
// note says where it happened, and the others are the hints the driver put into
// the failure's context (what to do).
struct CallFacts {
    std::string_view method;
    bool failed_below = false;             // the failure came from the driver, not from the arguments
    std::string_view controller;           // of the connection after the call; empty without one
    std::string connect_to;                // connect's "host:port"
    robot_behavior::ErrorContext context;  // of the failure below the binding, if it had one
    bool interrupted = false;
    robot_behavior::Interrupted::Stop stop = robot_behavior::Interrupted::Stop::not_needed;
};

// Adds `text` as a note to `exception`; a note that cannot be added is dropped.
void add_note(PyObject* exception, std::string_view text) noexcept;

// Call only inside a catch block: keeps what the C++ exception in flight tells the notes.
void learn_from_current_exception(CallFacts& facts) noexcept;

// Adds the notes for `facts` to the pending exception.
void add_notes(const CallFacts& facts) noexcept;

}  // namespace viruzor::python
