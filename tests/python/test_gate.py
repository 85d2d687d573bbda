"""The gate: every operation, through `robot.ops.<operation>` or a method, gets the rule of
its command's kind (reads, sets, moves, stops, path_step, connection).

Each table holds a row per kind, with an operation and, where one exists, a method that
sends the same command. What is checked is what the controller received and what the
failure says: refused unsent, failed by the controller, a reply lost, Ctrl-C, and
leaving a `with` block by an exception.
"""

from __future__ import annotations

import math

import pytest

from command_table import table
from fake_controller import fail, ok
from viruzor import MirnRobot
from viruzor.records import RelJ

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
STOP = "GrpStop,0,;"
NO_MOTION = "this instance started no motion: nothing was stopped"
STOPPED = "GrpStop sent and confirmed: the arm was stopped"
MAY_HAVE_TAKEN = "the controller may have taken {} without its reply saying so; the arm may still be moving: call stop()"
UNKNOWN = "{} was sent; its outcome is unknown: the arm may still be moving"


def notes(error: BaseException) -> list[str]:
    return getattr(error, "__notes__", [])


def way_point(joints: list[float]) -> str:
    return "WayPointEx,0,0,0,0,0,0,0," + ",".join(map(repr, joints)) + ",0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0,;"


class Call:
    """One way of sending a command: an operation of `ops` or a method; `reply` is the controller's OK."""

    def __init__(self, kind: str, wire: str, name: str, run, request: str, reply: str | None = None) -> None:
        self.kind, self.wire, self.name, self.run, self.request = kind, wire, name, run, request
        self.reply = reply or ok(wire)

    def __repr__(self) -> str:
        return self.name


# A row per kind through ops, and the methods that send one command of that kind.
CALLS = [
    Call("reads", "ReadActJointVel", "ops.state_read_act_joint_vel", lambda r: r.ops.state_read_act_joint_vel(),
         "ReadActJointVel,0,;", ok("ReadActJointVel", *[1.5] * 6)),
    Call("reads", "ReadActPos", "read_joint", lambda r: r.read_joint(), "ReadActPos,0,;",
         ok("ReadActPos", *range(24))),
    Call("sets", "SetOverride", "ops.state_set_override", lambda r: r.ops.state_set_override(40), "SetOverride,0,40,;"),
    Call("sets", "SetOverride", "set_speed", lambda r: r.set_speed(40), "SetOverride,0,40,;"),
    Call("moves", "MoveRelJ", "ops.move_joint_rel", lambda r: r.ops.move_joint_rel(RelJ(axis=1, positive=True, distance=5)),
         "MoveRelJ,0,1,1,5,;"),
    Call("moves", "WayPointEx", "move_joint_async", lambda r: r.move_joint_async(J1), way_point(J1)),
    Call("moves", "GrpContinue", "resume", lambda r: r.resume(), "GrpContinue,0,;"),
    Call("stops", "GrpInterrupt", "ops.robot_move_pause", lambda r: r.ops.robot_move_pause(), "GrpInterrupt,0,;"),
    Call("stops", "GrpStop", "stop", lambda r: r.stop(), STOP),
    Call("stops", "GrpDisable", "disable", lambda r: r.disable(), "GrpDisable,0,;"),
    Call("path_step", "PushMovePathJ", "ops.push_move_path_j", lambda r: r.ops.push_move_path_j("p", J1),
         "PushMovePathJ,0,p,0.1,0.2,0.3,0.4,0.5,0.6,;"),
    Call("connection", "GrpEnable", "ops.robot_enable", lambda r: r.ops.robot_enable(), "GrpEnable,0,;"),
    Call("connection", "GrpEnable", "enable", lambda r: r.enable(), "GrpEnable,0,;"),
]
KINDS = ["reads", "sets", "moves", "stops", "path_step", "connection"]


