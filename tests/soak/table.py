"""The one table of the methods the soak calls: for each public method of MirnRobot, what
kind of call it is, how often it is drawn and how its arguments are made. The soak
refuses to start when the table and the class disagree, so a new method needs its row
here and nothing else. The operations of `robot.ops` get their rows from the command
table (operations.py), by kind."""

from __future__ import annotations

import enum
import functools
import inspect
import random
from dataclasses import dataclass
from typing import Any, Callable

from . import arguments, operations
from .op_table import OPERATIONS
from .plain import Snapshot


class Kind(enum.Enum):
    CONNECT = "opens the connection, sends nothing"
    DISCONNECT = "closes the connection, sends nothing"
    LOCAL = "answers without the controller"
    COMMAND = "one request, no value back"
    STOP = "ends every motion"
    UNSUPPORTED = "always PanicException, sends nothing"
    QUERY = "asks whether the arm moves"
    READ = "reads six numbers of the state"
    MOVE = "a move that returns once the arm stands still at its target"
    MOVE_ASYNC = "a move that returns once the controller took it"
    PATH = "a path from a list, returning once it started"
    PATH_FILE = "a path from a file, returning once it started"
    OP_READ = "an operation of robot.ops that asks for a value"
    OP_MOVE = "an operation of robot.ops that may start or continue motion (kind `moves`)"


# An operation's kind in the command table, as the soak checks it: a stop, a motion,
# a read, or one request whose reply says no more than OK.
OPERATION_KINDS = {"reads": Kind.OP_READ, "sets": Kind.COMMAND, "moves": Kind.OP_MOVE, "stops": Kind.STOP,
                   "path_step": Kind.COMMAND, "connection": Kind.COMMAND}


MOTIONS = {Kind.MOVE, Kind.MOVE_ASYNC, Kind.PATH, Kind.PATH_FILE}
WAITS = {Kind.MOVE, Kind.PATH, Kind.PATH_FILE}  # calls that wait for the arm


@dataclass(frozen=True)
class Method:
    kind: Kind
    weight: int  # how often it is drawn, against the others' weights
    arguments: Callable[[random.Random], Any] | None = None  # the argument (a path file: what it holds)
    target: str | None = None  # a motion's argument: "joint" values or a "pose"
    relative: bool = False
    at_rest: Callable[[Snapshot], list[float] | None] | None = None  # a read: its value while the arm stands still
    operation: str | None = None  # an operation of robot.ops: its kind in the command table

    @property
    def interruptible(self) -> bool:
        """Whether a Ctrl-C may land inside it: it talks to the controller."""
        return self.kind not in (Kind.CONNECT, Kind.DISCONNECT, Kind.LOCAL, Kind.UNSUPPORTED)


def _zeros(_: Snapshot) -> list[float]:
    return [0.0] * 6


