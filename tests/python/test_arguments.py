"""Argument parsing and conversion: texts of the errors, what is accepted, re-entrance."""

from __future__ import annotations

import enum
import pathlib

import pytest

from viruzor import MirnRobot

SIX = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]
NOTHING_SENT: list[str] = []


class BadPath:
    """A path object whose name is neither str nor bytes."""

    def __fspath__(self) -> int:
        return 7


def waypoint_joint(values) -> str:
    return "WayPointEx,0," + ",".join(["0"] * 6 + values + ["0"] * 12) + ",25,100,5,0,1,0,0,0,0,;"


# method, positional, keywords, exception class, message
FAILURES = [
    # parameter binding
    ("connect", ("127.0.0.1",), {}, TypeError, "MirnRobot.connect() missing 1 required positional argument: 'port'"),
    ("connect", (), {}, TypeError, "MirnRobot.connect() missing 2 required positional arguments: 'ip' and 'port'"),
    ("connect", (), {"port": 1}, TypeError, "MirnRobot.connect() missing 1 required positional argument: 'ip'"),
    ("connect", ("a", 1, 2), {}, TypeError, "MirnRobot.connect() takes 2 positional arguments but 3 were given"),
    ("move_joint", (SIX, SIX), {}, TypeError, "MirnRobot.move_joint() takes 1 positional arguments but 2 were given"),
    ("connect", ("a",), {"ip": "b"}, TypeError, "MirnRobot.connect() got multiple values for argument 'ip'"),
    ("connect", ("a", 1), {"port": 2}, TypeError, "MirnRobot.connect() got multiple values for argument 'port'"),
    ("connect", ("a",), {"host": 1}, TypeError, "MirnRobot.connect() got an unexpected keyword argument 'host'"),
    ("move_joint_rel", (), {"joint_rel": SIX}, TypeError, "MirnRobot.move_joint_rel() got an unexpected keyword argument 'joint_rel'"),
    ("move_joint_rel_async", (), {"joint_rel": SIX}, TypeError, "MirnRobot.move_joint_rel_async() got an unexpected keyword argument 'joint_rel'"),
    ("move_linear_rel_with_euler", (), {"pose_rel": SIX}, TypeError, "MirnRobot.move_linear_rel_with_euler() got an unexpected keyword argument 'pose_rel'"),
    ("move_linear_rel_with_euler_async", (), {"pose_rel": SIX}, TypeError, "MirnRobot.move_linear_rel_with_euler_async() got an unexpected keyword argument 'pose_rel'"),
    ("set_speed", (), {"\udc80": 1}, TypeError, "MirnRobot.set_speed() got an unexpected keyword argument '\udc80'"),
    ("set_speed", (), {}, TypeError, "MirnRobot.set_speed() missing 1 required positional argument: 'speed'"),
    # text
    ("connect", (1, 10003), {}, TypeError, "argument 'ip': 'int' object cannot be converted to 'PyString'"),
    ("connect", (b"127.0.0.1", 10003), {}, TypeError, "argument 'ip': 'bytes' object cannot be converted to 'PyString'"),
    ("connect", ("\udc80", 10003), {}, UnicodeEncodeError, None),
    ("move_joint_path_from_file", (b"p.json",), {}, TypeError, "argument 'path': 'bytes' object cannot be converted to 'PyString'"),
    ("move_linear_path_with_euler_from_file", (7,), {}, TypeError, "argument 'path': 'int' object cannot be converted to 'PyString'"),
    ("move_joint_path_from_file", (pathlib.PurePosixPath,), {}, TypeError, "argument 'path': 'type' object cannot be converted to 'PyString'"),
    ("move_joint_path_from_file", (BadPath(),), {}, TypeError, "argument 'path': expected BadPath.__fspath__() to return str or bytes, not int"),
    ("move_linear_path_with_euler_from_file", ("\ud800.json",), {}, UnicodeEncodeError, None),
    # port
    ("connect", ("127.0.0.1", 70000), {}, OverflowError, "out of range integral type conversion attempted"),
    ("connect", ("127.0.0.1", -1), {}, OverflowError, "out of range integral type conversion attempted"),
    ("connect", ("127.0.0.1", 2**70), {}, OverflowError, "Python int too large to convert to C long"),
    ("connect", ("127.0.0.1", "10003"), {}, TypeError, "argument 'port': 'str' object cannot be interpreted as an integer"),
    ("connect", ("127.0.0.1", 10003.0), {}, TypeError, "argument 'port': 'float' object cannot be interpreted as an integer"),
    # float
    ("set_speed", ("fast",), {}, TypeError, "argument 'speed': must be real number, not str"),
    ("set_speed", (None,), {}, TypeError, "argument 'speed': must be real number, not NoneType"),
    ("set_speed", (10**400,), {}, OverflowError, "int too large to convert to float"),
    # six numbers
    ("move_joint", ({},), {}, TypeError, "argument 'joint': 'dict' object cannot be converted to 'Sequence'"),
    ("move_joint", (5,), {}, TypeError, "argument 'joint': 'int' object cannot be converted to 'Sequence'"),
    ("move_joint", ({1, 2, 3, 4, 5, 6},), {}, TypeError, "argument 'joint': 'set' object cannot be converted to 'Sequence'"),
    ("move_joint", (SIX[:5],), {}, ValueError, "expected a sequence of length 6 (got 5)"),
    ("move_joint_async", (SIX + [0.7],), {}, ValueError, "expected a sequence of length 6 (got 7)"),
    ("move_linear_with_euler", ([],), {}, ValueError, "expected a sequence of length 6 (got 0)"),
    ("move_joint_rel", ([1, 2, 3, 4, 5, "x"],), {}, TypeError, "argument 'joint': must be real number, not str"),
    ("move_linear_rel_with_euler_async", ("abcdef",), {}, TypeError, "argument 'pose': must be real number, not str"),
    ("move_joint_async", ([1, 2, 3, 4, 5, 10**400],), {}, OverflowError, "int too large to convert to float"),
    # sequences of six numbers
    ("move_joint_path", ("abcdef",), {}, TypeError, "argument 'joints': Can't extract `str` to `Vec`"),
    ("move_linear_path_with_euler", ("",), {}, TypeError, "argument 'poses': Can't extract `str` to `Vec`"),
    ("move_joint_path", ({},), {}, TypeError, "argument 'joints': 'dict' object cannot be converted to 'Sequence'"),
    ("move_joint_path", ([SIX, 3],), {}, TypeError, "argument 'joints': 'int' object cannot be converted to 'Sequence'"),
    ("move_joint_path", ([SIX, SIX[:5]],), {}, ValueError, "expected a sequence of length 6 (got 5)"),
    ("move_linear_path_with_euler", ([SIX, [None] * 6],), {}, TypeError, "argument 'poses': must be real number, not NoneType"),
]