def test_the_table_names_each_kind_and_the_rows_here_cover_them():
    kinds = {row["wire"]: row.get("kind") for row in table() if row["operation"]}
    assert sorted(set(kinds.values())) == sorted(KINDS)
    for call in CALLS:
        assert kinds[call.wire] == call.kind, call


# ---- one exchange, as the controller saw it ----------------------------------------------------


@pytest.mark.parametrize("call", CALLS, ids=repr)
def test_an_answered_call_sends_its_one_request(robot, fake, call):
    fake.script(call.wire, call.reply)
    call.run(robot)
    assert fake.requests() == [call.request]


# ---- refused unsent ---------------------------------------------------------------------------

# The call, the exception's class, its text: nothing goes out.
NON_FINITE = [
    ("ops.state_set_override", lambda r: r.ops.state_set_override(math.nan), "non-finite number NaN"),
    ("set_speed", lambda r: r.set_speed(math.inf), "set_speed: non-finite number inf"),
    ("ops.state_set_joint_max_acc", lambda r: r.ops.state_set_joint_max_acc([0, 0, 0, -math.inf, 0, 0]),
     "non-finite number -inf at [3]"),
    ("ops.move_way_point_ex", lambda r: r.ops.move_way_point_ex({"joint": [0, 0, math.nan, 0, 0, 0]}),
     "non-finite number NaN at [8]"),
    ("ops.move_joint_rel", lambda r: r.ops.move_joint_rel({"axis": 0, "distance": math.nan}), "non-finite number NaN"),
    ("move_joint", lambda r: r.move_joint([0, math.nan, 0, 0, 0, 0]), "move_joint: non-finite number NaN at [1]"),
    ("move_joint_async", lambda r: r.move_joint_async([0, 0, 0, 0, 0, math.inf]),
     "move_joint_async: non-finite number inf at [5]"),
    ("move_joint_path", lambda r: r.move_joint_path([J1, [0, 0, 0, 0, math.nan, 0]]),
     "move_joint_path: non-finite number NaN at [1][4]"),
    ("ops.state_set_payload", lambda r: r.ops.state_set_payload({"mass": math.nan}), "non-finite number NaN at [0]"),
    ("ops.move_line", lambda r: r.ops.move_line({"pose": [0, 0, math.inf, 0, 0, 0]}), "non-finite number inf"),
    ("ops.push_servo_p", lambda r: r.ops.push_servo_p([[0] * 6, [0, math.nan, 0, 0, 0, 0], [0] * 6]), "non-finite number NaN"),
    ("ops.push_move_path_j", lambda r: r.ops.push_move_path_j("p", [math.inf, 0, 0, 0, 0, 0]),
     "non-finite number inf at [0]"),
    ("ops.push_move_path_l", lambda r: r.ops.push_move_path_l([0, 0, 0, 0, 0, math.nan]),
     "non-finite number NaN at [5]"),
]


@pytest.mark.parametrize(("call", "text"), [row[1:] for row in NON_FINITE], ids=[row[0] for row in NON_FINITE])
def test_non_finite_numbers_are_refused_unsent_and_start_nothing(robot, fake, call, text):
    with pytest.raises(Exception) as raised:
        call(robot)
    assert type(raised.value) is Exception
    assert str(raised.value).startswith("Invalid instruction error: ")
    assert text in str(raised.value)
    assert fake.requests() == []
    # Nothing went out, so nothing may be moving: is_moving() answers without asking.
    assert robot.is_moving() is False
    assert fake.requests() == []


# A bad argument of each kind's operations: refused by the module, nothing sent.
BAD_ARGUMENTS = [
    ("reads", lambda r: r.ops.state_read_act_pos(robot_index=256), ValueError, "expected an integer 0..255, got 256"),
    ("sets", lambda r: r.ops.state_set_override("fast"), TypeError, "expected a number, got 'str'"),
    ("moves", lambda r: r.ops.move_joint_rel({"axis": 300}), ValueError, "expected an integer 0..255, got 300"),
    ("moves", lambda r: r.move_joint([0] * 5), ValueError, None),
    ("stops", lambda r: r.ops.robot_move_stop(robot_index=-1), ValueError, "expected an integer 0..255, got -1"),
    ("path_step", lambda r: r.ops.end_push_move_path("a;GrpEnable"), ValueError, "expected a text without ',' or ';'"),
    ("connection", lambda r: r.ops.robot_enable(1), TypeError, "takes 0 positional arguments but 1 was given"),
]


