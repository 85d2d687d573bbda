"""Argument conversion fed with hostile objects: lying lengths, raising and
re-entering conversions, huge integers, subclasses of str, float and int.

Every case ends in an ordinary exception (or an ordinary success), never in a
crash; the instance answers normally afterwards, and a loop over all cases
leaves memory flat. The CI runs this file a second time against the module
built with AddressSanitizer and UndefinedBehaviorSanitizer.
"""

from __future__ import annotations

import gc
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

from fake_controller import numbers
from viruzor import MirnRobot

J1 = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]


class LyingLength:
    """A sequence that claims `claimed` items and holds `items`."""

    def __init__(self, items, claimed):
        self.items, self.claimed = list(items), claimed

    def __len__(self):
        if isinstance(self.claimed, BaseException):
            raise self.claimed
        return self.claimed

    def __getitem__(self, index):
        return self.items[index]

    def __iter__(self):
        return iter(self.items)


class Convertible:
    """An item whose float conversion runs `convert`."""

    def __init__(self, convert):
        self.convert = convert

    def __float__(self):
        return self.convert()


class Index:
    """An integer-like object whose index conversion runs `convert`."""

    def __init__(self, convert):
        self.convert = convert

    def __index__(self):
        return self.convert()


class Text(str):
    pass


class Number(float):
    def __float__(self):  # not consulted for a float subclass
        raise AssertionError("__float__ of a float subclass called")


class Port(int):
    pass


class RaisingIter:
    """A sequence whose iteration fails after one good point."""

    def __len__(self):
        return 2

    def __getitem__(self, index):
        return J1

    def __iter__(self):
        yield J1
        raise LookupError("iteration broke")


def raising(error):
    def convert():
        raise error

    return convert


def after_clearing(items):
    """Empties the list that holds the item while the item is converted."""

    def convert():
        items.clear()
        gc.collect()
        return 1.0

    return convert


def reentering(robot, call):
    """Calls back into the instance that is being converted for; the inner call
    must be refused, and the outer call goes on with 1.0."""
    seen = []

    def convert():
        try:
            call(robot)
        except RuntimeError as error:
            seen.append(str(error))
            return 1.0
        seen.append("not refused")
        return 1.0

    return convert, seen


def six(item):
    return [item, 0, 0, 0, 0, 0]


def clearing_list():
    items = [0.0] * 6
    items[2] = Convertible(after_clearing(items))
    return items


# id, method, argument builder (robot -> args), expected exception class or None, message part
CASES = [
    ("len-claims-6-holds-3", "move_joint_async", lambda r: (LyingLength([1, 2, 3], 6),), IndexError, ""),
    ("len-raises", "move_joint_async", lambda r: (LyingLength(J1, LookupError("no length")),), LookupError, "no length"),
    ("len-negative", "move_joint_async", lambda r: (LyingLength(J1, -1),), ValueError, ">= 0"),
    ("len-huge", "move_joint_async", lambda r: (LyingLength(J1, 2**100),), OverflowError, ""),
    ("len-not-int", "move_joint_async", lambda r: (LyingLength(J1, "6"),), TypeError, "argument 'joint': "),
    ("float-raises-value", "move_joint_async", lambda r: (six(Convertible(raising(ValueError("bad")))),), ValueError, "bad"),
    ("float-raises-type", "move_joint", lambda r: (six(Convertible(raising(TypeError("no")))),), TypeError,
     "argument 'joint': no"),
    ("float-returns-str", "set_speed", lambda r: (Convertible(lambda: "fast"),), TypeError, "argument 'speed': "),
    ("float-raises-memory", "move_linear_with_euler_async", lambda r: (six(Convertible(raising(MemoryError()))),),
     MemoryError, ""),
    ("float-clears-the-list", "move_joint_async", lambda r: (clearing_list(),), IndexError, ""),
    ("item-huge-int", "move_joint_async", lambda r: (six(10**400),), OverflowError, ""),
    ("speed-huge-int", "set_speed", lambda r: (-(10**400),), OverflowError, ""),
    ("speed-float-subclass", "set_speed", lambda r: (Number(12.5),), None, ""),
    # To where the controller stands (J1): the next motion's busy check takes it at once.
    ("item-float-subclass", "move_joint_async", lambda r: ([Number(v) for v in J1],), None, ""),
    ("port-huge-int", "connect", lambda r: ("127.0.0.1", 2**64), OverflowError, ""),
    ("port-negative", "connect", lambda r: ("127.0.0.1", -1), OverflowError,
     "out of range integral type conversion attempted"),
    ("port-index-raises", "connect", lambda r: ("127.0.0.1", Index(raising(ArithmeticError("idx")))), ArithmeticError,
     "idx"),
    ("port-index-returns-str", "connect", lambda r: ("127.0.0.1", Index(lambda: "80")), TypeError, "argument 'port': "),
    ("port-index-huge", "connect", lambda r: ("127.0.0.1", Index(lambda: 2**80)), OverflowError, ""),
    ("port-float", "connect", lambda r: ("127.0.0.1", 80.0), TypeError, "argument 'port': "),
    ("ip-bytes", "connect", lambda r: (b"127.0.0.1", 1), TypeError,
     "argument 'ip': 'bytes' object cannot be converted to 'PyString'"),
    ("ip-surrogate-subclass", "connect", lambda r: (Text("127.0.0.\udc80"), 1), UnicodeEncodeError, ""),
    ("path-surrogate-subclass", "move_joint_path_from_file", lambda r: (Text("/tmp/\ud800.json"),),
     UnicodeEncodeError, ""),
    ("path-bytes", "move_joint_path_from_file", lambda r: (b"/tmp/x.json",), TypeError, "argument 'path': "),
    ("points-str-subclass", "move_joint_path", lambda r: (Text("abcdef"),), TypeError, "Can't extract `str` to `Vec`"),
    ("points-iteration-raises", "move_joint_path", lambda r: (RaisingIter(),), LookupError, "iteration broke"),
    ("points-generator", "move_linear_path_with_euler", lambda r: ((p for p in [J1]),), TypeError,
     "cannot be converted to 'Sequence'"),
    ("points-len-raises", "move_joint_path", lambda r: (LyingLength([J1, J1], LookupError("no length")),), None, ""),
    ("point-of-five", "move_joint_path", lambda r: ([J1, J1[:5]],), ValueError, "expected a sequence of length 6 (got 5)"),
    ("point-nested-self", "move_joint_path", lambda r: (nested_self(),), ValueError, "(got 1)"),
]


