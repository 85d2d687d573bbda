#include "errors.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <new>
#include <source_location>
#include <string>
#include <vector>

namespace viruzor::python {
namespace {

// The binding's internal-error class: created once per process, at import, and
// never exported. It derives from BaseException so that `except Exception` does
// not swallow a fault.
PyObject* panic_type = nullptr;  // guarded by the GIL

// Raises `type(message)`. An exception that is already pending (a signal
// handler's KeyboardInterrupt, say) is kept as the new one's __context__.
void raise_text(PyObject* type, std::string_view text) {
    PyObject* pending = take_pending();
    PyObject* message = to_str(text);
    if (!message) {
        Py_XDECREF(pending);
        return;
    }
    if (!pending) {
        PyErr_SetObject(type, message);
        Py_DECREF(message);
        return;
    }
    PyObject* exception = PyObject_CallOneArg(type, message);
    Py_DECREF(message);
    if (!exception) {
        Py_DECREF(pending);
        return;
    }
    PyException_SetContext(exception, pending);
    restore(exception);
}

// Writes the fault's text to stderr, with its source location when it has one.
// Nothing may be pending: writing to stderr runs Python code.
void report_fault(std::string_view text, const std::source_location* where) {
    PyObject* message = to_str(text);
    if (!message) {
        PyErr_Clear();
        return;
    }
    if (where)
        PySys_FormatStderr("internal fault at %s:%u:%u:\n%U\n", where->file_name(),
                           static_cast<unsigned>(where->line()), static_cast<unsigned>(where->column()), message);
    else PySys_FormatStderr("internal fault:\n%U\n", message);
    Py_DECREF(message);
}

void raise_panic(std::string_view text, const std::source_location* where) {
    PyObject* pending = take_pending();
    report_fault(text, where);
    if (pending) restore(pending);
    raise_text(panic_type, text);
}

// `type(text)` as a new exception object; nullptr, with nothing pending, when it cannot be made.
PyObject* new_exception(PyObject* type, std::string_view text) {
    PyObject* message = to_str(text);
    PyObject* exception = message ? PyObject_CallOneArg(type, message) : nullptr;
    Py_XDECREF(message);
    if (!exception) PyErr_Clear();
    return exception;
}

// The call was interrupted by the signal check, which left the signal handler's
// exception pending. A stop that failed becomes its context.
void raise_interrupted(const robot_behavior::Interrupted& interrupted) {
    PyObject* pending = take_pending();
    if (!pending) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        pending = take_pending();
    }
    PyObject* stop_error = nullptr;
    try {
        using Stop = robot_behavior::Interrupted::Stop;
        const auto& stop = interrupted.stop_outcome();
        if (stop.kind == Stop::faulted) {
            report_fault(stop.reason, nullptr);
            stop_error = new_exception(panic_type, stop.reason);
        } else if (stop.kind == Stop::failed || stop.kind == Stop::unknown || stop.kind == Stop::not_sent) {
            stop_error = new_exception(PyExc_Exception, stop.reason);
        }
    } catch (...) {
        stop_error = nullptr;  // out of memory: the interruption itself still reaches Python
    }
    if (stop_error && pending) {
        if (PyObject* earlier = PyException_GetContext(pending)) PyException_SetContext(stop_error, earlier);
        PyException_SetContext(pending, stop_error);
    } else {
        Py_XDECREF(stop_error);
    }
    if (pending) restore(pending);
}

}  // namespace

bool create_panic_exception_type() {
    if (!panic_type)
        panic_type = PyErr_NewExceptionWithDoc("viruzor.PanicException",
                                               "An operation inside viruzor abandoned the call; the text says why.",
                                               PyExc_BaseException, nullptr);
    return panic_type != nullptr;
}

PyObject* take_pending() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

void restore(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exception))), exception,
                  PyException_GetTraceback(exception));
#endif
}

PyObject* to_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* raise_robot_exception(const robot_behavior::RobotException& error) {
    raise_text(PyExc_Exception, error.display());
    return nullptr;
}

PyObject* raise_current_exception() noexcept {
    try {
        throw;
    } catch (const robot_behavior::InternalFault& fault) {
        raise_panic(fault.text(), &fault.where());
    } catch (const robot_behavior::Interrupted& interrupted) {
        raise_interrupted(interrupted);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_panic(error.what(), nullptr);
    } catch (...) {
        raise_panic("unknown C++ exception", nullptr);
    }
    return nullptr;
}

// ---------------------------------------------------------------- notes

