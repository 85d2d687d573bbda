// Argument parsing and conversion for the methods of MirnRobot.
//
// Every function here returns its value, or an empty optional (or false) with
// a Python exception set; none of them throws.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace viruzor::python {

using Six = std::array<double, 6>;

// Fills `out[i]` (borrowed) for every parameter from the fast-call arguments.
// Positional arguments fill the parameters in order, keywords by name, and
// every parameter is required; `optional`, when given, is a keyword-only
// parameter that may be left out (then `*optional_out` stays nullptr). Failures
// raise the interpreter's TypeError texts, naming the method as "MirnRobot.<method>()".
bool parse_arguments(const char* method, std::span<const char* const> parameters, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, PyObject** out, const char* optional = nullptr,
                     PyObject** optional_out = nullptr);

// The same rules for a method without parameters called with a tuple and a dict.
bool parse_no_arguments(const char* method, PyObject* args, PyObject* kwargs);

// A str (or subclass) as UTF-8, viewed in the object's own cache: it lives as
// long as the object does.
std::optional<std::string_view> to_text(PyObject* object);
// A file's name: a str as to_text, or an os.PathLike's name (str or bytes) in the
// file system's encoding; anything else fails as to_text does.
std::optional<std::string> to_file_path(PyObject* object);
// A port number, 0 to 65535.
std::optional<std::uint16_t> to_port(PyObject* object);
std::optional<double> to_float(PyObject* object);
// A sequence of exactly six numbers.
std::optional<Six> to_six(PyObject* object);
// A sequence, not a str, of six-number sequences.
std::optional<std::vector<Six>> to_path(PyObject* object);

// Turns the pending TypeError into "argument '<name>': <message>" with the
// original as its cause; any other pending exception is left alone.
void prefix_type_error(const char* name);

// Converts one argument; a TypeError gets the argument's name (above).
template <class Convert>
auto convert_argument(const char* name, PyObject* object, Convert convert) -> decltype(convert(object)) {
    auto value = convert(object);
    if (!value) prefix_type_error(name);
    return value;
}

}  // namespace viruzor::python