def nested_self():
    loop: list = []
    loop.append(loop)
    return [loop]


def call_case(robot, method, build):
    return getattr(robot, method)(*build(robot))


@pytest.mark.parametrize(("method", "build", "error", "message"), [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hostile_argument_gives_an_exception_never_a_crash(robot, method, build, error, message):
    if error is None:
        call_case(robot, method, build)
    else:
        with pytest.raises(error) as raised:
            call_case(robot, method, build)
        assert message in str(raised.value)
    # The instance was released and still talks to its controller.
    robot.move_joint_async(J1)
    assert robot.read_joint() == pytest.approx([0.5 + i * 1.25 for i in range(6)])


@pytest.mark.parametrize(
    ("call", "refusal"),
    [
        (lambda r: r.move_joint_async(J1), "Already borrowed"),
        (lambda r: r.is_moving(), "Already borrowed"),
        (lambda r: r.disconnect(), "Already borrowed"),
        (lambda r: r.version(), "Already mutably borrowed"),
    ],
    ids=["move", "is_moving", "disconnect", "version"],
)
def test_reentering_the_instance_from_a_conversion_is_refused(robot, fake, call, refusal):
    convert, seen = reentering(robot, call)
    robot.move_joint_async(six(Convertible(convert)))
    assert seen == [refusal]
    assert fake.requests()[-1].startswith("WayPointEx,0,0,0,0,0,0,0,1,0,0,0,0,0,")
    assert repr(robot) == "MirnRobot"


# A lying length only sizes the result: the points are taken by iteration.
@pytest.mark.parametrize("claimed", [2**40, sys.maxsize], ids=["2**40", "maxsize"])
def test_path_with_a_huge_claimed_length_is_taken_by_iteration(fake, claimed):
    # In a child interpreter: a crash there fails this test instead of the run.
    script = textwrap.dedent(
        f"""
        from viruzor import MirnRobot
        class Lying:
            def __len__(self): return {claimed}
            def __getitem__(self, i): return [1, 2, 3, 4, 5, 6]
            def __iter__(self): return iter([[1, 2, 3, 4, 5, 6]] * 2)
        robot = MirnRobot()
        robot.connect("127.0.0.1", {fake.port})
        robot.move_joint_path(Lying())
        print("done")
        """
    )
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "done"


def test_hostile_arguments_leave_memory_flat(robot, fake):
    # The controller stands where the paths of the cases lead (J1), so that each wait
    # ends at its first confirmed standing-still read instead of polling through the
    # settling time of a motion that was never seen.
    fake.script("ReadActPos", f"ReadActPos,OK,{numbers(J1 + [0.0] * 18)},;")

    def rounds(count):
        for _ in range(count):
            for _, method, build, error, _ in CASES:
                try:
                    call_case(robot, method, build)
                except BaseException as failure:  # noqa: BLE001 - the failures are the point
                    if error is None or not isinstance(failure, error):
                        raise

    tracemalloc.start()
    try:
        rounds(20)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        rounds(200)
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    # One object leaked per failing call would be 200 * len(CASES) blocks of 32 bytes or more.
    assert grown < 64 * 1024, grown
