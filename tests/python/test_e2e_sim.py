"""The Python module end to end against the simulator: motions arrive, paths
visit their points in order, refusals and injected faults come back as the
documented exceptions, and the instance stays usable."""

from __future__ import annotations

import math
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from simulator import Simulator, cli, ready
from viruzor import MirnRobot

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "paths"
HOME_JOINTS = [0, 0, 0, 0, 90, 0]
HOME_POSE = [445, 0, 810, 180, 0, 0]
NOT_READY = "Unprocessable instruction error: Controller not init"
BAD_PARAMETERS = "Unprocessable instruction error: REC parameters error"


def near(actual, expected, tolerance=1e-6):
    return len(actual) == len(expected) and all(math.isclose(a, e, abs_tol=tolerance) for a, e in zip(actual, expected))


def pose_near(actual, expected, tolerance=1e-6):
    """Positions compared as they are, angles modulo 360 degrees."""
    angles = [abs(math.remainder(a - e, 360.0)) <= tolerance for a, e in zip(actual[3:], expected[3:])]
    return near(actual[:3], expected[:3], tolerance) and all(angles)


@pytest.fixture
def sim():
    sim = Simulator("--trace")
    yield sim
    assert sim.stop() == 0


def wait_until(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.005)


def test_blocking_moves_arrive_and_the_arm_stands_still(sim):
    robot = ready(sim.port)
    assert near(robot.read_joint(), HOME_JOINTS)
    assert pose_near(robot.read_cartesian_euler(), HOME_POSE)

    robot.move_joint([10, 20, 30, 40, 50, 60])
    assert near(robot.read_joint(), [10, 20, 30, 40, 50, 60])
    assert robot.is_moving() is False
    assert near(robot.read_joint_vel(), [0] * 6)

    target = [450, -120, 500, 170, 10, -30]
    robot.move_linear_with_euler(target)
    assert pose_near(robot.read_cartesian_euler(), target)

    robot.move_joint_rel([0, 0, 10, 0, -5, 0])
    joints = robot.read_joint()
    robot.move_joint_rel([5, 0, 0, 0, 0, -5])
    assert near(robot.read_joint(), [joints[0] + 5, *joints[1:5], joints[5] - 5])

    pose = robot.read_cartesian_euler()
    robot.move_linear_rel_with_euler([20, 0, -30, 0, 0, 0])
    assert pose_near(robot.read_cartesian_euler(), [pose[0] + 20, pose[1], pose[2] - 30, *pose[3:]])


