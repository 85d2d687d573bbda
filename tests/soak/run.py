"""One phase against one peer, with one MirnRobot: makes the calls, follows the robot's
state as the README describes it, and checks the invariants after each call."""

from __future__ import annotations

import collections
import json
import os
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

from . import invariants, scenes, wire
from .arguments import path_file_text
from .call import Call
from .codec import motion_commands
from .hostile import HOSTILE, Reentrant, hostile_args, raised_by_argument
from .invariants import Verdict
from .monitor import Monitor, OneShot
from .peers import Peer, Phase, usage
from .plain import NOTHING, Plain, Snapshot
from .table import MOTIONS, OPS, Kind, row
from .texts import ARGUMENT_ERRORS, connection_lost, out_of_step, says_doubt


class Failure(Exception):
    def __init__(self, invariant: str, detail: str) -> None:
        super().__init__(f"{invariant}: {detail}")
        self.invariant, self.detail = invariant, detail


@dataclass
class Stats:
    methods: dict[str, collections.Counter[str]] = field(default_factory=lambda: collections.defaultdict(collections.Counter))
    longest: dict[str, float] = field(default_factory=lambda: collections.defaultdict(float))
    checks: collections.Counter[str] = field(default_factory=collections.Counter)
    failures: collections.Counter[str] = field(default_factory=collections.Counter)
    counts: collections.Counter[str] = field(default_factory=collections.Counter)  # events worth a line
    calls: int = 0


class Interrupter:
    """The SIGINT handler: a signal the soak sent raises KeyboardInterrupt only while the
    call it was meant for runs; one that comes before the call starts (a busy machine may
    keep the soak from its call for longer than the helper's delay) or after it ends is
    counted and dropped; any other SIGINT is the user's Ctrl-C, which ends the soak."""

    def __init__(self) -> None:
        self.armed = False  # the call runs
        self.expected = False  # from arming the helper until it says whether it fired
        self.called = False  # the call has returned
        self.early = False  # the soak's signal came before the call started
        self.late = 0
        signal.signal(signal.SIGINT, self)

    def expect(self, expected: bool) -> None:
        """Before the helper is armed: a signal from now on is the soak's own."""
        self.expected, self.called, self.early = expected, False, False

    def __call__(self, signum: int, frame: Any) -> None:
        if self.armed or not self.expected:
            self.armed = False
            raise KeyboardInterrupt
        if self.called:
            self.late += 1
        else:
            self.early = True


