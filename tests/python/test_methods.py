"""What each method sends, what it returns, and how its failures reach Python."""

from __future__ import annotations

import json
import os
import warnings

import pytest

from fake_controller import ACT_POS, JOINT_VEL, TCP_VEL, fail, ok
from viruzor import MirnRobot

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
J2 = [-1, 0, 1.5, 90, -180, 1e-3]
P1 = [100, 200.5, 300, 3.14, -1.57, 0]
P2 = [-10, 0, 0.25, 0, 0, 1]
FSM = "ReadCurFSM,0,;"
ACT = "ReadActPos,0,;"
PREFIX = "called `Result::unwrap()` on an `Err` value: "


def text(values) -> str:
    return ",".join(format_number(v) for v in values)


def format_number(value) -> str:
    # The controller's number texts: shortest digits, no exponent, no trailing ".0".
    written = repr(float(value))
    if "e" in written:
        written = format(float(value), "f").rstrip("0").rstrip(".")
    return written.removesuffix(".0")


def script_modes(fake, requests) -> None:
    """The mode replies of an arm that moves once it takes a target: the busy check's read
    and the read that a position read confirms stand still, the others move."""
    modes = []
    for sent, following in zip(requests, [*requests[1:], ""]):
        if sent == FSM:
            still = following == ACT or following.startswith("WayPointEx")
            modes.append("ReadCurFSM,OK,33,;" if still else "ReadCurFSM,OK,34,;")
    if modes:
        fake.script("ReadCurFSM", *modes, "ReadCurFSM,OK,33,;")


def waypoint(cartesian=None, joint=None) -> str:
    zeros = [0] * 6
    flags = "1,0" if cartesian is not None else "0,1"
    body = text((cartesian or zeros) + (joint or zeros) + zeros + zeros)
    return f"WayPointEx,0,{body},25,100,5,{flags},0,0,0,0,;"


def joint_path(*points):
    return (
        ["StartPushMovePath,0,my_path,25,5,;"]
        + [f"PushMovePathJ,0,my_path,{text(p)},;" for p in points]
        + ["EndPushMovePath,0,my_path,;", "MovePath,0,my_path,;"]
    )


def linear_path(*points):
    return (
        ["InitMovePathL,0,my_path,25,100,5,Base,Tcp,;"]
        + [f"PushMovePathL,0,{text(p)},;" for p in points]
        + ["EndPushMovePath,0,my_path,;", "MovePathL,0,my_path,;"]
    )


# method, arguments, requests sent, result
EXCHANGES = [
    ("init", (), ["Electrify,;"], None),
    ("shutdown", (), ["GrpDisable,0,;"], None),
    ("enable", (), ["GrpEnable,0,;"], None),
    ("disable", (), ["GrpDisable,0,;"], None),
    ("stop", (), ["GrpStop,0,;"], None),
    ("resume", (), ["GrpContinue,0,;"], None),
    ("set_speed", (50,), ["SetOverride,0,50,;"], None),
    ("set_speed", (12.5,), ["SetOverride,0,12.5,;"], None),
    ("read_joint", (), ["ReadActPos,0,;"], ACT_POS[:6]),
    ("read_cartesian_euler", (), ["ReadActPos,0,;"], ACT_POS[6:12]),
    ("read_joint_vel", (), ["ReadActJointVel,0,;"], JOINT_VEL),
    ("read_cartesian_vel", (), ["ReadActTcpVel,0,;"], TCP_VEL),
    ("move_joint_async", (J1,), [waypoint(joint=J1)], None),
    ("move_joint", (J1,), [waypoint(joint=J1), FSM, FSM, ACT], None),
    ("move_linear_with_euler_async", (P1,), [waypoint(cartesian=P1)], None),
    ("move_linear_with_euler", (P1,), [waypoint(cartesian=P1), FSM, FSM, ACT], None),
    ("move_joint_rel_async", ([0, 0, 10, 0, -5, 0],), ["MoveRelJ,0,2,1,10,;", "MoveRelJ,0,4,0,5,;"], None),
    ("move_joint_rel", ([0.5, 0, 0, 0, 0, 0],), ["MoveRelJ,0,0,1,0.5,;", FSM, FSM, ACT], None),
    ("move_joint_rel_async", ([0] * 6,), [], None),
    ("move_linear_rel_with_euler_async", ([1.5, 0, 0, 0, 0, -2],), ["MoveRelL,0,0,1,1.5,0,;", "MoveRelL,0,5,0,2,0,;"], None),
    ("move_linear_rel_with_euler", ([0, 0, -3, 0, 0, 0],), ["MoveRelL,0,2,0,3,0,;", FSM, FSM, ACT], None),
    ("move_joint_path", ([J1, J2, J1],), [FSM, waypoint(joint=J1), FSM, FSM, ACT, *joint_path(J1, J2, J1)], None),
    ("move_linear_path_with_euler", ((P1, P2),), [FSM, waypoint(cartesian=P1), FSM, FSM, ACT, *linear_path(P1, P2)], None),
    ("is_moving", (), [], False),
    ("version", (), [], "MirnRobot v0.1.0"),
    ("disconnect", (), [], None),
]


