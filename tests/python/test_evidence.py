"""When the arm counts as standing still again, and what a stop's reply proves.

A standing-still read (mode 33) counts only once the motion has shown itself (seen
moving, or at its target, or after the settling time of 1 s), and only once a reply
of another command has come in step after it. Each scenario is one controller's
misbehaviour, scripted, run through the module.
"""

from __future__ import annotations

import time

import pytest

from fake_controller import ok
from viruzor import MirnRobot

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
J2 = [1.1, 1.2, 1.3, 1.4, 1.5, 1.6]
MOVING = ok("ReadCurFSM", 34)
STILL = ok("ReadCurFSM", 33)
MODE = "ReadCurFSM,0,;"
POSITION = "ReadActPos,0,;"
STOP = "GrpStop,0,;"
STOPPED = "GrpStop sent and confirmed: the arm was stopped"
SETTLING = 1.0  # seconds: the driver's settling time


def notes(error: BaseException) -> list[str]:
    return getattr(error, "__notes__", [])


def way_point(joints: list[float]) -> str:
    return "WayPointEx,0,0,0,0,0,0,0," + ",".join(map(repr, joints)) + ",0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;"


def at(joints: list[float]) -> str:
    """A position read with the arm at `joints`."""
    return ok("ReadActPos", *joints, *[0] * 18)


def test_a_healthy_blocking_move_reads_the_mode_until_still_then_the_position(robot, fake):
    fake.script("ReadCurFSM", MOVING, MOVING, STILL)
    robot.move_joint(J1)
    assert fake.requests() == [way_point(J1), MODE, MODE, MODE, POSITION]
    assert robot.is_moving() is False
    assert fake.requests()[5:] == []  # seen standing still: nothing to ask


# ---- copies of earlier replies ----------------------------------------------------------------


def test_late_copies_of_the_last_moves_standing_still_never_end_a_move(robot, fake):
    # The controller answers 4 ms late; when a new target comes, it sends its previous
    # move's last two mode replies again, each on its own, before it answers anything
    # else. The arm then moves for a while.
    fake.lag(0.004)
    fake.script("ReadCurFSM", MOVING, STILL, *[MOVING] * 20, STILL)
    robot.move_joint(J1)
    assert fake.requests() == [way_point(J1), MODE, MODE, POSITION]
    fake.script("WayPointEx", "!replay:2:ReadCurFSM:" + ok("WayPointEx"))
    with pytest.raises(Exception, match="out of step") as raised:
        robot.move_joint(J2)
    assert "connect again" in str(raised.value)
    assert any(note.endswith("the arm may still be moving: call stop()") for note in notes(raised.value))
    # The arm still counts as possibly moving: the stop goes out, out of step or not.
    fake.lag(0)
    with pytest.raises(Exception, match="out of step") as stopped:
        robot.stop()
    fake.wait_until(lambda events: events[-1][-1] == STOP)  # it went out; no reply can be placed
    assert fake.requests()[-1] == STOP
    assert "GrpStop was sent; its outcome is unknown: the arm may still be moving" in notes(stopped.value)


def test_a_lagging_mode_ends_the_wait_only_after_the_motion_was_seen(robot, fake):
    # The controller reports its old mode, 33, for the first two reads after taking
    # the motion, then 34 while the arm moves, then 33; the position read is never
    # at the target (the default pose).
    fake.script("ReadCurFSM", STILL, STILL, MOVING, MOVING, MOVING, STILL)
    started = time.monotonic()
    robot.move_joint(J1)
    took = time.monotonic() - started
    requests = fake.requests()
    assert requests[-2:] == [MODE, POSITION]
    if took < SETTLING:
        # Each early 33 is checked against the position, which is not at the target.
        assert requests == [way_point(J1), MODE, POSITION, MODE, POSITION, MODE, MODE, MODE, MODE, POSITION]
    else:
        # A machine so busy that the settling time passed: a 33 then counts, but never
        # before a reply of another command confirmed it.
        assert requests[:2] == [way_point(J1), MODE]


