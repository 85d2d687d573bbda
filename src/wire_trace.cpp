#include "viruzor/wire_trace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "robot_behavior/unique_fd.hpp"

namespace viruzor {
namespace {

using robot_behavior::append_quoted;
using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using std::chrono::microseconds;
using WallTime = std::chrono::system_clock::time_point;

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
    append_quoted(out, request);
    out += " -> ";
    append_quoted(out, reply);
}

// Each line goes out in one write, so lines of several connections never mix.
void write_line(int fd, std::string line) {
    line += '\n';
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a trace that cannot be written must not fail the exchange
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Writes one line per exchange, except that a run of identical successful
// exchanges that threw nothing away shows as its first line and one line
// counting the rest. The run is kept here, so the connection stays unaware of it.
class LineWriter {
public:
    LineWriter(int fd, UniqueFd owned) : fd_(fd), owned_(std::move(owned)) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;
    ~LineWriter() { end_run(); }

    void operator()(const ExchangeRecord& record) {
        const bool repeatable = record.failure == nullptr && record.discarded.empty();
        const WallTime end = record.started + std::chrono::duration_cast<WallTime::duration>(record.duration);
        if (repeatable && run_ && run_->request == record.request && run_->reply == record.reply) {
            ++run_->more;
            run_->last_start = record.started;
            run_->last_end = end;
            return;
        }
        end_run();
        write_line(fd_, trace_line(record));
        if (repeatable)
            run_ = Run{std::string(record.request), std::string(record.reply), record.started, record.started, end, 0};
    }

private:
    struct Run {
        std::string request;
        std::string reply;
        WallTime first_start;
        WallTime last_start;
        WallTime last_end;
        std::size_t more;
    };

    void end_run() {
        if (run_ && run_->more != 0) write_line(fd_, repeat_line(*run_));
        run_.reset();
    }

    static std::string repeat_line(const Run& run) {
        std::string line;
        append_time(line, run.last_start);
        line += ' ';
        append_exchange(line, run.request, run.reply);
        line += " repeated " + std::to_string(run.more) + (run.more == 1 ? " more time over " : " more times over ");
        const auto span = std::max(std::chrono::duration_cast<microseconds>(run.last_end - run.first_start).count(),
                                   microseconds::rep{0});
        char seconds[32];
        const int length =
            std::snprintf(seconds, sizeof seconds, "%lld.%06llds", static_cast<long long>(span / 1'000'000),
                          static_cast<long long>(span % 1'000'000));
        line.append(seconds, static_cast<std::size_t>(length));
        return line;
    }

    int fd_;
    UniqueFd owned_;
    std::optional<Run> run_;
};

// The observer is copied (a connection keeps the one it was given and the one in
// force): the copies share one writer, whose run ends when the last goes.
ExchangeObserver line_writer(int fd, UniqueFd owned) {
    return [writer = std::make_shared<LineWriter>(fd, std::move(owned))](const ExchangeRecord& record) {
        (*writer)(record);
    };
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

}  // namespace

std::string trace_line(const ExchangeRecord& record) {
    std::string line;
    append_time(line, record.started);
    line += ' ';
    line += std::to_string(std::chrono::duration_cast<microseconds>(record.duration).count());
    line += "us ";
    append_quoted(line, record.request);
    line += " -> ";
    if (record.failure != nullptr) line += record.failure->debug();
    else append_quoted(line, record.reply);
    for (const auto& thrown_away : record.discarded) {
        line += " discarded ";
        append_quoted(line, thrown_away);
    }
    return line;
}

ExchangeObserver trace_to_stderr() { return line_writer(STDERR_FILENO, UniqueFd{}); }

Result<ExchangeObserver> trace_to_file(const std::string& path) {
    // Not blocking on open: a FIFO without a reader fails with ENXIO instead of
    // holding the connect; no controlling terminal is taken from a terminal.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                         S_IRUSR | S_IWUSR));
    if (!file) return std::unexpected(cannot_open(path, errno));
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) return std::unexpected(cannot_open(path, errno));
    if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode))
        return std::unexpected(unusable(path, "not a regular file, a terminal or a character device"));
    // Writes block again: a busy terminal must not lose lines.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::unexpected(cannot_open(path, errno));
    const int fd = file.get();
    return line_writer(fd, std::move(file));
}

Result<ExchangeObserver> trace_from_environment() {
    const char* target = std::getenv("VIRUZOR_TRACE");
    if (target == nullptr || *target == '\0') return ExchangeObserver{};
    if (std::string_view(target) == "-") return trace_to_stderr();
    return trace_to_file(target);
}

}  // namespace viruzor
