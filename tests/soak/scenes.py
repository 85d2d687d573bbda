"""What the soak does between calls, drawn like a method (table.SCENES): it waits for
the arm the way the README's asynchronous example does, or it runs a `with` block."""

from __future__ import annotations

import time
from typing import TYPE_CHECKING, Any

from .hostile import Boom
from .invariants import Verdict, standing, why_undocumented
from .texts import says_doubt

if TYPE_CHECKING:
    from .run import Run


def settle(run: Run, action: dict[str, Any]) -> None:
    """Waits for the arm with is_moving(), sleeping between polls, then checks where it is."""
    if not run.sim or not run.plain:
        return
    end = time.monotonic() + 30
    moving = True
    while moving and time.monotonic() < end:
        try:
            moving = run.robot.is_moving()
        except KeyboardInterrupt:
            raise  # the user's Ctrl-C
        except BaseException:  # noqa: BLE001 - the poll's own failures are soaked elsewhere
            break
        if moving and run.observe().resting:
            break  # paused or in free drive: nothing ends by waiting
        time.sleep(0.01)
    now = run.settle()
    run.log.write(f"{run.phase.name} #{run.index} settle -> mode {now.mode}\n")
    run.arrived(now)


def with_block(run: Run, action: dict[str, Any]) -> None:
    """`with MirnRobot() as robot:` on a second instance: connect, power, enable, start a
    motion, poll it with sleeps, and leave the block by the user's exception or by Ctrl-C
    (a real SIGINT, which mostly lands in the sleep). The exception comes out unchanged,
    the arm stands still afterwards unless a note says it may still be moving, and the
    instance is disconnected."""
    if not run.sim:
        return
    # The block's checks concern its own motion: the soak's instance's motions end first.
    before = run.settle()
    run.arrived(before)
    if run.plain and not before.still:
        run.stats.counts["with blocks skipped: the arm did not come to rest before"] += 1
        return
    block = action["w"]
    by_signal = block["exit"] == "sigint"
    delay = block["after"] if by_signal else None
    one_shot = run.arm_sigint(delay)
    started = time.monotonic()
    run.interrupter.armed = by_signal
    robot, inside, error = leave_block(run, block, by_signal)
    run.interrupter.armed = False
    run.interrupter.called = True
    fired = run.sigint_sent(delay, one_shot)
    if isinstance(error, KeyboardInterrupt) and fired is None:
        raise error  # the user's Ctrl-C
    notes = list(getattr(error, "__notes__", []) or [])
    run.log.write(f"{run.phase.name} #{run.index} with MirnRobot() ... "
                  f"{'sigint@%.3f' % delay if delay is not None else 'raise after %.3fs' % block['after']} -> "
                  f"{'left normally' if error is None else f'{type(error).__name__}: {str(error)[:120]}'} "
                  f"[{time.monotonic() - started:.3f}s] {notes}\n")
    check_block(run, robot, inside, error, notes)


def leave_block(run: Run, block: dict[str, Any], by_signal: bool
                ) -> tuple[Any, BaseException | None, BaseException | None]:
    """Runs the block until the user's exception or the SIGINT leaves it: the instance, what
    was raised inside the block, and what the with statement raised."""
    from viruzor import MirnRobot

    inside: BaseException | None = None
    robot: Any = None
    try:
        with MirnRobot() as robot:
            try:
                robot.connect(run.host, run.port)
                robot.init()
                robot.enable()
                robot.move_joint_async(block["target"])
                give_up = time.monotonic() + block["after"] + (5.0 if by_signal else 0.0)
                while time.monotonic() < give_up:
                    robot.is_moving()
                    time.sleep(0.01)
                if not by_signal:
                    raise Boom("the user's code failed inside the with block")
            except BaseException as raised:
                inside = raised
                run.interrupter.armed = False  # the block is being left: a signal from now on is counted
                raise
    except BaseException as raised:  # noqa: BLE001 - every outcome is checked by check_block
        return robot, inside, raised
    return robot, inside, None


def check_block(run: Run, robot: Any, inside: BaseException | None, error: BaseException | None,
                notes: list[str]) -> None:
    """What leaving the block must have done: the exception unchanged and documented, the
    arm at rest unless a note doubts it, the instance disconnected."""
    if error is not None:
        run.check("with-block", Verdict(error is inside, f"the block raised {inside!r}, the with statement {error!r}"))
        if not isinstance(error, (KeyboardInterrupt, Boom)):
            why = why_undocumented("with", error)
            run.check("documented", Verdict(why is None, f"in a with block: {why}"))
        if run.plain:
            verdict = None if says_doubt(notes) else standing(run, f"after leaving a with block by {error!r}, notes {notes}")
            run.check("with-block", verdict)
    run.check("with-block", disconnected(robot))
    # The block's stop, or its motion, concerns the one arm: what the soak expected of it is
    # gone, and a motion the block left running is waited for (the soak's own instance
    # knows nothing of it, so a Ctrl-C there could not stop it).
    run.expect, run.path_may_run = None, False
    run.motion_may_run = not run.settle().still


def disconnected(robot: Any) -> Verdict | None:
    """Leaving the block in any way disconnects: the instance then says it has no connection."""
    if robot is None:
        return None
    try:
        robot.enable()
    except Exception as error:  # noqa: BLE001
        return Verdict("No active TCP connection" in str(error), f"after the with block, enable() raised {error!r}")
    return Verdict(False, "after the with block, enable() succeeded: the instance is still connected")


SCENES = {"settle": settle, "with": with_block}
# The scenes that talk through the soak's own instance (the `with` block makes its own).
POLL_THE_SOAKS_INSTANCE = frozenset({"settle"})
