// What every fuzz target checks besides "no crash": a decoded value re-encodes
// to a text that decodes to the same value, and that text is a fixed point.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "robot_behavior/exception.hpp"
#include "viruzor/command.hpp"

namespace viruzor::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};  // NOLINT(bugprone-*): libFuzzer hands bytes
}

// Reports a broken property with the texts involved and stops the run, so that
// libFuzzer keeps the input as a crash file.
[[noreturn]] inline void property_failed(std::string_view what, std::string_view input, std::string_view detail) {
    std::string line("property failed: ");
    line.append(what).append("\n  input:  ");
    robot_behavior::append_quoted(line, input);
    line.append("\n  detail: ");
    robot_behavior::append_quoted(line, detail);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::abort();
}

// Value equality in which NaN equals NaN (the text "NaN" carries no sign) and
// -0 differs from 0 (the text "-0" keeps the sign).
template <class T>
bool same(const T& a, const T& b);

template <class T>
bool same(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, double>) {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        return a == b && std::signbit(a) == std::signbit(b);
    } else if constexpr (is_std_array<T>::value) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    } else if constexpr (is_tuple_like<T>::value) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (same(std::get<I>(a), std::get<I>(b)) && ...);
        }(std::make_index_sequence<std::tuple_size_v<T>>{});
    } else if constexpr (Record<T>) {
        return std::apply([&](auto... pointers) { return (same(a.*pointers, b.*pointers) && ...); }, T::members);
    } else {
        return a == b;
    }
}

// Every decoding failure is a DeserializeError with a message.
inline void check_failure(std::string_view input, const robot_behavior::RobotException& error) {
    if (error.kind() != robot_behavior::ExceptionKind::DeserializeError || error.message().empty())
        property_failed("a decoding failure is a DeserializeError with a message", input, error.debug());
}

// Decodes `text` as T. On success the value's encoding must decode to the same
// value and encode to the same text again. Returns the decoded value, if any.
template <Serializable T>
Result<T> check_round_trip(std::string_view input, std::string_view text) {
    auto first = Serde<T>::read(text);
    if (!first) {
        check_failure(input, first.error());
        return first;
    }
    const std::string encoded = to_string(*first);
    auto second = Serde<T>::read(encoded);
    if (!second) property_failed("an encoding decodes again", input, encoded + " -> " + second.error().debug());
    if (!same(*first, *second)) property_failed("an encoding decodes to the same value", input, encoded);
    if (to_string(*second) != encoded) property_failed("an encoding is a fixed point", input, encoded);
    return first;
}

// A check of one input: the whole input (for reports) and the text it works on.
using Check = void (*)(std::string_view input, std::string_view text);

// A check and the name that picks it: an operation's, a command's, a record's.
struct Named {
    std::string_view name;
    Check check;
};

// Runs the check that the input names, "name\0text", on its text. A name that
// is none of the table's (the fuzzer mutates names too) still picks one, by the
// sum of its bytes, so that no input is wasted; an input without NUL is all name.
// Seeds are keyed by name: a new row adds its own and moves none.
template <std::size_t N>
int run_named(const std::array<Named, N>& checks, const std::uint8_t* data, std::size_t size) {
    const std::string_view input = as_text(data, size);
    const std::size_t end = std::min(input.find('\0'), input.size());
    const std::string_view name = input.substr(0, end);
    const std::string_view text = input.substr(std::min(end + 1, input.size()));
    const auto* found = std::ranges::find(checks, name, &Named::name);
    if (found == checks.end()) {
        std::size_t sum = 0;
        for (const char c : name) sum += static_cast<unsigned char>(c);
        found = &checks[sum % N];
    }
    found->check(input, text);
    return 0;
}

// The mismatch diagnostic is expected here and would only drown the fuzzer's report.
inline void silence_diagnostics() {
    set_diagnostic_sink([](std::string_view) {});
}

}  // namespace viruzor::fuzz