def test_async_moves_report_progress_until_they_end():
    # At time scale 1 the quarter turn of the base takes about 3 s and the line about 2 s, from
    # when the controller has planned them: seconds in which a busy machine's first mode read
    # still finds the arm moving.
    sim = Simulator(time_scale=1)
    try:
        robot = ready(sim.port)
        robot.move_joint_async([90, 0, 0, 0, 90, 0])
        seen = []
        while robot.is_moving():
            seen.append(robot.read_joint()[0])
            assert max(abs(v) for v in robot.read_joint_vel()) <= 180 + 1e-6
        assert near(robot.read_joint(), [90, 0, 0, 0, 90, 0])
        assert len(seen) > 3 and seen == sorted(seen) and 0 < seen[len(seen) // 2] < 90
        robot.move_linear_with_euler_async([445, 100, 810, 180, 0, 0])
        assert robot.is_moving() is True
        speeds = []
        while robot.is_moving():
            speeds.append(math.hypot(*robot.read_cartesian_vel()[:3]))
        assert max(speeds) > 100  # mm/s
        assert pose_near(robot.read_cartesian_euler(), [445, 100, 810, 180, 0, 0])
    finally:
        assert sim.stop() == 0


def test_paths_visit_their_points_in_order(sim):
    robot = ready(sim.port)
    points = [[10, 0, 0, 0, 90, 0], [10, 10, 0, 0, 90, 0], [0, 10, 10, 0, 80, 0], [0, 0, 0, 0, 90, 0]]
    robot.move_joint_path(points)
    wait_until(lambda: near(robot.read_joint(), points[-1]) and cli(sim.port, "state_read_cur_fsm", "0").stdout == "33\n")
    robot.move_joint_path_from_file(str(EXAMPLES / "joint_wave.json"))
    wait_until(lambda: near(robot.read_joint(), [0, 0, 0, 0, 90, 0]) and cli(sim.port, "state_read_cur_fsm", "0").stdout == "33\n")
    assert sim.stop() == 0
    # A path first moves to its first point (point 0), then runs point by point from 1.
    path_moves = [(point, joints) for point, joints in sim.arrivals() if point > 0]
    assert [p for p, _ in path_moves] == [1, 2, 3, 4, 1, 2, 3, 4, 5]
    assert all(near(j, e) for (_, j), e in zip(path_moves[:4], points))


def test_cartesian_path_from_file_reaches_every_corner(sim):
    robot = ready(sim.port)
    robot.move_linear_path_with_euler_from_file(str(EXAMPLES / "cartesian_square.json"))
    first = [400, -100, 300, 180, 0, 90]
    wait_until(lambda: cli(sim.port, "read_move_path_state", "0", "my_path").stdout == "1\n")
    assert pose_near(robot.read_cartesian_euler(), first)  # the square ends where it began
    assert sim.stop() == 0
    assert [p for p, _ in sim.arrivals()] == [0, 1, 2, 3, 4, 5]


@pytest.mark.parametrize(
    ("before", "call", "message"),
    [
        ([], lambda r: r.move_joint([1, 0, 0, 0, 90, 0]), NOT_READY),
        (["init"], lambda r: r.move_joint_async([1, 0, 0, 0, 90, 0]), NOT_READY),
        (["init", "enable"], lambda r: r.move_joint([0, 150, 0, 0, 90, 0]), BAD_PARAMETERS),
        (["init", "enable"], lambda r: r.move_linear_with_euler([3000, 0, 500, 180, 0, 0]), BAD_PARAMETERS),
        (["init", "enable"], lambda r: r.move_joint_rel([0, 0, 0, 0, 0, 500]), BAD_PARAMETERS),
        (["init", "enable"], lambda r: r.set_speed(150), BAD_PARAMETERS),
        (["init", "enable"], lambda r: r.move_linear_path_with_euler([[445, 0, 810, 180, 0, 0], [4000, 0, 0, 0, 0, 0]]),
         BAD_PARAMETERS),
    ],
    ids=["unpowered", "not enabled", "joint limit", "out of reach", "relative beyond limit", "speed 150",
         "path out of reach"],
)
def test_refusals_raise_the_controllers_text_and_nothing_moves(sim, before, call, message):
    robot = MirnRobot()
    robot.connect("127.0.0.1", sim.port)
    for step in before:
        getattr(robot, step)()
    joints = robot.read_joint()
    with pytest.raises(Exception) as raised:
        call(robot)
    assert type(raised.value) is Exception
    assert str(raised.value) == message
    assert robot.is_moving() is False
    assert robot.read_joint() == joints
    robot.init()
    robot.enable()
    robot.move_joint([5, 0, 0, 0, 90, 0])  # still usable
    assert near(robot.read_joint(), [5, 0, 0, 0, 90, 0])


def panic_type():
    robot = MirnRobot()
    try:
        robot.emergency_stop()
    except BaseException as e:  # noqa: BLE001 - PanicException is not exported
        return type(e)


def move(r):
    r.move_joint([1, 0, 0, 0, 90, 0])


def move_once_arrived(r, port):
    # The move cut off by the fault goes on on the controller: wait for it to end,
    # however slow a busy machine makes the simulator. Each look is a connection of
    # its own, since the fault counts the exchanges of a connection.
    deadline = time.monotonic() + 30
    while cli(port, "state_read_cur_fsm", "0").stdout != "33\n" and time.monotonic() < deadline:
        time.sleep(0.01)
    # The instance counts the cut-off move as possibly running until it has evidence:
    # a standing-still read, confirmed by the arm standing at the target. Then a fresh
    # connection has the whole fault's count for the next blocking move.
    assert not r.is_moving()
    assert near(r.read_joint(), [1, 0, 0, 0, 90, 0])
    r.connect("127.0.0.1", port)
    move(r)


@pytest.mark.parametrize(
    ("flags", "call", "kind", "text", "then"),
    [
        (["--fail", "ReadActPos=40034"], MirnRobot.read_joint, "panic", "REC parameters error", MirnRobot.read_joint_vel),
        (["--fail", "GrpEnable=40000"], MirnRobot.enable, Exception, NOT_READY, MirnRobot.read_joint),
        (["--fail", "WayPointEx=65535"], move, Exception, "Unprocessable instruction error: Io error", MirnRobot.stop),
        (["--garble", "ReadActJointVel"], MirnRobot.read_joint_vel, "panic", "DeserializeError", MirnRobot.read_joint),
        (["--garble", "state_read_cur_fsm"], move, "panic", "DeserializeError", MirnRobot.read_joint),
        # a closed connection reads as an empty reply
        # (after init, enable, the target and the wait's first read; a blocking move then takes four exchanges)
        (["--drop-after", "4"], move, "panic", "find \")", move_once_arrived),
        (["--reset-after", "4"], move, Exception, "Connection reset by peer (os error 104)", move_once_arrived),
    ],
    ids=["fail read", "fail enable", "fail move", "garble read", "garble mode poll", "drop", "reset"],
)
def test_injected_faults_raise_documented_errors_and_a_reconnect_recovers(flags, call, kind, text, then):
    sim = Simulator(*flags)
    try:
        robot = MirnRobot()
        robot.connect("127.0.0.1", sim.port)
        robot.init()
        if call is not MirnRobot.enable:
            robot.enable()
        expected = panic_type() if kind == "panic" else kind
        with pytest.raises(BaseException) as raised:
            call(robot)
        assert type(raised.value) is expected
        assert text in str(raised.value)
        robot.disconnect()
        robot.connect("127.0.0.1", sim.port)  # a fresh connection: the drop and reset counts start again
        if then is move_once_arrived:
            then(robot, sim.port)
        else:
            then(robot)
    finally:
        assert sim.stop() == 0


def test_latency_slows_but_does_not_break():
    sim = Simulator("--latency", "20")
    try:
        robot = ready(sim.port)
        robot.move_joint([3, 0, 0, 0, 90, 0])
        assert near(robot.read_joint(), [3, 0, 0, 0, 90, 0])
    finally:
        assert sim.stop() == 0


def test_ctrl_c_during_a_blocking_move_stops_the_arm():
    sim = Simulator(time_scale=1)
    try:
        # Python's own Ctrl-C handler, also when the suite was started with SIGINT ignored.
        program = textwrap.dedent(f"""
            import signal; signal.signal(signal.SIGINT, signal.default_int_handler)
            from viruzor import MirnRobot
            robot = MirnRobot()
            robot.connect("127.0.0.1", {sim.port})
            robot.init(); robot.enable(); robot.set_speed(20)
            print("moving", flush=True)
            try:
                robot.move_joint([90, 0, 0, 0, 90, 0])
            except KeyboardInterrupt:
                print("interrupted", flush=True)
        """)
        child = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "moving\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=10)
        assert out == "interrupted\n"
        assert cli(sim.port, "state_read_cur_fsm", "0").stdout == "33\n"  # stopped, not still moving
        first = float(cli(sim.port, "--fields", "state_read_act_pos", "0").stdout.split(",")[0])
        assert 0 < first < 90
        time.sleep(0.1)
        assert float(cli(sim.port, "--fields", "state_read_act_pos", "0").stdout.split(",")[0]) == first
    finally:
        assert sim.stop() == 0