class Run:
    def __init__(self, phase: Phase, sim_command: list[str], trace: Path, stats: Stats, log: Any,
                 external: tuple[str, int] | None = None) -> None:
        from viruzor import MirnRobot

        self.phase, self.stats, self.log, self.trace = phase, stats, log, trace
        self.peer = None if external else Peer(phase, sim_command)
        self.host, self.port = (self.peer.host, self.peer.port) if self.peer else external  # type: ignore[misc]
        self.robot = MirnRobot()
        Reentrant.robot = self.robot
        self.sim = phase.kind == "sim"
        self.plain = Plain(self.host, self.port, fresh=phase.duplicates) if self.sim and phase.observable else None
        self.monitor = Monitor(self.host, self.port, fresh=phase.duplicates) if self.sim else None
        self.interrupter = Interrupter()
        self.connected = False
        self.last_wire: wire.Exchange | None = None
        self.expect: tuple[str, list[float]] | None = None  # where the arm ends when it comes to rest
        self.path_may_run = False  # a path started: is_moving() does not follow it
        self.motion_may_run = False  # a motion the soak has not yet seen end
        self.held: list[Failure] = []  # failures the next exchange may explain (replies sent twice)
        self.temp = Path(tempfile.mkdtemp(prefix="soak-"))
        self.writers: list[subprocess.Popen[bytes]] = []
        self.usage: dict[str, dict[str, int]] = {}
        self.index = 0

    def close(self) -> None:
        try:
            self.robot.disconnect()
        except BaseException:  # noqa: BLE001 - closing after any state
            pass
        del self.robot
        Reentrant.robot = None
        if self.monitor:
            self.monitor.close()
        if self.plain:
            self.plain.close()
        if self.peer:
            self.peer.close()
        for child in self.temp.iterdir():
            child.unlink()
        self.temp.rmdir()

    # ---- observation and checks

    def observe(self) -> Snapshot:
        return self.plain.snapshot() if self.plain else NOTHING

    def check(self, invariant: str, verdict: Verdict | None) -> None:
        if verdict is None:
            return
        self.stats.checks[invariant] += 1
        if verdict.holds:
            return
        failure = Failure(invariant, verdict.detail)
        if self.phase.duplicates and invariant in invariants.ONE_ANSWER_MAY_BE_WRONG:
            self.log.write(f"{self.phase.name} #{self.index} held until the next exchange: {failure}\n")
            self.held.append(failure)
            return
        self.stats.failures[invariant] += 1
        raise failure

    def decide_held(self, call: Call) -> None:
        """Failures held for a reply sent twice: forgiven when this call finds the connection
        out of step (the wrong answer was the one in flight when the copy came) or ends the
        connection (nothing can tell any more); raised when it exchanged and found nothing.
        (An exchange identical to the one before leaves no line in the trace until its run
        ends: a successful read or command exchanged all the same.)"""
        if not self.held:
            return
        exchanged = bool(call.sent) or call.error is None and call.row.kind in (Kind.READ, Kind.COMMAND, Kind.STOP)
        if out_of_step(call.error) or call.row.kind in (Kind.CONNECT, Kind.DISCONNECT):
            self.stats.counts["answers taken from a copy, then out of step"] += len(self.held)
            self.held.clear()
        elif exchanged:
            failure = self.held[0]
            self.held.clear()
            self.stats.failures[failure.invariant] += 1
            raise Failure(failure.invariant, f"{failure.detail} (and the next exchange found the connection in step)")

    def settle(self, deadline: float = 30.0) -> Snapshot:
        """Waits until the controller reports no motion running (standing still, paused or
        in free drive) on two reads in a row (gives up at once where the phase's faults
        keep the mode from being read)."""
        end = time.monotonic() + deadline
        last = self.observe()
        unread = 0
        while time.monotonic() < end and unread < 5:
            time.sleep(0.01)
            now = self.observe()
            if now.resting and last.resting and now.mode == last.mode and now.joints == last.joints:
                return now
            unread = unread + 1 if now.mode is None or now.joints is None else 0
            last = now
        return last

    def finish(self) -> None:
        """At the phase's end: held failures meet one more exchange."""
        if not self.held:
            return
        self.decide_held(self.perform({"m": "read_joint"}))

    # ---- one action

    def act(self, action: dict[str, Any]) -> None:
        self.index += 1
        scene = scenes.SCENES.get(action.get("m", ""))
        if scene is not None:
            start = self.trace.stat().st_size if self.trace.exists() else 0
            scene(self, action)
            # Polls through the soak's instance are exchanges of its connection too: the
            # last one may be repeated unseen by the next call, whose trace shows it only
            # once the run of repeats ends. A `with` block's instance has a connection of
            # its own, whose exchanges never stand for one of the soak's.
            if action["m"] in scenes.POLL_THE_SOAKS_INSTANCE and (polled := self.read_trace(start)):
                last = polled[-1]
                self.last_wire = wire.Exchange(last.request, last.reply, last.failure, repeated=True)
            return
        call = self.perform(action)
        self.log_call(call, action)
        self.judge(call)

    def arguments(self, action: dict[str, Any]) -> tuple[tuple[Any, ...], dict[str, Any]]:
        if "h" in action:
            return hostile_args(action["h"])
        if row(action["m"]).kind is Kind.CONNECT:
            return (self.host, self.port), {}
        if "f" in action:
            return (self.path_file(action["f"]),), {}
        return tuple(action.get("a", ())), dict(action.get("k", {}))

    def path_file(self, wanted: dict[str, Any]) -> str:
        path = self.temp / f"path{self.index}.json"
        source = wanted["source"]
        if source == "missing":
            return str(path)
        if source == "directory":
            return str(self.temp)
        if source in ("disk", "malformed"):
            path.write_text(path_file_text(wanted))
            return str(path)
        os.mkfifo(path)
        if source == "fifo":
            source_file = self.temp / f"src{self.index}.json"
            source_file.write_text(path_file_text(wanted))
            self.writers.append(subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", str(source_file), str(path)],
                                                 start_new_session=True))
        elif source == "fifo-stalled":
            self.writers.append(subprocess.Popen(["sh", "-c", 'exec 3>"$1"; printf "[" >&3; exec sleep 60', "sh",
                                                  str(path)], start_new_session=True))
        return str(path)

    def arm_sigint(self, delay: float | None) -> OneShot | None:
        """Has the soak's SIGINT sent `delay` seconds from now (None: no signal)."""
        self.interrupter.expect(delay is not None)
        if delay is None:
            return None
        if self.monitor:
            self.monitor.arm(delay, str(self.index))
            return None
        return OneShot(delay)

    def sigint_sent(self, delay: float | None, one_shot: OneShot | None) -> float | None:
        """When the soak's SIGINT was sent, or None."""
        fired = None
        if delay is not None:
            fired = self.monitor.done() if self.monitor else one_shot.done() if one_shot else None
            self.interrupter.expected = False
        return fired

    def perform(self, action: dict[str, Any]) -> Call:
        """Makes the call with everything seen of it."""
        method = HOSTILE[action["h"]][0] if "h" in action else action["m"]
        self.writers = []
        args, kwargs = self.arguments(action)
        call = Call(self.index, method, row(method), action, args + tuple(kwargs.values()),
                    motion_may_run=self.motion_may_run)
        call.pre = self.observe() if call.row.kind is not Kind.LOCAL else NOTHING
        trace_start = self.trace.stat().st_size if self.trace.exists() else 0
        delay = action.get("i")
        one_shot = self.arm_sigint(delay)
        call.started = time.monotonic()
        # Nothing that could run the handler stands between arming and the call, or
        # between the call's end and disarming: the signal is raised inside the call or
        # counted outside it, never raised around it.
        self.interrupter.armed = delay is not None
        try:
            call.result = getattr(self.robot.ops if method.startswith(OPS) else self.robot,
                                  method.removeprefix(OPS))(*args, **kwargs)
        except BaseException as raised:  # noqa: BLE001 - every outcome is checked
            call.error = raised
        self.interrupter.armed = False
        self.interrupter.called = True
        call.ended = time.monotonic()
        call.fired = self.sigint_sent(delay, one_shot)
        if self.interrupter.early and call.fired is not None and not isinstance(call.error, KeyboardInterrupt):
            call.fired = None  # the signal came before the call, which ran whole: no interruption to check
            self.stats.counts["SIGINT before its call (dropped)"] += 1
        for writer in self.writers:  # with whatever it started: a cat may still wait for a reader
            try:
                os.killpg(writer.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            writer.wait()
        if isinstance(call.error, KeyboardInterrupt) and call.fired is None:
            raise call.error  # not the soak's signal: the user's Ctrl-C ends the soak
        call.notes = list(getattr(call.error, "__notes__", []) or [])
        if isinstance(call.error, KeyboardInterrupt) and not call.notes:
            # The signal came after the call had returned: the call succeeded, its value is lost.
            call.error = None
            call.value_lost = True
        call.wire = self.read_trace(trace_start)
        # An exchange identical to the connection's previous one is written only as a count
        # when its run ends: the previous exchange may stand for such a hidden one.
        call.seen = ([self.last_wire] if self.last_wire else []) + call.wire
        if call.wire:
            last = call.wire[-1]
            self.last_wire = wire.Exchange(last.request, last.reply, last.failure, repeated=True)
        if call.row.kind is Kind.CONNECT and call.error is None:
            self.last_wire = None
        self.count(call)
        return call

    def read_trace(self, start: int) -> list[wire.Exchange]:
        if not self.trace.exists():
            return []
        with self.trace.open("rb") as f:
            f.seek(start)
            return wire.parse(f.read().decode("utf-8", "replace"))

    def count(self, call: Call) -> None:
        outcome = "ok" if call.error is None else type(call.error).__name__
        self.stats.calls += 1
        self.stats.methods[call.method]["calls"] += 1
        self.stats.methods[call.method][outcome] += 1
        self.stats.longest[call.method] = max(self.stats.longest[call.method], call.ended - call.started)

    def log_call(self, call: Call, action: dict[str, Any]) -> None:
        error = call.error
        outcome = "ok" if error is None else f"{type(error).__name__}: {str(error)[:160]}"
        shown_args = action.get("h") or action.get("f", {}).get("source") or action.get("a", "")
        delay = action.get("i")
        self.log.write(f"{self.phase.name} #{self.index} {call.method}({json.dumps(shown_args)[:120]})"
                       f"{' sigint@%.3f' % delay if delay is not None else ''}"
                       f"{' (sent at +%.3fs)' % (call.fired - call.started) if call.fired is not None else ''}"
                       f" -> {outcome} [{call.ended - call.started:.3f}s, {len(call.wire)} exchanges]\n")

    # ---- after a call

    def judge(self, call: Call) -> None:
        self.decide_held(call)
        for name, invariant in invariants.EVERY_CALL:
            self.check(name, invariant(self, call))
        if not self.sim:
            self.track_connection(call)
            return
        call.post = self.observe()
        lost = self.track_connection(call)
        for name, invariant in invariants.OBSERVED:
            self.check(name, invariant(self, call))
        self.follow(call, lost)

    def follow(self, call: Call, lost: bool) -> None:
        """What the call changed of where the arm goes and whether a motion may run."""
        kind, error = call.row.kind, call.error
        stopped = kind is Kind.STOP and error is None or call.interrupted and any(
            "GrpStop sent and confirmed" in n for n in call.notes)
        if stopped:
            self.expect, self.path_may_run, self.motion_may_run = None, False, False
            return
        if call.interrupted or (error is not None and kind is Kind.STOP):
            self.expect = None
            self.motion_may_run = self.motion_may_run or says_doubt(call.notes) or bool(self.motions_taken(call))
            return
        if call.row.operation is not None:
            self.follow_operation(call, lost)
            return
        if kind in (Kind.MOVE, Kind.MOVE_ASYNC) and error is None:
            self.expect = self.target_of(call)
            self.motion_may_run = kind is Kind.MOVE_ASYNC or self.path_may_run
        elif kind in (Kind.PATH, Kind.PATH_FILE) and error is None:
            points = call.args[0] if kind is Kind.PATH else call.action["f"]["points"]
            joint = call.method == "move_joint_path" or call.action.get("f", {}).get("kind") == "Joint"
            self.expect = ("joint" if joint else "pose", list(points[-1]))
            self.path_may_run = self.motion_may_run = True
        elif error is not None and kind in MOTIONS:
            if self.motions_taken(call) or says_doubt(call.notes):
                self.expect = None  # part of it was accepted
                self.path_may_run = self.motion_may_run = True
        if lost:
            self.expect = None
        if call.post.still and not self.path_may_run and kind is not Kind.MOVE_ASYNC:
            self.arrived(call.post)

    def follow_operation(self, call: Call, lost: bool) -> None:
        """An operation of robot.ops: the soak does not follow where it sends the arm (a
        motion, a new frame or speed, a path run, servo targets, a power-off), only whether
        a motion may run."""
        if call.row.operation == "reads":
            return
        self.expect = None
        if call.row.kind is Kind.OP_MOVE and (self.motions_taken(call) or says_doubt(call.notes)):
            self.motion_may_run = True
        if call.post.still and not self.path_may_run and not lost:
            self.arrived(call.post)

    @staticmethod
    def motions_taken(call: Call) -> list[wire.Exchange]:
        return [x for x in call.wire if x.command in motion_commands() and x.reply and ",OK" in x.reply]

    def arrived(self, now: Snapshot) -> None:
        """With the arm at rest: where the accepted motions aimed."""
        if not now.still:
            return
        self.check("queued-end", invariants.queued_end(self, now))
        self.expect = None
        self.path_may_run = self.motion_may_run = False

    def target_of(self, call: Call) -> tuple[str, list[float]] | None:
        row, value, pre = call.row, call.args[0], call.pre
        at_rest = pre.still and not self.path_may_run
        if row.relative and row.target == "joint":
            base = pre.joints if at_rest else (self.expect[1] if self.expect and self.expect[0] == "joint" else None)
            return ("joint", [b + d for b, d in zip(base, value)]) if base else None
        if row.relative:
            if any(value[3:]):
                return None  # turning steps: the end depends on the frame they turn in
            base = pre.pose if at_rest else None
            return ("pose", [b + d for b, d in zip(base, value[:3])] + base[3:]) if base else None
        return (row.target or "joint", list(value))

    def track_connection(self, call: Call) -> bool:
        """Follows whether the instance needs connect; True when the connection was lost by this call."""
        error = call.error
        if call.row.kind is Kind.CONNECT:
            self.connected = error is None or (self.connected and (isinstance(error, ARGUMENT_ERRORS) or
                                                                   raised_by_argument(error)))
            return False
        if call.row.kind is Kind.DISCONNECT:
            self.connected = False
            return True
        if connection_lost(error):
            self.usable_after(call)
            return True
        return False

    def usable_after(self, call: Call) -> None:
        """The instance answers, or says that it needs connect; after connect it answers. A
        connection out of step stays so until connect."""
        if not self.sim or not self.phase.observable or self.phase.mix == "timeouts":
            return
        try:
            self.robot.version()
        except BaseException as error:  # noqa: BLE001
            self.check("usable", Verdict(False, f"version() raised {error!r} after a failed {call.method}"))
        if out_of_step(call.error):
            try:
                self.robot.read_joint()
                self.check("usable", Verdict(False, f"read_joint() answered after {call.method} found the "
                                                    f"connection out of step"))
            except BaseException as error:  # noqa: BLE001
                self.check("usable", Verdict(out_of_step(error), f"read_joint() after {call.method} found the "
                                                                 f"connection out of step raised {error!r}"))
        try:
            self.robot.connect(self.host, self.port)
            self.connected = True
        except BaseException as error:  # noqa: BLE001
            self.check("usable", Verdict(False, f"connect failed after a failed {call.method}: {error!r}"))
        try:
            self.robot.read_joint()
            self.check("usable", Verdict(True))
        except BaseException as error:  # noqa: BLE001
            # A phase that drops, resets, garbles or copies replies may fail this read too.
            self.check("usable", Verdict(bool(self.phase.flags), f"read_joint after connect raised {error!r}"))
        self.log.write(f"{self.phase.name} #{self.index} reconnected after a failed {call.method}\n")

    def sample(self, label: str) -> None:
        if self.peer and self.peer.process:
            self.usage[label] = usage(self.peer.process.pid)