@pytest.mark.parametrize(("method", "args", "requests", "result"), EXCHANGES, ids=[e[0] for e in EXCHANGES])
def test_requests_and_result(robot, fake, method, args, requests, result):
    script_modes(fake, requests)
    returned = getattr(robot, method)(*args)
    assert fake.requests() == requests
    assert returned == result
    if isinstance(result, list):
        assert type(returned) is list and all(type(v) is float for v in returned)
    if isinstance(result, bool):
        assert returned is result


@pytest.mark.parametrize(
    ("targets", "method", "requests"),
    [
        ([{"Joint": J1}, {"Joint": J2}], "move_joint_path_from_file", [FSM, waypoint(joint=J1), FSM, FSM, ACT, *joint_path(J1, J2)]),
        # The file names each target's kind; both methods make the same call.
        ([{"CartesianEuler": P1}, {"CartesianEuler": P2}], "move_joint_path_from_file",
         [FSM, waypoint(cartesian=P1), FSM, FSM, ACT, *linear_path(P1, P2)]),
        ([{"Joint": J2}], "move_linear_path_with_euler_from_file", [FSM, waypoint(joint=J2), FSM, FSM, ACT, *joint_path(J2)]),
    ],
)
def test_path_files(robot, fake, tmp_path, targets, method, requests):
    path = tmp_path / "path.json"
    path.write_text(json.dumps(targets))
    script_modes(fake, requests)
    assert getattr(robot, method)(str(path)) is None
    assert fake.requests() == requests


class BytesPath(os.PathLike):
    """A path object that gives its name as bytes."""

    def __init__(self, name: bytes) -> None:
        self.name = name

    def __fspath__(self) -> bytes:
        return self.name


# A path file's name as a str or as any path object; a name that is not UTF-8 opens too.
PATH_FORMS = {
    "str": lambda path: str(path),
    "pathlib.Path": lambda path: path,
    "bytes from __fspath__": lambda path: BytesPath(os.fsencode(path)),
}


NAMES = {"utf-8": "path.json", "not utf-8": os.fsdecode(b"path-\xff.json")}
# A str must be UTF-8 (its surrogate escapes raise UnicodeEncodeError, test_arguments.py).
NAMED = [(form, name) for form in PATH_FORMS for name in NAMES if (form, name) != ("str", "not utf-8")]


@pytest.mark.parametrize(("form", "name"), NAMED, ids=[f"{form}, {name}" for form, name in NAMED])
@pytest.mark.parametrize("method", ["move_joint_path_from_file", "move_linear_path_with_euler_from_file"])
def test_path_file_names_as_str_or_path_objects(robot, fake, tmp_path, form, method, name):
    path = tmp_path / NAMES[name]
    path.write_text(json.dumps([{"Joint": J1}]))
    requests = [FSM, waypoint(joint=J1), FSM, FSM, ACT, *joint_path(J1)]
    script_modes(fake, requests)
    assert getattr(robot, method)(PATH_FORMS[form](path)) is None
    assert fake.requests() == requests


