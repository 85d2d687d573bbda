/*
 * Builds viruzor-view's command line from one table. Each entry pairs a flag with the name of its
 * argument, its help text and a setter. The setter writes into ViewOptions and returns false to
 * reject the value. usage() renders that table under fixed prose. parse_options hands the same
 * table to tools::parse_all, then applies the one rule that links options and so cannot sit in a
 * single entry.
 */
#include "options.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "arm/planner.hpp"
#include "common/options.hpp"

namespace viruzor::view {
namespace {

using tools::Option;
using tools::Takes;
using Values = std::span<const std::string_view>;

// Accepts only a finite number in (0, highest]. For example, "--rate 0" and "--rate 1500" are
// refused, while "--history 3600" is taken. A refused value leaves the field at its default.
bool set_positive_up_to(double& field, Values values, double highest) {
    auto value = tools::number<double>(values.front());
    if (!value || !std::isfinite(*value) || *value <= 0.0 || *value > highest) return false;
    field = *value;
    return true;
}

// --check and --speed are told of in the usage's prose.
constexpr auto option_table = std::to_array<Option<ViewOptions>>({
    {"--host", "H", "controller address (default 127.0.0.1)",
     [](ViewOptions& o, Values v) { return tools::set_text(o.host, v); }},
    {"--port", "P", "controller port (default 10003)",
     [](ViewOptions& o, Values v) { return tools::set_port(o.port, v, tools::PortUse::connect); }},
    {"--http-port", "P", "port of the page (default 8080; 0 picks a free one)",
     [](ViewOptions& o, Values v) { return tools::set_port(o.http_port, v, tools::PortUse::listen); }},
    {"--bind", "A", "address the page listens on (default 127.0.0.1, loopback only)",
     [](ViewOptions& o, Values v) { return tools::set_text(o.bind, v); }},
    {"--rate", "R", "state reads per second (default 30)",
     [](ViewOptions& o, Values v) { return set_positive_up_to(o.rate, v, 1000.0); }},
    {"--history", "S", "seconds of samples kept for late pages and the CSV (default 300, at most 3600)",
     [](ViewOptions& o, Values v) { return set_positive_up_to(o.history, v, 3600.0); }},
    {"--model", "FILE", "the arm's Denavit-Hartenberg table as JSON (default: the simulator's arm)",
     [](ViewOptions& o, Values v) { return tools::set_text(o.model.emplace(), v); }},
    {"--path", "FILE", "a path file to preview; may be given several times",
     [](ViewOptions& o, Values v) { return tools::set_text(o.paths.emplace_back(), v); }},
    {"--help", "", "this text", [](ViewOptions& o, Values) { return tools::set_flag(o.help); }, Takes::nothing},
    {"-h", "", "", [](ViewOptions& o, Values) { return tools::set_flag(o.help); }, Takes::nothing},
    {"--check", "FILE...", "",
     [](ViewOptions& o, Values files) {
         // Appends rather than replaces, so the words of a repeated --check add to the same list.
         o.check_files.insert(o.check_files.end(), files.begin(), files.end());
         return tools::set_flag(o.check);
     },
     Takes::words},
    // A speed override the simulator takes (SetOverride), by its own rule.
    {"--speed", "PERCENT", "",
     [](ViewOptions& o, Values v) {
         // A refused percent leaves o.speed at 100, the default the usage text promises.
         const auto value = tools::number<double>(v.front());
         if (!value || !arm::valid_percent(*value)) return false;
         o.speed = *value;
         return true;
     }},
});

}  // namespace

std::string_view usage() {
    // This is a function-local static, built on the first call only. The string_view returned
    // below therefore points into text that lives until the program ends.
    static const std::string text =
        "usage: viruzor-view [--host 127.0.0.1] [--port 10003] [--http-port 8080] [--bind 127.0.0.1]\n"
        "                    [--rate 30] [--history 300] [--model FILE] [--path FILE]...\n"
        "       viruzor-view --check FILE... [--speed PERCENT] [--model FILE]\n\n"
        "Serves a live page of an arm controller: the arm in 3D, its joints, pose and\n"
        "mode, plots of the last 10 s, and the paths given with --path, drawn before\n"
        "anything runs. It only reads the controller's state; it never moves the arm.\n" +
        tools::option_lines<ViewOptions>(option_table, 18) +
        "\nThe dry run (--check) checks each path file against the arm model before\n"
        "anything moves: the kind the path methods take, every point reachable and\n"
        "inside the joint limits, the motions between them, nearness to singularities,\n"
        "and the time at --speed percent (default 100) from the simulator's planner.\n"
        "It prints one report per file and exits.\n\n"
        "Exit status: 0 stopped by SIGINT or SIGTERM, 1 cannot listen, 2 usage error.\n"
        "With --check: 0 every path passes, 1 one does not, 2 bad input.\n";
    return text;
}

// The check comes after parse_all because options may appear in any order. Only the finished
// result shows whether --check ever received a file. A parse error is passed through untouched.
std::expected<ViewOptions, std::string> parse_options(std::span<const std::string_view> args) {
    auto options = tools::parse_all<ViewOptions>(option_table, args);
    if (options && options->check && options->check_files.empty())
        return std::unexpected("--check needs at least one FILE");
    return options;
}

}  // namespace viruzor::view
