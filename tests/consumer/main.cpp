// read_joints HOST PORT: connects to a controller, prints its six joint values, then
// moves the arm to a joint target and checks that it arrived there.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

#include "viruzor/robot.hpp"

namespace {

using robot_behavior::motion::Joint;

// The controller's refusal as the user sees it, with what to do about it, or nothing.
bool failed(const char* what, const viruzor::Status& status) {
    if (status) return false;
    std::fprintf(stderr, "read_joints: %s: %s\n", what, status.error().display().c_str());
    for (const auto& hint : status.error().context().hints) std::fprintf(stderr, "  %s\n", hint.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: read_joints HOST PORT\n", stderr);
        return 2;
    }
    const std::string_view port_text = argv[2];
    std::uint16_t port = 0;
    if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), port).ec != std::errc{}) {
        std::fprintf(stderr, "read_joints: not a port: %s\n", argv[2]);
        return 2;
    }
    try {
        viruzor::MirnRobot robot;
        robot.connect(argv[1], port);
        const auto joints = robot.read_joint();
        if (!joints) {
            std::fprintf(stderr, "read_joints: %s\n", joints.error().display().c_str());
            return 1;
        }
        for (std::size_t i = 0; i < joints->size(); ++i) {
            std::printf("%s%g", i == 0 ? "" : ",", (*joints)[i]);
        }
        std::printf("\n");

        constexpr std::array<double, 6> target{0, 10, 20, 0, 60, 0};
        if (failed("init", robot.init()) || failed("enable", robot.enable()) ||
            failed("move_to", robot.move_to(Joint<6>{target})))  // returns once the arm stands still
            return 1;
        const auto arrived = robot.read_joint();
        if (!arrived) {
            std::fprintf(stderr, "read_joints: %s\n", arrived.error().display().c_str());
            return 1;
        }
        for (std::size_t i = 0; i < target.size(); ++i) {
            if (std::abs((*arrived)[i] - target[i]) > 1e-6) {
                std::fprintf(stderr, "read_joints: joint %zu stands at %g after the move, not %g\n", i, (*arrived)[i],
                             target[i]);
                return 1;
            }
        }
        if (failed("disable", robot.disable())) return 1;
        robot.disconnect();
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "read_joints: %s\n", fault.what());
        return 1;
    }
    return 0;
}
