// What the trace's writer and its reader share of the text besides the quoting:
// the version line's word and the form of a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace viruzor {

// The first line of a trace: this word, then the format's number.
inline constexpr std::string_view trace_version_word = "viruzor-trace ";

// "2026-12-13T03:07:10.123456Z": UTC, to the microsecond.
inline constexpr std::size_t trace_time_length = 27;
void append_trace_time(std::string& out, std::chrono::system_clock::time_point when);

}  // namespace viruzor
