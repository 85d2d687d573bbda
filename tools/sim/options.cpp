#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "dispatch.hpp"
#include "viruzor/registry.hpp"

namespace viruzor::sim {
namespace {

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
generic six-axis arm, to as many clients at once as it has descriptors (one
arm for all).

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
    const CommandEntry* entry = find_operation(name);
    if (entry == nullptr) return std::nullopt;
    return entry->command;
}

namespace {

// Each option that takes a value, and how it applies the value; false when the
// value is bad.
struct ValueOption {
    std::string_view flag;
    bool (*apply)(SimOptions&, std::string_view);
};

template <class T>
bool set_number(T& field, std::string_view text) {
    auto value = number<T>(text);
    if (value) field = *value;
    return value.has_value();
}

bool set_count(std::optional<std::size_t>& field, std::string_view text) {
    auto value = number<std::size_t>(text);
    if (value) field = value;
    return value.has_value();
}

constexpr std::array value_options{
    ValueOption{"--host",
                [](SimOptions& o, std::string_view v) {
                    o.host = v;
                    return !v.empty();
                }},
    ValueOption{"--port", [](SimOptions& o, std::string_view v) { return set_number(o.port, v); }},
    ValueOption{"--time-scale",
                [](SimOptions& o, std::string_view v) {
                    auto scale = number<double>(v);
                    if (!scale || !std::isfinite(*scale) || *scale < 0.0) return false;
                    o.time_scale = *scale;
                    return true;
                }},
    ValueOption{"--seed",
                [](SimOptions& o, std::string_view v) {
                    if (!set_number(o.seed, v)) return false;
                    o.faults.seed = o.seed;
                    return true;
                }},
    ValueOption{"--latency",
                [](SimOptions& o, std::string_view v) {
                    auto ms = number<std::uint32_t>(v);
                    if (ms) o.faults.latency = std::chrono::milliseconds(*ms);
                    return ms.has_value();
                }},
    ValueOption{"--drop-after", [](SimOptions& o, std::string_view v) { return set_count(o.faults.drop_after, v); }},
    ValueOption{"--reset-after", [](SimOptions& o, std::string_view v) { return set_count(o.faults.reset_after, v); }},
    ValueOption{"--fail",
                [](SimOptions& o, std::string_view v) {
                    const std::size_t equals = v.find('=');
                    if (equals == std::string_view::npos) return false;
                    auto command = command_named(v.substr(0, equals));
                    auto code = number<std::uint16_t>(v.substr(equals + 1));
                    if (!command || !code) return false;
                    o.faults.fail[std::to_underlying(*command)] = code;
                    return true;
                }},
    ValueOption{"--garble",
                [](SimOptions& o, std::string_view v) {
                    auto command = command_named(v);
                    if (command) o.faults.garble[std::to_underlying(*command)] = true;
                    return command.has_value();
                }},
};

}  // namespace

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
        const auto option = std::ranges::find(value_options, flag, &ValueOption::flag);
        if (option == value_options.end()) return fail("unknown option " + std::string(flag));
        if (i + 1 >= args.size()) return fail("missing value after " + std::string(flag));
        const std::string_view value = args[++i];
        if (!option->apply(options, value))
            return fail("bad value for " + std::string(flag) + ": " + std::string(value));
    }
    return options;
}

}  // namespace viruzor::sim
