// Not part of the test binary: a program that drops a Status unread, which the
// compiler must warn about (the ctest `status_is_nodiscard` compiles it).
#include "viruzor/robot.hpp"

int main() {
    viruzor::MirnRobot robot;
    robot.init();
}
