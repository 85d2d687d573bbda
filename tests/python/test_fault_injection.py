"""Faults injected by the simulator's flags, end to end through the Python module:
the controller drops or resets the connection after N requests (so at every
step of a blocking move and of a path upload), answers every request late, sends
garbage for one command, or refuses one command.

Each case checks the exception's class and text, that the call ends within the
3-second receive timeout, and that the same instance then moves and reads on a
healthy controller.
"""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sysconfig
import time

import pytest

from viruzor import MirnRobot

PREFIX = "called `Result::unwrap()` on an `Err` value: "
REC = "REC parameters error"
HOME = [0.0] * 6  # where the simulated arm starts: moving there ends at once
POINTS = [HOME, [0.1, 0, 0, 0, 0, 0], [0.2, 0, 0, 0, 0, 0]]
ROOT = pathlib.Path(__file__).resolve().parents[2]


def simulator_binary() -> str:
    installed = pathlib.Path(sysconfig.get_path("scripts")) / "viruzor-sim"
    candidates = [os.environ.get("VIRUZOR_SIM"), shutil.which("viruzor-sim"), str(installed)]
    candidates += [str(p) for p in sorted(ROOT.glob("build/*/tools/sim/viruzor-sim"))]
    for candidate in candidates:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    pytest.fail("viruzor-sim not found: set VIRUZOR_SIM or install the package")


