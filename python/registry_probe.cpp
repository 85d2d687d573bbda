// A test-only module, built beside `viruzor` (never installed) from the same
// library objects, linked the same way: its one function walks the command
// registry from its head. The module itself exports only its init function, so
// the tests read the walk here and compare it with the console's list and the
// command table.
#include <Python.h>

#include "viruzor/registry.hpp"

namespace {

PyObject* walk(PyObject* /*module*/, PyObject* /*unused*/) {
    PyObject* names = PyList_New(0);
    if (names == nullptr) return nullptr;
    for (const viruzor::CommandEntry* entry = viruzor::registry_head(); entry != nullptr; entry = entry->next) {
        PyObject* name = PyUnicode_FromStringAndSize(entry->name.data(), static_cast<Py_ssize_t>(entry->name.size()));
        if (name == nullptr || PyList_Append(names, name) < 0) {
            Py_XDECREF(name);
            Py_DECREF(names);
            return nullptr;
        }
        Py_DECREF(name);
    }
    return names;
}

PyMethodDef methods[] = {
    {"walk", walk, METH_NOARGS, "The registry's operation names, from its head (the last registered)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "viruzor_registry_probe", nullptr, -1, methods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_viruzor_registry_probe() { return PyModule_Create(&definition); }
