"""Exceptions carry notes (PEP 678) that say where the failure happened and what to
do about it, while their type and text stay exactly as they were.

Each case provokes one common mistake against the scripted controller and
compares the whole list of notes; `{port}`, `{closed}` and `{file}` stand for the
controller's port, a port nobody listens on and the case's path file.
"""

from __future__ import annotations

import os
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any, NamedTuple

import pytest

from fake_controller import FakeController, fail, ok
from simulator import Simulator, ready

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
MOVING = ok("ReadCurFSM", 1)


class Start(str):
    """The beginning of an exception's text, where the rest spells out C++ types."""


class Case(NamedTuple):
    # Scripts the controller and returns the failing call; gets the fake, the test's folder and a free port.
    provoke: Callable[[FakeController, Path, int], Callable[[Any], object]]
    raised: str  # the exception class's name
    text: str  # the exception's text; a Start gives only its beginning
    notes: list[str]


def refused(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    return lambda robot: robot.connect("127.0.0.1", closed)


def silent(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("ReadActPos", "!silent")  # silence is the case: the 3 s receive time-out runs out
    return lambda robot: robot.read_joint()


def not_init(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("GrpEnable", fail("GrpEnable", 40000))
    return lambda robot: robot.enable()


def parameters(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("SetOverride", fail("SetOverride", 40034))
    return lambda robot: robot.set_speed(150)


def bad_file(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    (folder / "path.json").write_text('[{"Joint": [0, 0, 0]}]')
    return lambda robot: robot.move_joint_path_from_file(str(folder / "path.json"))


def missing_file(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    return lambda robot: robot.move_linear_path_with_euler_from_file(str(folder / "path.json"))


def wait_refused(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    # The target is accepted; the mode read of the wait is refused.
    fake.script("ReadCurFSM", fail("ReadCurFSM", 40034))
    return lambda robot: robot.move_joint(J1)


def wait_lost(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("ReadCurFSM", MOVING, "!close")
    return lambda robot: robot.move_linear_rel_with_euler([0, 0, 5, 0, 0, 0])


def busy(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("ReadCurFSM", MOVING)

    def call(robot: Any) -> None:
        robot.move_joint_async(J1)
        robot.move_joint(J1)

    return call


def interrupted_and_stopped(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("ReadCurFSM", MOVING, "!sigint:" + MOVING, MOVING)
    return lambda robot: robot.move_joint(J1)


def interrupted_stop_refused(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    fake.script("ReadCurFSM", MOVING, "!sigint:" + MOVING, MOVING)
    fake.script("GrpStop", fail("GrpStop", 40034))
    return lambda robot: robot.move_joint(J1)


def interrupted_before_any_motion(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    """Ctrl-C while a path file's writer stalls. The writer opens the FIFO only once the
    call has opened it, then interrupts; the byte it writes a second later wakes a read
    that began just after the call last asked for interruptions."""
    fifo = folder / "path.json"
    os.mkfifo(fifo)
    writer = (
        "import os, signal, sys, time\n"
        "fifo = open(sys.argv[1], 'w')\n"
        "os.kill(int(sys.argv[2]), signal.SIGINT)\n"
        "time.sleep(1)\n"
        "fifo.write('['); fifo.flush()\n"
        "sys.stdin.read()\n"
    )

    def call(robot: Any) -> None:
        process = subprocess.Popen([sys.executable, "-c", writer, str(fifo), str(os.getpid())], stdin=subprocess.PIPE)
        try:
            robot.move_joint_path_from_file(str(fifo))
        finally:
            process.communicate(timeout=30)

    return call


def unsupported(fake: FakeController, folder: Path, closed: int) -> Callable[[Any], object]:
    return lambda robot: robot.emergency_stop()


def unwrapped(debug: str) -> str:
    return "called `Result::unwrap()` on an `Err` value: " + debug


ACCEPTED = "the motion was accepted; waiting for it failed; the arm may still be moving: call stop()"

CASES = {
    "refused": Case(
        refused, "PanicException", unwrapped('NetworkError("Connection refused (os error 111)")'),
        ["connect: to 127.0.0.1:{closed}", "is the controller, or viruzor-sim, listening on 127.0.0.1:{closed}?"]),
    "time-out": Case(
        silent, "PanicException", unwrapped('NetworkError("Resource temporarily unavailable (os error 11)")'),
        ["read_joint: ReadActPos to 127.0.0.1:{port}", "no reply within 3 s"]),
    "not init": Case(
        not_init, "Exception", "Unprocessable instruction error: Controller not init",
        ["enable: GrpEnable to 127.0.0.1:{port}", "call init() first"]),
    "parameters": Case(
        parameters, "Exception", "Unprocessable instruction error: REC parameters error",
        ["set_speed: SetOverride to 127.0.0.1:{port}", "values sent: 0,150",
         "a speed of 150 is outside 0 < p <= 100 (percent of full speed)"
         " (as the simulator's model judges it; your controller's limits may differ)"]),
    "path file bad": Case(
        bad_file, "PanicException", unwrapped("invalid length 3, expected an array of 6 numbers at line 1 column 20"),
        ["move_joint_path_from_file: controller 127.0.0.1:{port}", "path file: {file}"]),
    "path file missing": Case(
        missing_file, "Exception", "Network exception: No such file or directory (os error 2)",
        ["move_linear_path_with_euler_from_file: controller 127.0.0.1:{port}",
         "path file: {file}: no such file"]),
    "accepted, wait refused": Case(
        wait_refused, "Exception", "Unprocessable instruction error: REC parameters error",
        ["move_joint: ReadCurFSM to 127.0.0.1:{port}", ACCEPTED]),
    "accepted, connection lost": Case(
        wait_lost, "PanicException",
        Start(unwrapped('DeserializeError("exception viruzor::types::command::CommandResponse<')),
        ["move_linear_rel_with_euler: ReadCurFSM to 127.0.0.1:{port}", ACCEPTED,
         "the controller closed the connection: call connect() again"]),
    "busy": Case(
        busy, "Exception", "Unprocessable instruction error: Robot is moving, you can not push new move command",
        ["move_joint: controller 127.0.0.1:{port}",
         "a motion started earlier is still running: wait until is_moving() is False, or call stop()"]),
    "interrupted, stopped": Case(
        interrupted_and_stopped, "KeyboardInterrupt", "",
        ["move_joint: GrpStop to 127.0.0.1:{port}", "GrpStop sent and confirmed: the arm was stopped"]),
    "interrupted, stop refused": Case(
        interrupted_stop_refused, "KeyboardInterrupt", "",
        ["move_joint: GrpStop to 127.0.0.1:{port}",
         "GrpStop sent but it failed: Unprocessable instruction error: REC parameters error; the arm may still be "
         "moving"]),
    "interrupted, nothing moved": Case(
        interrupted_before_any_motion, "KeyboardInterrupt", "",
        ["move_joint_path_from_file: controller 127.0.0.1:{port}", "path file: {file}",
         "this instance started no motion: nothing was stopped"]),
    "emergency stop": Case(
        unsupported, "PanicException", "not implemented: mirn robot does not support emergency stop",
        ["emergency_stop: controller 127.0.0.1:{port}",
         "this controller has no emergency stop command: call stop() to stop the arm"]),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_common_mistake_gets_notes_that_say_what_to_do(robot, fake, tmp_path, closed_port, case):
    call = case.provoke(fake, tmp_path, closed_port)
    with pytest.raises(BaseException) as raised:
        call(robot)
    assert type(raised.value).__name__ == case.raised
    text = str(raised.value)
    assert text.startswith(case.text) if isinstance(case.text, Start) else text == case.text
    expected = [n.format(port=fake.port, closed=closed_port, file=tmp_path / "path.json") for n in case.notes]
    assert raised.value.__notes__ == expected


NOT_CONNECTED = {
    "enable": (lambda r: r.enable(), "Exception", ["enable: GrpEnable not sent: no connection"]),
    "init": (lambda r: r.init(), "Exception", ["init: not connected"]),
    "read_joint": (lambda r: r.read_joint(), "PanicException", ["read_joint: ReadActPos not sent: no connection"]),
}


@pytest.mark.parametrize(("call", "raised", "where"), NOT_CONNECTED.values(), ids=NOT_CONNECTED.keys())
def test_a_call_before_connect_says_to_connect_first(call, raised, where):
    from viruzor import MirnRobot

    with pytest.raises(BaseException) as caught:
        call(MirnRobot())
    assert type(caught.value).__name__ == raised
    assert caught.value.__notes__ == [*where, "call connect(ip, port) first"]


def test_a_successful_wait_leaves_no_stale_note_for_the_next_failure(robot, fake):
    fake.script("ReadCurFSM", fail("ReadCurFSM", 40034))
    with pytest.raises(Exception) as first:
        robot.move_joint(J1)
    assert ACCEPTED in first.value.__notes__
    fake.reset()
    fake.script("WayPointEx", fail("WayPointEx", 40034))
    with pytest.raises(Exception) as refused_target:
        robot.move_joint(J1)
    assert ACCEPTED not in refused_target.value.__notes__
    assert refused_target.value.__notes__[0] == f"move_joint: WayPointEx to 127.0.0.1:{fake.port}"


MODEL = " (as the simulator's model judges it; your controller's limits may differ)"
METRES = "x, y, z look like metres: the controller takes millimetres (0.5 m is 500 mm)"
JOINT_RADIANS = "the joints look like radians: the controller takes degrees (1.571 rad is 90 degrees)"
OUT_OF_REACH = "the pose at x {} mm is out of reach: no joints within their limits put the tool there" + MODEL

# A motion the controller refused as parameters (the command, and its answers before
# the refusal): what the notes after "values sent" say of the values, as the
# simulator's arm model judges them.
REFUSED_VALUES = {
    "joint past its limit": (
        ("WayPointEx",), lambda r: r.move_joint([0, 150, 0, 0, 90, -200]),
        ["joint 2 at 150 degrees is past its limit of +-120 by 30 degrees" + MODEL,
         "joint 6 at -200 degrees is past its limit of +-180 by 20 degrees" + MODEL]),
    "pose in metres": (
        ("WayPointEx",), lambda r: r.move_linear_with_euler([0.45, 0.1, 0.5, 180, 0, 0]),
        [METRES]),  # the model's arm can fold its tool down to there: only the units are wrong
    "pose far away": (
        ("WayPointEx",), lambda r: r.move_linear_with_euler_async([4500, 0, 500, 180, 0, 0]),
        [OUT_OF_REACH.format("4500, y 0, z 500")]),
    "joints in radians": (
        ("WayPointEx",), lambda r: r.move_joint([0, 0.5, 1.2, 0, 1.57, 0]), [JOINT_RADIANS]),
    "angles in radians": (
        ("WayPointEx",), lambda r: r.move_linear_with_euler([450, 100, 500, 3.14159, 0, 0]),
        [OUT_OF_REACH.format("450, y 100, z 500"),  # rx = 3.14 degrees turns the tool up
         "rx, ry, rz look like radians: the controller takes degrees (1.571 rad is 90 degrees)"]),
    "a target the model takes": (
        ("WayPointEx",), lambda r: r.move_joint([0, 10, 20, 0, 60, 0]), []),
    "a path point past a limit": (
        ("PushMovePathJ", ok("PushMovePathJ")),  # the second point is refused
        lambda r: r.move_joint_path([[0, 0, 0, 0, 90, 0], [0, 0, 160, 0, 90, 0]]),
        ["joint 3 at 160 degrees is past its limit of +-150 by 10 degrees" + MODEL]),
    "a path pose in metres": (
        ("PushMovePathL",), lambda r: r.move_linear_path_with_euler([[0.45, 0, 0.81, 180, 0, 0]]),
        [METRES]),
}


@pytest.mark.parametrize(("command", "call", "judged"), REFUSED_VALUES.values(), ids=REFUSED_VALUES.keys())
def test_refused_values_say_what_the_arm_model_refuses_of_them(robot, fake, command, call, judged):
    fake.script(command[0], *command[1:], fail(command[0], 40034))
    fake.script("ReadCurFSM", ok("ReadCurFSM", 33))
    with pytest.raises(Exception) as raised:
        call(robot)
    assert str(raised.value) == "Unprocessable instruction error: REC parameters error"
    notes = raised.value.__notes__
    assert notes[1].startswith("values sent: ")
    assert notes[2:] == judged


def test_other_refusals_are_not_judged(robot, fake):
    fake.script("WayPointEx", fail("WayPointEx", 40000))
    with pytest.raises(Exception) as raised:
        robot.move_joint([0, 150, 0, 0, 90, 0])
    assert not any(MODEL in note for note in raised.value.__notes__)


def test_the_simulator_refuses_what_its_model_judges():
    sim = Simulator()
    try:
        robot = ready(sim.port)
        with pytest.raises(Exception, match="REC parameters error") as past_limit:
            robot.move_joint([0, 0, 0, 0, 130, 0])
        assert past_limit.value.__notes__[2:] == [
            "joint 5 at 130 degrees is past its limit of +-125 by 5 degrees" + MODEL]
        with pytest.raises(Exception, match="REC parameters error") as too_fast:
            robot.set_speed(150)
        assert too_fast.value.__notes__[2:] == [
            "a speed of 150 is outside 0 < p <= 100 (percent of full speed)" + MODEL]
        robot.disconnect()
    finally:
        assert sim.stop() == 0
