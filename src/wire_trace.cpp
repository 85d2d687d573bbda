#include "viruzor/wire_trace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "robot_behavior/unique_fd.hpp"

namespace viruzor {
namespace {

using robot_behavior::append_quoted;
using robot_behavior::UniqueFd;

void append_time(std::string& out, std::chrono::system_clock::time_point when) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const auto micros = static_cast<long>(since_epoch.count() % 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    out.append(text, static_cast<std::size_t>(length));
}

// Each line goes out in one write, so lines of several connections never mix.
ExchangeObserver line_writer(int fd, std::shared_ptr<const UniqueFd> owned) {
    return [fd, owned = std::move(owned)](const ExchangeRecord& record) {
        std::string line = trace_line(record);
        line += '\n';
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a trace that cannot be written must not fail the exchange
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    };
}

}  // namespace

std::string trace_line(const ExchangeRecord& record) {
    std::string line;
    append_time(line, record.started);
    line += ' ';
    line += std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(record.duration).count());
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

ExchangeObserver trace_to_stderr() { return line_writer(STDERR_FILENO, nullptr); }

Result<ExchangeObserver> trace_from_environment() {
    const char* target = std::getenv("VIRUZOR_TRACE");
    if (target == nullptr || *target == '\0') return ExchangeObserver{};
    if (std::string_view(target) == "-") return trace_to_stderr();
    auto file = std::make_shared<UniqueFd>(::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!*file) {
        std::string message("cannot open the trace file ");
        append_quoted(message, target);
        message += ": ";
        message += robot_behavior::RobotException::from_os_error(errno).message();
        return std::unexpected(robot_behavior::RobotException::network(std::move(message)));
    }
    const int fd = file->get();
    return line_writer(fd, std::move(file));
}

}  // namespace viruzor
