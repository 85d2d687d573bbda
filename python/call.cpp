/*
 * Runs the fixed steps of one MirnRobot call, which `run` performs in order: check the instance's
 * exact type, take its borrow, call the body, turn a C++ exception into a Python one, stop the arm
 * after a late Ctrl-C, then add notes. A single CallFacts value passes through every step and
 * collects what the notes later need. The borrow is one atomic counter per instance: 0 when free,
 * n for n shared borrows, -1 for one exclusive borrow.
 */
#include "call.hpp"

namespace viruzor::python {

BorrowGuard::BorrowGuard(std::atomic<std::intptr_t>& counter, Borrow kind) noexcept : counter_(counter), kind_(kind) {
    // When the borrow is refused, the destructor does nothing; an exclusive request fails on any
    // borrow, a shared one only on an exclusive borrow.
    held_ = kind == Borrow::exclusive ? take_exclusive() : take_shared();
    if (!held_)
        PyErr_SetString(PyExc_RuntimeError,
                        kind == Borrow::exclusive ? "Already borrowed" : "Already mutably borrowed");
}

BorrowGuard::~BorrowGuard() {
    if (!held_) return;
    // Only the exclusive holder set -1, so storing 0 frees the counter; each shared holder removes
    // just its own count.
    if (kind_ == Borrow::exclusive) counter_.store(0, std::memory_order_release);
    else counter_.fetch_sub(1, std::memory_order_release);
}

bool BorrowGuard::take_exclusive() noexcept {
    std::intptr_t expected = 0;
    // Succeeds only from 0; with two shared borrows the counter is 2, so the exchange fails and
    // the counter stays 2.
    return counter_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
}

bool BorrowGuard::take_shared() noexcept {
    std::intptr_t current = counter_.load(std::memory_order_relaxed);
    do {
        if (current == -1) return false;
    } while (!counter_.compare_exchange_weak(current, current + 1, std::memory_order_acquire));
    return true;
}

PyObject* raise_failure(CallFacts& facts, const robot_behavior::RobotException& error) {
    facts.failed_below = true;
    facts.context = error.context();
    return raise_robot_exception(error);
}

RobotObject* checked_instance(PyObject* self, ModuleState*& state) noexcept {
    state = state_of(Py_TYPE(self));
    // The exact type is required, so an instance of a subclass is refused too.
    if (!state || !Py_IS_TYPE(self, reinterpret_cast<PyTypeObject*>(state->robot_type))) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'MirnRobot'", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    return as_robot(self);
}

PyObject* map_failure(CallFacts& facts, const ModuleState& state) noexcept {
    facts.failed_below = true;
    learn_from_current_exception(facts);
    return raise_current_exception(state.panic_type);
}

PyObject* stop_after_late_interrupt(Robot& robot, CallFacts& facts, PyObject* result) noexcept {
    // An interrupted call already stopped the arm, and an arm that cannot be moving needs no stop.
    if (facts.interrupted || !robot.may_be_moving()) return result;
    // The call's own exception is taken out so the signal check runs with nothing pending, and it
    // is put back when no signal came.
    PyObject* failure = result ? nullptr : take_pending();
    if (PyErr_CheckSignals() == 0) {
        if (failure) restore(failure);
        return result;
    }
    Py_CLEAR(result);
    PyObject* pending = take_pending();
    // The call's failure becomes the KeyboardInterrupt's context; without a pending interrupt it
    // is released.
    if (pending && failure) PyException_SetContext(pending, failure);
    else Py_XDECREF(failure);
    facts.failed_below = facts.interrupted = true;
    const auto stop = robot.stop_now();
    facts.stop = stop.kind;
    try {
        facts.context.hints = {viruzor::stop_note(stop)};
    } catch (...) {
        facts.context.hints.clear();  // out of memory: the interruption still goes out
    }
    if (PyObject* again = take_pending()) {
        Py_XDECREF(pending);  // Ctrl-C again during the stop: that one goes out
        pending = again;
    }
    if (pending) restore(pending);
    return nullptr;
}

PyObject* add_notes_on_failure(Robot& robot, CallFacts& facts, PyObject* result) noexcept {
    // Argument errors leave failed_below false and pass without notes.
    if (result || !facts.failed_below) return result;
    facts.controller = robot.controller();
    add_notes(facts);
    return nullptr;
}

}  // namespace viruzor::python
