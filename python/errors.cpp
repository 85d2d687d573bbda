#include "errors.hpp"

#include "arm/judge.hpp"
#include "viruzor/command.hpp"
#include "viruzor/exchange_context.hpp"
#include "viruzor/records.hpp"
#include "viruzor/robot_error.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <vector>

namespace viruzor::python {
namespace {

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

void raise_panic(PyObject* panic, std::string_view text, const std::source_location* where) {
    PyObject* pending = take_pending();
    report_fault(text, where);
    if (pending) restore(pending);
    raise_text(panic, text);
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
void raise_interrupted(PyObject* panic, const robot_behavior::Interrupted& interrupted) {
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
            stop_error = new_exception(panic, stop.reason);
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

// It derives from BaseException so that `except Exception` does not swallow a fault.
PyObject* new_panic_exception_type() {
    return PyErr_NewExceptionWithDoc("viruzor.PanicException",
                                     "An operation inside viruzor abandoned the call; the text says why.",
                                     PyExc_BaseException, nullptr);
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

PyObject* raise_current_exception(PyObject* panic) noexcept {
    try {
        throw;
    } catch (const robot_behavior::InternalFault& fault) {
        raise_panic(panic, fault.text(), &fault.where());
    } catch (const robot_behavior::Interrupted& interrupted) {
        raise_interrupted(panic, interrupted);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        raise_panic(panic, error.what(), nullptr);
    } catch (...) {
        raise_panic(panic, "unknown C++ exception", nullptr);
    }
    return nullptr;
}

// ---------------------------------------------------------------- notes

namespace {

// The controller a note names: the one the failure met, else the connection's.
std::string_view controller_of(const CallFacts& facts) {
    const auto& exchange = exchange_of(facts.context);
    if (!exchange.controller.empty()) return exchange.controller;
    if (!facts.connect_to.empty()) return facts.connect_to;
    return facts.controller;
}

std::string where(const CallFacts& facts) {
    std::string note(facts.method);
    note += ": ";
    const auto controller = controller_of(facts);
    const auto& command = exchange_of(facts.context).command;
    if (facts.interrupted && facts.stop != robot_behavior::Interrupted::Stop::not_needed &&
        facts.stop != robot_behavior::Interrupted::Stop::not_started)
        note.append("GrpStop to ").append(controller);
    else if (!command.empty() && !controller.empty()) note.append(command).append(" to ").append(controller);
    else if (!command.empty()) note.append(command).append(" not sent: no connection");
    else if (!facts.connect_to.empty()) note.append("to ").append(controller);
    else if (!controller.empty()) note.append("controller ").append(controller);
    else note += "not connected";
    return note;
}

// ---- what the arm model says of values the controller refused as parameters

constexpr std::string_view model_caveat = " (as the simulator's model judges it; your controller's limits may differ)";

using Notes = std::vector<std::string>;

// A target's judgement: the model's refusals, then a hint where its numbers look
// like radians or metres.
void judge_target(arm::TargetKind kind, const Pose& values, Notes& notes) {
    for (auto& refusal : arm::refusals(kind, values)) notes.push_back(refusal + std::string(model_caveat));
    for (auto& hint : arm::unit_hints(kind, std::span(&values, 1))) notes.push_back(std::move(hint));
}

template <class Argument>
std::optional<Argument> decoded(std::string_view payload) {
    auto value = from_str<Argument>(payload);
    return value ? std::optional<Argument>(std::move(*value)) : std::nullopt;
}

// The requests whose values the model can judge: where in each the target or the speed is.
struct Judged {
    Command command;
    void (*judge)(std::string_view payload, Notes& notes);
};

const std::array judged{
    Judged{Command::WayPointEx,
           [](std::string_view payload, Notes& notes) {
               if (const auto sent = decoded<Indexed<WayPointEx>>(payload)) {
                   const WayPointEx& point = std::get<1>(*sent);
                   judge_target(point.use_joint ? arm::TargetKind::joints : arm::TargetKind::pose,
                                point.use_joint ? point.joint : point.pose, notes);
               }
           }},
    Judged{Command::PushMovePathJ,
           [](std::string_view payload, Notes& notes) {
               if (const auto sent = decoded<U8TextPose>(payload))
                   judge_target(arm::TargetKind::joints, std::get<2>(*sent), notes);
           }},
    Judged{Command::PushMovePathL,
           [](std::string_view payload, Notes& notes) {
               if (const auto sent = decoded<U8Pose>(payload))
                   judge_target(arm::TargetKind::pose, std::get<1>(*sent), notes);
           }},
    Judged{Command::SetOverride,
           [](std::string_view payload, Notes& notes) {
               if (const auto sent = decoded<U8F64>(payload))
                   if (auto refusal = arm::speed_refusal(std::get<1>(*sent)))
                       notes.push_back(*refusal + std::string(model_caveat));
           }},
};

bool refused_as_parameters(PyObject* exception) {
    static const std::string text = to_exception(RobotError::RECParametersError).display();
    PyObject* shown = PyObject_Str(exception);
    Py_ssize_t size = 0;
    const char* utf8 = shown ? PyUnicode_AsUTF8AndSize(shown, &size) : nullptr;
    const bool same = utf8 != nullptr && std::string_view(utf8, static_cast<std::size_t>(size)) == text;
    Py_XDECREF(shown);
    if (!utf8) PyErr_Clear();
    return same;
}

// The controller refused the request's values as parameters ("REC parameters
// error"): which of them the simulator's model would refuse, and why.
Notes judged_values(const CallFacts& facts, PyObject* exception) {
    if (facts.interrupted || !refused_as_parameters(exception)) return {};
    const auto request = parse_request(exchange_of(facts.context).request);
    const auto command = request ? command_by_wire_or_operation_name(request->name) : std::nullopt;
    const auto row = std::ranges::find(judged, command, &Judged::command);
    if (row == judged.end() || !request->payload) return {};
    Notes notes;
    row->judge(*request->payload, notes);
    return notes;
}

}  // namespace

void learn_from_current_exception(CallFacts& facts) noexcept {
    try {
        try {
            throw;
        } catch (const robot_behavior::InternalFault& fault) {
            facts.context = fault.context();
        } catch (const robot_behavior::Interrupted& interrupted) {
            facts.context = interrupted.context();
            facts.interrupted = true;
            facts.stop = interrupted.stop();
        }
    } catch (...) {
        facts.context = {};  // another exception, or no memory to copy the context: the notes say less
    }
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
        // The driver's hints for the cause (what to do about it), as the C++ error carries them.
        notes.insert(notes.end(), facts.context.hints.begin(), facts.context.hints.end());
        std::ranges::move(judged_values(facts, exception), std::back_inserter(notes));
    } catch (...) {
        notes.clear();  // out of memory while writing the notes: the exception goes out without them
    }
    for (const auto& note : notes) add_note(exception, note);
    restore(exception);
}

}  // namespace viruzor::python
