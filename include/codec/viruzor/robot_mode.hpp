// The controller's state-machine number, as ReadCurFSM reports it.
#pragma once

#include <cstdint>
#include <string_view>

#include "viruzor/codec.hpp"

namespace viruzor {

// A number 0..42. Only 33 has a meaning here: the arm stands still. Reports
// outside 1..42 read as 0.
class RobotMode {
public:
    static constexpr std::uint8_t standing_still = 33;
    static constexpr std::uint8_t moving = 34;  // the simulator's, while a motion runs
    static constexpr std::uint8_t paused = 35;  // the simulator's, while a motion waits for GrpContinue
    static constexpr std::uint8_t highest = 42;

    constexpr RobotMode() = default;
    constexpr explicit RobotMode(std::uint8_t reported) : value_(reported <= highest ? reported : 0) {}

    [[nodiscard]] constexpr std::uint8_t value() const noexcept { return value_; }
    [[nodiscard]] constexpr bool is_standing_still() const noexcept { return value_ == standing_still; }
    // Every mode but standing still and paused reads as moving, as the driver's is_moving does.
    [[nodiscard]] constexpr std::string_view name() const noexcept {
        return value_ == standing_still ? "standing still" : value_ == paused ? "paused" : "moving";
    }

    friend constexpr bool operator==(RobotMode, RobotMode) = default;

private:
    std::uint8_t value_ = 0;
};

template <>
struct Serde<RobotMode> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "viruzor::robot_mode::RobotMode";
    static void write(std::string& out, RobotMode mode) { Serde<std::uint8_t>::write(out, mode.value()); }
    static Result<RobotMode> read(std::string_view text) {
        if (auto value = parse_unsigned(text, 0xFF)) return RobotMode(static_cast<std::uint8_t>(*value));
        return std::unexpected(deserialize_failure(name, text));
    }
};

}  // namespace viruzor