def test_a_missing_file_given_as_a_path_object_names_it_in_the_notes(robot, fake, tmp_path):
    missing = tmp_path / "missing.json"
    with pytest.raises(Exception) as raised:
        robot.move_joint_path_from_file(missing)
    assert raised.value.args == ("Network exception: No such file or directory (os error 2)",)
    assert raised.value.__notes__[-1] == f"path file: {missing}: no such file"


# The speed is a percentage of full speed: a value at or below 1 % is sent as it is,
# with a warning that says what it sets.
@pytest.mark.parametrize(("speed", "shown"), [(0.5, "0.5"), (1, "1"), (0.25, "0.25"), (0, "0"), (-3.5, "-3.5")])
def test_a_speed_at_or_below_one_percent_warns_and_is_sent_unchanged(robot, fake, speed, shown):
    with pytest.warns(UserWarning) as warned:
        robot.set_speed(speed)
    assert [str(w.message) for w in warned] == [f"set_speed({shown}): {shown} % of full speed"]
    assert warned[0].filename == __file__  # it points at the call
    assert fake.requests() == [f"SetOverride,0,{format_number(speed)},;"]


def test_a_speed_above_one_percent_does_not_warn(robot, fake):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for speed in (1.0000001, 1.5, 50, 100):
            robot.set_speed(speed)
    assert len(fake.requests()) == 4


def test_a_speed_warning_turned_into_an_error_sends_nothing(robot, fake):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match=r"^set_speed\(0\.5\): 0\.5 % of full speed$"):
            robot.set_speed(0.5)
    assert fake.requests() == []


def test_mixed_path_is_refused_before_anything_is_sent(robot, fake, tmp_path):
    path = tmp_path / "mixed.json"
    path.write_text(json.dumps([{"CartesianEuler": P1}, {"Joint": J1}]))
    expect(lambda: robot.move_joint_path_from_file(str(path)), Exception,
           "Unprocessable instruction error: Unsupported motion type")
    assert fake.requests() == []


def test_path_name_with_nul_never_opens_a_shorter_name(robot, fake, tmp_path):
    path = tmp_path / "path.json"
    path.write_text(json.dumps([{"Joint": J1}]))
    with pytest.raises(Exception) as raised:
        robot.move_joint_path_from_file(str(path) + "\0.bak")
    assert type(raised.value) is Exception and raised.value.args[0].startswith("Network exception: ")
    assert fake.requests() == []


def test_blocking_move_polls_until_the_arm_stands_still(robot, fake):
    fake.script("ReadCurFSM", ok("ReadCurFSM", 1), ok("ReadCurFSM", 7), ok("ReadCurFSM", 0), ok("ReadCurFSM", 33))
    robot.move_joint(J1)
    # The standing-still read after the arm was seen moving is confirmed by a reply of another
    # command: a copy of an earlier reply cannot end the wait alone.
    polled = [waypoint(joint=J1)] + [FSM] * 4 + ["ReadActPos,0,;"]
    assert fake.requests() == polled
    assert robot.is_moving() is False
    assert fake.requests() == polled  # the wait cleared the flag: nothing asked


def test_is_moving_asks_the_controller_after_an_async_move(robot, fake):
    robot.move_joint_async(J1)
    fake.script("ReadCurFSM", ok("ReadCurFSM", 5), ok("ReadCurFSM", 33))
    assert robot.is_moving() is True
    assert robot.is_moving() is False
    assert robot.is_moving() is False
    assert fake.requests() == [waypoint(joint=J1), FSM, FSM]


def test_busy_arm_refuses_a_new_move(robot, fake):
    robot.move_joint_async(J1)
    fake.script("ReadCurFSM", ok("ReadCurFSM", 1))
    with pytest.raises(Exception) as raised:
        robot.move_linear_with_euler_async(P1)
    assert type(raised.value) is Exception
    assert raised.value.args == ("Unprocessable instruction error: Robot is moving, you can not push new move command",)
    assert fake.requests() == [waypoint(joint=J1), FSM]


# ---------------------------------------------------------------- failures


def panic_class():
    robot = MirnRobot()
    with pytest.raises(BaseException) as raised:
        robot.emergency_stop()
    return type(raised.value)


