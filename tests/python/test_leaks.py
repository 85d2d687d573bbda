"""Calls on every method, on success and failure paths, leave memory flat."""

from __future__ import annotations

import contextlib
import gc
import os
import sys

from fake_controller import fail, numbers, ok
from viruzor import MirnRobot

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def attempt(call, *args, **kwargs) -> None:
    try:
        call(*args, **kwargs)
    except BaseException as error:  # noqa: BLE001 - every failure path is exercised on purpose
        if isinstance(error, KeyboardInterrupt):
            raise


def exercise(robot: MirnRobot, fake, unconnected: MirnRobot, path_file: str, bad_file: str) -> None:
    port = fake.port
    # Successes: every method once.
    robot.connect("127.0.0.1", port)
    robot.init()
    robot.enable()
    robot.move_joint(J1)
    robot.move_joint_async(J1)
    moves_then_stands()(fake)
    robot.move_joint_rel(J1)
    robot.move_joint_rel_async(J1)
    seen_moving_then_still(robot, fake)
    robot.move_linear_with_euler(J1)
    robot.move_linear_with_euler_async(J1)
    moves_then_stands()(fake)
    robot.move_linear_rel_with_euler(J1)
    robot.move_linear_rel_with_euler_async(J1)
    seen_moving_then_still(robot, fake)
    robot.move_joint_path([J1, J1])
    robot.move_joint_path_from_file(path_file)
    robot.move_linear_path_with_euler((J1, J1))
    robot.move_linear_path_with_euler_from_file(path_file)
    robot.read_joint()
    robot.read_joint_vel()
    robot.read_cartesian_euler()
    attempt(robot.read_cartesian_vel)  # the controller refuses: a fault
    robot.set_speed(50)
    robot.version()
    robot.is_moving()
    robot.stop()
    attempt(robot.resume)  # the controller refuses: an Exception, and the arm counts as possibly moving
    seen_moving_then_still(robot, fake)
    robot.disable()
    robot.shutdown()
    repr(robot)
    # Failures: arguments, controller, faults.
    attempt(robot.connect, "127.0.0.1")
    attempt(robot.connect, "\udc80", 1)
    attempt(robot.connect, "127.0.0.1", 70000)
    attempt(robot.move_joint, {})
    attempt(robot.move_joint, J1[:5])
    attempt(robot.move_joint_path, "abc")
    attempt(robot.move_joint_path, [J1, [1, 2, 3, 4, 5, "x"]])
    attempt(robot.set_speed, "fast")
    attempt(robot.move_joint_rel, joint_rel=J1)
    attempt(robot.move_joint_path_from_file, bad_file)
    attempt(robot.move_linear_path_with_euler, [J1, J1, "abcdef"])
    attempt(robot.move_joint_path, [])
    attempt(robot.move_joint_path_from_file, path_file + ".missing")
    attempt(robot.emergency_stop)
    attempt(robot.clear_emergency_stop)
    attempt(robot.connect, "127.0.0.1", 1)  # refused
    attempt(unconnected.init)
    attempt(unconnected.enable)
    attempt(unconnected.read_joint)
    attempt(MirnRobot, 1)
    robot.disconnect()


def moves_then_stands():
    """A relative move has no target to stand at: the arm is seen moving, then standing
    (after the busy check's read, which an asynchronous move before it asks for)."""
    return lambda fake: fake.script("ReadCurFSM", ok("ReadCurFSM", 33), ok("ReadCurFSM", 34), ok("ReadCurFSM", 33))


def seen_moving_then_still(robot: MirnRobot, fake) -> None:
    """After a motion without a target to stand at (a relative or refused one), is_moving()
    sees the arm moving; the next motion's busy check then takes its standing still at once."""
    fake.script("ReadCurFSM", ok("ReadCurFSM", 34), ok("ReadCurFSM", 33))
    robot.is_moving()


def test_memory_stays_flat(fake, tmp_path):
    # The arm stands at J1, as joints and as a pose: a blocking move there ends at once.
    fake.script("ReadActPos", f"ReadActPos,OK,{numbers(J1 + J1 + [0] * 12)},;")
    fake.script("GrpContinue", fail("GrpContinue", 40034))
    fake.script("ReadActTcpVel", fail("ReadActTcpVel", 40000))
    path_file = tmp_path / "path.json"
    # Paths end where they begin, where the arm stands: the next motion's busy check
    # then finds the path run at once.
    path_file.write_text('[{"Joint": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]}, {"Joint": [6, 5, 4, 3, 2, 1]},'
                         ' {"Joint": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]}]')
    bad_file = tmp_path / "bad.json"
    bad_file.write_text('[{"Joint": [1, 2, 3]}]')
    robot, unconnected = MirnRobot(), MirnRobot()

    def rounds(count: int) -> None:
        with open(os.devnull, "w") as sink, contextlib.redirect_stderr(sink), contextlib.redirect_stdout(sink):
            for _ in range(count):
                exercise(robot, fake, unconnected, str(path_file), str(bad_file))
                exercise(MirnRobot(), fake, unconnected, str(path_file), str(bad_file))

    rounds(50)
    gc.collect()
    blocks, resident = sys.getallocatedblocks(), resident_bytes()
    rounds(500)
    gc.collect()
    grown_blocks = sys.getallocatedblocks() - blocks
    grown_bytes = resident_bytes() - resident
    # One object leaked by any one method would be a block per call: at least 1000.
    assert grown_blocks < 500, grown_blocks
    # Under the sanitizers, freed memory waits in AddressSanitizer's quarantine (256 MB) before
    # it is reused, so the resident size grows without a leak; LeakSanitizer reports the native
    # leaks there instead, and the run fails on any report that concerns the library.
    if os.environ.get("VIRUZOR_SANITIZED") != "1":
        assert grown_bytes < 4 * 1024 * 1024, grown_bytes
