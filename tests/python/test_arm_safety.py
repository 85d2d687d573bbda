"""The arm never moves against what the user is told.

A controller that sends a reply nobody asked for puts the connection out of step;
a stop goes out at once in every state of the connection; Ctrl-C in any call
stops an arm that may be moving; a motion command whose reply is lost or garbled
leaves the arm counted as moving; and a `with` block stops the arm when it is left
by an exception.
"""

from __future__ import annotations

import pytest

from fake_controller import ok

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
MOVING = ok("ReadCurFSM", 5)
STILL = ok("ReadCurFSM", 33)
STOP = "GrpStop,0,;"
UNASKED = (
    "Network exception: connection out of step with the controller: a reply came that nobody asked for; "
    "connect again"
)


def pose(first: float) -> str:
    return ok("ReadActPos", *[first + i for i in range(24)])


def notes(error: BaseException) -> list[str]:
    return getattr(error, "__notes__", [])


# ---- a reply nobody asked for ----------------------------------------------------------------


@pytest.mark.parametrize("copy", ["!twice:", "!copy:1:"], ids=["right-behind", "after-the-next-request"])
def test_a_copied_reply_puts_the_connection_out_of_step_until_connect(robot, fake, copy):
    fake.script("ReadActPos", copy + pose(1), pose(100), pose(200), pose(300))
    # Reads turn every failure into a fault. The copy is noticed at the latest by the
    # call after the one it came in; at most that one answer can be the copy's.
    outcomes = []
    for _ in range(3):
        try:
            outcomes.append(robot.read_joint())
        except BaseException as error:  # noqa: BLE001 - the text is what is checked
            assert "a reply came that nobody asked for; connect again" in str(error)
            break
    assert len(outcomes) < 3
    assert outcomes in ([], [[1, 2, 3, 4, 5, 6]], [[1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6]])
    sent = len(fake.requests())
    with pytest.raises(Exception, match="a reply came that nobody asked for; connect again") as raised:
        robot.enable()
    assert str(raised.value) == UNASKED
    assert len(fake.requests()) == sent  # out of step, nothing goes out but a stop
    robot.connect("127.0.0.1", fake.port)
    assert robot.read_joint()[0] in (100, 200, 300)


def test_a_blocking_move_never_ends_on_a_copy_of_an_earlier_standing_still(robot, fake):
    robot.move_joint_async(J1)  # the busy rule of the next move then reads the mode
    # The busy check's "standing still" comes again after the first poll went out,
    # while the arm is still moving; then the arm comes to rest.
    fake.script("ReadCurFSM", "!copy:2:" + STILL, MOVING, MOVING, MOVING, STILL)
    try:
        robot.move_joint(J1)
        returned = True
    except BaseException as error:  # noqa: BLE001 - the busy check's position read meets the copy: a fault
        assert "a reply came that nobody asked for; connect again" in str(error)
        returned = False
    if returned:
        # It returned only once the controller itself had said twice that the arm stands still.
        polls = fake.requests()[3:]
        assert polls.count("ReadCurFSM,0,;") >= 5
    with pytest.raises(BaseException, match="nobody asked for|Deserialize"):
        for _ in range(2):
            robot.read_joint()


# ---- stops go out at once --------------------------------------------------------------------


def test_a_stop_behind_an_owed_stop_goes_out_at_once(robot, fake):
    fake.script("GrpStop", "!silent", "!twice:GrpStop,OK,;")
    with pytest.raises(Exception, match=r"\(os error 11\)") as first:
        robot.stop()  # its reply never comes: the 3 s time-out is the case under test
    assert "GrpStop was sent; its outcome is unknown: the arm may still be moving" in notes(first.value)
    robot.stop()  # sent at once; of the two replies, the first pays the old debt
    assert fake.requests() == [STOP, STOP]


def test_a_stop_out_of_step_still_goes_out_and_says_its_outcome_is_unknown(robot, fake):
    fake.script("ReadActPos", "!twice:" + pose(1))
    with pytest.raises(BaseException, match="nobody asked for"):
        for _ in range(2):
            robot.read_joint()
    with pytest.raises(Exception, match="nobody asked for") as raised:
        robot.stop()
    fake.wait_until(lambda events: events[-1][-1] == STOP)  # it went out; its reply is not waited for
    assert fake.requests()[-1] == STOP
    assert "GrpStop was sent; its outcome is unknown: the arm may still be moving" in notes(raised.value)


# ---- Ctrl-C stops an arm that may be moving, whatever the call --------------------------------