class Simulator:
    """viruzor-sim on a free loopback port; motions end at once."""

    def __init__(self, *flags: str) -> None:
        self.process = subprocess.Popen(
            [simulator_binary(), "--port", "0", "--time-scale", "0", *flags],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        line = self.process.stdout.readline()
        assert line.startswith("viruzor-sim listening on "), line + self.process.stderr.read()
        self.port = int(line.rsplit(":", 1)[1])

    def stop(self) -> None:
        self.process.terminate()
        assert self.process.wait(timeout=10) == 0
        self.process.stdout.close()
        self.process.stderr.close()

    def __enter__(self) -> Simulator:
        return self

    def __exit__(self, *exc) -> None:
        self.stop()


def power_and_enable(port: int) -> None:
    # One request per connection, so that even a simulator that answers only one
    # request per connection ends up powered and enabled.
    for step in ("init", "enable"):
        robot = MirnRobot()
        robot.connect("127.0.0.1", port)
        getattr(robot, step)()
        robot.disconnect()


@pytest.fixture(scope="module")
def healthy():
    with Simulator() as simulator:
        power_and_enable(simulator.port)
        yield simulator


# What each operation sends on a fresh instance, in order, and what each
# exchange is for the driver: the busy rule's mode read (every failure is a
# fault), a command, or a mode read while waiting (a transport failure is returned;
# the wait ends on two reads in a row that say the arm stands still).
OPERATIONS = {
    "move_joint": (
        lambda robot: robot.move_joint(POINTS[1]),
        [("WayPointEx", "command"), ("ReadCurFSM", "wait"), ("ReadActPos", "wait")],
    ),
    "move_joint_path": (
        lambda robot: robot.move_joint_path(POINTS),
        [
            ("ReadCurFSM", "busy"),
            ("WayPointEx", "command"),
            ("ReadCurFSM", "wait"),
            ("ReadActPos", "wait"),
            ("StartPushMovePath", "command"),
            ("PushMovePathJ", "command"),
            ("PushMovePathJ", "command"),
            ("PushMovePathJ", "command"),
            ("EndPushMovePath", "command"),
            ("MovePath", "command"),
        ],
    ),
}


def reply_type(command: str) -> str:
    return {"ReadCurFSM": "viruzor::robot_mode::RobotMode",
            "ReadActPos": "viruzor::types::state_command::ActPose"}.get(command, "()")


def undecodable(command: str, reply: str) -> tuple[str, str]:
    return (
        "PanicException",
        f'{PREFIX}DeserializeError("exception viruzor::types::command::CommandResponse<libmirn::types::command::'
        f'Command::{command}, {reply_type(command)}>, find {reply}',
    )


def failure(role: str, kind: str, message: str, display: str) -> tuple[str, str]:
    """A failure returned by the command layer: a fault in the busy rule, an Exception elsewhere."""
    if role == "busy":
        return "PanicException", f'{PREFIX}{kind}("{message}")'
    return "Exception", f"{display}{message}"


def network(role: str, message: str) -> tuple[str, str]:
    return failure(role, "NetworkError", message, "Network exception: ")


def outcome(call) -> tuple[str, str, float]:
    started = time.monotonic()
    try:
        call()
    except BaseException as error:  # noqa: BLE001 - PanicException derives from BaseException
        return type(error).__name__, str(error), time.monotonic() - started
    return "success", "", time.monotonic() - started


def check(simulator: Simulator, operation: str, expected: tuple[str, str], healthy: Simulator, prelude=True) -> None:
    call, _ = OPERATIONS[operation]
    if prelude:
        power_and_enable(simulator.port)
    robot = MirnRobot()
    robot.connect("127.0.0.1", simulator.port)
    kind, text, took = outcome(lambda: call(robot))
    assert (kind, text[: len(expected[1])]) == expected, text
    # One receive timeout (3 s) at most, with room for a slow sanitizer build.
    assert took < 6.0, f"the call took {took:.1f} s"
    # The same instance, now on a healthy controller.
    robot.connect("127.0.0.1", healthy.port)
    robot.move_joint(HOME)
    robot.move_joint_path(POINTS)
    assert robot.read_joint() == pytest.approx(POINTS[-1], abs=1e-6)
    assert robot.is_moving() is False


STEPS = [(op, step) for op, (_, exchanges) in OPERATIONS.items() for step in range(len(exchanges))]


def step_id(case) -> str:
    operation, step = case
    return f"{operation}-{step}-{OPERATIONS[operation][1][step][0]}"


# How the simulator ends a connection after N answers, and what the exchange it cuts short
# fails with: a closed connection leaves a reply that does not decode, a reset a network error.
ENDINGS = {
    "--drop-after": lambda command, role: undecodable(command, '")'),
    "--reset-after": lambda command, role: network(role, "Connection reset by peer (os error 104)"),
}


@pytest.mark.parametrize("flag", ENDINGS)
@pytest.mark.parametrize("case", STEPS, ids=[step_id(c) for c in STEPS])
def test_controller_ends_the_connection(flag, case, healthy):
    operation, step = case
    command, role = OPERATIONS[operation][1][step]
    with Simulator(flag, str(step)) as simulator:
        check(simulator, operation, ENDINGS[flag](command, role), healthy, prelude=step > 0)


@pytest.mark.parametrize("operation", OPERATIONS)
def test_controller_answers_past_the_timeout(operation, healthy):
    command, role = OPERATIONS[operation][1][0]
    with Simulator("--latency", "3500") as simulator:
        check(simulator, operation, network(role, "Resource temporarily unavailable (os error 11)"), healthy,
              prelude=False)


GARBLED = sorted({command for command, _ in OPERATIONS["move_joint_path"][1]})


@pytest.mark.parametrize("command", GARBLED)
def test_controller_sends_garbage(command, healthy):
    with Simulator("--garble", command) as simulator:
        check(simulator, "move_joint_path", undecodable(command, "\ufffd"), healthy)


@pytest.mark.parametrize("command", GARBLED)
def test_controller_refuses_a_command(command, healthy):
    # The first exchange of this command decides: for ReadCurFSM that is the busy rule's read.
    role = next(role for name, role in OPERATIONS["move_joint_path"][1] if name == command)
    with Simulator("--fail", f"{command}=40034") as simulator:
        check(simulator, "move_joint_path", failure(role, "UnprocessableInstructionError", REC,
                                                    "Unprocessable instruction error: "), healthy)
