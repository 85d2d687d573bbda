"""Hostile arguments: wrong types and counts, NaN and infinities, huge integers,
conversions that raise or call back into the robot, lists that change while read.
Each is a row: its name, the method it goes to, and how it is made."""

from __future__ import annotations

import math
import sys
from typing import Any, Callable


class Boom(Exception):
    """Raised by the hostile objects' own conversions, and by the user's code in a `with` block."""


class Raises:
    def __init__(self, where: str) -> None:
        self.where = where

    def __float__(self) -> float:
        raise Boom("__float__")

    def __index__(self) -> int:
        raise Boom("__index__")


class Huge:
    def __index__(self) -> int:
        return 10**100


class NotAFloat:
    def __float__(self) -> Any:
        return "not a float"


class Growing(list):
    """A list whose items append to it while they are read."""

    def __getitem__(self, index: Any) -> Any:
        if len(self) < 1000:
            self.append(1.0)
        return super().__getitem__(index)


class Shrinking(list):
    def __getitem__(self, index: Any) -> Any:
        value = super().__getitem__(index)
        if len(self) > 0:
            self.pop()
        return value


class LyingLength:
    def __init__(self, claimed: Any) -> None:
        self.claimed = claimed

    def __len__(self) -> int:
        if isinstance(self.claimed, BaseException):
            raise self.claimed
        return self.claimed

    def __getitem__(self, index: int) -> float:
        if index >= 6:
            raise IndexError(index)
        return 0.0


class Reentrant:
    """A number whose conversion calls the robot being called: the borrow rule answers."""

    robot: Any = None

    def __float__(self) -> float:
        Reentrant.robot.read_joint()
        return 0.0


CONVERSIONS = {"__float__", "__index__", "__len__", "__getitem__", "__iter__", "__next__"}


def raised_by_argument(error: BaseException) -> bool:
    """The exception comes from a hostile argument's own method (its __float__, ...)."""
    tb = error.__traceback__
    while tb is not None and tb.tb_next is not None:
        tb = tb.tb_next
    return tb is not None and tb.tb_frame.f_code.co_filename == __file__ and tb.tb_frame.f_code.co_name in CONVERSIONS


SIX = [0.0, 10.0, 20.0, 0.0, 60.0, 0.0]
Made = Callable[[], tuple[Any, ...]]
HOSTILE: dict[str, tuple[str, Made]] = {
    "five numbers": ("move_joint", lambda: ([1.0] * 5,)),
    "seven numbers": ("move_joint_async", lambda: ([1.0] * 7,)),
    "a string": ("move_joint", lambda: ("abcdef",)),
    "a dict": ("move_linear_with_euler", lambda: ({i: 0.0 for i in range(6)},)),
    "None": ("move_joint_rel", lambda: (None,)),
    "no argument": ("move_joint", lambda: ()),
    "two arguments": ("set_speed", lambda: (1.0, 2.0)),
    "unknown keyword": ("move_joint", lambda: ((), {"joints": SIX})),
    "keyword": ("move_joint_async", lambda: ((), {"joint": SIX})),
    "nan": ("move_joint", lambda: ([0, 0, math.nan, 0, 60, 0],)),
    "inf": ("move_linear_with_euler_async", lambda: ([445, 0, math.inf, 180, 0, 0],)),
    "-inf step": ("move_joint_rel_async", lambda: ([0, -math.inf, 0, 0, 0, 0],)),
    "nan speed": ("set_speed", lambda: (math.nan,)),
    "nan in a path": ("move_joint_path", lambda: ([SIX, [0, 0, 0, math.nan, 60, 0]],)),
    "huge int": ("move_joint", lambda: ([10**400, 0, 0, 0, 60, 0],)),
    "huge int speed": ("set_speed", lambda: (10**400,)),
    "huge port": ("connect", lambda: ("127.0.0.1", 10**30)),
    "negative port": ("connect", lambda: ("127.0.0.1", -1)),
    "port 65536": ("connect", lambda: ("127.0.0.1", 65536)),
    "huge __index__ port": ("connect", lambda: ("127.0.0.1", Huge())),
    "float port": ("connect", lambda: ("127.0.0.1", 10003.0)),
    "raising __float__": ("move_joint", lambda: ([Raises("f"), 0, 0, 0, 60, 0],)),
    "raising __index__ port": ("connect", lambda: ("127.0.0.1", Raises("i"))),
    "__float__ not a float": ("set_speed", lambda: (NotAFloat(),)),
    "re-entering __float__": ("move_joint", lambda: ([0, 0, Reentrant(), 0, 60, 0],)),
    "re-entering speed": ("set_speed", lambda: (Reentrant(),)),
    "growing list": ("move_joint_async", lambda: (Growing(SIX),)),
    "shrinking list": ("move_joint_async", lambda: (Shrinking(SIX),)),
    "lying length": ("move_linear_with_euler", lambda: (LyingLength(6),)),
    "raising length": ("move_joint", lambda: (LyingLength(Boom("len")),)),
    "negative length": ("move_joint", lambda: (LyingLength(-1),)),
    "huge length": ("move_joint", lambda: (LyingLength(sys.maxsize),)),
    "bytes path": ("move_joint_path_from_file", lambda: (b"/tmp/x.json",)),
    "surrogate path": ("move_joint_path_from_file", lambda: ("\udc80.json",)),
    "NUL in path": ("move_joint_path_from_file", lambda: ("a\0b.json",)),
    "surrogate ip": ("connect", lambda: ("\udc80", 1)),
    "NUL in ip": ("connect", lambda: ("127.0.0.1\0", 1)),
    "int ip": ("connect", lambda: (127, 1)),
    "path of strings": ("move_linear_path_with_euler", lambda: (["abcdef", "ghijkl"],)),
    "path not a list": ("move_joint_path", lambda: (42,)),
    "empty path": ("move_joint_path", lambda: ([],)),
    "bool speed": ("set_speed", lambda: (False,)),  # 0 %: refused (True, 1 %, would slow the soak down)
    "complex speed": ("set_speed", lambda: (1j,)),
    "argument to a reader": ("read_joint", lambda: (1,)),
    "argument to version": ("version", lambda: ("x",)),
}


def hostile_args(name: str) -> tuple[tuple[Any, ...], dict[str, Any]]:
    made = HOSTILE[name][1]()
    if len(made) == 2 and isinstance(made[1], dict) and isinstance(made[0], tuple):
        return made[0], made[1]
    return made, {}
