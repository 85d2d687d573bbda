// Reads the controller's state at a steady rate and publishes each reading as
// a JSON snapshot. Only state reads are sent: the viewer cannot move the arm.
//
// Without a controller (at the start, or after a failed read) it publishes a
// snapshot that says so every `retry` while it tries again: `connected` false,
// `mode` null, and the time of the last good sample, so that nothing old
// passes for live. The terminal hears of each change once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "history.hpp"
#include "model.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor::view {

struct Controller {
    std::string host;
    std::uint16_t port = 0;
};

class Sampler {
public:
    using Publish = std::function<void(std::string json)>;
    using Say = std::function<void(std::string_view line)>;

    // Each good sample also goes into `history`, each loss of the controller as a gap.
    Sampler(Controller controller, const ArmModel& model, double rate, History& history, Publish publish, Say say);

    // Reads until stopped.
    void run(const std::stop_token& stop);

private:
    struct Reading {
        ActPose position;
        Pose velocities{};
        std::uint8_t mode = 0;
    };
    using Clock = std::chrono::steady_clock;

    void connect();
    void sample();
    void read_status();
    void lose(std::string reason);
    void tell_lost();
    void publish();
    [[nodiscard]] double seconds(Clock::time_point at) const;

    RobotImpl robot_;
    Controller controller_;
    const ArmModel& model_;
    History& history_;
    Publish publish_;
    Say say_;
    std::chrono::nanoseconds period_;
    Clock::time_point start_ = Clock::now();
    bool connected_ = false;
    bool ever_lost_ = false;  // the terminal has said "controller lost" and not yet "back"
    std::optional<Clock::time_point> last_good_;
    Reading reading_;
    // The arm's state flags, emergency information and axis error codes, read
    // less often than the joints; null where the controller does not report it.
    nlohmann::json status_ = {{"flags", nullptr},
                              {"emergency", nullptr},
                              {"axis_errors", nullptr},
                              {"not_reported", nlohmann::json::object()}};
    // The tool frame (ReadCurTCP), read with them; null where it is not reported.
    nlohmann::json tool_ = nullptr;
    std::optional<Clock::time_point> next_status_;
    std::string error_;
};

}  // namespace viruzor::view