@pytest.mark.parametrize(("call", "error", "text"), [row[1:] for row in BAD_ARGUMENTS],
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(BAD_ARGUMENTS)])
def test_bad_arguments_are_refused_unsent(robot, fake, call, error, text):
    with pytest.raises(error) as raised:
        call(robot)
    if text:
        assert text in str(raised.value)
    assert fake.requests() == []
    assert robot.is_moving() is False
    assert fake.requests() == []


# ---- a "Fail" reply ---------------------------------------------------------------------------


@pytest.mark.parametrize("call", CALLS, ids=repr)
def test_a_fail_reply_raises_with_the_controllers_text(robot, fake, call):
    fake.script(call.wire, fail(call.wire, 40034))
    with pytest.raises(BaseException) as raised:
        call.run(robot)
    # The typed reads give up on any failure: a fault carrying the error; the rest raise it.
    expected = "Unprocessable instruction error: REC parameters error"
    if call.name == "read_joint":
        assert type(raised.value).__name__ == "PanicException"
        assert "REC parameters error" in str(raised.value)
    else:
        assert type(raised.value) is Exception
        assert str(raised.value) == expected
    assert notes(raised.value)[0] == f"{call.name}: {call.wire} to 127.0.0.1:{fake.port}"
    assert fake.requests() == [call.request]


@pytest.mark.parametrize("call", CALLS, ids=repr)
def test_after_a_fail_reply_only_a_motion_command_leaves_the_arm_possibly_moving(robot, fake, call):
    fake.script(call.wire, fail(call.wire, 40034))
    with pytest.raises(BaseException):
        call.run(robot)
    fake.reset()
    fake.script("ReadCurFSM", ok("ReadCurFSM", 34))
    # A refused motion may leave an earlier one running: only the controller can tell.
    assert robot.is_moving() is (call.kind == "moves")
    assert fake.requests() == (["ReadCurFSM,0,;"] if call.kind == "moves" else [])


# ---- the reply lost: the 3 s receive time-out is the case under test ---------------------------

# One call per kind; the note each leaves, beyond "no reply within 3 s".
LOST = [
    ("reads", "ReadActPos", lambda r: r.ops.state_read_act_pos(), None),
    ("sets", "SetOverride", lambda r: r.set_speed(40), None),
    ("moves", "WayPointEx", lambda r: r.move_joint_async(J1), MAY_HAVE_TAKEN.format("WayPointEx")),
    ("moves", "MoveL", lambda r: r.ops.move_line({"pose": [0, 0, 100, 0, 0, 0]}), MAY_HAVE_TAKEN.format("MoveL")),
    ("stops", "GrpInterrupt", lambda r: r.ops.robot_move_pause(), UNKNOWN.format("GrpInterrupt")),
    ("stops", "GrpStop", lambda r: r.stop(), UNKNOWN.format("GrpStop")),
    ("path_step", "EndPushMovePath", lambda r: r.ops.end_push_move_path("p"), None),
    ("connection", "Electrify", lambda r: r.init(), None),
]


@pytest.mark.parametrize(("kind", "wire", "call", "note"), LOST, ids=[f"{row[0]}-{row[1]}" for row in LOST])
def test_a_lost_reply_says_what_it_may_have_left(robot, fake, kind, wire, call, note):
    fake.script(wire, "!silent")
    with pytest.raises(BaseException) as raised:
        call(robot)
    assert "(os error 11)" in str(raised.value)
    said = notes(raised.value)
    assert "no reply within 3 s" in said
    if note:
        assert note in said
    assert not any("may still be moving" in n for n in said if n != note)
    assert [request.split(",", 1)[0] for request in fake.requests()] == [wire]
    # A motion command whose reply was lost counts the arm as possibly moving.
    fake.reset()
    fake.script("ReadCurFSM", ok("ReadCurFSM", 34))
    assert robot.is_moving() is (kind == "moves")


