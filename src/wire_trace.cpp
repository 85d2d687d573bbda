#include "viruzor/wire_trace.hpp"

#include <cstdio>
#include <ctime>

#include "robot_behavior/utf8.hpp"
#include "viruzor/detail/trace_text.hpp"

namespace viruzor {

using std::chrono::microseconds;

void append_trace_time(std::string& out, std::chrono::system_clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<microseconds>(when.time_since_epoch());
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto micros = static_cast<long>(since_epoch.count() % 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    out.append(text, static_cast<std::size_t>(length));
}

void append_trace_quoted(std::string& out, std::string_view text) {
    // The library's quoting for every stretch of UTF-8, without its quotes; each
    // byte of a stretch that is not UTF-8 as \xNN.
    out += '"';
    std::string stretch;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = i;
        while (end < text.size()) {
            const auto step = robot_behavior::next_utf8(text, end);
            if (!step.valid) break;
            end += step.length;
        }
        if (end > i) {
            stretch.clear();
            robot_behavior::append_quoted(stretch, text.substr(i, end - i));
            out.append(stretch, 1, stretch.size() - 2);
            i = end;
            continue;
        }
        const auto invalid = robot_behavior::next_utf8(text, i);
        constexpr std::string_view digits = "0123456789abcdef";
        for (const char byte : text.substr(i, invalid.length)) {
            const auto value = static_cast<unsigned char>(byte);
            out.append("\\x").append(1, digits[value >> 4]).append(1, digits[value & 0xf]);
        }
        i += invalid.length;
    }
    out += '"';
}

std::string trace_line(const ExchangeRecord& record) {
    std::string line;
    append_trace_time(line, record.started);
    switch (record.event) {
        case TraceEvent::connect:
            line += " connect ";
            append_trace_quoted(line, record.peer);
            return line;
        case TraceEvent::disconnect: line += " disconnect"; return line;
        case TraceEvent::exchange: break;
    }
    line += ' ';
    line += std::to_string(std::chrono::duration_cast<microseconds>(record.duration).count());
    line += "us ";
    append_trace_quoted(line, record.request);
    line += " -> ";
    if (record.failure != nullptr) line += record.failure->debug();
    else append_trace_quoted(line, record.reply);
    for (const auto& thrown_away : record.discarded) {
        line += " discarded ";
        append_trace_quoted(line, thrown_away);
    }
    return line;
}

}  // namespace viruzor