namespace {

using robot_behavior::ExceptionKind;

// "3 s", "0.25 s": a time-out as people say it.
std::string seconds(std::chrono::milliseconds time) {
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(time.count()) / 1000).ptr;
    return std::string(text.data(), end) + " s";
}

// The controller a note names: the one the failure met, else the connection's.
std::string_view controller_of(const CallFacts& facts) {
    if (!facts.context.controller.empty()) return facts.context.controller;
    if (!facts.connect_to.empty()) return facts.connect_to;
    return facts.controller;
}

std::string where(const CallFacts& facts) {
    std::string note(facts.method);
    note += ": ";
    const auto controller = controller_of(facts);
    const auto& command = facts.context.command;
    if (facts.interrupted && facts.stop.kind != robot_behavior::Interrupted::Stop::not_needed)
        note.append("GrpStop to ").append(controller);
    else if (!command.empty() && !controller.empty()) note.append(command).append(" to ").append(controller);
    else if (!command.empty()) note.append(command).append(" not sent: no connection");
    else if (!facts.connect_to.empty()) note.append("to ").append(controller);
    else if (!controller.empty()) note.append("controller ").append(controller);
    else note += "not connected";
    return note;
}

bool failed_with(const CallFacts& facts, ExceptionKind kind, std::string_view message) {
    return facts.failure && facts.failure->kind() == kind && facts.failure->message() == message;
}

// The values of the request that was sent: its text between the command name and the end.
std::string values_sent(const robot_behavior::ErrorContext& context) {
    std::string_view request = context.request;
    if (request.starts_with(context.command)) request.remove_prefix(context.command.size());
    if (request.ends_with(",;")) request.remove_suffix(2);
    if (request.starts_with(',')) request.remove_prefix(1);
    if (request.empty()) return "no values were sent (" + context.request + ")";
    return "values sent: " + std::string(request);
}

// The failure met the wait for a motion, not the motion command itself.
bool waited_for(const CallFacts& f) { return f.context.command.empty() || f.context.command == "ReadCurFSM"; }

struct Hint {
    bool (*applies)(const CallFacts&);
    std::string (*text)(const CallFacts&);
};

// The common causes, each with what to do about it; every one that applies is a note.
const std::array hints{
    Hint{[](const CallFacts& f) { return f.context.os_error == ECONNREFUSED; },
         [](const CallFacts& f) {
             return "is the controller, or viruzor-sim, listening on " + std::string(controller_of(f)) + "?";
         }},
    Hint{[](const CallFacts& f) { return f.context.os_error == EAGAIN && f.context.timeout.count() > 0; },
         [](const CallFacts& f) { return "no reply within " + seconds(f.context.timeout); }},
    Hint{[](const CallFacts& f) { return f.context.os_error == ETIMEDOUT && f.context.command.empty(); },
         [](const CallFacts& f) {
             return "no answer to the connect within " + seconds(f.context.timeout) + ": is " +
                    std::string(controller_of(f)) + " reachable?";
         }},
    Hint{[](const CallFacts& f) { return f.context.os_error == ECONNRESET || f.context.os_error == EPIPE; },
         [](const CallFacts&) { return std::string("the controller closed the connection: connect(ip, port) again"); }},
    Hint{[](const CallFacts& f) {
             return f.controller.empty() && f.connect_to.empty() &&
                    (!f.context.command.empty() ||
                     failed_with(f, ExceptionKind::NetworkError, "Robot is not connected"));
         },
         [](const CallFacts&) { return std::string("call connect(ip, port) first"); }},
    Hint{[](const CallFacts& f) {
             return failed_with(f, ExceptionKind::UnprocessableInstructionError, "Controller not init");
         },
         [](const CallFacts& f) {
             return std::string(f.method == "enable" ? "call init() first" : "call init() and enable() first");
         }},
    Hint{[](const CallFacts& f) {
             return failed_with(f, ExceptionKind::UnprocessableInstructionError, "REC parameters error") &&
                    !f.context.request.empty() && !f.wait_failed_after_accept;
         },
         [](const CallFacts& f) { return values_sent(f.context); }},
    Hint{[](const CallFacts& f) {
             return failed_with(f, ExceptionKind::UnprocessableInstructionError,
                                "Robot is moving, you can not push new move command");
         },
         [](const CallFacts&) {
             return std::string(
                 "a motion started earlier is still running: wait until is_moving() is False, or "
                 "call stop()");
         }},
    Hint{[](const CallFacts& f) { return f.method == "emergency_stop" || f.method == "clear_emergency_stop"; },
         [](const CallFacts&) {
             return std::string("this controller has no emergency stop command: call stop() to stop the arm");
         }},
    Hint{[](const CallFacts& f) {
             return f.wait_failed_after_accept && !f.interrupted && !f.stop_after_failure && waited_for(f);
         },
         [](const CallFacts&) {
             return std::string(
                 "the motion was accepted; waiting for it failed; the arm may still be moving: "
                 "call stop()");
         }},
    Hint{[](const CallFacts& f) {
             return f.wait_failed_after_accept && !f.interrupted && !f.stop_after_failure && !waited_for(f);
         },
         [](const CallFacts& f) {
             return "the controller may have taken " + f.context.command +
                    " without its reply saying so; the arm may still be moving: call stop()";
         }},
    Hint{[](const CallFacts& f) { return f.stop_after_failure.has_value(); },
         [](const CallFacts& f) { return "the move may have started part way: " + stop_note(*f.stop_after_failure); }},
    Hint{[](const CallFacts& f) {
             return !f.interrupted && f.context.command == "GrpStop" && f.context.sent && f.failure &&
                    f.failure->kind() == ExceptionKind::NetworkError;
         },
         [](const CallFacts&) {
             return std::string("GrpStop was sent; its outcome is unknown: the arm may still be moving");
         }},
    Hint{[](const CallFacts& f) { return f.context.stream_ended; },
         [](const CallFacts&) { return std::string("the controller closed the connection: call connect() again"); }},
    Hint{[](const CallFacts& f) { return f.path_file.has_value(); },
         [](const CallFacts& f) {
             std::string note = "path file: " + std::string(*f.path_file);
             if (f.context.os_error == ENOENT && f.context.command.empty()) note += ": no such file";
             return note;
         }},
    // A read's outcome changes nothing; any other command's may.
    Hint{[](const CallFacts& f) { return f.interrupted && !f.unanswered.empty() && !f.unanswered.starts_with("Read"); },
         [](const CallFacts& f) {
             return f.unanswered + " was sent; its outcome is unknown: the call was interrupted before the reply";
         }},
    Hint{[](const CallFacts& f) {
             // An interrupted stop() was itself the stop: its note says all.
             return f.interrupted &&
                    !(f.stop.kind == robot_behavior::StopOutcome::Kind::not_needed && f.unanswered == "GrpStop");
         },
         [](const CallFacts& f) { return stop_note(f.stop); }},
};

}  // namespace