def test_an_early_standing_still_at_the_target_ends_the_wait(robot, fake):
    fake.script("ReadCurFSM", STILL)
    fake.script("ReadActPos", at(J1))
    robot.move_joint(J1)
    assert fake.requests() == [way_point(J1), MODE, POSITION]


# ---- a stale standing-still read after an asynchronous move -------------------------------------


def stale_still(robot, fake) -> None:
    """move_joint_async, then one standing-still read that does not prove the motion ended."""
    started = time.monotonic()
    fake.script("ReadCurFSM", STILL)
    robot.move_joint_async(J1)
    assert robot.is_moving() is False  # what the controller said
    if time.monotonic() - started >= SETTLING:
        pytest.skip("the settling time passed before the mode read: the read then counts")
    fake.reset()


@pytest.mark.parametrize(
    ("position", "stops"),
    [(at([9, 9, 9, 9, 9, 9]), True), (at(J1), False)],
    ids=["elsewhere", "at-the-target"],
)
def test_ctrl_c_after_a_stale_standing_still_read_stops_the_arm(robot, fake, position, stops):
    stale_still(robot, fake)
    # A position read, then Ctrl-C in the next call, a read whose reply is awaited.
    fake.script("ReadActPos", position)
    robot.read_joint()
    fake.script("ReadActJointVel", "!sigint")
    with pytest.raises(KeyboardInterrupt) as raised:
        robot.read_joint_vel()
    if stops:
        assert fake.requests() == [POSITION, "ReadActJointVel,0,;", STOP]
        assert notes(raised.value)[-1] == STOPPED
    else:
        # At its target after a standing-still read: the arm was seen standing still.
        assert fake.requests() == [POSITION, "ReadActJointVel,0,;"]
        assert notes(raised.value)[-1] == "the arm was seen standing still since its last motion: nothing was stopped"


def test_ctrl_c_right_after_a_stale_standing_still_read_stops_the_arm(robot, fake):
    stale_still(robot, fake)
    fake.script("ReadActPos", "!sigint")
    with pytest.raises(KeyboardInterrupt) as raised:
        robot.read_joint()
    assert fake.requests() == [POSITION, STOP]
    assert notes(raised.value)[-1] == STOPPED


def test_leaving_a_with_block_after_a_stale_standing_still_read_stops_the_arm(fake):
    error = ValueError("the user's own")
    with pytest.raises(ValueError):
        with MirnRobot() as robot:
            robot.connect("127.0.0.1", fake.port)
            stale_still(robot, fake)
            raise error
    fake.wait_until(lambda events: events[-1][0] == "closed")
    assert fake.requests() == [STOP]
    assert notes(error) == [f"leaving the with block: {STOPPED}"]


def test_a_stale_standing_still_sends_no_blocking_move_to_a_paused_arm(robot, fake):
    # After an asynchronous move, a pause went out; a lagging controller reports its old
    # mode once more, then the pause (35). The busy check reads the position after the
    # stale read, asks again, and refuses the move: sent, its wait would never end.
    started = time.monotonic()
    stale_still(robot, fake)
    fake.script("ReadCurFSM", STILL, ok("ReadCurFSM", 35))
    try:
        robot.move_joint(J2)
    except Exception as error:  # noqa: BLE001 - the text is what is checked
        assert str(error) == "Unprocessable instruction error: Robot is moving, you can not push new move command"
        assert fake.requests() == [MODE, POSITION, MODE]
    else:
        # Only on a machine so busy that the settling time passed before the check's read.
        assert time.monotonic() - started >= SETTLING


# ---- is_moving --------------------------------------------------------------------------------


@pytest.mark.parametrize(("mode", "moving"), [(34, True), (33, False)])
def test_is_moving_after_resume_asks_the_controller(robot, fake, mode, moving):
    robot.resume()
    fake.script("ReadCurFSM", ok("ReadCurFSM", mode))
    assert robot.is_moving() is moving
    assert fake.requests() == ["GrpContinue,0,;", MODE]