METHODS: dict[str, Method] = {
    "connect": Method(Kind.CONNECT, 1),  # its arguments are the peer's address
    "disconnect": Method(Kind.DISCONNECT, 1),
    "version": Method(Kind.LOCAL, 1),
    "init": Method(Kind.COMMAND, 2),
    "shutdown": Method(Kind.STOP, 1),
    "enable": Method(Kind.COMMAND, 5),
    "disable": Method(Kind.STOP, 1),
    "stop": Method(Kind.STOP, 2),
    "resume": Method(Kind.COMMAND, 1),
    "emergency_stop": Method(Kind.UNSUPPORTED, 1),
    "clear_emergency_stop": Method(Kind.UNSUPPORTED, 1),
    "is_moving": Method(Kind.QUERY, 5),
    "move_joint": Method(Kind.MOVE, 6, arguments.joints, "joint"),
    "move_joint_async": Method(Kind.MOVE_ASYNC, 4, arguments.joints, "joint"),
    "move_joint_rel": Method(Kind.MOVE, 3, arguments.joint_step, "joint", relative=True),
    "move_joint_rel_async": Method(Kind.MOVE_ASYNC, 3, arguments.joint_step, "joint", relative=True),
    "move_linear_with_euler": Method(Kind.MOVE, 4, arguments.pose, "pose"),
    "move_linear_with_euler_async": Method(Kind.MOVE_ASYNC, 3, arguments.pose, "pose"),
    "move_linear_rel_with_euler": Method(Kind.MOVE, 3, arguments.linear_step, "pose", relative=True),
    "move_linear_rel_with_euler_async": Method(Kind.MOVE_ASYNC, 2, arguments.linear_step, "pose", relative=True),
    "move_joint_path": Method(Kind.PATH, 2, arguments.joint_path, "joint"),
    "move_linear_path_with_euler": Method(Kind.PATH, 2, arguments.pose_path, "pose"),
    "move_joint_path_from_file": Method(Kind.PATH_FILE, 1, arguments.path_file),
    "move_linear_path_with_euler_from_file": Method(Kind.PATH_FILE, 1, arguments.path_file),
    "read_joint": Method(Kind.READ, 5, at_rest=lambda s: s.joints),
    "read_joint_vel": Method(Kind.READ, 3, at_rest=_zeros),
    "read_cartesian_euler": Method(Kind.READ, 4, at_rest=lambda s: s.pose),
    "read_cartesian_vel": Method(Kind.READ, 3, at_rest=_zeros),
    "set_speed": Method(Kind.COMMAND, 2, arguments.speed),
}

# What the soak does between calls, drawn like a method: waits for the arm with
# is_moving() and a sleep (`settle`), or runs a `with MirnRobot() as robot:` block that
# starts a motion and is left by an exception (`with`, where the class is a context manager).
SCENES: dict[str, int] = {"settle": 8, "with": 2}


OPS = "ops."  # the prefix of an operation's name among the methods


# The stops that halt whatever runs, as the driver counts them: ending free drive
# (GrpCloseFreeDriver) or pausing force control (GrpFCInterrupt) go out at once as stops
# do, but leave a running motion as it was, so the arm need not stand still after them.
HALTS = {"GrpStop", "GrpInterrupt", "GrpDisable"}


def operation_kind(wire: str, kind: str) -> Kind:
    if kind == "stops" and wire not in HALTS:
        return Kind.COMMAND
    return OPERATION_KINDS[kind]


@functools.cache
def operation_rows() -> dict[str, Method]:
    """A row per operation of the command table (op_table.py), drawn by its kind."""
    return {OPS + name: Method(operation_kind(wire, kind), operations.weight(name), operation=kind)
            for name, (wire, kind, _, _) in OPERATIONS.items()}


def row(name: str) -> Method:
    """The row of a method, or of an operation ("ops.<name>")."""
    return operation_rows()[name] if name.startswith(OPS) else METHODS[name]


def of_kind(*kinds: Kind) -> set[str]:
    return {name for name, method in METHODS.items() if method.kind in kinds}


def public_methods(cls: type) -> set[str]:
    # A property (`ops`, the command table's operations) is no method.
    return {name for name in dir(cls)
            if not name.startswith("_") and not inspect.isdatadescriptor(inspect.getattr_static(cls, name))}


def disagreement(cls: type) -> str | None:
    """How the table and the class's public methods differ, or None."""
    public = public_methods(cls)
    missing = sorted(public - set(METHODS))
    extra = sorted(set(METHODS) - public)
    not_callable = sorted(name for name in set(METHODS) & public if not callable(getattr(cls, name)))
    problems = []
    if missing:
        problems.append(f"methods without a row in the soak's table (tests/soak/table.py): {', '.join(missing)}")
    if extra:
        problems.append(f"rows for methods the class does not have: {', '.join(extra)}")
    if not_callable:
        problems.append(f"rows for attributes that are not methods: {', '.join(not_callable)}")
    return "; ".join(problems) or None
