/*
 * Reads a trace back into entries, one line at a time. TraceReader::open accepts only a regular
 * file, next_line cuts the buffered file into lines and refills it in chunks, and next turns each
 * line into a TraceEntry. next skips lines that do not begin with a timestamp and records the
 * format from a version line. It hands the rest of each timed line to parse_entry, which picks the
 * connect, disconnect, lost, counting or exchange form. The take helpers consume a string_view
 * from its front and leave it as it was when they fail, so a caller can try one form after
 * another. read_quoted undoes the line's quoting, and controller_act classifies an entry that has
 * already been read.
 */
#include "viruzor/trace_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "robot_behavior/escapes.hpp"
#include "viruzor/detail/reply_ledger.hpp"
#include "viruzor/detail/trace_text.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {
namespace {

using robot_behavior::ExceptionKind;
using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using std::chrono::microseconds;
using WallTime = std::chrono::system_clock::time_point;

// A line this long is not a trace's: an exchange's line is a few kilobytes at most.
constexpr std::size_t max_line = std::size_t{16} << 20;
// Each refill reads at most this much, so the buffer never grows far beyond max_line plus one
// chunk.
constexpr std::size_t read_chunk = std::size_t{64} << 10;

// Every ExceptionKind, expanded from the library's kind list, so that take_failure can compare a
// line's kind name against each of them.
constexpr std::array exception_kinds{
#define ROBOT_BEHAVIOR_KIND_VALUE(kind, prefix) ExceptionKind::kind,
    ROBOT_BEHAVIOR_EXCEPTION_KINDS(ROBOT_BEHAVIOR_KIND_VALUE)
#undef ROBOT_BEHAVIOR_KIND_VALUE
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Consumes `word` only when `text` starts with it; on a mismatch `text` is untouched, so
// alternatives can be tried in turn.
bool take(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

template <class T>
std::optional<T> take_number(std::string_view& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The order matters: on empty input from_chars reports an error before front() is reached. The
    // digit check rejects a leading minus, which from_chars accepts for a signed T. Overflow comes
    // back as an error and gives nullopt.
    if (error != std::errc{} || end == text.data() || !is_digit(text.front())) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" at the start of `text`.
bool looks_like_time(std::string_view text) {
    // A '0' in the shape stands for any digit, and every other character must match exactly. Only
    // the form is checked here; parse_time checks the values.
    constexpr std::string_view shape = "0000-00-00T00:00:00.000000Z";
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !is_digit(text[i]) : text[i] != shape[i]) return false;
    return true;
}

// Relies on looks_like_time having passed, so every field is all digits and the from_chars results
// need no check.
std::optional<WallTime> parse_time(std::string_view text) {
    auto field = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    const std::chrono::year_month_day day{std::chrono::year{static_cast<int>(field(0, 4))},
                                          std::chrono::month{field(5, 2)}, std::chrono::day{field(8, 2)}};
    const unsigned hour = field(11, 2);
    const unsigned minute = field(14, 2);
    const unsigned second = field(17, 2);
    // day.ok() rejects a month of 13 or the 31st of a 30-day month. A second of 60 is let through
    // and simply adds 60 seconds, which lands on the next minute's :00.
    if (!day.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return std::chrono::sys_days{day} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second} + microseconds{field(20, 6)};
}

// "S.ffffffs"
std::optional<microseconds> take_seconds(std::string_view& text) {
    const auto whole = take_number<long long>(text);
    // Exactly six fraction digits followed by 's' are required. For example "3.000250s" gives
    // whole 3 and fraction 250, which is 3000250 microseconds.
    if (!whole || !take(text, ".") || text.size() < 7 || text[6] != 's') return std::nullopt;
    if (!std::ranges::all_of(text.substr(0, 6), is_digit)) return std::nullopt;
    long long fraction = 0;
    for (const char digit : text.substr(0, 6)) fraction = fraction * 10 + (digit - '0');
    text.remove_prefix(7);
    return microseconds{*whole * 1'000'000 + fraction};
}

std::optional<RobotException> take_failure(std::string_view& text) {
    // The kind name is everything before the first `("`, as in KIND("message").
    const std::size_t open = text.find("(\"");
    if (open == std::string_view::npos) return std::nullopt;
    // NoException is skipped, so a line can never carry a failure of that kind.
    const auto kind = std::ranges::find_if(exception_kinds, [&](ExceptionKind k) {
        return k != ExceptionKind::NoException && robot_behavior::kind_name(k) == text.substr(0, open);
    });
    if (kind == exception_kinds.end()) return std::nullopt;
    // Drops the name and the '(' but keeps the opening quote, which read_quoted needs.
    text.remove_prefix(open + 1);
    auto message = read_quoted(text);
    if (!message || !take(text, ")")) return std::nullopt;
    return RobotException(*kind, std::move(*message));
}

// The part of an exchange's line after its time and duration.
bool parse_exchange(std::string_view rest, TraceEntry& entry) {
    auto request = read_quoted(rest);
    if (!request || !take(rest, " -> ")) return false;
    entry.request = std::move(*request);
    if (rest.starts_with('"')) {
        auto reply = read_quoted(rest);
        if (!reply) return false;
        entry.reply = std::move(*reply);
    } else {
        entry.failure = take_failure(rest);
        if (!entry.failure) return false;
    }
    while (take(rest, " discarded ")) {
        auto thrown_away = read_quoted(rest);
        if (!thrown_away) return false;
        entry.discarded.push_back(std::move(*thrown_away));
    }
    // Any text left after the last recognised part makes the whole line invalid.
    return rest.empty();
}

// A counting line after its time: "REQUEST" -> "REPLY" repeated N more time(s) over S.ffffffs
bool parse_count(std::string_view rest, TraceEntry& entry) {
    auto request = read_quoted(rest);
    if (!request || !take(rest, " -> ")) return false;
    auto reply = read_quoted(rest);
    if (!reply || !take(rest, " repeated ")) return false;
    const auto count = take_number<std::size_t>(rest);
    if (!count || !(take(rest, " more times over ") || take(rest, " more time over "))) return false;
    const auto span = take_seconds(rest);
    if (!span || !rest.empty()) return false;
    entry.request = std::move(*request);
    entry.reply = std::move(*reply);
    entry.counting = true;
    entry.count = *count;
    entry.duration = *span;
    return true;
}

// A line after its time, as one of the entries.
bool parse_entry(std::string_view rest, TraceEntry& entry) {
    using Kind = TraceEntry::Kind;
    // The keyword forms are tested first; each must end exactly where its last field ends.
    if (take(rest, "connect ")) {
        auto peer = read_quoted(rest);
        if (!peer || !rest.empty()) return false;
        entry.kind = Kind::connect;
        entry.peer = std::move(*peer);
        return true;
    }
    if (rest == "disconnect") {
        entry.kind = Kind::disconnect;
        return true;
    }
    if (take(rest, "lost ")) {
        const auto count = take_number<std::size_t>(rest);
        // " line" is compared with the whole rest, so "lost 3 lines" passes and "lost 3 linesX"
        // does not.
        if (!count || !(rest == " lines" || rest == " line")) return false;
        entry.kind = Kind::lost;
        entry.count = *count;
        return true;
    }
    // A counting line has no duration in front of it, so it begins with the request's quote. An
    // exchange line begins with digits followed by "us ".
    if (rest.starts_with('"')) return parse_count(rest, entry);
    const auto micros = take_number<long long>(rest);
    if (!micros || !take(rest, "us ")) return false;
    entry.duration = microseconds{*micros};
    return parse_exchange(rest, entry);
}

// Encodes one code point as one to four bytes; read_quoted has already refused surrogates and
// values above U+10FFFF. For example, U+00E9 becomes 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// A reply without ';' counts as closed unless it filled the buffer. A failure is classified only
// by how its message ends, and any other ending gives unknown.
ControllerAct controller_act(const TraceEntry& entry) {
    if (!entry.failure) {
        // A reply without its ';' ended with the connection, unless it filled the
        // client's whole buffer (then its rest came later).
        const bool cut = entry.reply.find(';') == std::string::npos && !reply_filled_buffer(entry);
        return cut ? ControllerAct::closed : ControllerAct::replied;
    }
    const std::string& message = entry.failure->message();
    if (message.ends_with("(os error 11)")) return ControllerAct::silent;
    if (message.ends_with("(os error 104)")) return ControllerAct::reset;
    return ControllerAct::unknown;
}

// True when the reply reached reply_capacity bytes without a ';'.
bool reply_filled_buffer(const TraceEntry& entry) {
    return entry.reply.size() >= reply_capacity && entry.reply.find(';') == std::string::npos;
}

// On success `text` is advanced past the closing quote; on any failure it is left as it was,
// because the prefix is removed only at the very end. Plain stretches are copied whole, up to the
// next quote or backslash.
std::optional<std::string> read_quoted(std::string_view& text) {
    if (!text.starts_with('"')) return std::nullopt;
    std::string out;
    std::size_t i = 1;
    for (;;) {
        const std::size_t special = text.find_first_of("\"\\", i);
        if (special == std::string_view::npos) return std::nullopt;
        out.append(text.substr(i, special - i));
        i = special + 1;
        if (text[special] == '"') break;
        // A backslash as the last character leaves no escape letter to read.
        if (i >= text.size()) return std::nullopt;
        const char escape = text[i++];
        if (const auto character = robot_behavior::escaped_character(escape)) {
            out += *character;
            continue;
        }
        switch (escape) {
            case 'x': {
                unsigned value = 0;
                if (i + 2 > text.size()) return std::nullopt;
                const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
                // The end check demands both hex digits. "\x4" followed by a quote stops after one
                // digit and is refused.
                if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
                out += static_cast<char>(value);
                i += 2;
                break;
            }
            case 'u': {
                const std::size_t close = text.find('}', i);
                if (i >= text.size() || text[i] != '{' || close == std::string_view::npos || close - i < 2 ||
                    close - i > 7)
                    return std::nullopt;
                std::uint32_t cp = 0;
                const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + close, cp, 16);
                if (error != std::errc{} || end != text.data() + close || cp > 0x10FFFF ||
                    (cp >= 0xD800 && cp <= 0xDFFF))
                    return std::nullopt;
                append_utf8(out, static_cast<char32_t>(cp));
                i = close + 1;
                break;
            }
            default: return std::nullopt;
        }
    }
    // At this point i is one past the closing quote.
    text.remove_prefix(i);
    return out;
}

// Only a regular file: a FIFO would block the open (and the program's stop
// signals with it) until a writer came, and could not be read again.
std::expected<TraceReader, std::string> TraceReader::open(const std::string& path) {
    // O_NONBLOCK keeps the open itself from waiting; reads from a regular file are not changed by
    // it.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return std::unexpected(RobotException::from_os_error(errno).message());
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(RobotException::from_os_error(errno).message());
    // A directory can be opened read-only, so it is caught here and reported with the system's own
    // EISDIR text.
    if (S_ISDIR(status.st_mode)) return std::unexpected(RobotException::from_os_error(EISDIR).message());
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("not a regular file"));
    return TraceReader(std::move(file));
}

// The returned view points into buffer_ and is valid only until the next call, whose refill erases
// and resizes the buffer. line_ counts the lines handed out so far.
std::expected<std::optional<std::string_view>, TraceError> TraceReader::next_line() {
    for (;;) {
        const std::size_t newline = buffer_.find('\n', start_);
        if (newline != std::string::npos) {
            const std::string_view line(buffer_.data() + start_, newline - start_);
            start_ = newline + 1;
            ++line_;
            return line;
        }
        if (ended_) {
            // Once the input has ended and is used up, this and every later call return nullopt.
            if (start_ == buffer_.size()) return std::nullopt;
            // A last line without its newline.
            const std::string_view line(buffer_.data() + start_, buffer_.size() - start_);
            start_ = buffer_.size();
            ++line_;
            return line;
        }
        // The unread part moves to the front: the buffer holds one line and a chunk.
        buffer_.erase(0, start_);
        start_ = 0;
        // The check runs before reading more, so an unfinished line longer than max_line fails and
        // is reported as line line_ + 1, the line that was being read.
        if (buffer_.size() > max_line) return std::unexpected(TraceError{line_ + 1, "line too long for a trace line"});
        const std::size_t kept = buffer_.size();
        // The buffer grows by a full chunk for the read and shrinks to what actually arrived.
        buffer_.resize(kept + read_chunk);
        ssize_t n = 0;
        do n = ::read(fd_.get(), buffer_.data() + kept, read_chunk);
        while (n < 0 && errno == EINTR);
        // A failed read clamps n to 0, so only the bytes kept from before remain.
        buffer_.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return std::unexpected(TraceError{line_ + 1, RobotException::from_os_error(errno).message()});
        // A zero-byte read means end of file; the next pass of the loop hands out what is left.
        if (n == 0) ended_ = true;
    }
}

// Returns the next entry, nullopt at the end, or an error that carries the line number. A version
// line is not an entry: it records the format and the loop goes on.
std::expected<std::optional<TraceEntry>, TraceError> TraceReader::next() {
    for (;;) {
        auto line = next_line();
        if (!line) return std::unexpected(std::move(line.error()));
        if (!*line) return std::nullopt;
        std::string_view text = **line;
        // Removing a trailing '\r' lets lines with CRLF endings parse.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (take(text, trace_version_word)) {
            const auto format = take_number<int>(text);
            if (!format || !text.empty()) return std::unexpected(TraceError{line_, "not a version line"});
            // A format equal to or older than trace_format is accepted and stored in format_.
            if (*format > trace_format)
                return std::unexpected(TraceError{line_, "written in format " + std::to_string(*format) +
                                                             ", newer than the " + std::to_string(trace_format) +
                                                             " this program reads"});
            format_ = *format;
            continue;
        }
        // Not the trace's: other output on the same standard error.
        if (!looks_like_time(text)) continue;
        TraceEntry entry;
        entry.line = line_;
        const auto time = parse_time(text);
        // At least one character must follow the space after the time. Once a line looks timed,
        // any failure is an error rather than a skip.
        if (!time || text.size() < trace_time_length + 2 || text[trace_time_length] != ' ')
            return std::unexpected(TraceError{line_, "not a trace line"});
        entry.time = *time;
        if (!parse_entry(text.substr(trace_time_length + 1), entry))
            return std::unexpected(TraceError{line_, "not a trace line"});
        return entry;
    }
}

}  // namespace viruzor
