/*
 * Converts the arguments of MirnRobot's Python methods into C++ values and checks their count and
 * names, raising the TypeError, ValueError and OverflowError texts the interpreter itself would.
 * parse_arguments matches fast-call positional and keyword arguments to parameter slots and
 * reports surplus, unknown, doubled or missing ones; the to_* converters then turn each borrowed
 * object into text, a port, a number, a six-number array or a list of those. Every failure leaves
 * a Python exception pending and returns false or an empty optional, which convert_argument passes
 * to prefix_type_error so that a TypeError names its argument.
 */
#include "args.hpp"

#include "errors.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace viruzor::python {
namespace {

const char* type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

// The short name of an object's type ("dict", "MyClass"), as the interpreter
// shows it in its own messages; falls back to the type slot's name.
PyObject* type_name_of(PyObject* object) {
    PyObject* name = PyType_GetName(Py_TYPE(object));
    if (!name) {
        PyErr_Clear();
        name = PyUnicode_FromString(type_name(object));
    }
    return name;
}

void raise_cannot_convert(PyObject* object, const char* target) {
    PyObject* name = type_name_of(object);
    // If the fallback name cannot be built either, its own error stays pending in place of the
    // TypeError.
    if (!name) return;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", name, target);
    Py_DECREF(name);
}

bool raise_too_many(const char* method, std::size_t limit, Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "MirnRobot.%s() takes %zu positional arguments but %zd %s given", method, limit,
                 given, given == 1 ? "was" : "were");
    return false;
}

bool raise_unexpected_keyword(const char* method, PyObject* keyword) {
    PyErr_Format(PyExc_TypeError, "MirnRobot.%s() got an unexpected keyword argument '%S'", method, keyword);
    return false;
}

// "missing 2 required positional arguments: 'ip' and 'port'"
bool raise_missing(const char* method, std::span<const char* const> parameters, PyObject* const* out) {
    std::size_t count = 0;
    std::string names;
    std::size_t listed = 0;
    // The first pass counts the gaps so the second knows which name is the last. For parameters
    // ip, port and speed with only ip filled, count is 2 and names becomes "'port' and 'speed'";
    // with all three missing it is "'ip', 'port' and 'speed'".
    for (std::size_t i = 0; i < parameters.size(); ++i) count += out[i] == nullptr;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (out[i]) continue;
        if (listed > 0) names += listed + 1 == count ? " and " : ", ";
        names += '\'';
        names += parameters[i];
        names += '\'';
        ++listed;
    }
    PyErr_Format(PyExc_TypeError, "MirnRobot.%s() missing %zu required positional argument%s: %s", method, count,
                 count == 1 ? "" : "s", names.c_str());
    return false;
}

// The parameter a keyword names, or parameters.size() when none does.
std::size_t find_parameter(std::span<const char* const> parameters, PyObject* keyword) {
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (PyUnicode_CompareWithASCIIString(keyword, parameters[i]) == 0) return i;
    return parameters.size();
}

}  // namespace

bool parse_arguments(const char* method, std::span<const char* const> parameters, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** out, const char* optional,
                     PyObject** optional_out) {
    const auto count = parameters.size();
    // Surplus positionals fail before any slot is filled, e.g. 3 given to 2 parameters.
    if (std::cmp_greater(nargs, count)) return raise_too_many(method, count, nargs);
    for (std::size_t i = 0; i < count; ++i) out[i] = std::cmp_less(i, nargs) ? args[i] : nullptr;
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        const auto index = find_parameter(parameters, keyword);
        // The optional keyword is tried only when no regular parameter has that name, so a regular
        // parameter of the same name takes the value.
        if (index == count && optional && PyUnicode_CompareWithASCIIString(keyword, optional) == 0) {
            *optional_out = args[nargs + k];
            continue;
        }
        if (index == count) return raise_unexpected_keyword(method, keyword);
        // A keyword naming a slot already filled, by position or by an earlier keyword, is an
        // error.
        if (out[index]) {
            PyErr_Format(PyExc_TypeError, "MirnRobot.%s() got multiple values for argument '%s'", method,
                         parameters[index]);
            return false;
        }
        out[index] = args[nargs + k];
    }
    // The check runs only after every keyword, so the message lists all missing parameters and not
    // just the first.
    for (std::size_t i = 0; i < count; ++i)
        if (!out[i]) return raise_missing(method, parameters, out);
    return true;
}

bool parse_no_arguments(const char* method, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t given = args ? PyTuple_GET_SIZE(args) : 0;
    if (given > 0) return raise_too_many(method, 0, given);
    Py_ssize_t position = 0;
    PyObject* keyword = nullptr;
    PyObject* value = nullptr;
    // Only the first keyword in the dict is reported; an empty dict passes.
    if (kwargs && PyDict_Next(kwargs, &position, &keyword, &value)) return raise_unexpected_keyword(method, keyword);
    return true;
}

