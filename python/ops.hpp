// `robot.ops`: every operation of the controller's command table as a method,
// generated from commands.def, each one through the driver's gate
// (MirnRobot::operation) with the calls' contract of call.hpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace viruzor::python {

// The class of `robot.ops` (viruzor.Operations), made for `module`; nullptr with an exception set.
PyObject* new_operations_type(PyObject* module);

// `robot.ops`: the operations of the instance `robot`.
PyObject* operations_of(PyObject* robot, void*);

}  // namespace viruzor::python