@pytest.mark.parametrize(
    ("command", "call"),
    [
        ("ReadActPos", lambda r: r.read_joint()),
        ("ReadCurFSM", lambda r: r.move_joint(J1)),  # the busy rule's mode read
        ("ReadCurFSM", lambda r: r.move_joint_rel([0, 5, 0, 0, 0, 0])),
        ("SetOverride", lambda r: r.set_speed(50)),
    ],
    ids=["read_joint", "move_joint-busy-check", "move_joint_rel-busy-check", "set_speed"],
)
def test_ctrl_c_in_any_call_stops_an_earlier_motion(robot, fake, command, call):
    robot.move_joint_async(J1)
    reply = MOVING if command == "ReadCurFSM" else ok(command) if command != "ReadActPos" else pose(1)
    fake.script(command, "!sigint:" + reply, reply)
    with pytest.raises(KeyboardInterrupt) as raised:
        call(robot)
    assert fake.requests()[-1] == STOP
    assert "GrpStop sent and confirmed: the arm was stopped" in notes(raised.value)


def test_ctrl_c_while_resume_waits_stops_the_arm(robot, fake):
    fake.script("GrpContinue", "!sigint:GrpContinue,OK,;")
    with pytest.raises(KeyboardInterrupt) as raised:
        robot.resume()
    assert fake.requests() == ["GrpContinue,0,;", STOP]
    assert "GrpStop sent and confirmed: the arm was stopped" in notes(raised.value)


@pytest.mark.parametrize(("method", "command"), [("stop", "GrpStop"), ("disable", "GrpDisable")])
def test_ctrl_c_after_a_command_went_out_says_its_outcome_is_unknown(robot, fake, method, command):
    fake.script(command, "!sigint")
    with pytest.raises(KeyboardInterrupt) as raised:
        getattr(robot, method)()
    assert f"{command} was sent; its outcome is unknown: the call was interrupted before the reply" in notes(
        raised.value
    )
    # An interrupted stop() was itself the stop.
    assert any("nothing was stopped" in note for note in notes(raised.value)) == (method != "stop")


# ---- motion commands whose reply is not a controller's answer ---------------------------------


def test_a_relative_move_whose_first_reply_is_garbled_is_stopped(robot, fake):
    fake.script("MoveRelJ", "\xff\x01;")
    with pytest.raises(BaseException) as raised:
        robot.move_joint_rel_async([5, 5, 0, 0, 0, 0])
    assert type(raised.value).__name__ == "PanicException"
    assert fake.requests() == ["MoveRelJ,0,0,1,5,;", STOP]
    assert "the move may have started part way: GrpStop sent and confirmed: the arm was stopped" in notes(
        raised.value
    )


def test_a_relative_move_whose_stop_fails_says_so(robot, fake):
    fake.script("MoveRelJ", ok("MoveRelJ"), "MoveRelJ,Fail,40034,;")
    fake.script("GrpStop", "GrpStop,Fail,40034,;")
    with pytest.raises(Exception, match="REC parameters error") as raised:
        robot.move_joint_rel_async([5, 5, 0, 0, 0, 0])
    assert any(
        note.startswith("the move may have started part way: GrpStop sent but it failed: ") for note in notes(raised.value)
    )


def test_a_garbled_path_start_leaves_the_arm_counted_as_moving(robot, fake):
    fake.script("MovePath", "\xff\x01;")
    with pytest.raises(BaseException) as raised:
        robot.move_joint_path([J1, J1])
    assert type(raised.value).__name__ == "PanicException"
    assert any("the arm may still be moving: call stop()" in note for note in notes(raised.value))
    fake.script("ReadCurFSM", MOVING)
    assert robot.is_moving() is True  # asks the controller


def test_the_first_failure_after_the_controller_closed_says_so(robot, fake):
    fake.script("ReadActPos", "!close")
    with pytest.raises(BaseException) as raised:
        robot.read_joint()
    assert "the controller closed the connection: call connect() again" in notes(raised.value)


# ---- the with block ---------------------------------------------------------------------------


@pytest.mark.parametrize("error", [ValueError("the user's own"), KeyboardInterrupt()], ids=["error", "ctrl-c"])
def test_leaving_a_with_block_by_an_exception_stops_a_moving_arm_and_disconnects(fake, error):
    from viruzor import MirnRobot

    with pytest.raises(type(error)) as raised:
        with MirnRobot() as robot:
            robot.connect("127.0.0.1", fake.port)
            robot.move_joint_async(J1)
            raise error
    assert raised.value is error
    assert fake.requests()[-1] == STOP
    assert "leaving the with block: GrpStop sent and confirmed: the arm was stopped" in notes(error)
    fake.wait_until(lambda events: events[-1][0] == "closed")


def test_leaving_a_with_block_at_rest_only_disconnects(fake):
    from viruzor import MirnRobot

    with MirnRobot() as robot:
        robot.connect("127.0.0.1", fake.port)
        robot.move_joint(J1)
    events = fake.wait_until(lambda events: events[-1][0] == "closed")
    assert events[-1][0] == "closed"
    assert STOP not in fake.requests()
    with pytest.raises(Exception, match="Robot is not connected"):
        robot.init()