@pytest.mark.parametrize(("method", "args", "kwargs", "error", "message"), FAILURES)
def test_bad_arguments_are_refused_before_anything_is_sent(robot, fake, method, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        getattr(robot, method)(*args, **kwargs)
    assert type(raised.value) is error
    if message is not None:
        assert str(raised.value) == message
    assert fake.requests() == NOTHING_SENT
    robot.enable()  # the borrow was given back
    assert fake.requests() == ["GrpEnable,0,;"]


def test_no_argument_methods_refuse_arguments(robot):
    with pytest.raises(TypeError, match=r"read_joint\(\) takes no arguments \(1 given\)"):
        robot.read_joint(1)
    with pytest.raises(TypeError, match=r"version\(\) takes no keyword arguments"):
        robot.version(x=1)


@pytest.mark.parametrize(
    ("call", "inner"),
    [
        (lambda r: r.connect("127.0.0.1", "x"), "'str' object cannot be interpreted as an integer"),
        (lambda r: r.move_joint({}), "'dict' object cannot be converted to 'Sequence'"),
        (lambda r: r.move_joint_path([[1, 2, 3, 4, 5, object()]]), "must be real number, not object"),
    ],
)
def test_type_error_keeps_the_first_error_as_cause(robot, call, inner):
    with pytest.raises(TypeError) as raised:
        call(robot)
    cause = raised.value.__cause__
    assert type(cause) is TypeError
    assert str(cause) == inner
    assert str(raised.value).endswith(": " + inner)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Logged:
    """A sequence that records which items were fetched."""

    def __init__(self, values):
        self.values = values
        self.fetched = []

    def __len__(self):
        return len(self.values)

    def __getitem__(self, index):
        if index >= len(self.values):
            raise IndexError(index)
        self.fetched.append(index)
        return self.values[index]


class NoLength(Logged):
    def __len__(self):
        raise TypeError("no length")


class Real:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


@pytest.mark.parametrize(
    "joint",
    [
        (1, 2, 3, 4, 5, 6),
        [1, 2, 3, 4, 5, 6],
        range(1, 7),
        [1.0, 2, True + 2, Index(4), Real(5.0), 6],
        Logged([1, 2, 3, 4, 5, 6]),
    ],
    ids=["tuple", "list", "range", "mixed-numbers", "custom-sequence"],
)
def test_six_numbers_accepted_in_any_sequence(robot, fake, joint):
    robot.move_joint_async(joint)
    assert fake.requests() == [waypoint_joint(["1", "2", "3", "4", "5", "6"])]
    if isinstance(joint, Logged):
        assert joint.fetched == [0, 1, 2, 3, 4, 5]


def test_text_and_port_accept_subclasses_and_index(robot, fake):
    class Text(str):
        pass

    robot.connect(Text("127.0.0.1"), Index(fake.port))
    port = enum.IntEnum("Port", {"CONTROLLER": fake.port})
    robot.connect("127.0.0.1", port.CONTROLLER)
    robot.enable()
    assert fake.requests() == ["GrpEnable,0,;"]


def test_path_is_taken_by_iteration_even_without_length(robot, fake):
    joints = NoLength([[1, 2, 3, 4, 5, 6], (6, 5, 4, 3, 2, 1)])
    robot.move_joint_path(joints)
    pushed = [r for r in fake.requests() if r.startswith("PushMovePathJ")]
    assert pushed == ["PushMovePathJ,0,my_path,1,2,3,4,5,6,;", "PushMovePathJ,0,my_path,6,5,4,3,2,1,;"]


class Reentrant:
    """A number whose conversion calls back into the robot that is converting it."""

    def __init__(self, robot, value):
        self.robot = robot
        self.value = value
        self.seen = []

    def attempt(self, call):
        try:
            call()
        except RuntimeError as error:
            self.seen.append(str(error))

    def __float__(self):
        self.attempt(self.robot.read_joint)
        self.attempt(self.robot.enable)
        self.attempt(lambda: self.robot.move_joint(SIX))
        self.attempt(self.robot.version)
        self.attempt(lambda: repr(self.robot))
        return self.value


def test_reentrance_through_float_conversion_fails_fast(robot, fake):
    item = Reentrant(robot, 0.6)
    robot.move_joint_async([0.1, 0.2, 0.3, 0.4, 0.5, item])
    assert item.seen == ["Already borrowed"] * 3 + ["Already mutably borrowed"] * 2
    assert fake.requests() == [waypoint_joint(["0.1", "0.2", "0.3", "0.4", "0.5", "0.6"])]
    assert repr(robot) == "MirnRobot"
    assert robot.version() == "MirnRobot v0.1.0"


def test_reentrance_error_raised_from_conversion_propagates(robot, fake):
    class Raising:
        def __float__(self):
            return robot.read_joint()  # raises RuntimeError: the outer call holds the borrow

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        robot.set_speed(Raising())
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        robot.move_joint_path([[1, 2, 3, 4, 5, Raising()]])
    assert fake.requests() == NOTHING_SENT
    assert robot.read_joint()  # released on the error path too


@pytest.mark.parametrize("call", [lambda: MirnRobot.connect(5, "127.0.0.1", 1), lambda: MirnRobot.read_joint("x")])
def test_method_through_the_class_refuses_another_object(call):
    # The interpreter's method descriptor checks the object before the method runs.
    with pytest.raises(TypeError, match="MirnRobot"):
        call()