def test_panic_exception_class():
    panic = panic_class()
    assert panic.__name__ == "PanicException"
    assert panic.__bases__ == (BaseException,)
    assert not issubclass(panic, Exception)
    assert panic_class() is panic  # created once


def expect(call, error_class, message):
    with pytest.raises(BaseException) as raised:
        call()
    error = raised.value
    expected = panic_class() if error_class == "panic" else error_class
    assert type(error) is expected, repr(error)
    assert error.args == (message,)
    return error


# method, arguments, exception class, message: on a robot that never connected
UNCONNECTED = [
    ("init", (), Exception, "Network exception: Robot is not connected"),
    ("enable", (), Exception, "Network exception: No active TCP connection."),
    ("disable", (), Exception, "Network exception: No active TCP connection."),
    ("shutdown", (), Exception, "Network exception: No active TCP connection."),
    ("stop", (), Exception, "Network exception: No active TCP connection."),
    ("resume", (), Exception, "Network exception: No active TCP connection."),
    ("set_speed", (50,), Exception, "Network exception: No active TCP connection."),
    ("move_joint", (J1,), Exception, "Network exception: No active TCP connection."),
    ("move_linear_rel_with_euler_async", (P1,), Exception, "Network exception: No active TCP connection."),
    # A path's first move checks the mode: a failed mode read there is a fault.
    ("move_joint_path", ([J1],), "panic", PREFIX + 'NetworkError("No active TCP connection.")'),
    ("read_joint", (), "panic", PREFIX + 'NetworkError("No active TCP connection.")'),
    ("read_joint_vel", (), "panic", PREFIX + 'NetworkError("No active TCP connection.")'),
    ("read_cartesian_euler", (), "panic", PREFIX + 'NetworkError("No active TCP connection.")'),
    ("read_cartesian_vel", (), "panic", PREFIX + 'NetworkError("No active TCP connection.")'),
    ("emergency_stop", (), "panic", "not implemented: mirn robot does not support emergency stop"),
    ("clear_emergency_stop", (), "panic", "not implemented: mirn robot does not support clear emergency stop"),
    ("move_joint_path_from_file", ("/nonexistent/path.json",), Exception,
     "Network exception: No such file or directory (os error 2)"),
]


@pytest.mark.parametrize(("method", "args", "error", "message"), UNCONNECTED, ids=[u[0] for u in UNCONNECTED])
def test_failures_without_connection(fake, method, args, error, message):
    robot = MirnRobot()
    expect(lambda: getattr(robot, method)(*args), error, message)
    assert robot.version() == "MirnRobot v0.1.0"
    robot.connect("127.0.0.1", fake.port)
    robot.enable()
    assert fake.requests() == ["GrpEnable,0,;"]


# scripted replies, call, exception class, message, requests sent
CONTROLLER_FAILURES = [
    ({"Electrify": fail("Electrify", 40034)}, lambda r: r.init(), Exception,
     "Unprocessable instruction error: REC parameters error", ["Electrify,;"]),
    ({"ReadActPos": fail("ReadActPos", 40034)}, lambda r: r.read_joint(), "panic",
     PREFIX + 'UnprocessableInstructionError("REC parameters error")', ["ReadActPos,0,;"]),
    ({"ReadActTcpVel": fail("ReadActTcpVel", 40000)}, lambda r: r.read_cartesian_vel(), "panic",
     PREFIX + 'UnprocessableInstructionError("Controller not init")', ["ReadActTcpVel,0,;"]),
    ({"ReadCurFSM": fail("ReadCurFSM", 40056)}, lambda r: r.move_joint(J1), Exception,
     "Unprocessable instruction error: REC cmd format error", [waypoint(joint=J1), FSM]),
    ({"ReadActJointVel": "ReadActJointVel,OK,1,2,3,;"}, lambda r: r.read_joint_vel(), "panic",
     PREFIX + 'DeserializeError("exception [f64; 6], find 1,2,3")', ["ReadActJointVel,0,;"]),
    ({}, lambda r: r.move_joint_path([]), Exception, "Unprocessable instruction error: Empty path", []),
    ({}, lambda r: r.emergency_stop(), "panic", "not implemented: mirn robot does not support emergency stop", []),
]


