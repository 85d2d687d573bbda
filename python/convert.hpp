// How the payload types of the command table cross between Python and C++: one
// conversion per type, each way (Convert<T>::from and Convert<T>::to).
//
// From Python, a value that does not fit raises TypeError (the wrong kind of
// object) or ValueError (the right kind, a value that cannot be sent), saying what
// was expected; a composite puts where in front ("[2]: ...", "field 'center': ...").
// Numbers come as Python numbers, arrays as lists, a record as its type in
// viruzor.records (or, from Python, a mapping of its fields), a RobotMode as its number.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "errors.hpp"
#include "state.hpp"
#include "viruzor/command.hpp"

namespace viruzor::python {

// ---- refusals ------------------------------------------------------------------

// Raises TypeError "expected <what>, got '<type name>'"; false.
bool refuse_type(const char* what, PyObject* got);
// Raises ValueError "expected <what>, got <repr>"; false.
bool refuse_value(const char* what, PyObject* got);
// The class of a pending TypeError, ValueError or OverflowError; nullptr for any other.
PyObject* pending_refusal();
// Raises `base` with "<where>: <original>" (`original` and `where` taken over); false.
bool place_refusal(PyObject* base, PyObject* original, PyObject* where);
// Puts "<where>: " in front of a pending TypeError, ValueError or OverflowError
// (a subclass becomes its base class, the original its cause); any other
// exception is left alone, as Python code run by a conversion raised it. False.
template <class... Args>
bool refused_at(const char* format, Args... arguments) {
    PyObject* base = pending_refusal();
    if (!base) return false;
    PyObject* original = take_pending();
    return place_refusal(base, original, PyUnicode_FromFormat(format, arguments...));
}

// A name of the command table as a C string: every one is a string literal, so it ends
// in a NUL.
constexpr const char* c_text(std::string_view literal) noexcept {
    return literal.data();  // NOLINT(bugprone-suspicious-stringview-data-usage): a literal ends in a NUL
}

// ---- records -------------------------------------------------------------------

template <class R, class List>
struct index_in;
template <class R, class... Ts>
struct index_in<R, TypeList<R, Ts...>> {
    static constexpr std::size_t value = 0;
};
template <class R, class T, class... Ts>
struct index_in<R, TypeList<T, Ts...>> {
    static constexpr std::size_t value = 1 + index_in<R, TypeList<Ts...>>::value;
};

// The place of a record's Python type in the module state.
template <Record R>
inline constexpr std::size_t record_index = index_in<R, TableRecords>::value;

template <Record R>
inline constexpr std::size_t member_count = R::member_names.size();

// A record object is its header and one reference per member, in wire order.
inline PyObject** record_fields(PyObject* record) noexcept {
    return reinterpret_cast<PyObject**>(reinterpret_cast<char*>(record) + sizeof(PyObject));
}

// Calls `each(member)` with the member of `value` at `index`; false when there is none.
template <Record R, class Each>
bool with_member(R& value, std::size_t index, Each&& each) {
    bool found = false;
    std::apply(
        [&](auto... pointers) {
            std::size_t i = 0;
            ((i++ == index ? (found = true, each(value.*pointers)) : void()), ...);
        },
        R::members);
    return found;
}

// The member whose name is `name`, or member_count<R>.
template <Record R>
std::size_t member_named(PyObject* name) {
    for (std::size_t i = 0; i < member_count<R>; ++i)
        if (PyUnicode_CompareWithASCIIString(name, c_text(R::member_names[i])) == 0) return i;
    return member_count<R>;
}

template <class T>
struct Convert;

template <class T>
PyObject* to_python(const T& value, const ModuleState& state) {
    return Convert<T>::to(value, state);
}

// Converts `item` into the member at `index`, putting its name in front of a refusal.
template <Record R>
bool convert_member(R& value, std::size_t index, PyObject* item, const ModuleState& state) {
    bool converted = false;
    with_member(value, index, [&](auto& member) {
        converted = Convert<std::remove_cvref_t<decltype(member)>>::from(item, member, state);
    });
    return converted || refused_at("field '%s'", c_text(R::member_names[index]));
}

// Fills members from a mapping's (name, value) pairs; the others keep their
// defaults. An unknown name is refused by `unknown`.
template <Record R, class Unknown>
bool convert_items(R& value, PyObject* items, const ModuleState& state, Unknown&& unknown) {
    PyObject* fast = PySequence_Fast(items, "items");
    if (!fast) return false;
    bool converted = true;
    for (Py_ssize_t i = 0; converted && i < PySequence_Fast_GET_SIZE(fast); ++i) {
        PyObject* pair = PySequence_Fast_GET_ITEM(fast, i);
        PyObject* name = PyTuple_Check(pair) && PyTuple_GET_SIZE(pair) == 2 ? PyTuple_GET_ITEM(pair, 0) : nullptr;
        if (!name || !PyUnicode_Check(name)) {
            converted = refuse_type("field names as str", name ? name : pair);
            break;
        }
        const std::size_t index = member_named<R>(name);
        converted =
            index == member_count<R> ? unknown(name) : convert_member(value, index, PyTuple_GET_ITEM(pair, 1), state);
    }
    Py_DECREF(fast);
    return converted;
}

// A new record object of R's Python type holding `value`.
template <Record R>
PyObject* record_object(const R& value, const ModuleState& state) {
    auto* type = reinterpret_cast<PyTypeObject*>(state.record_types[record_index<R>]);
    PyObject* record = type->tp_alloc(type, 0);
    if (!record) return nullptr;
    PyObject** fields = record_fields(record);
    bool made = true;
    std::size_t i = 0;
    std::apply([&](auto... pointers) { ((made = made && (fields[i++] = to_python(value.*pointers, state))), ...); },
               R::members);
    if (!made) Py_CLEAR(record);
    return record;
}

template <Record R>
struct Convert<R> {
    static bool from(PyObject* object, R& value, const ModuleState& state) {
        if (Py_IS_TYPE(object, reinterpret_cast<PyTypeObject*>(state.record_types[record_index<R>]))) {
            PyObject** fields = record_fields(object);
            for (std::size_t i = 0; i < member_count<R>; ++i)
                if (!convert_member(value, i, fields[i], state)) return false;
            return true;
        }
        if (!PyMapping_Check(object) || PySequence_Check(object)) {
            const std::string what = "a " + std::string(R::record_name) + " or a mapping of its fields";
            return refuse_type(what.c_str(), object);
        }
        PyObject* items = PyMapping_Items(object);
        if (!items) return false;
        const bool converted = convert_items(value, items, state, [](PyObject* name) {
            PyErr_Format(PyExc_ValueError, "unknown field '%U' of %s", name, c_text(R::record_name));
            return false;
        });
        Py_DECREF(items);
        return converted;
    }
    static PyObject* to(const R& value, const ModuleState& state) { return record_object(value, state); }
};

// ---- scalars ---------------------------------------------------------------------

template <>
struct Convert<double> {
    static bool from(PyObject* object, double& value, const ModuleState&) {
        if (PyFloat_CheckExact(object)) {
            value = PyFloat_AS_DOUBLE(object);
            return true;
        }
        value = PyFloat_AsDouble(object);
        if (value == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
            PyErr_Clear();
            return refuse_type("a number", object);
        }
        return true;
    }
    static PyObject* to(double value, const ModuleState&) { return PyFloat_FromDouble(value); }
};

// An integer 0..Max: a Python int or anything with __index__, never a float.
bool integer_from(PyObject* object, unsigned long max, const char* what, unsigned long& value);

template <class Int>
    requires std::is_same_v<Int, std::uint8_t> || std::is_same_v<Int, std::uint16_t>
struct Convert<Int> {
    static constexpr const char* what = sizeof(Int) == 1 ? "an integer 0..255" : "an integer 0..65535";
    static bool from(PyObject* object, Int& value, const ModuleState&) {
        unsigned long number = 0;
        if (!integer_from(object, std::numeric_limits<Int>::max(), what, number)) return false;
        value = static_cast<Int>(number);
        return true;
    }
    static PyObject* to(Int value, const ModuleState&) { return PyLong_FromUnsignedLong(value); }
};

// True or False; 0 and 1 too, as the controller writes them.
template <>
struct Convert<bool> {
    static bool from(PyObject* object, bool& value, const ModuleState&) {
        unsigned long number = 0;
        if (object == Py_True || object == Py_False) number = object == Py_True;
        else if (!integer_from(object, 1, "True, False, 0 or 1", number)) return false;
        value = number == 1;
        return true;
    }
    static PyObject* to(bool value, const ModuleState&) { return PyBool_FromLong(value); }
};

// A text travels unquoted: ',' or ';' would shift the controller's fields or
// start a second request, so neither is taken.
template <>
struct Convert<std::string> {
    static bool from(PyObject* object, std::string& value, const ModuleState&) {
        if (!PyUnicode_Check(object)) return refuse_type("a str", object);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(object, &size);
        if (!text) return false;
        value.assign(text, static_cast<std::size_t>(size));
        if (value.find_first_of(",;") != std::string::npos) return refuse_value("a text without ',' or ';'", object);
        return true;
    }
    static PyObject* to(const std::string& value, const ModuleState&) { return to_str(value); }
};

template <>
struct Convert<RobotMode> {
    static PyObject* to(RobotMode mode, const ModuleState&) { return PyLong_FromLong(mode.value()); }
};

// The batch path's point count: always sent as 6, so any u16 is taken and dropped.
template <>
struct Convert<PointCount> {
    static bool from(PyObject* object, PointCount&, const ModuleState& state) {
        std::uint16_t ignored = 0;
        return Convert<std::uint16_t>::from(object, ignored, state);
    }
    static PyObject* to(PointCount, const ModuleState&) { return PyLong_FromLong(6); }
};

template <>
struct Convert<Unit> {
    static PyObject* to(Unit, const ModuleState&) { Py_RETURN_NONE; }
};

// ---- composites ------------------------------------------------------------------

template <class T, std::size_t N>
struct Convert<std::array<T, N>> {
    static bool from(PyObject* object, std::array<T, N>& values, const ModuleState& state) {
        if (PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object)) {
            const std::string what = "a sequence of " + std::to_string(N);
            return refuse_type(what.c_str(), object);
        }
        PyObject* fast = PySequence_Fast(object, "a sequence");
        if (!fast) return false;
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(fast);
        bool converted = std::cmp_equal(size, N);
        if (!converted) PyErr_Format(PyExc_ValueError, "expected %zu items, got %zd", N, size);
        for (std::size_t i = 0; converted && i < N; ++i) {
            converted =
                Convert<T>::from(PySequence_Fast_GET_ITEM(fast, static_cast<Py_ssize_t>(i)), values[i], state) ||
                refused_at("[%zu]", i);
        }
        Py_DECREF(fast);
        return converted;
    }
    static PyObject* to(const std::array<T, N>& values, const ModuleState& state) {
        PyObject* list = PyList_New(N);
        if (!list) return nullptr;
        for (std::size_t i = 0; i < N; ++i) {
            PyObject* item = Convert<T>::to(values[i], state);
            if (!item) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
        }
        return list;
    }
};

// A reply of several values comes as a tuple.
template <class... Ts>
struct Convert<std::tuple<Ts...>> {
    static PyObject* to(const std::tuple<Ts...>& values, const ModuleState& state) {
        PyObject* tuple = PyTuple_New(sizeof...(Ts));
        if (!tuple) return nullptr;
        bool made = true;
        Py_ssize_t i = 0;
        std::apply(
            [&](const auto&... each) {
                ((made = made &&
                         [&](PyObject* item) {
                             if (item) PyTuple_SET_ITEM(tuple, i++, item);
                             return item != nullptr;
                         }(Convert<std::remove_cvref_t<decltype(each)>>::to(each, state))),
                 ...);
            },
            values);
        if (!made) Py_CLEAR(tuple);
        return tuple;
    }
};

}  // namespace viruzor::python
