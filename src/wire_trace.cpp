#include "viruzor/wire_trace.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "robot_behavior/unique_fd.hpp"
#include "robot_behavior/utf8.hpp"
#include "viruzor/detail/reply_ledger.hpp"

namespace viruzor {
namespace {

using robot_behavior::append_quoted;
using robot_behavior::ExceptionKind;
using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using std::chrono::microseconds;
using WallTime = std::chrono::system_clock::time_point;

constexpr std::string_view version_word = "viruzor-trace ";
// A run's count is written at least this often while the run lasts.
constexpr std::chrono::seconds count_every{1};

// ---- writing ----------------------------------------------------------------------------

void append_time(std::string& out, WallTime when) {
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

void append_exchange(std::string& out, std::string_view request, std::string_view reply) {
    append_trace_quoted(out, request);
    out += " -> ";
    append_trace_quoted(out, reply);
}

// Where the lines go: a descriptor that is never waited on. A write takes what
// fits now; with `guarded`, the descriptor itself may block, so a write goes out
// only where the descriptor says it has room.
class Sink {
public:
    Sink() = default;
    Sink(UniqueFd fd, bool guarded) : fd_(std::move(fd)), guarded_(guarded) {}

    // How many bytes of `data` went out.
    std::size_t write(std::string_view data) const {
        std::size_t written = 0;
        while (fd_ && written < data.size()) {
            if (guarded_) {
                pollfd room{fd_.get(), POLLOUT, 0};
                if (::poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) break;
            }
            const ssize_t n = ::write(fd_.get(), data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        return written;
    }

private:
    UniqueFd fd_;
    bool guarded_ = false;
};

// Writes one line per event, except that a run of identical successful exchanges
// that threw nothing away shows as its first line and lines counting the rest.
// The run is kept here, so the connection stays unaware of it. Times come from
// the records alone.
class LineWriter {
public:
    // `announce`: the version line goes before the first line.
    LineWriter(Sink sink, bool announce) : sink_(std::move(sink)), announce_(announce) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    ~LineWriter() {
        if (connected_) disconnected(std::chrono::system_clock::now());
        else end_run();
        if (lost_ != 0 && flush_pending()) {
            std::string notice = lost_line();
            notice += '\n';
            if (sink_.write(notice) == notice.size()) lost_ = 0;
        }
    }

    void operator()(const ExchangeRecord& record) {
        switch (record.event) {
            case TraceEvent::connect:
                if (connected_) disconnected(record.started);
                emit(trace_line(record), record.started);
                connected_ = true;
                return;
            case TraceEvent::disconnect: return disconnected(record.started);
            case TraceEvent::exchange: return exchanged(record);
        }
    }

private:
    struct Run {
        std::string request;
        std::string reply;
        WallTime since;  // the start of the exchange on the run's previous line
        WallTime last_start;
        WallTime last_end;
        std::size_t more;  // exchanges since that line
    };

    void exchanged(const ExchangeRecord& record) {
        const bool repeatable = record.failure == nullptr && record.discarded.empty();
        const WallTime end = record.started + std::chrono::duration_cast<WallTime::duration>(record.duration);
        if (repeatable && run_ && run_->request == record.request && run_->reply == record.reply) {
            ++run_->more;
            run_->last_start = record.started;
            run_->last_end = end;
            if (end - run_->since >= count_every) write_count();
            return;
        }
        end_run();
        emit(trace_line(record), record.started);
        if (repeatable)
            run_ = Run{std::string(record.request), std::string(record.reply), record.started, record.started, end, 0};
    }

    void disconnected(WallTime when) {
        end_run();
        ExchangeRecord record{when, {}, {}, {}, nullptr, {}};
        record.event = TraceEvent::disconnect;
        emit(trace_line(record), when);
        connected_ = false;
    }

    void end_run() {
        if (run_ && run_->more != 0) write_count();
        run_.reset();
    }

    void write_count() {
        std::string line;
        append_time(line, run_->last_start);
        line += ' ';
        append_exchange(line, run_->request, run_->reply);
        line +=
            " repeated " + std::to_string(run_->more) + (run_->more == 1 ? " more time over " : " more times over ");
        const auto span = std::max(std::chrono::duration_cast<microseconds>(run_->last_end - run_->since).count(),
                                   microseconds::rep{0});
        char seconds[32];
        const int length =
            std::snprintf(seconds, sizeof seconds, "%lld.%06llds", static_cast<long long>(span / 1'000'000),
                          static_cast<long long>(span % 1'000'000));
        line.append(seconds, static_cast<std::size_t>(length));
        emit(line, run_->last_start);
        run_->since = run_->last_start;
        run_->more = 0;
    }

    [[nodiscard]] std::string lost_line() const {
        std::string line;
        append_time(line, lost_since_);
        line += " lost " + std::to_string(lost_) + (lost_ == 1 ? " line" : " lines");
        return line;
    }

    // The rest of a line that went out in part goes first, whole, so that lines
    // never mix. True once nothing is left of it.
    bool flush_pending() {
        if (pending_.empty()) return true;
        pending_.erase(0, sink_.write(pending_));
        return pending_.empty();
    }

    // One write per line, behind the version line and the count of lost lines
    // while those are owed; what does not go out at once is counted as lost.
    void emit(std::string_view line, WallTime when) {
        if (flush_pending()) {
            std::string out;
            if (announce_) out.append(version_word).append(std::to_string(trace_format)).append(1, '\n');
            if (lost_ != 0) out.append(lost_line()).append(1, '\n');
            out.append(line).append(1, '\n');
            if (const std::size_t written = sink_.write(out); written != 0) {
                announce_ = false;
                lost_ = 0;
                pending_.assign(out, written);
                return;
            }
        }
        if (lost_ == 0) lost_since_ = when;
        ++lost_;
    }

    Sink sink_;
    bool announce_;
    bool connected_ = false;
    std::optional<Run> run_;
    std::string pending_;
    std::size_t lost_ = 0;
    WallTime lost_since_;
};

// The observer is copied (a connection keeps the one it was given and the one in
// force): the copies share one writer, whose run ends when the last goes.
ExchangeObserver line_writer(Sink sink, bool announce) {
    return [writer = std::make_shared<LineWriter>(std::move(sink), announce)](const ExchangeRecord& record) {
        (*writer)(record);
    };
}

// Standard error as the trace writes to it. A pipe or a terminal gets a
// description of its own that never waits (the one behind descriptor 2 is shared
// with other writers, and other processes, whose waiting must not change); where
// that cannot be had, a write goes out only while there is room. A regular file
// shares descriptor 2's offset, so that lines and other output stay in order. A
// socket, or a closed standard error, gets nothing.
std::optional<Sink> stderr_sink() {
    struct stat status{};
    if (::fstat(STDERR_FILENO, &status) != 0 || S_ISSOCK(status.st_mode)) return std::nullopt;
    bool guarded = false;
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        UniqueFd own(::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened{};
        if (own && ::fstat(own.get(), &opened) == 0 && opened.st_dev == status.st_dev &&
            opened.st_ino == status.st_ino && opened.st_rdev == status.st_rdev)
            return Sink(std::move(own), false);
        guarded = true;
    }
    UniqueFd shared(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!shared) return std::nullopt;
    return Sink(std::move(shared), guarded);
}

// Why the trace refuses a file, where the system's text alone would puzzle.
struct OpenHint {
    int error;
    std::string_view hint;
};
constexpr std::array open_hints{
    OpenHint{ELOOP, "it is a symbolic link, which the trace does not follow"},
    OpenHint{ENXIO, "it is a FIFO or socket that no one reads"},
};

RobotException unusable(std::string_view path, std::string_view why) {
    std::string message("cannot open the trace file ");
    append_quoted(message, path);
    message += ": ";
    message += why;
    return RobotException::network(std::move(message));
}

RobotException cannot_open(std::string_view path, int error) {
    std::string why = RobotException::from_os_error(error).message();
    if (const auto* hint = std::ranges::find(open_hints, error, &OpenHint::error); hint != open_hints.end())
        why.append("; ").append(hint->hint);
    return unusable(path, why);
}

// ---- reading ----------------------------------------------------------------------------

// A line this long is not a trace's: an exchange's line is a few kilobytes at most.
constexpr std::size_t max_line = std::size_t{16} << 20;
constexpr std::size_t read_chunk = std::size_t{64} << 10;
// "2026-12-13T03:07:10.123456Z"
constexpr std::size_t time_length = 27;

constexpr std::array exception_kinds{
#define ROBOT_BEHAVIOR_KIND_VALUE(kind, prefix) ExceptionKind::kind,
    ROBOT_BEHAVIOR_EXCEPTION_KINDS(ROBOT_BEHAVIOR_KIND_VALUE)
#undef ROBOT_BEHAVIOR_KIND_VALUE
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool take(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) return false;
    text.remove_prefix(word.size());
    return true;
}

template <class T>
std::optional<T> take_number(std::string_view& text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end == text.data() || !is_digit(text.front())) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// "YYYY-MM-DDTHH:MM:SS.ffffffZ" at the start of `text`.
bool looks_like_time(std::string_view text) {
    constexpr std::string_view shape = "0000-00-00T00:00:00.000000Z";
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !is_digit(text[i]) : text[i] != shape[i]) return false;
    return true;
}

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
    if (!day.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    return std::chrono::sys_days{day} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second} + microseconds{field(20, 6)};
}

// "S.ffffffs"
std::optional<microseconds> take_seconds(std::string_view& text) {
    const auto whole = take_number<long long>(text);
    if (!whole || !take(text, ".") || text.size() < 7 || text[6] != 's') return std::nullopt;
    if (!std::ranges::all_of(text.substr(0, 6), is_digit)) return std::nullopt;
    long long fraction = 0;
    for (const char digit : text.substr(0, 6)) fraction = fraction * 10 + (digit - '0');
    text.remove_prefix(7);
    return microseconds{*whole * 1'000'000 + fraction};
}

std::optional<RobotException> take_failure(std::string_view& text) {
    const std::size_t open = text.find("(\"");
    if (open == std::string_view::npos) return std::nullopt;
    const auto kind = std::ranges::find_if(exception_kinds, [&](ExceptionKind k) {
        return k != ExceptionKind::NoException && robot_behavior::kind_name(k) == text.substr(0, open);
    });
    if (kind == exception_kinds.end()) return std::nullopt;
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
        if (!count || !(rest == " lines" || rest == " line")) return false;
        entry.kind = Kind::lost;
        entry.count = *count;
        return true;
    }
    if (rest.starts_with('"')) return parse_count(rest, entry);
    const auto micros = take_number<long long>(rest);
    if (!micros || !take(rest, "us ")) return false;
    entry.duration = microseconds{*micros};
    return parse_exchange(rest, entry);
}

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

// ---- the lines ------------------------------------------------------------------------------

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
            append_quoted(stretch, text.substr(i, end - i));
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
    append_time(line, record.started);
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

ExchangeObserver trace_to_stderr() {
    auto sink = stderr_sink();
    if (!sink) return {};
    return line_writer(std::move(*sink), true);
}

Result<ExchangeObserver> trace_to_file(const std::string& path) {
    // Not blocking on open: a FIFO without a reader fails with ENXIO instead of
    // holding the connect; no controlling terminal is taken from a terminal. Writes
    // do not block either: a busy terminal costs lines (counted), never a call.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                         S_IRUSR | S_IWUSR));
    if (!file) return std::unexpected(cannot_open(path, errno));
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(cannot_open(path, errno));
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode))
        return std::unexpected(unusable(path, "not a regular file, a terminal or a character device"));
    // A new file starts with the version line; one with lines goes on as it is.
    const bool fresh = S_ISREG(status.st_mode) && status.st_size == 0;
    return line_writer(Sink(std::move(file), false), fresh);
}