@pytest.mark.parametrize(("replies", "call", "error", "message", "requests"), CONTROLLER_FAILURES)
def test_controller_failures(robot, fake, replies, call, error, message, requests):
    for name, reply in replies.items():
        fake.script(name, reply)
    expect(lambda: call(robot), error, message)
    assert fake.requests() == requests
    fake.reset()
    # Still usable: a move to where the controller stands ends at its first confirmed
    # standing-still read.
    fake.script("ReadActPos", ok("ReadActPos", *J1, *[0.0] * 18))
    robot.move_joint(J1)
    assert waypoint(joint=J1) in fake.requests()
    assert robot.is_moving() is False


def test_garbled_reply_is_a_panic_with_diagnostic_line(robot, fake, capfd):
    fake.script("GrpEnable", "nonsense,;")
    with pytest.raises(BaseException) as raised:
        robot.enable()
    assert type(raised.value) is panic_class()
    (message,) = raised.value.args
    assert message.startswith(PREFIX + 'DeserializeError("exception ')
    assert message.endswith('GrpEnable, ()>, find nonsense,;")')
    out, err = capfd.readouterr()
    assert out == 'data: "nonsense,;"\n'
    assert "internal fault at " in err and message in err
    fake.reset()
    robot.enable()
    assert fake.requests() == ["GrpEnable,0,;"]


def test_fault_text_goes_to_stderr_with_its_location(capfd):
    robot = MirnRobot()
    with pytest.raises(BaseException):
        robot.clear_emergency_stop()
    err = capfd.readouterr().err
    first, second = err.splitlines()[-2:]
    # The file is named relative to the project root, not where it was built.
    assert first.startswith("internal fault at src/robot.cpp:") and first.endswith(":")
    assert second == "not implemented: mirn robot does not support clear emergency stop"


def test_failed_mode_read_in_wait_is_returned_then_a_fault_in_is_moving(robot, fake):
    fake.script("ReadCurFSM", fail("ReadCurFSM", 40034))
    expect(lambda: robot.move_joint(J1), Exception, "Unprocessable instruction error: REC parameters error")
    expect(robot.is_moving, "panic", PREFIX + 'UnprocessableInstructionError("REC parameters error")')
    fake.script("ReadCurFSM", ok("ReadCurFSM", 33))
    assert robot.is_moving() is False


def test_is_moving_after_lost_connection_is_a_panic(robot, fake):
    robot.move_joint_async(J1)
    fake.script("ReadCurFSM", "!close")
    with pytest.raises(BaseException) as raised:
        robot.is_moving()
    assert type(raised.value) is panic_class()
    assert raised.value.args[0].startswith(PREFIX + "DeserializeError(")


def test_connect_failure_is_a_panic_and_keeps_the_old_connection(robot, fake, closed_port):
    expect(
        lambda: robot.connect("127.0.0.1", closed_port),
        "panic",
        PREFIX + 'NetworkError("Connection refused (os error 111)")',
    )
    robot.enable()  # still on the first connection
    assert fake.requests() == ["GrpEnable,0,;"]
    fresh = MirnRobot()
    with pytest.raises(BaseException):
        fresh.connect("127.0.0.1", closed_port)
    fresh.connect("127.0.0.1", fake.port)
    fresh.stop()
    assert fake.requests() == ["GrpEnable,0,;", "GrpStop,0,;"]


def test_directory_as_path_file_is_a_panic_of_its_decoding(robot, fake, tmp_path):
    # It opens, so it is not the network error of a file that cannot be opened.
    expect(lambda: robot.move_joint_path_from_file(str(tmp_path)), "panic",
           PREFIX + "Is a directory (os error 21) at line 1 column 0")
    assert fake.requests() == []


NAN, INF = float("nan"), float("inf")


def with_third(value):
    return [1, 2, value, 4, 5, 6]


