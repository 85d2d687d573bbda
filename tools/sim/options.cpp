/*
 * Defines the simulator's command line as one table of rows, and derives from it both the usage
 * text and the parser. Each row names an option, its argument placeholder and help text, plus a
 * setter that writes the parsed value into SimOptions and returns false to reject it. Rows without
 * a setter only carry heading or note text for the usage. Commands named by --fail and --garble
 * are looked up by either spelling and limited to those with an operation.
 */
#include "sim/options.hpp"

#include <cmath>
#include <utility>

#include "common/options.hpp"
#include "sim/dispatch.hpp"

namespace viruzor::sim {
namespace {

// A command the simulator answers, by wire name ("ReadActPos") or operation name ("state_read_act_pos").
std::optional<Command> served_command_named(std::string_view name) {
    // A command the protocol knows but that has no operation is refused, so faults can only target
    // requests the simulator actually answers.
    const auto command = command_by_wire_or_operation_name(name);
    if (!command || !has_operation[std::to_underlying(*command)]) return std::nullopt;
    return command;
}

using tools::Option;
using tools::Takes;
using Values = std::span<const std::string_view>;

// On a value that does not parse as T, the field keeps its previous value and the false return
// reports the error.
template <class T>
bool set_number(T& field, Values values) {
    auto value = tools::number<T>(values.front());
    if (value) field = *value;
    return value.has_value();
}

// The field is optional, so any parsed count, 0 included, switches the fault on; leaving the
// option out keeps it off.
bool set_count(std::optional<std::size_t>& field, Values values) {
    auto value = tools::number<std::size_t>(values.front());
    if (value) field = value;
    return value.has_value();
}

// A delay in milliseconds that may be left out (then `fallback`).
bool set_optional_ms(std::optional<std::chrono::milliseconds>& field, Values values, std::uint32_t fallback) {
    // Zero or one word is accepted: "--late-copies" alone gives the fallback of 3 ms,
    // "--late-copies 10" gives 10 ms, and two words are an error.
    if (values.size() > 1) return false;
    auto ms = values.empty() ? std::optional<std::uint32_t>(fallback) : tools::number<std::uint32_t>(values.front());
    if (ms) field = std::chrono::milliseconds(*ms);
    return ms.has_value();
}

// A fault flag is one row here and its hook in the server.
constexpr auto option_table = std::to_array<Option<SimOptions>>({
    {"", "", "options:", nullptr},
    {"--host", "H", "address to listen on (default 127.0.0.1)",
     [](SimOptions& o, Values v) { return tools::set_text(o.host, v); }},
    {"--port", "P", "port to listen on, 0 for any free one (default 10003)",
     [](SimOptions& o, Values v) { return tools::set_port(o.port, v, tools::PortUse::listen); }},
    {"--time-scale", "X",
     "motions take X times their real duration; 0.01 runs them\n"
     "a hundred times faster, 0 ends them at once (default 1)",
     [](SimOptions& o, Values v) {
         // NaN, infinities and negatives are refused, while 0 is allowed and means motions end at
         // once.
         auto scale = tools::number<double>(v.front());
         if (!scale || !std::isfinite(*scale) || *scale < 0.0) return false;
         o.time_scale = *scale;
         return true;
     }},
    {"--seed", "N", "seed for the kinematics' restarts and for --garble (default 1)",
     [](SimOptions& o, Values v) { return set_number(o.faults.seed, v); }},
    {"--trace", "", "print \"arrived point=N joints=J1,...,J6\" when a motion ends",
     [](SimOptions& o, Values) { return tools::set_flag(o.trace); }, Takes::nothing},
    {"", "", "fault injection:", nullptr},
    {"--latency", "MS", "wait MS milliseconds before every reply",
     [](SimOptions& o, Values v) {
         // Latency is not optional: 0, the default, simply means no wait before a reply.
         auto ms = tools::number<std::uint32_t>(v.front());
         if (ms) o.faults.latency = std::chrono::milliseconds(*ms);
         return ms.has_value();
     }},
    {"--drop-after", "N", "answer N requests per connection, then close it",
     [](SimOptions& o, Values v) { return set_count(o.faults.drop_after, v); }},
    {"--reset-after", "N", "answer N requests per connection, then reset it",
     [](SimOptions& o, Values v) { return set_count(o.faults.reset_after, v); }},
    {"--fail", "NAME=CODE", "refuse every NAME request with code CODE (repeatable)",
     [](SimOptions& o, Values v) {
         const std::string_view value = v.front();
         // Splits at the first '=': "ReadActPos=7" gives name "ReadActPos" and code 7, while
         // "A=B=C" leaves "B=C" as the code text, which does not parse.
         const std::size_t equals = value.find('=');
         if (equals == std::string_view::npos) return false;
         auto command = served_command_named(value.substr(0, equals));
         auto code = tools::number<std::uint16_t>(value.substr(equals + 1));
         if (!command || !code) return false;
         // Indexed by the command's number, so repeating --fail for the same command replaces the
         // earlier code.
         o.faults.fail[std::to_underlying(*command)] = code;
         return true;
     }},
    {"--garble", "NAME", "answer every NAME request with random bytes (repeatable)",
     [](SimOptions& o, Values v) {
         auto command = served_command_named(v.front());
         // A repeated --garble for the same command just sets the same flag again.
         if (command) o.faults.garble[std::to_underlying(*command)] = true;
         return command.has_value();
     }},
    {"--duplicate-replies", "[MS]",
     "send every reply twice, the copy MS milliseconds after\n"
     "it (default 0: right behind it)",
     [](SimOptions& o, Values v) { return set_optional_ms(o.faults.duplicate, v, 0); }, Takes::words},
    {"--lag-mode", "N",
     "after taking a motion, answer the connection's next N mode\n"
     "reads (ReadCurFSM) with the mode from before it",
     [](SimOptions& o, Values v) { return set_number(o.faults.lag_mode, v); }},
    {"--late-copies", "[MS]",
     "when a motion is taken, send the connection's last two mode\n"
     "replies again, MS milliseconds after its reply (default 3)",
     [](SimOptions& o, Values v) { return set_optional_ms(o.faults.late_copies, v, 3); }, Takes::words},
    {"", "", "NAME is a wire name (ReadActPos) or an operation name (state_read_act_pos).", nullptr},
    {"", "", "replaying a wire trace (VIRUZOR_TRACE):", nullptr},
    {"--replay", "TRACE",
     "answer as the controller in TRACE did, one recorded connection\n"
     "after the other; a request that differs is reported on stderr\n"
     "as TRACE:LINE: expected \"...\", got \"...\"",
     [](SimOptions& o, Values v) { return tools::set_text(o.replay.trace, v); }},
    {"--timing", "WHEN",
     "recorded: each reply no earlier than its recorded time since\n"
     "the connection opened, the field's pace (default); none: at once",
     [](SimOptions& o, Values v) {
         // Only the exact words are taken; any other word makes the setter fail.
         if (v.front() == "recorded") o.replay.timing = ReplayTiming::recorded;
         else if (v.front() == "none") o.replay.timing = ReplayTiming::none;
         else return false;
         return true;
     }},
    {"--on-divergence", "HOW",
     "stop: close the connection and exit 1 (default); model: answer\n"
     "from the simulated arm from there on, set to the last recorded\n"
     "positions",
     [](SimOptions& o, Values v) {
         if (v.front() == "stop") o.replay.on_divergence = OnDivergence::stop;
         else if (v.front() == "model") o.replay.on_divergence = OnDivergence::model;
         else return false;
         return true;
     }},
    {"--help", "", "print this text", [](SimOptions& o, Values) { return tools::set_flag(o.help); }, Takes::nothing},
    {"-h", "", "", [](SimOptions& o, Values) { return tools::set_flag(o.help); }, Takes::nothing},
});

}  // namespace

std::string_view usage() {
    // Built on the first call and kept for the program's life, so the returned view stays valid
    // for every caller.
    static const std::string text =
        "usage: viruzor-sim [options]\n\n"
        "A simulated arm controller: serves the controller's protocol over TCP for a\n"
        "generic six-axis arm, to as many clients at once as it has descriptors (one\n"
        "arm for all).\n\n" +
        tools::option_lines<SimOptions>(option_table, 27) +
        "\nIt prints \"viruzor-sim listening on HOST:PORT\" once it listens, and stops\n"
        "cleanly on SIGINT or SIGTERM.\n";
    return text;
}

std::expected<SimOptions, std::string> parse_options(std::span<const std::string_view> args) {
    return tools::parse_all<SimOptions>(option_table, args);
}

}  // namespace viruzor::sim
