// The module's objects, kept in its module state (PyModule_GetState) rather than
// in process globals, as CPython's own small modules keep theirs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>

#include "viruzor/command.hpp"

namespace viruzor::python {

template <class List>
struct list_size;
template <class... Ts>
struct list_size<TypeList<Ts...>> {
    static constexpr std::size_t value = sizeof...(Ts);
};

// Every record of the command table has a Python type, in TableRecords' order.
inline constexpr std::size_t record_count = list_size<TableRecords>::value;

struct ModuleState {
    PyObject* robot_type;       // MirnRobot
    PyObject* operations_type;  // the class of `robot.ops`
    PyObject* panic_type;       // PanicException: raised, never exported
    PyObject* records;          // viruzor.records, the namespace of the record types
    std::array<PyObject*, record_count> record_types;
    std::array<PyObject*, record_count> field_names;  // a tuple of interned member names per record

    // Calls `visit` on every object the state holds, for traverse and clear.
    template <class Visit>
    void for_each_object(Visit&& visit) {
        visit(robot_type);
        visit(operations_type);
        visit(panic_type);
        visit(records);
        for (auto& type : record_types) visit(type);
        for (auto& names : field_names) visit(names);
    }
};

// The state of the module that defined `type` (one of the module's own heap
// types); nullptr, with nothing pending, for any other type.
ModuleState* state_of(PyTypeObject* type) noexcept;

}  // namespace viruzor::python
