// The module's objects, kept in its module state (PyModule_GetState) rather than
// in process globals, as CPython's own small modules keep theirs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace viruzor::python {

struct ModuleState {
    PyObject* robot_type;  // MirnRobot
    PyObject* panic_type;  // PanicException: raised, never exported
};

// The state of the module that defined `type` (one of the module's own heap
// types); nullptr, with nothing pending, for any other type.
ModuleState* state_of(PyTypeObject* type) noexcept;

}  // namespace viruzor::python