def test_is_moving_on_an_instance_that_started_nothing_asks_nothing(robot, fake):
    assert robot.is_moving() is False
    assert fake.requests() == []


# ---- interrupting an instance that started nothing -----------------------------------------------


@pytest.mark.parametrize(
    ("wire", "call"),
    [("ReadActPos", lambda r: r.read_joint()), ("SetOverride", lambda r: r.set_speed(20)),
     ("ReadCurFSM", lambda r: r.ops.state_read_cur_fsm())],
    ids=["read_joint", "set_speed", "ops.state_read_cur_fsm"],
)
def test_interrupting_an_instance_that_started_nothing_stops_nothing(robot, fake, wire, call):
    fake.script(wire, "!sigint")
    with pytest.raises(KeyboardInterrupt) as raised:
        call(robot)
    assert [request.split(",", 1)[0] for request in fake.requests()] == [wire]
    assert notes(raised.value)[-1] == "this instance started no motion: nothing was stopped"


# ---- what a stop's reply proves -----------------------------------------------------------------


@pytest.mark.parametrize("late", [False, True], ids=["late-reply-never-comes", "late-reply-comes-too"])
def test_after_a_lost_stop_reply_the_next_stops_are_confirmed_at_once(robot, fake, late):
    # The first stop's reply never comes (the 3 s time-out is the case under test);
    # the later ones are answered at once, the first of them with the late reply too.
    answer = ok("GrpStop")
    fake.script("GrpStop", "!silent", ("!twice:" if late else "") + answer, answer)
    with pytest.raises(Exception, match=r"\(os error 11\)") as lost:
        robot.stop()
    assert "GrpStop was sent; its outcome is unknown: the arm may still be moving" in notes(lost.value)
    for _ in range(3):
        assert robot.stop() is None  # confirmed: no error, no note, no 3 s wait (that would fail)
    assert fake.requests() == [STOP] * 4
    assert robot.read_joint()  # the connection is in step
    assert fake.requests()[-1] == POSITION


@pytest.mark.parametrize(
    ("call", "wire"),
    [(lambda r: r.stop(), "GrpStop"), (lambda r: r.disable(), "GrpDisable"),
     (lambda r: r.ops.robot_move_pause(), "GrpInterrupt"), (lambda r: r.ops.robot_free_driver_close(),
                                                            "GrpCloseFreeDriver")],
    ids=["stop", "disable", "ops.robot_move_pause", "ops.robot_free_driver_close"],
)
@pytest.mark.parametrize("garbled", ["\xff\x01;", "{wire},ok,;"], ids=["not-a-reply", "unknown-marker"])
def test_a_stop_whose_reply_is_garbled_says_its_outcome_is_unknown(robot, fake, call, wire, garbled):
    fake.script(wire, garbled.format(wire=wire))
    with pytest.raises(BaseException) as raised:
        call(robot)
    assert f"{wire} was sent; its outcome is unknown: the arm may still be moving" in notes(raised.value)
    assert [request.split(",", 1)[0] for request in fake.requests()] == [wire]


def test_ctrl_c_in_a_with_block_during_a_blocking_move_stops_once_with_one_note(fake):
    fake.script("ReadCurFSM", MOVING, MOVING, "!sigint:" + MOVING, MOVING)
    with pytest.raises(KeyboardInterrupt) as raised:
        with MirnRobot() as robot:
            robot.connect("127.0.0.1", fake.port)
            robot.move_joint(J1)
    fake.wait_until(lambda events: events[-1][0] == "closed")
    assert fake.requests().count(STOP) == 1
    assert fake.requests()[-1] == STOP
    said = notes(raised.value)
    assert said[0] == f"move_joint: GrpStop to 127.0.0.1:{fake.port}"  # the last exchange: the call's stop
    assert [note for note in said[1:] if "stop" in note] == [STOPPED]