std::optional<std::string_view> to_text(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        raise_cannot_convert(object, "PyString");
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    // A str holding lone surrogates has no UTF-8 form; the encoding error is left pending.
    if (!text) return std::nullopt;
    return std::string_view(text, static_cast<std::size_t>(size));
}

std::optional<std::string> to_file_path(PyObject* object) {
    // os.fspath's rule: the type (not the instance) has __fspath__. A str, and
    // anything else, goes the text's way, its TypeError included.
    if (PyUnicode_Check(object) ||
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__fspath__")) {
        const auto text = to_text(object);
        if (!text) return std::nullopt;
        return std::string(*text);
    }
    // PyOS_FSPath calls __fspath__ and raises TypeError unless it yields str or bytes.
    PyObject* path = PyOS_FSPath(object);
    if (!path) return std::nullopt;
    // The file system's bytes for the name: a name that is not UTF-8 (held with
    // surrogate escapes) still opens.
    PyObject* bytes = PyBytes_Check(path) ? Py_NewRef(path) : PyUnicode_EncodeFSDefault(path);
    Py_DECREF(path);
    if (!bytes) return std::nullopt;
    std::string name(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return name;
}

std::optional<std::uint16_t> to_port(PyObject* object) {
    // -1 is a valid result, so only a pending error marks failure; a number too large for long
    // raises OverflowError here.
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    // 65536 or -1 pass PyLong_AsLong but fail here with the interpreter's own OverflowError text.
    if (value < 0 || value > 65535) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<double> to_float(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    // As with ports, -1.0 is a real value, so the pending error decides.
    if (value == -1.0 && PyErr_Occurred()) return std::nullopt;
    return value;
}

std::optional<Six> to_six(PyObject* object) {
    if (!PySequence_Check(object)) {
        raise_cannot_convert(object, "Sequence");
        return std::nullopt;
    }
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) return std::nullopt;
    // A sequence of 5 raises "expected a sequence of length 6 (got 5)"; no item is read before the
    // length is known.
    if (length != 6) {
        PyErr_Format(PyExc_ValueError, "expected a sequence of length 6 (got %zd)", length);
        return std::nullopt;
    }
    Six values{};
    for (Py_ssize_t i = 0; i < 6; ++i) {
        PyObject* item = PySequence_GetItem(object, i);
        if (!item) return std::nullopt;
        const auto value = to_float(item);
        Py_DECREF(item);
        if (!value) return std::nullopt;
        values[static_cast<std::size_t>(i)] = *value;
    }
    return values;
}

std::optional<std::vector<Six>> to_path(PyObject* object) {
    // A str is a sequence, so without this it would be iterated character by character and fail
    // with a less telling error.
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return std::nullopt;
    }
    if (!PySequence_Check(object)) {
        raise_cannot_convert(object, "Sequence");
        return std::nullopt;
    }
    std::vector<Six> points;
    // The length only sizes the result; a sequence that cannot give one is still iterated.
    // A __len__ may claim anything, so no more than a plausible path is reserved up front.
    constexpr Py_ssize_t reserve_limit = Py_ssize_t{1} << 16;
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) PyErr_Clear();
    else points.reserve(static_cast<std::size_t>(std::min(length, reserve_limit)));
    PyObject* iterator = PyObject_GetIter(object);
    if (!iterator) return std::nullopt;
    // PyIter_Next returns nullptr both at the end and on an error; the check after the loop tells
    // them apart.
    while (PyObject* item = PyIter_Next(iterator)) {
        auto point = to_six(item);
        Py_DECREF(item);
        if (!point) {
            Py_DECREF(iterator);
            return std::nullopt;
        }
        points.push_back(*point);
    }
    Py_DECREF(iterator);
    if (PyErr_Occurred()) return std::nullopt;
    return points;
}

void prefix_type_error(const char* name) {
    // ValueError, OverflowError and the rest pass through unchanged.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* first = take_pending();
    // %S inserts str(first), giving for example "argument 'ip': 'int' object cannot be converted
    // to 'PyString'".
    PyObject* message = PyUnicode_FromFormat("argument '%s': %S", name, first);
    PyObject* wrapped = message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
    Py_XDECREF(message);
    // If the wrapper cannot be built, that failure stays pending and the original error is
    // released.
    if (!wrapped) {
        Py_DECREF(first);
        return;
    }
    PyException_SetCause(wrapped, first);  // steals the reference
    // PyErr_SetObject keeps its own reference, so the local one is released next.
    PyErr_SetObject(PyExc_TypeError, wrapped);
    Py_DECREF(wrapped);
}

}  // namespace viruzor::python
