// The Python types of the command table's records, in the namespace viruzor.records:
// named, typed values built by field name (missing fields keep the record's
// defaults: zeros, false, empty texts), with field access, a readable repr,
// equality and to_dict().
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "state.hpp"

namespace viruzor::python {

// Makes the record types into `state` and the namespace `viruzor.records`, an
// attribute of `module` and an entry of sys.modules; false with an exception set.
bool add_records(PyObject* module, ModuleState& state);

}  // namespace viruzor::python
