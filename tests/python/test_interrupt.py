"""Ctrl-C during a blocking move stops the arm and raises KeyboardInterrupt.

The call holds the interpreter lock while it polls, so no thread of this
process could send the signal: the fake controller sends SIGINT to this process
itself, while the arm it reports keeps moving (mode 1, never 33).
"""

from __future__ import annotations

import os
import subprocess
import sys
import time

import pytest

from fake_controller import ok

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
MOVING = ok("ReadCurFSM", 1)
STOP = "GrpStop,0,;"


def interrupt_after(fake, polls: int, *first: str) -> None:
    fake.script("ReadCurFSM", *first, *[MOVING] * polls, "!sigint:" + MOVING, MOVING)


@pytest.mark.parametrize(
    ("call", "first"),
    [
        (lambda r: r.move_joint(J1), []),
        (lambda r: r.move_linear_rel_with_euler([0, 0, 5, 0, 0, 0]), []),
        # A path's first move checks the mode once before it starts: the arm stands still then.
        (lambda r: r.move_joint_path([J1, J1]), [ok("ReadCurFSM", 33)]),
    ],
    ids=["move_joint", "move_linear_rel_with_euler", "move_joint_path"],
)
def test_sigint_stops_the_arm_and_raises_keyboard_interrupt(robot, fake, call, first):
    interrupt_after(fake, 5, *first)
    with pytest.raises(KeyboardInterrupt) as raised:
        call(robot)
    assert raised.value.__context__ is None
    requests = fake.requests()
    assert requests[-1] == STOP
    assert requests.count("ReadCurFSM,0,;") >= 6
    # The borrow was given back and the instance works on.
    fake.reset()
    assert robot.is_moving() is False  # asks the controller, which now reports 33
    assert robot.read_joint()
    robot.move_joint(J1)
    assert fake.requests()[-1] == "ReadCurFSM,0,;"


def test_failed_stop_becomes_the_context_of_the_interrupt(robot, fake):
    interrupt_after(fake, 2)
    fake.script("GrpStop", "!silent")  # the stop's reply never comes: a 3 s receive time-out
    with pytest.raises(KeyboardInterrupt) as raised:
        robot.move_joint(J1)
    context = raised.value.__context__
    assert type(context) is Exception
    assert context.args[0].startswith("Network exception: ")
    assert "(os error 11)" in context.args[0]
    assert fake.requests()[-1] == STOP


def test_handler_that_does_not_raise_lets_the_wait_go_on(robot, fake):
    import signal

    calls = []
    previous = signal.signal(signal.SIGINT, lambda *_: calls.append(1))
    try:
        fake.script("ReadCurFSM", *[MOVING] * 3, "!sigint:" + MOVING, *[MOVING] * 3, ok("ReadCurFSM", 33))
        robot.move_joint(J1)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert calls == [1]
    assert STOP not in fake.requests()


# A path call: the command whose reply comes with the SIGINT, and how many of
# the path's requests went out before the stop.
PATH_REQUESTS = [
    "ReadCurFSM,0,;",  # the first target's busy check
    "WayPointEx,0,0,0,0,0,0,0,0.1,0.2,0.3,0.4,0.5,0.6,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;",
    "ReadCurFSM,0,;",  # the wait: the arm is at the first target
    "StartPushMovePath,0,my_path,25,5,;",
    "PushMovePathJ,0,my_path,0.1,0.2,0.3,0.4,0.5,0.6,;",
    "PushMovePathJ,0,my_path,0.1,0.2,0.3,0.4,0.5,0.6,;",
    "EndPushMovePath,0,my_path,;",
    "MovePath,0,my_path,;",
]
PATH_STEPS = [
    ("first-target", "WayPointEx", [], 2),
    ("arrival", "ReadCurFSM", [ok("ReadCurFSM", 33)], 3),
    ("open", "StartPushMovePath", [], 4),
    ("upload", "PushMovePathJ", [ok("PushMovePathJ")], 6),
    ("end", "EndPushMovePath", [], 7),
    ("start", "MovePath", [], 8),
]


@pytest.mark.parametrize(("command", "before", "sent"), [s[1:] for s in PATH_STEPS], ids=[s[0] for s in PATH_STEPS])
def test_sigint_during_a_path_sends_only_the_stop(robot, fake, command, before, sent):
    reply = ok("ReadCurFSM", 33) if command == "ReadCurFSM" else ok(command)
    fake.script(command, *before, "!sigint:" + reply, reply)
    with pytest.raises(KeyboardInterrupt) as raised:
        robot.move_joint_path([J1, J1])
    assert raised.value.__context__ is None
    assert fake.requests() == PATH_REQUESTS[:sent] + [STOP]


def test_sigint_while_a_path_file_stalls_sends_nothing(robot, fake, tmp_path):
    fifo = tmp_path / "path.fifo"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)  # a writer that never finishes the file
    os.write(writer, b'[{"Joint": [0, 0, 0, 0, 0, 1]},')
    # The call holds the interpreter lock while the read blocks: the signal comes from another process.
    kill = f"import os, signal, time; time.sleep(0.3); os.kill({os.getpid()}, signal.SIGINT)"
    killer = subprocess.Popen([sys.executable, "-c", kill])
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            robot.move_joint_path_from_file(str(fifo))
    finally:
        killer.wait()
        os.close(writer)
    assert time.monotonic() - started < 10
    assert fake.requests() == []
