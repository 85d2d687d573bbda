"""What a copy of a reply does to the answers that follow it, measured.

Replies carry no request number: the driver places a reply by its command's name and
its order. This counts, against the scripted controller of the Python tests on
loopback, how many later answers a copy shifts and how soon the connection is found
out of step:

- one-copy: the controller answers 5 ms late and sends one extra copy of the
  `copy_at`-th ReadActPos reply, in a write of its own one lag after it; the client
  calls read_joint() `calls` times, then read_joint_vel() once;
- doubled: the controller sends every reply twice, the copy one lag after the
  reply, while the client alternates read_joint() and read_joint_vel().

Every ReadActPos answer is numbered (its first joint), so a shifted answer is one
whose number is not its call's.

    python bench/reply_copies.py [--runs N] [--calls N] [--lag-ms X]
"""

from __future__ import annotations

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "python"))

from fake_controller import FakeController, ok  # noqa: E402
from viruzor import MirnRobot  # noqa: E402


def failed(error: BaseException) -> bool:
    """A failed call: a typed read gives up with a fault (not exported), the others raise Exception."""
    return not isinstance(error, KeyboardInterrupt)


def numbered(number: int) -> str:
    return ok("ReadActPos", number, *[0] * 23)


def velocity(number: int) -> str:
    return ok("ReadActJointVel", number, *[0] * 5)


def one_copy(fake: FakeController, calls: int, copy_at: int) -> tuple[int, int | None]:
    """Shifted read_joint() answers, and the call (1-based, counting read_joint_vel last) that found it out."""
    replies = [numbered(n) for n in range(1, calls + 2)]
    replies[copy_at - 1] = "!late-copy:" + replies[copy_at - 1]
    fake.script("ReadActPos", *replies)
    robot = MirnRobot()
    robot.connect("127.0.0.1", fake.port)
    shifted = 0
    for call in range(1, calls + 1):
        try:
            shifted += robot.read_joint()[0] != call
        except BaseException as error:  # noqa: BLE001 - out of step: what is measured
            if not failed(error):
                raise
            return shifted, call
    try:
        robot.read_joint_vel()
    except BaseException as error:  # noqa: BLE001
        if not failed(error):
            raise
        return shifted, calls + 1
    return shifted, None


def doubled(fake: FakeController, calls: int) -> tuple[int, int | None]:
    """Shifted answers among alternating read_joint() and read_joint_vel(), and the call that found it out."""
    fake.script("ReadActPos", *["!late-copy:" + numbered(n) for n in range(1, calls + 2)])
    fake.script("ReadActJointVel", *["!late-copy:" + velocity(n) for n in range(1, calls + 2)])
    robot = MirnRobot()
    robot.connect("127.0.0.1", fake.port)
    shifted = 0
    for call in range(1, calls + 1):
        read = robot.read_joint if call % 2 else robot.read_joint_vel
        try:
            shifted += read()[0] != (call + 1) // 2
        except BaseException as error:  # noqa: BLE001
            if not failed(error):
                raise
            return shifted, call
    return shifted, None


def summary(name: str, outcomes: list[tuple[int, int | None]]) -> str:
    shifted = [s for s, _ in outcomes]
    found = [f for _, f in outcomes if f is not None]
    where = (f"found out at call {min(found)}..{max(found)} (median {statistics.median(found)})"
             if found else "never found out")
    return (f"{name}: {len(outcomes)} runs; shifted answers {min(shifted)}..{max(shifted)} "
            f"(median {statistics.median(shifted)}); {where}; {len(outcomes) - len(found)} runs never found out")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--copy-at", type=int, default=3)
    parser.add_argument("--lag-ms", type=float, default=5.0)
    options = parser.parse_args()
    fake = FakeController()
    try:
        results: dict[str, list[tuple[int, int | None]]] = {"one-copy": [], "doubled": []}
        for _ in range(options.runs):
            fake.reset()
            fake.lag(options.lag_ms / 1000)
            results["one-copy"].append(one_copy(fake, options.calls, options.copy_at))
            fake.reset()
            fake.lag(options.lag_ms / 1000)
            results["doubled"].append(doubled(fake, options.calls))
    finally:
        fake.close()
    print(f"{options.calls} calls per run, replies {options.lag_ms:g} ms late, the copy one lag after its reply")
    print(summary(f"one copy of read {options.copy_at}, then read_joint_vel()", results["one-copy"]))
    print(summary("every reply doubled, two commands alternating", results["doubled"]))


if __name__ == "__main__":
    main()
