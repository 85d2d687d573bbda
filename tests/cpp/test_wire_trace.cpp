// The wire trace's writer: runs of identical exchanges folded into one counting
// line, and the rules for the file it opens (no symbolic link, no blocking, private
// when created, a regular file or a character device). Records are fed with fixed
// times and the file is read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "robot_behavior/unique_fd.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {
namespace {

using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using namespace std::chrono_literals;

// A folder of its own per test, removed afterwards.
class TraceFolder {
public:
    TraceFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "viruzor-trace-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    TraceFolder(const TraceFolder&) = delete;
    TraceFolder& operator=(const TraceFolder&) = delete;
    ~TraceFolder() { std::filesystem::remove_all(path_); }
    [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---- runs ---------------------------------------------------------------------------

// 2026-12-13T03:07:10Z and offsets from it.
const std::chrono::system_clock::time_point epoch =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 3h + 7min + 10s;

const RobotException timed_out = RobotException::network("Resource temporarily unavailable (os error 11)");

struct Exchange {
    std::chrono::microseconds at;
    std::chrono::microseconds duration;
    std::string_view request;
    std::string_view reply;
    bool failed = false;
    std::vector<std::string> discarded = {};
};

struct RunCase {
    std::string name;
    std::vector<Exchange> exchanges;
    std::vector<std::string> lines;
};

constexpr std::string_view mode = "ReadCurFSM,0,;";
constexpr std::string_view moving = "ReadCurFSM,OK,2,;";
constexpr std::string_view still = "ReadCurFSM,OK,33,;";

const RunCase run_cases[] = {
    {"OneExchangeIsOneLine",
     {{0us, 85us, mode, still}},
     {R"(2026-12-13T03:07:10.000000Z 85us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}},
    {"ARunIsItsFirstLineAndACountWhenTheWriterGoes",
     {{0us, 100us, mode, moving}, {1000us, 100us, mode, moving}, {2'012'000us, 1000us, mode, moving}},
     {R"(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;")",
      R"(2026-12-13T03:07:12.012000Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;" repeated 2 more times over 2.013000s)"}},
    {"ADifferentReplyEndsTheRun",
     {{0us, 100us, mode, moving}, {500us, 100us, mode, moving}, {1000us, 90us, mode, still}},
     {R"(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;")",
      R"(2026-12-13T03:07:10.000500Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;" repeated 1 more time over 0.000600s)",
      R"(2026-12-13T03:07:10.001000Z 90us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}},
    {"ADifferentRequestEndsTheRun",
     {{0us, 100us, mode, still},
      {500us, 100us, mode, still},
      {1000us, 50us, "GrpStop,0,;", "GrpStop,OK,;"},
      {2000us, 100us, mode, still}},
     {R"(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")",
      R"(2026-12-13T03:07:10.000500Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;" repeated 1 more time over 0.000600s)",
      R"(2026-12-13T03:07:10.001000Z 50us "GrpStop,0,;" -> "GrpStop,OK,;")",
      R"(2026-12-13T03:07:10.002000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}},
    {"FailuresAreNeverFolded",
     {{0us, 100us, mode, "", true}, {200us, 100us, mode, "", true}},
     {R"x(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> NetworkError("Resource temporarily unavailable (os error 11)"))x",
      R"x(2026-12-13T03:07:10.000200Z 100us "ReadCurFSM,0,;" -> NetworkError("Resource temporarily unavailable (os error 11)"))x"}},
    {"AFailureEndsTheRun",
     {{0us, 100us, mode, still},
      {200us, 100us, mode, still},
      {400us, 100us, mode, "", true},
      {600us, 100us, mode, still}},
     {R"(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")",
      R"(2026-12-13T03:07:10.000200Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;" repeated 1 more time over 0.000300s)",
      R"x(2026-12-13T03:07:10.000400Z 100us "ReadCurFSM,0,;" -> NetworkError("Resource temporarily unavailable (os error 11)"))x",
      R"(2026-12-13T03:07:10.000600Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}},
    {"AnExchangeThatThrewBytesAwayIsNeverFolded",
     {{0us, 100us, mode, still},
      {200us, 100us, mode, still, false, {"GrpEnable,OK,;"}},
      {400us, 100us, mode, still, false, {"GrpEnable,OK,;"}},
      {600us, 100us, mode, still}},
     {R"(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")",
      R"(2026-12-13T03:07:10.000200Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;" discarded "GrpEnable,OK,;")",
      R"(2026-12-13T03:07:10.000400Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;" discarded "GrpEnable,OK,;")",
      R"(2026-12-13T03:07:10.000600Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}},
    {"QuotingAppliesToTheCountingLineToo",
     {{0us, 10us, "A,\n;", "B\t,;"}, {10us, 10us, "A,\n;", "B\t,;"}},
     {R"(2026-12-13T03:07:10.000000Z 10us "A,\n;" -> "B\t,;")",
      R"(2026-12-13T03:07:10.000010Z "A,\n;" -> "B\t,;" repeated 1 more time over 0.000020s)"}},
};

class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, AreFoldedInTheFile) {
    const TraceFolder folder;
    const std::string path = folder.file("wire.log");
    {
        auto observer = trace_to_file(path);
        ASSERT_TRUE(observer) << observer.error().display();
        const ExchangeObserver copy = *observer;  // copies share the run, as a connection's do
        bool use_copy = false;
        for (const auto& exchange : GetParam().exchanges) {
            const ExchangeRecord record{epoch + exchange.at,
                                        exchange.duration,
                                        exchange.request,
                                        exchange.reply,
                                        exchange.failed ? &timed_out : nullptr,
                                        exchange.discarded};
            (use_copy ? copy : *observer)(record);
            use_copy = !use_copy;
        }
    }
    EXPECT_EQ(lines_of(path), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Trace, Runs, ::testing::ValuesIn(run_cases), [](const auto& info) { return info.param.name; });

// ---- the file ---------------------------------------------------------------------------

struct Prepared {
    std::string path;
    UniqueFd keep;  // held open while the trace opens the path
};

struct OpenCase {
    std::string name;
    std::function<Prepared(const TraceFolder&)> prepare;
    std::optional<std::string> refusal;  // nullopt: accepted
};

Prepared existing_file(const TraceFolder& folder) {
    const std::string path = folder.file("target");
    std::ofstream(path) << "kept\n";
    return {path, {}};
}

Prepared fifo(const TraceFolder& folder, bool read) {
    const std::string path = folder.file("pipe");
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return {path, read ? UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) : UniqueFd{}};
}

Prepared symlink_to(const TraceFolder& folder, const std::string& target) {
    const std::string path = folder.file("link");
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    return {path, {}};
}

const OpenCase open_cases[] = {
    {"ANewFile", [](const TraceFolder& f) { return Prepared{f.file("new.log"), {}}; }, std::nullopt},
    {"AnExistingFile", existing_file, std::nullopt},
    {"DevNull", [](const TraceFolder&) { return Prepared{"/dev/null", {}}; }, std::nullopt},
    {"ASymbolicLinkToAFile", [](const TraceFolder& f) { return symlink_to(f, existing_file(f).path); },
     "Too many levels of symbolic links (os error 40); it is a symbolic link, which the trace does not follow"},
    {"ADanglingSymbolicLink", [](const TraceFolder& f) { return symlink_to(f, f.file("absent")); },
     "Too many levels of symbolic links (os error 40); it is a symbolic link, which the trace does not follow"},
    {"AFifoWithoutReader", [](const TraceFolder& f) { return fifo(f, false); },
     "No such device or address (os error 6); it is a FIFO or socket that no one reads"},
    {"AFifoWithAReader", [](const TraceFolder& f) { return fifo(f, true); },
     "not a regular file, a terminal or a character device"},
    {"ADirectory", [](const TraceFolder& f) { return Prepared{f.file(""), {}}; }, "Is a directory (os error 21)"},
    {"AMissingFolder", [](const TraceFolder& f) { return Prepared{f.file("absent/wire.log"), {}}; },
     "No such file or directory (os error 2)"},
};

class Opening : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Opening, AcceptsOnlyPlainFilesAndDevices) {
    const TraceFolder folder;
    const Prepared prepared = GetParam().prepare(folder);
    const auto observer = trace_to_file(prepared.path);
    if (!GetParam().refusal) {
        ASSERT_TRUE(observer) << observer.error().display();
        return;
    }
    ASSERT_FALSE(observer);
    std::string message("cannot open the trace file \"");
    message += prepared.path + "\": " + *GetParam().refusal;
    EXPECT_EQ(observer.error(), RobotException::network(message));
}

INSTANTIATE_TEST_SUITE_P(Trace, Opening, ::testing::ValuesIn(open_cases),
                         [](const auto& info) { return info.param.name; });

TEST(Trace, ALinkedFileIsLeftAlone) {
    const TraceFolder folder;
    const Prepared target = existing_file(folder);
    const Prepared link = symlink_to(folder, target.path);
    EXPECT_FALSE(trace_to_file(link.path));
    EXPECT_EQ(lines_of(target.path), std::vector<std::string>{"kept"});
}

TEST(Trace, ANewFileIsPrivateAndAnOldOneKeepsItsModeAndLines) {
    const TraceFolder folder;
    const std::string fresh = folder.file("new.log");
    ASSERT_TRUE(trace_to_file(fresh));
    struct stat status{};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // whatever the usual umask

    const std::string old = existing_file(folder).path;
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    {
        auto observer = trace_to_file(old);
        ASSERT_TRUE(observer);
        (*observer)(ExchangeRecord{epoch, 5us, mode, still, nullptr, {}});
    }
    ASSERT_EQ(::stat(old.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(lines_of(old),
              (std::vector<std::string>{
                  "kept", R"(2026-12-13T03:07:10.000000Z 5us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}));
}

}  // namespace
}  // namespace viruzor
