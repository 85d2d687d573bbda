#include "viruzor/trace_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "robot_behavior/unique_fd.hpp"
#include "viruzor/detail/trace_text.hpp"

namespace viruzor {
namespace {

using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using std::chrono::microseconds;
using WallTime = std::chrono::system_clock::time_point;

// A run's count is written at least this often while the run lasts.
constexpr std::chrono::seconds count_every{1};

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
        append_trace_time(line, run_->last_start);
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
        append_trace_time(line, lost_since_);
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
            if (announce_) out.append(trace_version_word).append(std::to_string(trace_format)).append(1, '\n');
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
    robot_behavior::append_quoted(message, path);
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

}  // namespace viruzor
