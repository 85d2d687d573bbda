#include "sampler.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "arm.hpp"
#include "viruzor/robot_mode.hpp"

namespace viruzor::view {
namespace {

constexpr std::uint8_t robot_index = 0;
// How long to wait before asking a lost controller again.
constexpr std::chrono::milliseconds retry{500};

// Paused is the simulator's mode for a motion held by GrpInterrupt; every mode
// other than it and standing still reads as moving, as the driver's is_moving does.
std::string_view mode_text(std::uint8_t mode) {
    if (mode == RobotMode::standing_still) return "standing still";
    if (mode == sim::mode_paused) return "paused";
    return "moving";
}

}  // namespace

// The one place that opens and closes the controller connection.
std::optional<std::string> open_connection(RobotImpl& robot, const Controller& controller) {
    if (auto opened = robot.connect(controller.host, controller.port); !opened) return opened.error().display();
    return std::nullopt;
}

// A connection that fails to shut down is replaced by the next open anyway.
void close_connection(RobotImpl& robot) { (void)robot.disconnect(); }

Sampler::Sampler(RobotImpl robot, Controller controller, const ArmModel& model, Hub& hub, double rate)
    : robot_(std::move(robot)),
      controller_(std::move(controller)),
      model_(model),
      hub_(hub),
      period_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate))) {}

void Sampler::run(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    auto wake = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        if (!connected_) {
            if (auto failure = open_connection(robot_, controller_))
                error_ = std::move(*failure);
            else
                connected_ = true;
        }
        if (connected_) sample();
        publish();
        // After a stall the next read comes one period later, not in a burst.
        wake = std::max(wake + (connected_ ? period_ : retry), std::chrono::steady_clock::now());
        std::unique_lock lock(mutex);
        never.wait_until(lock, stop, wake, [] { return false; });
    }
}

void Sampler::sample() {
    auto lose = [this](std::string text) {
        connected_ = false;
        error_ = std::move(text);
        close_connection(robot_);
    };
    try {
        auto position = robot_.state_read_act_pos(robot_index);
        if (!position) return lose(position.error().display());
        auto velocities = robot_.state_read_act_joint_vel(robot_index);
        if (!velocities) return lose(velocities.error().display());
        auto mode = robot_.state_read_cur_fsm(robot_index);
        if (!mode) return lose(mode.error().display());
        reading_ = {*position, *velocities, mode->value()};
        error_.clear();
    } catch (const robot_behavior::InternalFault& fault) {
        lose(fault.text());
    }
}

void Sampler::publish() {
    const std::chrono::duration<double> time = std::chrono::steady_clock::now() - start_;
    nlohmann::json snapshot{
        {"time", time.count()},
        {"connected", connected_},
        {"joints", reading_.position.joint},
        {"pose", reading_.position.pose},
        {"joint_velocities", reading_.velocities},
        {"mode", reading_.mode},
        {"mode_text", mode_text(reading_.mode)},
        {"origins", origins_json(model_.frames(reading_.position.joint))},
        {"error", error_},
    };
    hub_.publish(json_text(snapshot));
}

}  // namespace viruzor::view
