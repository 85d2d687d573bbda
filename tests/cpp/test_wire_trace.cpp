// The wire trace: runs of identical exchanges folded into counting lines (written
// at least once a second of the records' own times), connect and disconnect lines,
// the version line of a new file, the rules for the file it opens (no symbolic
// link, no blocking, private when created, a regular file or a character device),
// standard error that is a full pipe or a socket, and the reader that takes every
// line back to its bytes. Records are fed with fixed times and the file is read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "robot_behavior/unique_fd.hpp"
#include "viruzor/trace_reader.hpp"
#include "viruzor/trace_writer.hpp"
#include "viruzor/wire_trace.hpp"

namespace viruzor {
namespace {

using robot_behavior::RobotException;
using robot_behavior::UniqueFd;
using namespace std::chrono_literals;

// A folder of its own per test, removed afterwards.
class TraceFolder {
public:
    // `mkdtemp` writes the unique name over the XXXXXX in place, so the pattern must be a mutable
    // string and is passed through `data()`.
    TraceFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "viruzor-trace-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // Copying is deleted so that exactly one destructor removes the folder.
    TraceFolder(const TraceFolder&) = delete;
    TraceFolder& operator=(const TraceFolder&) = delete;
    // Removes everything the test made, links and FIFOs included. `remove_all` deletes a symbolic
    // link itself, not what it points to.
    ~TraceFolder() { std::filesystem::remove_all(path_); }
    // `file("")` gives the folder's own path with a trailing separator, which is how the directory
    // case gets a path to a directory.
    [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// `getline` strips the newline, so each entry is one line without its end. A file that cannot be
// opened gives an empty vector.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line the trace writes into a file it has just created.
constexpr std::string_view version_line = "viruzor-trace 2";

// ---- runs ---------------------------------------------------------------------------

// 2026-12-13T03:07:10Z and offsets from it.
const std::chrono::system_clock::time_point epoch =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 13} + 3h + 7min + 10s;

// The failure given to every exchange marked as failed. Its message appears inside
// NetworkError(...) in the expected lines.
const RobotException timed_out = RobotException::network("Resource temporarily unavailable (os error 11)");

// One exchange to feed in. `at` is an offset from `epoch`. `failed` makes the record carry
// `timed_out` instead of a reply, and `discarded` lists bytes thrown away before the reply.
struct Exchange {
    std::chrono::microseconds at;
    std::chrono::microseconds duration;
    std::string_view request;
    std::string_view reply;
    bool failed = false;
    std::vector<std::string> discarded = {};
};

// `name` becomes the test name. `lines` is the expected file without the version line, which the
// test adds itself.
struct RunCase {
    std::string name;
    std::vector<Exchange> exchanges;
    std::vector<std::string> lines;
};

// One request and two different replies to it. Whether replies match is what decides if exchanges
// fold into a run.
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
    {"ALongRunIsCountedAtLeastOnceASecond",
     {{0us, 100us, mode, moving},
      {400'000us, 100us, mode, moving},
      {800'000us, 100us, mode, moving},
      {1'200'000us, 100us, mode, moving},
      {1'600'000us, 100us, mode, moving},
      {2'000'000us, 100us, mode, moving},
      {2'400'000us, 100us, mode, moving},
      {2'500'000us, 100us, mode, still}},
     {R"(2026-12-13T03:07:10.000000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;")",
      R"(2026-12-13T03:07:11.200000Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;" repeated 3 more times over 1.200100s)",
      R"(2026-12-13T03:07:12.400000Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,2,;" repeated 3 more times over 1.200100s)",
      R"(2026-12-13T03:07:12.500000Z 100us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}},
    {"BytesThatAreNotUtf8AreWrittenAsTheyCame",
     {{0us, 10us, "A,;", "\xff\xfe;\xc3"}, {10us, 10us, "A,;", "caf\xc3\xa9 \u0085;"}},
     {R"(2026-12-13T03:07:10.000000Z 10us "A,;" -> "\xff\xfe;\xc3")",
      "2026-12-13T03:07:10.000010Z 10us \"A,;\" -> \"caf\xc3\xa9 \\u{85};\""}},
    {"QuotingAppliesToTheCountingLineToo",
     {{0us, 10us, "A,\n;", "B\t,;"}, {10us, 10us, "A,\n;", "B\t,;"}},
     {R"(2026-12-13T03:07:10.000000Z 10us "A,\n;" -> "B\t,;")",
      R"(2026-12-13T03:07:10.000010Z "A,\n;" -> "B\t,;" repeated 1 more time over 0.000020s)"}},
};

// Runs each `RunCase` as its own test.
class Runs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Runs, AreFoldedInTheFile) {
    const TraceFolder folder;
    const std::string path = folder.file("wire.log");
    {
        // Opens a new file in the test's own folder, so the version line is always written first.
        auto observer = trace_to_file(path);
        ASSERT_TRUE(observer) << observer.error().display();
        // The records alternate between this copy and the original. The fold results stay the same
        // only if both share one pending run.
        const ExchangeObserver copy = *observer;  // copies share the run, as a connection's do
        bool use_copy = false;
        for (const auto& exchange : GetParam().exchanges) {
            // Fields in order: time, duration, request, reply, failure (null on success), and the
            // discarded bytes.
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
    // The inner scope has ended by now, so both observers are gone. Any pending counting line,
    // like the one in the second case, has been written.
    auto expected = GetParam().lines;
    expected.insert(expected.begin(), std::string(version_line));  // a new file
    EXPECT_EQ(lines_of(path), expected);
}

// GoogleTest test names must be made of letters, digits and underscores only, which each case's
// name is.
INSTANTIATE_TEST_SUITE_P(Trace, Runs, ::testing::ValuesIn(run_cases), [](const auto& info) { return info.param.name; });

// ---- the file ---------------------------------------------------------------------------

struct Prepared {
    // What a case builds before the trace opens `path`.
    std::string path;
    // For example the read end of a FIFO. It stays open for the whole test because `Prepared`
    // outlives the open.
    UniqueFd keep;  // held open while the trace opens the path
};

struct OpenCase {
    std::string name;
    // Builds the path inside the test's folder.
    std::function<Prepared(const TraceFolder&)> prepare;
    // When set, this is the text the error must carry after the path and the colon.
    std::optional<std::string> refusal;  // nullopt: accepted
};

Prepared existing_file(const TraceFolder& folder) {
    const std::string path = folder.file("target");
    // The single line "kept" lets later checks see that the file was left alone or only appended
    // to.
    std::ofstream(path) << "kept\n";
    return {path, {}};
}

Prepared fifo(const TraceFolder& folder, bool read) {
    const std::string path = folder.file("pipe");
    // Mode 0600 so only the owner can use the FIFO. Its parent folder is removed with it.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading with O_NONBLOCK returns at once even with no writer. Without a
    // reader, the refusal expected below carries os error 6.
    return {path, read ? UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) : UniqueFd{}};
}

Prepared symlink_to(const TraceFolder& folder, const std::string& target) {
    const std::string path = folder.file("link");
    // The target need not exist, which is how the dangling case is made.
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    return {path, {}};
}

// Both link cases expect os error 40 whether the target exists or not, so the link is refused
// before its target is ever reached. A FIFO with a reader opens but is then refused by its type,
// while /dev/null is accepted as a character device.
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
    // Built from the same folder the trace then opens in.
    const Prepared prepared = GetParam().prepare(folder);
    const auto observer = trace_to_file(prepared.path);
    // An accepted path needs no further check here. Its contents are covered by the other tests.
    if (!GetParam().refusal) {
        ASSERT_TRUE(observer) << observer.error().display();
        return;
    }
    ASSERT_FALSE(observer);
    // The whole exception must match: a network error whose message is this prefix, the quoted
    // path, a colon and the case's refusal text.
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
    // Refused, and the check below shows not even the version line went through the link into the
    // target.
    EXPECT_FALSE(trace_to_file(link.path));
    EXPECT_EQ(lines_of(target.path), std::vector<std::string>{"kept"});
}

TEST(Trace, ANewFileIsPrivateAndAnOldOneKeepsItsModeAndLines) {
    const TraceFolder folder;
    const std::string fresh = folder.file("new.log");
    ASSERT_TRUE(trace_to_file(fresh));
    // Value-initialised so every field starts at zero before `stat` fills it.
    struct stat status{};
    ASSERT_EQ(::stat(fresh.c_str(), &status), 0);
    // The permission bits are checked directly, so the result cannot depend on whatever umask the
    // test runs under.
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // whatever the usual umask

    const std::string old = existing_file(folder).path;
    // A mode the trace would not pick itself, so the check after the trace closes shows the mode
    // was kept.
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    {
        auto observer = trace_to_file(old);
        ASSERT_TRUE(observer);
        (*observer)(ExchangeRecord{epoch, 5us, mode, still, nullptr, {}});
    }
    // The scope above has closed the trace before this check.
    ASSERT_EQ(::stat(old.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // The old line is still there, so the file was opened for appending, not cut. No version line
    // was added, since the file was not new.
    EXPECT_EQ(lines_of(old),
              (std::vector<std::string>{
                  "kept", R"(2026-12-13T03:07:10.000000Z 5us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")"}));
}

// ---- connections ---------------------------------------------------------------------------

ExchangeRecord event(TraceEvent kind, std::chrono::microseconds at, std::string_view peer = {}) {
    // Duration, request and reply are left empty. The test sets only the event kind and the peer;
    // the peer stays empty for a disconnect.
    ExchangeRecord record{epoch + at, {}, {}, {}, nullptr, {}};
    record.event = kind;
    record.peer = peer;
    return record;
}

// A connection shows as its connect line, its exchanges and its disconnect line; a
// run is counted before the disconnect, a connect while connected ends the
// connection before, and a writer that goes while connected (the connection was
// dropped with its owner) writes the disconnect itself.
TEST(Trace, ConnectionsAreLinesOfTheirOwn) {
    // Expected file: the version line, the first connect, one exchange line, and a count folding
    // the second exchange. Its span runs from 10us to 20 + 5us, which is 0.000015s.
    const TraceFolder folder;
    const std::string path = folder.file("wire.log");
    {
        auto observer = trace_to_file(path);
        ASSERT_TRUE(observer);
        (*observer)(event(TraceEvent::connect, 0us, "127.0.0.1:10003"));
        (*observer)(ExchangeRecord{epoch + 10us, 5us, mode, still, nullptr, {}});
        (*observer)(ExchangeRecord{epoch + 20us, 5us, mode, still, nullptr, {}});
        (*observer)(event(TraceEvent::disconnect, 30us));
        (*observer)(event(TraceEvent::connect, 40us, "[::1]:7"));
        (*observer)(event(TraceEvent::connect, 50us, "controller.example:10003"));
    }
    // The three extra lines after the first disconnect are: a disconnect stamped 50us, the same
    // time as the connect that ended the connection, then that connect, then the closing
    // disconnect.
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], version_line);
    EXPECT_EQ(lines[1], R"(2026-12-13T03:07:10.000000Z connect "127.0.0.1:10003")");
    EXPECT_EQ(lines[2], R"(2026-12-13T03:07:10.000010Z 5us "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;")");
    EXPECT_EQ(
        lines[3],
        R"(2026-12-13T03:07:10.000020Z "ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;" repeated 1 more time over 0.000015s)");
    EXPECT_EQ(lines[4], "2026-12-13T03:07:10.000030Z disconnect");
    EXPECT_EQ(lines[5], R"(2026-12-13T03:07:10.000040Z connect "[::1]:7")");
    EXPECT_EQ(lines[6], "2026-12-13T03:07:10.000050Z disconnect");
    EXPECT_EQ(lines[7], R"(2026-12-13T03:07:10.000050Z connect "controller.example:10003")");
    // Only the ending of the last line is checked, because the expected lines fix no time for the
    // disconnect written when the writer goes.
    EXPECT_TRUE(lines[8].ends_with("Z disconnect")) << lines[8];
}

// ---- reading back -------------------------------------------------------------------------

// Every kind of line, written and read back: the bytes come back as they were.
TEST(TraceReader, TakesEveryLineBackToItsBytes) {
    const TraceFolder folder;
    const std::string path = folder.file("wire.log");
    // The length is given as 11 because the bytes include a NUL, which would end a plain C string
    // early.
    const std::string garbled("\xff\x00g^\x0b\xb9\x80\\\"u;", 11);
    // The second discarded entry is given a length of two, so it holds exactly those two bytes.
    const std::vector<std::string> thrown_away{"ReadActPos,OK,1,2;", std::string("\xc3(", 2)};
    // A failure whose message matches neither the time-out nor a connection reset. The checks
    // below show it reads back as `ControllerAct::unknown`.
    const RobotException interrupted = RobotException::network("interrupted; the reply is owed");
    {
        auto observer = trace_to_file(path);
        ASSERT_TRUE(observer);
        (*observer)(event(TraceEvent::connect, 0us, "127.0.0.1:10003"));
        (*observer)(ExchangeRecord{epoch + 1us, 7us, "ReadActJointVel,0,;", garbled, nullptr, {}});
        (*observer)(ExchangeRecord{epoch + 2us, 3'000'123us, "ReadActPos,0,;", {}, &timed_out, {}});
        (*observer)(ExchangeRecord{epoch + 3us, 8us, mode, still, nullptr, thrown_away});
        (*observer)(ExchangeRecord{epoch + 4us, 9us, mode, still, nullptr, {}});
        (*observer)(ExchangeRecord{epoch + 5us, 9us, mode, still, nullptr, {}});
        (*observer)(ExchangeRecord{epoch + 6us, 2us, "GrpStop,0,;", {}, &interrupted, {}});
        (*observer)(event(TraceEvent::disconnect, 7us));
    }
    // Opens the file the scope above has finished writing. The observer has already been
    // destroyed, so every line has been written.
    auto reader = TraceReader::open(path);
    ASSERT_TRUE(reader) << reader.error();
    std::vector<TraceEntry> entries;
    for (;;) {
        // `next` gives an error with a line number and message, an empty optional at the end of
        // the file, or the next entry.
        auto entry = reader->next();
        ASSERT_TRUE(entry) << entry.error().line << ": " << entry.error().message;
        if (!*entry) break;
        entries.push_back(std::move(**entry));
    }
    EXPECT_EQ(reader->format(), 2);
    using Kind = TraceEntry::Kind;
    // Eight entries, one per line after the version line: connect, the garbled reply, the
    // time-out, the discards, the run's first exchange, its count, the interrupted exchange and
    // the disconnect.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].kind, Kind::connect);
    EXPECT_EQ(entries[0].peer, "127.0.0.1:10003");
    EXPECT_EQ(entries[0].line, 2u);
    EXPECT_EQ(entries[0].time, epoch);
    EXPECT_EQ(entries[1].reply, garbled);
    EXPECT_EQ(entries[1].duration, 7us);
    EXPECT_EQ(controller_act(entries[1]), ControllerAct::replied);
    EXPECT_EQ(entries[2].failure, timed_out);
    // A failed exchange keeps its full wait, here just over three seconds.
    EXPECT_EQ(entries[2].duration, 3'000'123us);  // the recorded wait
    EXPECT_EQ(controller_act(entries[2]), ControllerAct::silent);
    EXPECT_EQ(entries[3].discarded, thrown_away);
    EXPECT_EQ(entries[3].time, epoch + 3us);
    EXPECT_EQ(entries[4].request, mode);  // the first of the run
    EXPECT_FALSE(entries[4].counting);
    EXPECT_TRUE(entries[5].counting);
    EXPECT_EQ(entries[5].count, 1u);
    EXPECT_EQ(entries[5].reply, still);
    // The count's duration is read back from its span. It runs from 4us to 5 + 9us, which is 10us.
    EXPECT_EQ(entries[5].duration, 10us);
    EXPECT_EQ(entries[6].failure, interrupted);
    EXPECT_EQ(controller_act(entries[6]), ControllerAct::unknown);
    EXPECT_EQ(entries[7].kind, Kind::disconnect);
}

TEST(TraceReader, TellsWhatTheControllerDid) {
    // Builds an entry with only a reply and, when given, a failure, and asks what the controller
    // did.
    auto act = [](std::string reply, const RobotException* failure = nullptr) {
        TraceEntry entry;
        entry.reply = std::move(reply);
        if (failure != nullptr) entry.failure = *failure;
        return controller_act(entry);
    };
    EXPECT_EQ(act("GrpStop,OK,;"), ControllerAct::replied);
    // A reply that ends in ';', even with a newline after it, counts as replied.
    EXPECT_EQ(act("ReadCurFSM,OK,33,;\n"), ControllerAct::replied);
    EXPECT_EQ(act(""), ControllerAct::closed);
    // An empty reply, or one cut before its ';', counts as closed.
    EXPECT_EQ(act("ReadCurF"), ControllerAct::closed);
    EXPECT_EQ(act(std::string(1024, 'x')), ControllerAct::replied);  // cut at the client's buffer
    const RobotException reset = RobotException::network("Connection reset by peer (os error 104)");
    const RobotException out_of_step = RobotException::network("connection out of step with the controller: x");
    EXPECT_EQ(act("", &reset), ControllerAct::reset);
    // An error other than the time-out or a connection reset counts as unknown.
    EXPECT_EQ(act("", &out_of_step), ControllerAct::unknown);
}

struct QuotedCase {
    // The quoted form to read, starting with its opening quote.
    std::string_view text;
    // The bytes it should give back, or nullopt when the reader must refuse it.
    std::optional<std::string> bytes;
    // What must be left of the view after the closing quote.
    std::string_view rest = "";
};

class Quoted : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(Quoted, IsTakenBackToItsBytes) {
    std::string_view text = GetParam().text;
    // `read_quoted` moves `text` past what it reads, which is why `rest` is checked afterwards.
    EXPECT_EQ(read_quoted(text), GetParam().bytes);
    if (GetParam().bytes) {
        EXPECT_EQ(text, GetParam().rest);
        std::string again;
        // Quoting the bytes again and reading them back must give the same bytes. This holds even
        // for forms the writer itself would not produce.
        append_trace_quoted(again, *GetParam().bytes);
        std::string_view back = again;
        EXPECT_EQ(read_quoted(back), GetParam().bytes) << again;
    }
}

INSTANTIATE_TEST_SUITE_P(TraceReader, Quoted,
                         ::testing::Values(QuotedCase{R"("plain" -> rest)", "plain", " -> rest"},
                                           QuotedCase{R"("\"\\\t\r\n\0")", std::string("\"\\\t\r\n\0", 6)},
                                           QuotedCase{R"("\u{85}\u{10ffff}\u{b}")", "\u0085\U0010ffff\v"},
                                           QuotedCase{R"("\xff\x00\xC3")", std::string("\xff\x00\xc3", 3)},
                                           // U+FFFD as a trace of the first format wrote a byte that was not UTF-8
                                           QuotedCase{"\"caf\xc3\xa9 \xef\xbf\xbd\"", "caf\xc3\xa9 \xef\xbf\xbd"},
                                           QuotedCase{R"("unterminated)", std::nullopt},
                                           QuotedCase{R"("\q")", std::nullopt}, QuotedCase{R"("\x4")", std::nullopt},
                                           QuotedCase{R"("\u{d800}")", std::nullopt},
                                           QuotedCase{R"("\u{110000}")", std::nullopt},
                                           QuotedCase{R"("\u{}")", std::nullopt},
                                           QuotedCase{"no quote", std::nullopt}));

struct MalformedCase {
    std::string name;
    std::string content;
    // The 1-based line number the error must name.
    std::size_t line;
    std::string message;
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, NamesItsLine) {
    const TraceFolder folder;
    const std::string path = folder.file("bad.log");
    std::ofstream(path) << GetParam().content;
    auto reader = TraceReader::open(path);
    ASSERT_TRUE(reader);
    std::expected<std::optional<TraceEntry>, TraceError> entry;
    // Reads until an error or the end of the file. The next check requires that it stopped on an
    // error.
    do entry = reader->next();
    while (entry && *entry);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().line, GetParam().line);
    EXPECT_EQ(entry.error().message, GetParam().message);
}

// One complete exchange line that the reader accepts.
const std::string ok_line = R"(2026-12-13T03:07:10.000000Z 5us "A,;" -> "A,OK,;")";

INSTANTIATE_TEST_SUITE_P(
    TraceReader, Malformed,
    ::testing::Values(
        MalformedCase{"NewerFormat", "viruzor-trace 3\n", 1,
                      "written in format 3, newer than the 2 this program reads"},
        MalformedCase{"BadVersion", "viruzor-trace two\n", 1, "not a version line"},
        MalformedCase{"NoArrow", "other output\n" + ok_line + "\n2026-12-13T03:07:10.000000Z 5us \"A,;\" \"A,OK,;\"\n",
                      3, "not a trace line"},
        MalformedCase{"UnknownError", R"(2026-12-13T03:07:10.000000Z 5us "A,;" -> Oops("x"))", 1, "not a trace line"},
        MalformedCase{"BadDate", R"(2026-13-13T03:07:10.000000Z 5us "A,;" -> "A,OK,;")", 1, "not a trace line"},
        MalformedCase{"TrailingWords", ok_line + " and more", 1, "not a trace line"},
        MalformedCase{"BadCount", R"(2026-12-13T03:07:10.000000Z "A,;" -> "B;" repeated x more times over 1.000000s)",
                      1, "not a trace line"},
        MalformedCase{"UnquotedPeer", "2026-12-13T03:07:10.000000Z connect 127.0.0.1:10003", 1, "not a trace line"}),
    [](const auto& info) { return info.param.name; });

// A trace written before connect lines reads as its exchanges, of format 1, with
// other output passed over.
TEST(TraceReader, ReadsTracesOfTheFirstFormat) {
    const TraceFolder folder;
    const std::string path = folder.file("old.log");
    // No version line, an unrelated first line, and a CRLF ending. These are read as format 1,
    // with the other output passed over and the CR accepted.
    std::ofstream(path) << "Traceback (most recent call last):\n"
                        << ok_line << "\r\n"
                        << R"(2026-12-13T03:07:12.000000Z "A,;" -> "A,OK,;" repeated 53647 more times over 2.013456s)";
    auto reader = TraceReader::open(path);
    ASSERT_TRUE(reader);
    auto first = reader->next();
    auto second = reader->next();
    auto end = reader->next();
    ASSERT_TRUE(first && *first && second && *second && end);
    EXPECT_EQ(reader->format(), 1);
    EXPECT_EQ((*first)->line, 2u);
    EXPECT_EQ((*first)->reply, "A,OK,;");
    EXPECT_EQ((*second)->count, 53647u);
    // The "over 2.013456s" span becomes a duration of 2,013,456us.
    EXPECT_EQ((*second)->duration, 2'013'456us);
    EXPECT_FALSE(*end);
}

// ---- standard error ------------------------------------------------------------------------

// Points descriptor 2 at `fd` while the trace takes it, then puts it back.
ExchangeObserver trace_to(int fd) {
    // Saves the current standard error as a close-on-exec descriptor numbered 3 or above, so it
    // can be put back.
    const UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    EXPECT_EQ(::dup2(fd, STDERR_FILENO), STDERR_FILENO);
    // The observer must keep its own hold on the descriptor behind fd 2. The test later reads its
    // output from the pipe after fd 2 has been put back.
    ExchangeObserver observer = trace_to_stderr();
    // Restores standard error, so the test framework's own output goes where it did before.
    EXPECT_EQ(::dup2(saved.get(), STDERR_FILENO), STDERR_FILENO);
    return observer;
}

// Standard error that is a full pipe nobody reads: every call returns at once, each
// line is either written whole or counted, and the count comes out once there is room.
TEST(Trace, AFullPipeCostsLinesNeverAWait) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const UniqueFd read_end(ends[0]);
    const UniqueFd write_end(ends[1]);
    // Shrinks the pipe to 4096 bytes. `F_SETPIPE_SZ` returns the new size, which is greater than
    // zero on success.
    ASSERT_GT(::fcntl(write_end.get(), F_SETPIPE_SZ, 4096), 0);
    const ExchangeObserver observer = trace_to(write_end.get());
    ASSERT_TRUE(observer);
    constexpr std::size_t exchanges = 2000;
    // 2000 lines of this length are far more than 4096 bytes, so the pipe fills early. With nobody
    // reading, the loop ends only if writes never block.
    for (std::size_t i = 0; i < exchanges; ++i)  // alternating replies: no run to fold
        observer(ExchangeRecord{epoch + i * 1ms, 5us, mode, i % 2 == 0 ? still : moving, nullptr, {}});

