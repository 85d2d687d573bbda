/*
 * Defines viruzor-cli's options as one table, builds the help text from it and parses the command
 * line into CliOptions. Each row gives an option's name, the placeholder for its value (empty for
 * none), its help text and a lambda that stores the value into CliOptions. tools::parse walks the
 * arguments with the table, and tools::option_lines renders the same rows inside usage(), so a new
 * row shows up in both. parse_options then records where the operation's words begin and checks
 * the one rule between options that the table cannot express.
 */
#include "options.hpp"

#include <array>

#include "common/options.hpp"

namespace viruzor::cli {
namespace {

using tools::Option;
using tools::Takes;
using Values = std::span<const std::string_view>;

// Rows marked Takes::nothing are flags whose lambda ignores the values; the others read the word
// given after the option's name through v.
constexpr auto option_table = std::to_array<Option<CliOptions>>({
    {"--host", "H", "controller address (default 127.0.0.1)",
     [](CliOptions& o, Values v) { return tools::set_text(o.host, v); }},
    {"--port", "P", "controller port (default 10003)",
     [](CliOptions& o, Values v) { return tools::set_port(o.port, v, tools::PortUse::connect); }},
    {"--trace", "",
     "print each request and reply to standard error, with the time\n"
     "and the exchange's duration (as VIRUZOR_TRACE=- does)",
     [](CliOptions& o, Values) { return tools::set_flag(o.trace); }, Takes::nothing},
    {"--fields", "", "print every result as its comma-separated fields, records too",
     [](CliOptions& o, Values) { return tools::set_flag(o.fields); }, Takes::nothing},
    {"--replay", "TRACE",
     "send the requests of the wire trace TRACE again and report\n"
     "where the replies differ from the recorded ones",
     [](CliOptions& o, Values v) { return tools::set_text(o.replay, v); }},
    {"--timing", "WHEN",
     "with --replay: recorded sends each request at its recorded\n"
     "time (default), none at once",
     [](CliOptions& o, Values v) {
         // Any word other than "recorded" clears recorded_timing, so "none" turns the recorded
         // pacing off.
         o.recorded_timing = v.front() == "recorded";
         // Returning false for a word that is neither, such as "record", makes it a rejected value
         // rather than something taken as none.
         return o.recorded_timing || v.front() == "none";
     }},
    {"--list", "",
     "every operation with its command's wire name, its argument's\n"
     "fields and its result",
     [](CliOptions& o, Values) { return tools::set_flag(o.list); }, Takes::nothing},
    {"--json", "",
     "with --list: the whole command table as JSON, one command a\n"
     "line, with the type of each field of its argument and reply",
     [](CliOptions& o, Values) { return tools::set_flag(o.json); }, Takes::nothing},
    {"--help", "", "this text", [](CliOptions& o, Values) { return tools::set_flag(o.help); }, Takes::nothing, true},
});

}  // namespace

// The text is assembled once, on the first call, into a static string, so the returned view stays
// valid for the rest of the program.
std::string_view usage() {
    static const std::string text = R"(usage: viruzor-cli [--host H] [--port P] [--trace] [--fields] OPERATION [ARGS...]
       viruzor-cli [--host H] [--port P] [--trace] [--fields]   (lines from stdin)
       viruzor-cli [--host H] [--port P] --replay TRACE [--timing recorded|none]
       viruzor-cli --list [--json] | --help

Runs controller operations by name and prints their results as text.
)" + tools::option_lines<CliOptions>(option_table, 17) +
                                    R"(
OPERATION is an operation name or its command's wire name (ReadActPos 0 is
state_read_act_pos 0). ARGS are the argument's fields, one word each, exactly
as many as the operation's argument has (see --list); a boolean field takes
1, 0, true or false; no word may hold a comma, a NUL byte or bytes that are
not UTF-8:
  viruzor-cli state_set_override 0 50
  viruzor-cli move_joint_rel 0 2 true 30   robot 0, axis 2 (J3: axes count
                                           from 0 = J1), positive, by 30
The arguments are checked before connecting. A result prints as
comma-separated fields, a record with its members' names
(ActPose{joint: [...], pose: [...], ...}; with --fields as its fields), or OK
for operations without one.
Without OPERATION, each line of standard input is "OPERATION ARGS..."; a word
starting with # begins a comment. "list", "help" and "quit" work there too. On
a terminal a prompt shows, lines can be edited and earlier ones recalled (the
history is kept in $XDG_STATE_HOME/viruzor/history, else
~/.local/state/viruzor/history). The controller is connected to when the first
operation runs; if that fails, nothing more runs. Any other line that fails is
reported, naming its line number, and the next one runs.

With --replay, each connection the trace recorded is opened again to H:P, each
recorded request is sent as it was, and each reply that differs from the
recorded one is reported as TRACE:LINE: expected ..., got ...; the exit status
is 1 when one did.

Exit status: 0 done, 1 robot or controller error, 2 usage error; for lines
from standard input the worst of them, where 1 outranks 2.
)";
    return text;
}

std::expected<CliOptions, std::string> parse_options(std::span<const std::string_view> args) {
    CliOptions options;
    auto parsed = tools::parse<CliOptions>(option_table, args, options, true);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // next is the index in args where option parsing stopped, that is, of the operation's first
    // word.
    options.operation = parsed->next;
    // Checked only after the whole command line is parsed, so --json may come before or after
    // --list; --json without --list is a usage error.
    if (options.json && !options.list) return std::unexpected(std::string("--json goes with --list"));
    return options;
}

}  // namespace viruzor::cli