Result<ExchangeObserver> trace_from_environment() {
    const char* target = std::getenv("VIRUZOR_TRACE");
    if (target == nullptr || *target == '\0') return ExchangeObserver{};
    if (std::string_view(target) == "-") return trace_to_stderr();
    return trace_to_file(target);
}

// ---- reading back --------------------------------------------------------------------------

ControllerAct controller_act(const TraceEntry& entry) {
    if (!entry.failure) {
        // A reply without its ';' ended with the connection, unless it filled the
        // client's whole buffer (then its rest came later).
        const bool cut = entry.reply.find(';') == std::string::npos && entry.reply.size() < reply_capacity;
        return cut ? ControllerAct::closed : ControllerAct::replied;
    }
    const std::string& message = entry.failure->message();
    if (message.ends_with("(os error 11)")) return ControllerAct::silent;
    if (message.ends_with("(os error 104)")) return ControllerAct::reset;
    return ControllerAct::unknown;
}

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
        if (i >= text.size()) return std::nullopt;
        const char escape = text[i++];
        switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case '0': out += '\0'; break;
            case 'x': {
                unsigned value = 0;
                if (i + 2 > text.size()) return std::nullopt;
                const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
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
    text.remove_prefix(i);
    return out;
}

// Only a regular file: a FIFO would block the open (and the program's stop
// signals with it) until a writer came, and could not be read again.
std::expected<TraceReader, std::string> TraceReader::open(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return std::unexpected(RobotException::from_os_error(errno).message());
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(RobotException::from_os_error(errno).message());
    if (S_ISDIR(status.st_mode)) return std::unexpected(RobotException::from_os_error(EISDIR).message());
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::string("not a regular file"));
    return TraceReader(std::move(file));
}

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
        if (buffer_.size() > max_line) return std::unexpected(TraceError{line_ + 1, "line too long for a trace line"});
        const std::size_t kept = buffer_.size();
        buffer_.resize(kept + read_chunk);
        ssize_t n = 0;
        do n = ::read(fd_.get(), buffer_.data() + kept, read_chunk);
        while (n < 0 && errno == EINTR);
        buffer_.resize(kept + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return std::unexpected(TraceError{line_ + 1, RobotException::from_os_error(errno).message()});
        if (n == 0) ended_ = true;
    }
}

std::expected<std::optional<TraceEntry>, TraceError> TraceReader::next() {
    for (;;) {
        auto line = next_line();
        if (!line) return std::unexpected(std::move(line.error()));
        if (!*line) return std::nullopt;
        std::string_view text = **line;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (take(text, version_word)) {
            const auto format = take_number<int>(text);
            if (!format || !text.empty()) return std::unexpected(TraceError{line_, "not a version line"});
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
        if (!time || text.size() < time_length + 2 || text[time_length] != ' ')
            return std::unexpected(TraceError{line_, "not a trace line"});
        entry.time = *time;
        if (!parse_entry(text.substr(time_length + 1), entry))
            return std::unexpected(TraceError{line_, "not a trace line"});
        return entry;
    }
}

}  // namespace viruzor