    std::string written;
    // Non-blocking reads until the pipe is empty. `read` then returns −1 and the loop stops.
    auto drain = [&] {
        std::array<char, 4096> chunk{};
        ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(read_end.get(), chunk.data(), chunk.size())) > 0;)
            written.append(chunk.data(), static_cast<std::size_t>(n));
    };
    // Empties the pipe, so the next record finds room for the lost-lines notice and its own line.
    drain();
    observer(ExchangeRecord{epoch + 1h, 5us, "GrpStop,0,;", "GrpStop,OK,;", nullptr, {}});
    drain();
    std::vector<std::string> lines;
    // Splits only at newlines, so a partial line at the end would be dropped from `lines`.
    for (std::size_t start = 0, end; (end = written.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(written.substr(start, end - start));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], version_line);
    EXPECT_TRUE(lines.back().ends_with(R"("GrpStop,0,;" -> "GrpStop,OK,;")")) << lines.back();
    // The notice sits just before the last record. The number after " lost " is how many lines
    // never made it into the pipe.
    const std::string& notice = lines[lines.size() - 2];
    ASSERT_TRUE(notice.contains(" lost ")) << notice;
    const std::size_t lost = std::stoul(notice.substr(notice.find(" lost ") + 6));
    // Whole lines only, and every exchange either written or counted.
    const std::size_t shown = lines.size() - 3;
    for (std::size_t i = 1; i <= shown; ++i) EXPECT_TRUE(lines[i].contains("\"ReadCurFSM,0,;\" -> ")) << lines[i];
    // Every one of the 2000 exchanges was either written in full or counted as lost.
    EXPECT_EQ(shown + lost, exchanges);
    EXPECT_GT(lost, 0u);
}

// Standard error that is a socket (it could be the controller's connection) gets nothing.
TEST(Trace, ASocketGetsNothing) {
    int ends[2];
    // A connected pair of local stream sockets. One end stands in place of standard error.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const UniqueFd near(ends[0]);
    const UniqueFd far(ends[1]);
    // `trace_to_stderr` gives an empty observer when standard error is a socket.
    EXPECT_FALSE(trace_to(near.get()));
}

}  // namespace
}  // namespace viruzor
