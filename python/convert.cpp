/*
 * Raises the refusals of the Python conversions and reads bounded integers. Each refusal raises
 * and returns false, so a converter can end with `return refuse_...`. A pending TypeError,
 * ValueError or OverflowError is found by its base class and raised again as that base with a
 * location in front of its text.
 */
#include "convert.hpp"

#include <utility>

namespace viruzor::python {

namespace {

PyObject* short_type_name(PyObject* object) {
    // On failure this falls back to tp_name, which may carry a module prefix.
    PyObject* name = PyType_GetName(Py_TYPE(object));
    if (!name) {
        PyErr_Clear();
        name = PyUnicode_FromString(Py_TYPE(object)->tp_name);
    }
    return name;
}

// The refusal classes a conversion raises and `refused_at` places; others pass as they are.
constexpr std::array refusal_classes{&PyExc_TypeError, &PyExc_ValueError, &PyExc_OverflowError};

}  // namespace

bool refuse_type(const char* what, PyObject* got) {
    PyObject* name = short_type_name(got);
    // When no name could be made, that failure stays pending instead of the TypeError.
    if (name) PyErr_Format(PyExc_TypeError, "expected %s, got '%U'", what, name);
    Py_XDECREF(name);
    return false;
}

bool refuse_value(const char* what, PyObject* got) {
    // The repr is cut at 200 characters.
    PyErr_Format(PyExc_ValueError, "expected %s, got %.200R", what, got);
    return false;
}

PyObject* pending_refusal() {
    // Matching accepts subclasses but returns the base, so a UnicodeEncodeError yields ValueError.
    for (PyObject** refusal : refusal_classes)
        if (PyErr_ExceptionMatches(*refusal)) return *refusal;
    return nullptr;
}

bool place_refusal(PyObject* base, PyObject* original, PyObject* where) {
    // If `where` could not be made, its error stays pending and `original` is dropped.
    PyObject* message = where ? PyUnicode_FromFormat("%U: %S", where, original) : nullptr;
    Py_XDECREF(where);
    PyObject* placed = message ? PyObject_CallOneArg(base, message) : nullptr;
    Py_XDECREF(message);
    if (!placed) {
        Py_DECREF(original);
        return false;
    }
    // A subclass (UnicodeEncodeError, say) keeps its own text as the cause.
    if (!Py_IS_TYPE(original, reinterpret_cast<PyTypeObject*>(base))) PyException_SetCause(placed, original);
    else Py_DECREF(original);
    restore(placed);
    return false;
}

bool integer_from(PyObject* object, unsigned long max, const char* what, unsigned long& value) {
    // A float has no __index__, so 2.0 is a TypeError rather than 2.
    if (!PyIndex_Check(object)) return refuse_type(what, object);
    PyObject* number = PyNumber_Index(object);
    if (!number) return false;
    int overflow = 0;
    const long got = PyLong_AsLongAndOverflow(number, &overflow);
    Py_DECREF(number);
    if (got == -1 && PyErr_Occurred()) return false;
    // With max 255, 256 gives ValueError; 2**70 sets overflow; -1 is refused here as negative.
    if (overflow != 0 || got < 0 || std::cmp_greater(got, max)) return refuse_value(what, object);
    value = static_cast<unsigned long>(got);
    return true;
}

}  // namespace viruzor::python
