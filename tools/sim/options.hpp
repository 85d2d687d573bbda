// The simulator's command line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "viruzor/command.hpp"

namespace viruzor::sim {

// Faults the simulator injects on purpose, so that clients can test their error handling.
struct Faults {
    std::chrono::milliseconds latency{0};    // before every reply
    std::optional<std::size_t> drop_after;   // answer N requests per connection, then close it
    std::optional<std::size_t> reset_after;  // answer N requests per connection, then reset it
    std::array<std::optional<std::uint16_t>, command_names.size()> fail{};  // always refuse with this code
    std::array<bool, command_names.size()> garble{};                        // answer with garbage
    std::optional<std::chrono::milliseconds> duplicate;  // send every reply twice, the copy this long after it
    std::size_t lag_mode = 0;  // after a motion is taken, this many mode reads still answer the mode before it
    std::optional<std::chrono::milliseconds>
        late_copies;         // a motion taken re-sends the last two mode replies, this late
    std::uint64_t seed = 1;  // --seed: the bytes of --garble, and the arm's kinematics restarts
};

// viruzor-sim --replay: how the recorded trace is played back.
enum class ReplayTiming : std::uint8_t {
    recorded,  // each reply no earlier than its recorded time since the connection opened
    none,      // each reply at once
};

enum class OnDivergence : std::uint8_t {
    stop,   // close the connection, exit 1 once the client is gone
    model,  // answer from the simulator's model from then on
};

struct ReplayOptions {
    std::string trace;  // the file as named on the command line; empty: no replay
    ReplayTiming timing = ReplayTiming::recorded;
    OnDivergence on_divergence = OnDivergence::stop;
};

struct SimOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 10003;
    double time_scale = 1.0;
    bool trace = false;
    bool help = false;
    Faults faults;
    ReplayOptions replay;
};

// A usage error comes back as the text to print.
[[nodiscard]] std::expected<SimOptions, std::string> parse_options(std::span<const std::string_view> args);
[[nodiscard]] std::string_view usage();

}  // namespace viruzor::sim
