// Reads the controller's state at a steady rate and publishes each reading as
// a JSON snapshot. Only state reads are sent: the viewer cannot move the arm.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "hub.hpp"
#include "model.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor::view {

struct Controller {
    std::string host;
    std::uint16_t port = 0;
};

// Opens the connection to the controller; the error text when it fails.
[[nodiscard]] std::optional<std::string> open_connection(RobotImpl& robot, const Controller& controller);
void close_connection(RobotImpl& robot);

class Sampler {
public:
    // `robot` is already connected; the sampler owns it from now on.
    Sampler(RobotImpl robot, Controller controller, const ArmModel& model, Hub& hub, double rate);

    // Reads until stopped. A failed read marks the connection as lost; it is
    // then reopened every `retry` until the controller answers again.
    void run(std::stop_token stop);

private:
    struct Reading {
        ActPose position;
        Pose velocities{};
        std::uint8_t mode = 0;
    };
    void sample();
    void publish();

    RobotImpl robot_;
    Controller controller_;
    const ArmModel& model_;
    Hub& hub_;
    std::chrono::nanoseconds period_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    bool connected_ = true;
    Reading reading_;
    std::string error_;
};

}  // namespace viruzor::view