# method, arguments built from the bad number, where the refusal finds it
NON_FINITE_CALLS = [
    ("move_joint", lambda v: (with_third(v),), " at [2]"),
    ("move_joint_async", lambda v: (with_third(v),), " at [2]"),
    ("move_joint_rel", lambda v: (with_third(v),), " at [2]"),
    ("move_joint_rel_async", lambda v: (with_third(v),), " at [2]"),
    ("move_linear_with_euler", lambda v: (with_third(v),), " at [2]"),
    ("move_linear_with_euler_async", lambda v: (with_third(v),), " at [2]"),
    ("move_linear_rel_with_euler", lambda v: (with_third(v),), " at [2]"),
    ("move_linear_rel_with_euler_async", lambda v: (with_third(v),), " at [2]"),
    ("move_joint_path", lambda v: ([J1, J2, with_third(v)],), " at [2][2]"),
    ("move_linear_path_with_euler", lambda v: ([with_third(v), P1],), " at [0][2]"),
    ("set_speed", lambda v: (v,), ""),
]


@pytest.mark.parametrize(("method", "args", "where"), NON_FINITE_CALLS, ids=[c[0] for c in NON_FINITE_CALLS])
@pytest.mark.parametrize(("value", "written"), [(NAN, "NaN"), (INF, "inf"), (-INF, "-inf")], ids=["nan", "inf", "-inf"])
def test_non_finite_numbers_are_refused_before_anything_is_sent(robot, fake, method, args, where, value, written):
    robot.move_joint_async(J1)  # `moving` set: even the busy check must not go out
    fake.reset()
    expect(lambda: getattr(robot, method)(*args(value)), Exception,
           f"Invalid instruction error: {method}: non-finite number {written}{where}")
    assert fake.requests() == []


# The third axis fails after two were accepted: refused, or a reply that does not
# decode (a fault, not a refusal). Either way the arm is stopped.
RELATIVE_FAILURES = [
    (fail("MoveRelJ", 40034), Exception, "Unprocessable instruction error: REC parameters error"),
    ("garbage ;", None, None),
]


@pytest.mark.parametrize("blocking", [True, False], ids=["blocking", "async"])
@pytest.mark.parametrize(("third", "kind", "text"), RELATIVE_FAILURES, ids=["refused", "undecodable"])
def test_relative_move_failing_after_an_accepted_axis_stops_the_arm(robot, fake, blocking, third, kind, text):
    fake.script("MoveRelJ", ok("MoveRelJ"), ok("MoveRelJ"), third)
    fake.script("GrpStop", fail("GrpStop", 40015))  # the stop's own failure does not hide the refusal
    call = robot.move_joint_rel if blocking else robot.move_joint_rel_async
    if kind is None:
        with pytest.raises(BaseException) as raised:
            call([30, 20, 500, 0, 0, 0])
        assert type(raised.value) is panic_class()
        assert raised.value.args[0].startswith(PREFIX)
    else:
        expect(lambda: call([30, 20, 500, 0, 0, 0]), kind, text)
    assert fake.requests() == ["MoveRelJ,0,0,1,30,;", "MoveRelJ,0,1,1,20,;", "MoveRelJ,0,2,1,500,;", "GrpStop,0,;"]


def test_malformed_path_file_is_a_panic_and_sends_nothing(robot, fake, tmp_path):
    path = tmp_path / "bad.json"
    path.write_text('[{"joint": [1, 2, 3, 4, 5, 6]}]')
    with pytest.raises(BaseException) as raised:
        robot.move_joint_path_from_file(str(path))
    assert type(raised.value) is panic_class()
    assert raised.value.args[0].startswith(PREFIX)
    assert fake.requests() == []
    path.write_text('[{"Joint": [1, 2, 3, 4, 5, 6]}]')
    robot.move_joint_path_from_file(str(path))
    assert fake.requests()[-1] == "MovePath,0,my_path,;"


def test_except_exception_does_not_catch_a_fault():
    robot = MirnRobot()
    with pytest.raises(BaseException) as raised:
        try:
            robot.emergency_stop()
        except Exception:  # noqa: BLE001
            pytest.fail("a fault must not be caught as Exception")
    assert type(raised.value).__name__ == "PanicException"
