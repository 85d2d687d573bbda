// read_joints HOST PORT: connects to a controller and prints its six joint values.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string_view>

#include "viruzor/robot.hpp"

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
        robot.disconnect();
    } catch (const std::exception& fault) {
        std::fprintf(stderr, "read_joints: %s\n", fault.what());
        return 1;
    }
    return 0;
}
