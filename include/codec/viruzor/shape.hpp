// How a payload type and its values read to a person: a type as its shape, a
// record with its members' names and types, e.g. RelJ{axis: u8, positive: bool,
// distance: f64}; a value in the same layout, e.g. RelJ{axis: 2, positive: true,
// distance: 30}; and the type of each of a type's flat fields, so that a text
// front (the console) can take true and false for booleans and a program can
// write a sample of any payload.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "viruzor/codec.hpp"

namespace viruzor {

// ---- a type's shape ---------------------------------------------------------------

template <class T>
struct Shape {
    static std::string text() { return std::string(Serde<T>::name); }
};

template <class... Ts>
std::string shapes_of() {
    std::string out;
    ((out += (out.empty() ? "" : ", ") + Shape<Ts>::text()), ...);
    return out;
}

// Calls `each(name, pointer)` for every member of R, in wire order.
template <Record R, class Each>
void for_each_member(Each&& each) {
    static_assert(std::tuple_size_v<decltype(R::members)> == R::member_names.size(), "one name per member");
    std::apply(
        [&each](auto... pointers) {
            std::size_t index = 0;
            (each(R::member_names[index++], pointers), ...);
        },
        R::members);
}

template <Record R>
struct Shape<R> {
    static std::string text() {
        std::string out(R::record_name);
        out += '{';
        for_each_member<R>([&out](std::string_view name, auto pointer) {
            using Member = typename detail::member_type<decltype(pointer)>::type;
            if (out.back() != '{') out += ", ";
            out.append(name).append(": ").append(Shape<Member>::text());
        });
        return out + '}';
    }
};

template <class... Ts>
struct Shape<std::tuple<Ts...>> {
    static std::string text() { return '(' + shapes_of<Ts...>() + ')'; }
};

template <class A, class B>
struct Shape<std::pair<A, B>> {
    static std::string text() { return '(' + shapes_of<A, B>() + ')'; }
};

// ---- the scalar type of each flat field --------------------------------------------

template <class T>
struct FieldTypes {
    static constexpr void append(std::string_view*& out) {
        for (std::size_t i = 0; i < Serde<T>::fields; ++i) *out++ = Serde<T>::name;
    }
};

template <class T, std::size_t N>
struct FieldTypes<std::array<T, N>> {
    static constexpr void append(std::string_view*& out) {
        for (std::size_t i = 0; i < N; ++i) FieldTypes<T>::append(out);
    }
};

template <class... Ts>
struct FieldTypes<std::tuple<Ts...>> {
    static constexpr void append(std::string_view*& out) { (FieldTypes<Ts>::append(out), ...); }
};

template <class A, class B>
struct FieldTypes<std::pair<A, B>> {
    static constexpr void append(std::string_view*& out) { (FieldTypes<A>::append(out), FieldTypes<B>::append(out)); }
};

template <Record R>
struct FieldTypes<R> {
    static constexpr void append(std::string_view*& out) {
        std::apply(
            [&out](auto... pointers) {
                (FieldTypes<typename detail::member_type<decltype(pointers)>::type>::append(out), ...);
            },
            R::members);
    }
};

// The type of each comma-separated field of T's text, in order: "u8", "bool",
// "f64", "String", ...; a text front (the console) takes true and false where it is "bool".
template <class T>
inline constexpr auto field_types = [] {
    std::array<std::string_view, Serde<T>::fields> out{};
    std::string_view* next = out.data();
    FieldTypes<T>::append(next);
    return out;
}();

// ---- the name of each flat field ----------------------------------------------------

// Appends one name per comma-separated field of T's text: a record's member by
// its path from the outermost record ("pose[2]", "load.center[1]"), a field that
// no record names as an empty name.
template <class T>
struct FieldNames {
    static void append(std::vector<std::string>& out, const std::string& path) {
        for (std::size_t i = 0; i < Serde<T>::fields; ++i) out.push_back(path);
    }
};

template <class T, std::size_t N>
struct FieldNames<std::array<T, N>> {
    static void append(std::vector<std::string>& out, const std::string& path) {
        for (std::size_t i = 0; i < N; ++i)
            FieldNames<T>::append(out, path.empty() ? path : path + '[' + std::to_string(i) + ']');
    }
};

template <class... Ts>
struct FieldNames<std::tuple<Ts...>> {
    static void append(std::vector<std::string>& out, const std::string& path) {
        (FieldNames<Ts>::append(out, path), ...);
    }
};

template <class A, class B>
struct FieldNames<std::pair<A, B>> {
    static void append(std::vector<std::string>& out, const std::string& path) {
        FieldNames<A>::append(out, path);
        FieldNames<B>::append(out, path);
    }
};

template <Record R>
struct FieldNames<R> {
    static void append(std::vector<std::string>& out, const std::string& path) {
        for_each_member<R>([&](std::string_view name, auto pointer) {
            using Member = typename detail::member_type<decltype(pointer)>::type;
            FieldNames<Member>::append(out, path.empty() ? std::string(name) : path + '.' + std::string(name));
        });
    }
};

template <class T>
std::vector<std::string> field_names() {
    std::vector<std::string> out;
    FieldNames<T>::append(out, "");
    return out;
}

// ---- a value in its shape --------------------------------------------------------------

// Numbers and named constants as on the wire.
template <class T>
struct Pretty {
    static void append(std::string& out, const T& value) { Serde<T>::write(out, value); }
};

template <>
struct Pretty<bool> {
    static void append(std::string& out, bool value) { out += value ? "true" : "false"; }
};

template <>
struct Pretty<std::string> {
    static void append(std::string& out, const std::string& value) { robot_behavior::append_quoted(out, value); }
};

template <class... Ts>
void append_listed(std::string& out, const Ts&... values) {
    bool first = true;
    ((out += first ? "" : ", ", first = false, Pretty<Ts>::append(out, values)), ...);
}

template <class T, std::size_t N>
struct Pretty<std::array<T, N>> {
    static void append(std::string& out, const std::array<T, N>& values) {
        out += '[';
        for (std::size_t i = 0; i < N; ++i) {
            if (i != 0) out += ", ";
            Pretty<T>::append(out, values[i]);
        }
        out += ']';
    }
};

template <class... Ts>
struct Pretty<std::tuple<Ts...>> {
    static void append(std::string& out, const std::tuple<Ts...>& values) {
        out += '(';
        std::apply([&out](const auto&... each) { append_listed(out, each...); }, values);
        out += ')';
    }
};

template <class A, class B>
struct Pretty<std::pair<A, B>> {
    static void append(std::string& out, const std::pair<A, B>& values) {
        out += '(';
        append_listed(out, values.first, values.second);
        out += ')';
    }
};

template <Record R>
struct Pretty<R> {
    static void append(std::string& out, const R& record) {
        out.append(R::record_name) += '{';
        bool first = true;
        for_each_member<R>([&](std::string_view name, auto pointer) {
            using Member = typename detail::member_type<decltype(pointer)>::type;
            out.append(first ? "" : ", ").append(name).append(": ");
            first = false;
            Pretty<Member>::append(out, record.*pointer);
        });
        out += '}';
    }
};

// A result as the console prints it: a record with its members' names, anything
// else as the comma-separated text the registry gave.
template <class Reply>
std::string result_text(std::string_view text) {
    if constexpr (Record<Reply>) {
        if (auto value = Serde<Reply>::read(text)) {
            std::string out;
            Pretty<Reply>::append(out, *value);
            return out;
        }
    }
    return std::string(text);
}

}  // namespace viruzor
