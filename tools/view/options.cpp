#include "options.hpp"

#include <cmath>
#include <functional>

#include "viruzor/codec.hpp"

namespace viruzor::view {
namespace {

constexpr std::string_view usage_text =
    R"(usage: viruzor-view [--host 127.0.0.1] [--port 10003] [--http-port 8080] [--bind 127.0.0.1]
                    [--rate 30] [--model FILE] [--path FILE]...
       viruzor-view --check FILE... [--speed PERCENT] [--model FILE]

Serves a live page of an arm controller: the arm in 3D, its joints, pose and
mode, plots of the last 10 s, and the paths given with --path, drawn before
anything runs. It only reads the controller's state; it never moves the arm.
  --host H        controller address (default 127.0.0.1)
  --port P        controller port (default 10003)
  --http-port P   port of the page (default 8080; 0 picks a free one)
  --bind A        address the page listens on (default 127.0.0.1, loopback only)
  --rate R        state reads per second (default 30)
  --model FILE    the arm's Denavit-Hartenberg table as JSON (default: the simulator's arm)
  --path FILE     a path file to preview; may be given several times
  --help          this text

The dry run (--check) checks each path file against the arm model before
anything moves: the kind the path methods take, every point reachable and
inside the joint limits, the motions between them, nearness to singularities,
and the time at --speed percent (default 100) from the simulator's planner.
It prints one report per file and exits.

Exit status: 0 stopped by SIGINT or SIGTERM, 1 cannot listen, 2 usage error.
With --check: 0 every path passes, 1 one does not, 2 bad input.
)";

// Stores a flag's value; false when the value is not acceptable.
using Setter = std::function<bool(ViewOptions&, std::string_view)>;

bool set_text(std::string& field, std::string_view value) {
    if (value.empty()) return false;
    field = value;
    return true;
}

bool set_port(std::uint16_t& field, std::string_view value, bool zero_allowed) {
    auto port = from_str<std::uint16_t>(value);
    if (!port || (*port == 0 && !zero_allowed)) return false;
    field = *port;
    return true;
}

struct Flag {
    std::string_view name;
    Setter set;
};

const Flag flags[] = {
    {"--host", [](ViewOptions& o, std::string_view v) { return set_text(o.host, v); }},
    {"--port", [](ViewOptions& o, std::string_view v) { return set_port(o.port, v, false); }},
    {"--bind", [](ViewOptions& o, std::string_view v) { return set_text(o.bind, v); }},
    {"--http-port", [](ViewOptions& o, std::string_view v) { return set_port(o.http_port, v, true); }},
    {"--rate",
     [](ViewOptions& o, std::string_view v) {
         auto rate = from_str<double>(v);
         if (!rate || !std::isfinite(*rate) || *rate <= 0.0 || *rate > 1000.0) return false;
         o.rate = *rate;
         return true;
     }},
    {"--model", [](ViewOptions& o, std::string_view v) { return set_text(o.model.emplace(), v); }},
    {"--path", [](ViewOptions& o, std::string_view v) { return set_text(o.paths.emplace_back(), v); }},
    {"--speed",
     [](ViewOptions& o, std::string_view v) {
         auto speed = from_str<double>(v);
         if (!speed || !std::isfinite(*speed) || *speed <= 0.0 || *speed > 100.0) return false;
         o.speed = *speed;
         return true;
     }},
};

}  // namespace

std::string_view usage() {
    return usage_text;
}

std::expected<ViewOptions, std::string> parse_options(std::span<const std::string_view> args) {
    ViewOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--check") {  // the files follow, up to the next option
            options.check = true;
            while (i + 1 < args.size() && !args[i + 1].starts_with("--")) options.check_files.emplace_back(args[++i]);
            continue;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : flags)
            if (f.name == name) flag = &f;
        if (flag == nullptr) return std::unexpected("unknown option " + std::string(name));
        if (i + 1 >= args.size()) return std::unexpected("missing value after " + std::string(name));
        const std::string_view value = args[++i];
        if (!flag->set(options, value))
            return std::unexpected("bad value for " + std::string(name) + ": " + std::string(value));
    }
    if (options.check && options.check_files.empty()) return std::unexpected("--check needs at least one FILE");
    return options;
}

}  // namespace viruzor::view
