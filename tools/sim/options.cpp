#include "options.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "dispatch.hpp"

namespace viruzor::sim {
namespace {

struct Operation {
    std::string_view name;
    Command command;
};

constexpr std::array operations{
#define COMMAND(operation, Wire, ArgumentType, ReplyType) Operation{#operation, Command::Wire},
#include "viruzor/commands.def"
};

template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view usage() {
    return R"(usage: viruzor-sim [options]

A simulated arm controller: serves the controller's protocol over TCP for a
generic six-axis arm, to any number of clients at once (one arm for all).

options:
  --host H            address to listen on (default 127.0.0.1)
  --port P            port to listen on, 0 for any free one (default 10003)
  --time-scale X      motions take X times their real duration; 0.01 runs them
                      a hundred times faster, 0 ends them at once (default 1)
  --seed N            seed for the kinematics' restarts and for --garble (default 1)
  --trace             print "arrived point=N joints=J1,...,J6" when a motion ends
fault injection:
  --latency MS        wait MS milliseconds before every reply
  --drop-after N      answer N requests per connection, then close it
  --reset-after N     answer N requests per connection, then reset it
  --fail NAME=CODE    refuse every NAME request with code CODE (repeatable)
  --garble NAME       answer every NAME request with random bytes (repeatable)
NAME is a wire name (ReadActPos) or an operation name (state_read_act_pos).
  --help              print this text

It prints "viruzor-sim listening on HOST:PORT" once it listens, and stops
cleanly on SIGINT or SIGTERM.
)";
}

std::optional<Command> command_named(std::string_view name) {
    if (auto command = served_command(name)) return command;
    for (const Operation& op : operations)
        if (op.name == name) return op.command;
    return std::nullopt;
}

std::expected<SimOptions, std::string> parse_options(std::span<const std::string_view> args) {
    SimOptions options;
    auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (flag == "--help" || flag == "-h") {
            options.help = true;
            continue;
        }
        if (flag == "--trace") {
            options.trace = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail("missing value after " + std::string(flag));
        const std::string_view value = args[++i];
        const std::string bad_value = "bad value for " + std::string(flag) + ": " + std::string(value);
        if (flag == "--host") {
            if (value.empty()) return fail(bad_value);
            options.host = value;
        } else if (flag == "--port") {
            auto port = number<std::uint16_t>(value);
            if (!port) return fail(bad_value);
            options.port = *port;
        } else if (flag == "--time-scale") {
            auto scale = number<double>(value);
            if (!scale || !std::isfinite(*scale) || *scale < 0.0) return fail(bad_value);
            options.time_scale = *scale;
        } else if (flag == "--seed") {
            auto seed = number<std::uint64_t>(value);
            if (!seed) return fail(bad_value);
            options.seed = options.faults.seed = *seed;
        } else if (flag == "--latency") {
            auto ms = number<std::uint32_t>(value);
            if (!ms) return fail(bad_value);
            options.faults.latency = std::chrono::milliseconds(*ms);
        } else if (flag == "--drop-after" || flag == "--reset-after") {
            auto count = number<std::size_t>(value);
            if (!count) return fail(bad_value);
            (flag == "--drop-after" ? options.faults.drop_after : options.faults.reset_after) = count;
        } else if (flag == "--fail") {
            const std::size_t equals = value.find('=');
            if (equals == std::string_view::npos) return fail(bad_value);
            auto command = command_named(value.substr(0, equals));
            auto code = number<std::uint16_t>(value.substr(equals + 1));
            if (!command || !code) return fail(bad_value);
            options.faults.fail[std::to_underlying(*command)] = code;
        } else if (flag == "--garble") {
            auto command = command_named(value);
            if (!command) return fail(bad_value);
            options.faults.garble[std::to_underlying(*command)] = true;
        } else {
            return fail("unknown option " + std::string(flag));
        }
    }
    return options;
}

}  // namespace viruzor::sim
