"""Ctrl-C during a blocking move stops the arm and raises KeyboardInterrupt.

The call holds the interpreter lock while it polls, so no thread of this
process could send the signal: the fake controller sends SIGINT to this process
itself, while the arm it reports keeps moving (mode 1, never 33).
"""

from __future__ import annotations

import os
import signal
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
    fake.script("ReadCurFSM", MOVING, ok("ReadCurFSM", 33))
    robot.move_joint(J1)
    # The standing still that ends the wait, confirmed by a read of another command.
    assert fake.requests()[-2:] == ["ReadCurFSM,0,;", "ReadActPos,0,;"]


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
    "ReadCurFSM,0,;",  # the wait: the arm stands still,
    "ReadActPos,0,;",  # at the first target, as the position read confirms
    "StartPushMovePath,0,my_path,25,5,;",
    "PushMovePathJ,0,my_path,0.1,0.2,0.3,0.4,0.5,0.6,;",
    "PushMovePathJ,0,my_path,0.1,0.2,0.3,0.4,0.5,0.6,;",
    "EndPushMovePath,0,my_path,;",
    "MovePath,0,my_path,;",
]
PATH_STEPS = [
    ("first-target", "WayPointEx", [], 2),
    # With the position read that confirms the arrival: before or after its reply, the same went out.
    ("arrival", "ReadActPos", [], 4),
    ("open", "StartPushMovePath", [], 5),
    ("upload", "PushMovePathJ", [ok("PushMovePathJ")], 7),
    ("end", "EndPushMovePath", [], 8),
    ("start", "MovePath", [], 9),
]


@pytest.mark.parametrize(("command", "before", "sent"), [s[1:] for s in PATH_STEPS], ids=[s[0] for s in PATH_STEPS])
def test_sigint_during_a_path_sends_only_the_stop(robot, fake, command, before, sent):
    at_first_target = ok("ReadActPos", *J1, *[0] * 18)
    reply = at_first_target if command == "ReadActPos" else ok(command)
    fake.script("ReadActPos", at_first_target)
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


# Ctrl-C while a reply is overdue: the receive is not resumed for the rest of its
# 3 s time-out; the call ends with KeyboardInterrupt at once, and a call that had
# started a motion stops the arm first. The signal comes with the request, so the
# time-out is still far off when it arrives.
OVERDUE = [
    ("read_joint", lambda r: r.read_joint(), "ReadActPos", [], False),
    ("move_joint", lambda r: r.move_joint(J1), "ReadCurFSM", [MOVING] * 3, True),
    ("move_joint_rel", lambda r: r.move_joint_rel([0, 5, 0, 0, 0, 0]), "MoveRelJ", [], True),
]


@pytest.mark.parametrize(("call", "command", "before", "stops"), [c[1:] for c in OVERDUE], ids=[c[0] for c in OVERDUE])
def test_sigint_during_an_overdue_reply_ends_the_call_at_once(robot, fake, call, command, before, stops):
    fake.script(command, *before, "!sigint")
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt) as raised:
        call(robot)
    assert time.monotonic() - started < 2.5  # not a speed goal: the receive time-out is 3 s
    assert raised.value.__context__ is None
    requests = fake.requests()
    assert requests[-2 if stops else -1].startswith(command + ",")
    assert (requests[-1] == STOP) is stops


# The stop after Ctrl-C fails without a reply that decodes: the interrupt carries
# the fault as its context, also in a process where no fault happened before.
@pytest.mark.parametrize("stop_reply", ["garbage ;", "!close"], ids=["garbled", "closed"])
def test_a_stop_that_faults_after_ctrl_c_is_the_interrupts_context(fake, stop_reply):
    script = f"""
import sys
from viruzor import MirnRobot
robot = MirnRobot()
robot.connect("127.0.0.1", {fake.port})
sys.stdin.readline()
try:
    robot.move_joint({J1})
except KeyboardInterrupt as interrupt:
    context = interrupt.__context__
    print("context:", type(context).__name__, bool(context) and context.args[0].startswith("called `Result::unwrap()`"))
"""
    child = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    fake.signal_target(child.pid)
    fake.script("ReadCurFSM", MOVING, "!sigint")
    fake.script("GrpStop", stop_reply)
    out, err = child.communicate("go\n", timeout=60)
    assert out.splitlines()[-1] == "context: PanicException True", (out, err)
    assert fake.requests()[-1] == STOP


def test_sigint_at_top_level_during_an_overdue_reply_is_an_ordinary_keyboard_interrupt(fake):
    fake.script("ReadActPos", "!sigint")
    script = f"""
from viruzor import MirnRobot
robot = MirnRobot()
robot.connect("127.0.0.1", {fake.port})
robot.read_joint()
"""
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    fake.signal_target(child.pid)
    out, err = child.communicate(timeout=60)
    assert child.returncode == -signal.SIGINT, err
    assert err.startswith("Traceback (most recent call last):"), err
    # The exception's line, then its notes.
    assert err.rstrip().splitlines()[-3:] == [
        "KeyboardInterrupt", f"read_joint: controller 127.0.0.1:{fake.port}",
        "this instance started no motion: nothing was stopped"], err
    assert "lost sys.stderr" not in err


def test_sigint_while_opening_a_fifo_without_writer_raises_keyboard_interrupt(robot, fake, tmp_path):
    fifo = tmp_path / "path.fifo"
    os.mkfifo(fifo)
    # The call holds the interpreter lock while open() waits for a writer: the signal
    # comes from another process, once this one is inside that open(); a writer
    # that comes after 20 s ends the test rather than letting it hang.
    kill = f"""
import os, signal, time
target, fifo = {os.getpid()}, {str(fifo)!r}
end = time.monotonic() + 20
def opening():
    try:
        with open(f"/proc/{{target}}/syscall") as state:
            return state.read().split()[0] in ("257", "56")  # openat on x86_64, aarch64
    except OSError:
        time.sleep(0.5)
        return True
while not opening() and time.monotonic() < end:
    time.sleep(0.01)
os.kill(target, signal.SIGINT)
while time.monotonic() < end:
    time.sleep(0.05)
try:
    os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
except OSError:
    pass
"""
    killer = subprocess.Popen([sys.executable, "-c", kill])
    try:
        with pytest.raises(KeyboardInterrupt):
            robot.move_joint_path_from_file(str(fifo))
    finally:
        killer.kill()
        killer.wait()
    assert fake.requests() == []
