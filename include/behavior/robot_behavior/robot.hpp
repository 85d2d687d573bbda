// The life cycle any robot driver offers.
#pragma once

#include <string>

#include "robot_behavior/exception.hpp"

namespace robot_behavior {

class RobotBehavior {
public:
    virtual ~RobotBehavior() = default;

    // The driver's name and version; reads no device.
    [[nodiscard]] virtual std::string version() const = 0;
    virtual Status init() = 0;
    virtual Status shutdown() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
    virtual Status stop() = 0;
    virtual Status resume() = 0;
    virtual Status emergency_stop() = 0;
    virtual Status clear_emergency_stop() = 0;
    // Whether a motion started through this driver is still running.
    virtual bool is_moving() = 0;
};

}  // namespace robot_behavior