# ---- Ctrl-C -------------------------------------------------------------------------------------


@pytest.mark.parametrize("call", CALLS, ids=repr)
def test_ctrl_c_while_a_reply_is_awaited_stops_the_arm_only_after_a_motion_command(robot, fake, call):
    # The signal comes while the call waits for a reply that never comes: the call
    # cannot end on its reply first.
    fake.script(call.wire, "!sigint")
    with pytest.raises(KeyboardInterrupt) as raised:
        call.run(robot)
    requests = fake.requests()
    said = notes(raised.value)
    assert said[0].startswith(f"{call.name}: ")
    unanswered = f"{call.wire} was sent; its outcome is unknown: the call was interrupted before the reply"
    assert (unanswered in said) is (call.kind != "reads")
    if call.kind == "moves":
        assert requests == [call.request, STOP]
        assert said[-1] == STOPPED
    else:
        # The only stop sent is the call's own: nothing else needed stopping.
        assert requests == [call.request]
        assert not any("GrpStop sent" in n for n in said)
        assert (NO_MOTION in said) is (call.wire != "GrpStop")  # an interrupted stop() was itself the stop


def test_ctrl_c_in_a_read_after_an_operation_that_moves_stops_the_arm(robot, fake):
    robot.ops.force_control(True)  # the arm moves towards its force goal from now on
    fake.script("ReadFTCabData", "!sigint")
    with pytest.raises(KeyboardInterrupt) as raised:
        robot.ops.force_senor_data()
    assert fake.requests() == ["SetForceControlState,0,1,;", "ReadFTCabData,0,;", STOP]
    assert notes(raised.value)[-1] == STOPPED


# ---- the with block ------------------------------------------------------------------------------


@pytest.mark.parametrize("call", CALLS, ids=repr)
def test_leaving_a_with_block_by_an_exception_stops_only_after_a_motion_command(fake, call):
    fake.script(call.wire, call.reply)
    error = ValueError("the user's own")
    with pytest.raises(ValueError) as raised:
        with MirnRobot() as robot:
            robot.connect("127.0.0.1", fake.port)
            call.run(robot)
            raise error
    assert raised.value is error
    fake.wait_until(lambda events: events[-1][0] == "closed")
    if call.kind == "moves":
        assert fake.requests() == [call.request, STOP]
        assert notes(error) == [f"leaving the with block: {STOPPED}"]
    else:
        assert fake.requests() == [call.request]
        assert notes(error) == []


@pytest.mark.parametrize("reply", ["fail", "lost"])
def test_a_with_block_stops_after_a_motion_command_the_controller_refused_or_left_unanswered(fake, reply):
    fake.script("WayPointEx", fail("WayPointEx", 40034) if reply == "fail" else "!silent")
    with pytest.raises(Exception) as raised:
        with MirnRobot() as robot:
            robot.connect("127.0.0.1", fake.port)
            robot.move_joint_async(J1)
    fake.wait_until(lambda events: events[-1][0] == "closed")
    assert fake.requests() == [way_point(J1), STOP]
    assert notes(raised.value)[-1].startswith("leaving the with block: GrpStop sent")


def test_a_with_block_left_after_a_confirmed_stop_sends_no_second_one(fake):
    error = ValueError("the user's own")
    with pytest.raises(ValueError):
        with MirnRobot() as robot:
            robot.connect("127.0.0.1", fake.port)
            robot.move_joint_async(J1)
            robot.ops.robot_move_stop()
            raise error
    fake.wait_until(lambda events: events[-1][0] == "closed")
    assert fake.requests() == [way_point(J1), STOP]
    assert notes(error) == []
