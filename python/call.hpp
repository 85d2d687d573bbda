// One call of a MirnRobot method or operation, as a contract in named steps:
// check the instance, borrow it, call, map the failure, stop after a late
// Ctrl-C, add the notes. The interpreter lock is held throughout.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "errors.hpp"
#include "state.hpp"
#include "viruzor/robot.hpp"

namespace viruzor::python {

using Robot = viruzor::MirnRobot;

// The object header, the borrow counter and the driver. The counter is 0 when
// unborrowed, counts shared borrows, and is -1 for one exclusive borrow.
struct RobotObject {
    PyObject_HEAD
    std::atomic<std::intptr_t> borrow;
    alignas(Robot) unsigned char storage[sizeof(Robot)];

    Robot& robot() noexcept { return *std::launder(reinterpret_cast<Robot*>(storage)); }
};

inline RobotObject* as_robot(PyObject* self) noexcept { return reinterpret_cast<RobotObject*>(self); }

enum class Borrow : bool { shared, exclusive };

// Takes the instance's borrow for one call and gives it back on every path.
// It never waits: a conflict (only possible through re-entrance, or a second
// thread with the GIL forced off) fails at once with RuntimeError.
class BorrowGuard {
public:
    BorrowGuard(std::atomic<std::intptr_t>& counter, Borrow kind) noexcept;
    ~BorrowGuard();
    BorrowGuard(const BorrowGuard&) = delete;
    BorrowGuard& operator=(const BorrowGuard&) = delete;
    explicit operator bool() const noexcept { return held_; }

private:
    bool take_exclusive() noexcept;
    bool take_shared() noexcept;

    std::atomic<std::intptr_t>& counter_;
    Borrow kind_;
    bool held_;
};

// What a body returns for a failure the driver returned: the Exception raised,
// its context kept for the notes; nullptr.
PyObject* raise_failure(CallFacts& facts, const robot_behavior::RobotException& error);

// ---- the steps of a call, in order ---------------------------------------------

// `self` as a MirnRobot, with its module's state; nullptr with TypeError for anything else.
RobotObject* checked_instance(PyObject* self, ModuleState*& state) noexcept;

// Call only inside a catch block: keeps what the C++ exception in flight tells
// the notes and raises its Python exception; returns nullptr.
PyObject* map_failure(CallFacts& facts, const ModuleState& state) noexcept;

// A Ctrl-C that came during the call but after its last wait for a reply: the
// call went through (or failed for another reason), yet the user asked to stop
// an arm that may be moving. The arm is stopped and KeyboardInterrupt replaces
// the result, the call's own failure as its context.
PyObject* stop_after_late_interrupt(Robot& robot, CallFacts& facts, PyObject* result) noexcept;

// A failure from below the binding gets its notes; argument errors, and what
// Python code run by a conversion raised, pass unannotated.
PyObject* add_notes_on_failure(Robot& robot, CallFacts& facts, PyObject* result) noexcept;

// Runs `body(robot, facts)` on the instance `self` as the call `method`.
template <class Body>
PyObject* run(PyObject* self, const char* method, Borrow borrow_kind, Body&& body) {
    ModuleState* state = nullptr;
    RobotObject* object = checked_instance(self, state);
    if (!object) return nullptr;
    const BorrowGuard borrow(object->borrow, borrow_kind);
    if (!borrow) return nullptr;
    Robot& robot = object->robot();
    CallFacts facts;
    facts.method = method;
    PyObject* result = nullptr;
    try {
        result = body(robot, facts);
    } catch (...) {
        result = map_failure(facts, *state);
    }
    result = stop_after_late_interrupt(robot, facts, result);
    return add_notes_on_failure(robot, facts, result);
}

}  // namespace viruzor::python