void learn_from_current_exception(CallFacts& facts) noexcept {
    try {
        try {
            throw;
        } catch (const robot_behavior::InternalFault& fault) {
            facts.context = fault.context();
        } catch (const robot_behavior::Interrupted& interrupted) {
            facts.interrupted = true;
            facts.stop = interrupted.stop_outcome();
            facts.unanswered = interrupted.unanswered();
        }
    } catch (...) {
        facts.context = {};  // another exception, or no memory to copy the context: the notes say less
    }
}

std::string stop_note(const robot_behavior::StopOutcome& stop) {
    using Stop = robot_behavior::StopOutcome::Kind;
    switch (stop.kind) {
        case Stop::not_needed: return "the call had started no motion: nothing was stopped";
        case Stop::confirmed: return "GrpStop sent and confirmed: the arm was stopped";
        case Stop::failed: return "GrpStop sent but it failed: " + stop.reason + "; the arm may still be moving";
        case Stop::unknown:
            return "GrpStop sent; its outcome is unknown (" + stop.reason + "); the arm may still be moving";
        case Stop::faulted:
            return "GrpStop sent but its reply did not decode: " + stop.reason + "; the arm may still be moving";
        case Stop::not_sent: return "GrpStop could not be sent (" + stop.reason + "); the arm may still be moving";
    }
    return {};
}

void add_note(PyObject* exception, std::string_view note) noexcept {
    PyObject* text = to_str(note);
    PyObject* added = text ? PyObject_CallMethod(exception, "add_note", "O", text) : nullptr;
    Py_XDECREF(text);
    Py_XDECREF(added);
    if (!added) PyErr_Clear();  // the notes are an aid: the exception itself still goes out
}

void add_notes(const CallFacts& facts) noexcept {
    PyObject* exception = take_pending();
    if (!exception) return;
    std::vector<std::string> notes;
    try {
        notes.push_back(where(facts));
        for (const auto& hint : hints)
            if (hint.applies(facts)) notes.push_back(hint.text(facts));
    } catch (...) {
        notes.clear();  // out of memory while writing the notes: the exception goes out without them
    }
    for (const auto& note : notes) add_note(exception, note);
    restore(exception);
}

}  // namespace viruzor::python
