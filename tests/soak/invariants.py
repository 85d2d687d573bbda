"""What the README promises, one function per invariant. Each takes the run (the phase,
the robot's state as the soak follows it) and one call, and returns a Verdict, or None
where the invariant does not apply to that call."""

from __future__ import annotations

import re
import time
from dataclasses import dataclass
from typing import TYPE_CHECKING, Callable

from . import geometry
from .call import Call
from .codec import at_rest, motion_commands, standing_still
from .hostile import raised_by_argument
from .plain import Snapshot
from .table import WAITS, Kind, of_kind
from .texts import ARGUMENT_ERRORS, PANIC_TEXTS, exception_texts, refusal_code, says_doubt

if TYPE_CHECKING:
    from .run import Run

RECEIVE_TIMEOUT = 3.0  # the module's send and receive time-out
SLACK = 8.0  # added to every bound: the soak runs on busy machines


@dataclass
class Verdict:
    holds: bool
    detail: str = ""


Invariant = Callable[["Run", Call], "Verdict | None"]


def fails(detail: str | None) -> Verdict:
    """Holds when there is no reason why not."""
    return Verdict(detail is None, detail or "")


# ---------------------------------------------------------------------------------
# Every call.


def why_undocumented(method: str, error: BaseException) -> str | None:
    name = type(error).__name__
    text = str(error)
    if isinstance(error, KeyboardInterrupt) or raised_by_argument(error):
        return None  # Ctrl-C, or the argument's own conversion raised: passed on as it is
    if isinstance(error, ARGUMENT_ERRORS):
        return None  # UnicodeEncodeError of a text argument is a ValueError too
    if type(error) is RuntimeError:
        return None if text in ("Already borrowed", "Already mutably borrowed") else f"RuntimeError {text!r}"
    if name == "PanicException" and not isinstance(error, Exception):
        if any(re.fullmatch(p, text, re.S) for p in PANIC_TEXTS):
            return None
        return f"PanicException with an undocumented text {text!r}"
    if type(error) is Exception and len(error.args) == 1:
        if method in of_kind(Kind.READ):
            return f"a read raised Exception, not PanicException: {text!r}"
        if any(re.fullmatch(p, text, re.S) for p in exception_texts()):
            return None
        return f"Exception with an undocumented text {text!r}"
    return f"undocumented exception {name}: {text!r}"


def documented(run: Run, call: Call) -> Verdict | None:
    """Every exception has a documented type and text."""
    if call.error is None:
        return None
    why = why_undocumented(call.method, call.error)
    return fails(why and f"{call.method}: {why}")


def wire_mismatch(call: Call) -> str | None:
    """Why the outcome disagrees with the exchanges of the call, or None."""
    method, error, notes, sent, maybe = call.method, call.error, call.notes, call.sent, call.seen
    motions = [x for x in sent if x.command in motion_commands()]
    if error is None:
        failed = [x for x in sent if x.reply is None or ",Fail," in (x.reply or "")]
        if call.row.kind in (Kind.LOCAL, Kind.DISCONNECT) and sent:
            return f"{method} sent {sent[0].request!r}"
        if failed and call.row.kind not in (Kind.READ, Kind.QUERY) and not any(x.command == "GrpStop" for x in sent):
            # A success after a failed exchange: only an owed reply's wait may fail and be read on.
            bad = [x for x in failed if x.reply and ",Fail," in x.reply]
            if bad:
                return f"success although {bad[-1].request!r} was refused: {bad[-1].reply!r}"
        return None
    text = str(error)
    if isinstance(error, ARGUMENT_ERRORS + (RuntimeError,)) or raised_by_argument(error):
        return f"nothing may be sent before {type(error).__name__}, sent {sent[0].request!r}" if sent else None
    if isinstance(error, KeyboardInterrupt):
        stopped = [x for x in maybe if x.command == "GrpStop"]
        if any("GrpStop sent and confirmed" in n for n in notes):
            if not stopped or stopped[-1].reply != "GrpStop,OK,;":
                return "notes say GrpStop was confirmed, the wire shows no confirmed GrpStop"
        if any("started no motion" in n for n in notes) and any(x.command == "GrpStop" for x in sent):
            return "notes say nothing was stopped, but GrpStop went out"
        return None
    if "not implemented" in text or "No active TCP connection" in text or "Robot is not connected" in text:
        return f"sent {sent[0].request!r} although the call raised {text!r}" if sent else None
    if text.startswith("Invalid instruction error") or any(r in text for r in ("Unsupported motion", "Empty path")):
        return f"{text!r} after a motion went out: {motions[0].request!r}" if motions else None
    if "Robot is moving" in text:
        modes = [x for x in maybe if x.command == "ReadCurFSM" and x.reply
                 and x.reply != f"ReadCurFSM,OK,{standing_still()},;"]
        return None if modes else "busy, but no mode read in the call said the arm moves"
    code = refusal_code(text)
    if code is not None:
        if any(x.reply and x.reply.endswith(f",Fail,{code},;") for x in maybe):
            return None
        return f"refusal {code} not on the wire: {[x.reply or x.failure for x in sent][-3:]}"
    os_error = re.search(r"\(os error (\d+)\)", text)
    if os_error and call.row.kind is Kind.PATH_FILE and not sent:
        return None  # the file could not be opened: nothing was sent
    if call.row.kind is Kind.CONNECT:
        return None  # a connect sends nothing
    if "out of step" in text:
        return None if maybe else "out of step, with no exchange"
    if os_error:
        if any(os_error.group(0) in x.failure for x in sent):
            return None
        return f"{os_error.group(0)} not among the call's failed exchanges {[x.failure for x in sent if x.failure]}"
    if "DeserializeError" in text or "unwrap" in text:
        if call.row.kind is Kind.PATH_FILE and ("line" in text or "column" in text):
            return None
        return None if maybe else f"fault {text!r} without an exchange"
    return None


def wire(run: Run, call: Call) -> Verdict | None:
    """The outcome agrees with what crossed the wire."""
    why = wire_mismatch(call)
    return fails(why and f"{call.method}: {why}")


def bound(run: Run, call: Call) -> Verdict | None:
    """No call takes longer than its bound past the motion's end: past it, each exchange's
    wait is at most one receive time-out."""
    timeouts = sum(1 for x in call.wire if x.reply is None and x.failure)
    latency = run.phase.latency
    limit = SLACK + 4 * latency * max(1, min(len(call.wire), 50)) + (RECEIVE_TIMEOUT + 0.5) * (timeouts + 1)
    if call.row.kind is Kind.CONNECT:
        limit = SLACK + RECEIVE_TIMEOUT
    took = call.ended - call.started
    motion_end = call.started
    if run.monitor and call.row.kind in WAITS and took > limit:
        # The helper saw the arm come to rest at its own pace, maybe after the call returned:
        # give it time to see that, and take the end as no later than the call's.
        deadline = time.monotonic() + 3.0
        while True:
            ends = [t for t in run.monitor.ends() if t >= call.started]
            if ends or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if ends:
            motion_end = min(max(ends), call.ended)
    past = call.ended - motion_end
    return Verdict(past <= limit, f"{call.method} took {took:.3f}s, {past:.3f}s past the motion's end "
                                  f"(bound {limit:.1f}s)")


def interrupt(run: Run, call: Call) -> Verdict | None:
    """A real SIGINT ends the call with KeyboardInterrupt, soon."""
    if call.fired is None:
        return None
    latency = run.phase.latency
    if call.interrupted:
        limit = 2.5 + 4 * latency + (RECEIVE_TIMEOUT if any("GrpStop sent but" in n for n in call.notes) else 0)
        return Verdict(call.ended - call.fired <= limit,
                       f"KeyboardInterrupt {call.ended - call.fired:.3f}s after the SIGINT (bound {limit:.1f}s)")
    if call.row.kind in WAITS | {Kind.CONNECT} or call.method == "read_joint":
        # The call went on after the signal: it checks for Ctrl-C between every two
        # exchanges and in every wait, so only a signal that came at its very end may be
        # left to the interpreter (generous, for a busy machine).
        limit = 1.5 + 4 * latency
        return Verdict(call.ended - call.fired <= limit,
                       f"{call.method} went on {call.ended - call.fired:.3f}s after a SIGINT, without KeyboardInterrupt")
    return None


# ---------------------------------------------------------------------------------
# Calls against a simulator, with the controller observed before and after.


def standing(run: Run, what: str) -> Verdict | None:
    """The arm stands still: two observations 20 ms apart agree and say that no motion
    runs (standing still, paused or in free drive; where the phase's faults keep the mode
    from being read, the joints alone tell)."""
    first = run.observe()
    time.sleep(0.02)
    later = run.observe()
    if first.joints is None or later.joints is None:
        return None
    mode_holds = (at_rest(first.mode) and at_rest(later.mode) and first.mode == later.mode
                  or first.mode is None or later.mode is None)
    return Verdict(mode_holds and first.joints == later.joints,
                   f"{what}: mode {first.mode} then {later.mode}, joints {first.joints} then {later.joints}")


def still_after_stop(run: Run, call: Call) -> Verdict | None:
    """After stop, disable or shutdown returned, the arm stands still."""
    if call.row.kind is not Kind.STOP or call.error is not None:
        return None
    return standing(run, f"after {call.method}")


def still_after_failure(run: Run, call: Call) -> Verdict | None:
    """After a call that failed (not by Ctrl-C, which the next invariant checks) once a
    motion command had gone out, with no earlier motion that may still run, the arm stands
    still unless a note says that it may still be moving."""
    if call.error is None or call.interrupted or call.motion_may_run:
        return None
    if not any(x.command in motion_commands() for x in call.sent):
        return None
    if says_doubt(call.notes):
        run.stats.counts["failed after a motion went out, motion in doubt (said)"] += 1
        return None
    return standing(run, f"{call.method} failed after a motion went out ({call.error!r}), notes {call.notes}")


def still_after_ctrl_c(run: Run, call: Call) -> Verdict | None:
    """After a Ctrl-C inside a call the arm stands still, unless the notes say that it may
    still be moving: an earlier motion the instance started (async, or a path) included."""
    if not call.interrupted:
        return None
    if says_doubt(call.notes):
        run.stats.counts["Ctrl-C, stop in doubt (said)"] += 1
        return None
    if call.motion_may_run:
        run.stats.counts["Ctrl-C while an earlier motion may run"] += 1
    why = "while an earlier motion may run" if call.motion_may_run else "in a call"
    verdict = standing(run, f"Ctrl-C {why} in {call.method}, notes {call.notes}")
    return verdict


def read_at_rest(run: Run, call: Call) -> Verdict | None:
    """A read while the arm stands still equals the controller's state, read on a second,
    plain connection."""
    pre, post = call.pre, call.post
    if call.row.at_rest is None or call.error is not None or call.value_lost or not (pre.still and post.still):
        return None
    if pre.joints != post.joints:
        return None
    expected = call.row.at_rest(pre)
    result = call.result
    return Verdict(expected is not None and len(result) == 6 and all(abs(a - b) <= 1e-9 for a, b in zip(result, expected)),
                   f"{call.method} returned {result} while the controller stood at {expected}")


def is_moving(run: Run, call: Call) -> Verdict | None:
    """is_moving() agrees with the controller (but after a path call, which it does not follow,
    and where the controller's own mode reads lag a motion it took: is_moving() answers what
    the controller said, and the instance stays armed, which the Ctrl-C and with-block
    invariants check)."""
    pre, post = call.pre, call.post
    if call.row.kind is not Kind.QUERY or call.error is not None or call.value_lost:
        return None
    if pre.mode is None or post.mode is None:
        return None
    # is_moving() answers True for every mode but standing still: a paused arm (35) has
    # a motion still to run.
    before, after = pre.mode != standing_still(), post.mode != standing_still()
    if run.phase.lagging:
        return None
    if not before and not after:
        return Verdict(call.result is False, f"is_moving() True while the controller reported modes {pre.mode}, "
                                             f"{post.mode}")
    if before and after and not run.path_may_run:
        return Verdict(call.result is True, f"is_moving() False while the controller reported modes {pre.mode}, "
                                            f"{post.mode} (no path ran)")
    return None


def at_target(run: Run, call: Call) -> Verdict | None:
    """A blocking move that returned stands still at its target."""
    if call.row.kind is not Kind.MOVE or call.error is not None or not run.plain or run.path_may_run:
        return None
    post = call.post
    if not post.still:
        return Verdict(False, f"{call.method} returned, the controller reports mode {post.mode}")
    target = run.target_of(call)
    if target is None:
        return Verdict(True)
    kind, where = target
    reached = post.joints if kind == "joint" else post.pose
    if reached is None:
        return None
    return Verdict(geometry.same(kind, reached, where), f"{call.method} returned at {reached}, target {where}")


def queued_end(run: Run, now: Snapshot) -> Verdict | None:
    """With the arm at rest, accepted async moves (and a path) ended where the last one aims."""
    if run.expect is None:
        return None
    kind, target = run.expect
    reached = now.joints if kind == "joint" else now.pose
    if reached is None:
        return None
    return Verdict(geometry.same(kind, reached, target), f"at rest at {reached}, expected {target}")


def flat(before: dict[str, int], after: dict[str, int], what: str, rss_slack_kb: int) -> Verdict | None:
    """Memory, descriptors and threads stay flat after a warm-up."""
    if not before or not after:
        return None
    if after["rss_kb"] > before["rss_kb"] * 1.25 + rss_slack_kb:
        return Verdict(False, f"{what}: resident memory {before['rss_kb']} kB -> {after['rss_kb']} kB")
    if after["fds"] > before["fds"] + 2:
        return Verdict(False, f"{what}: descriptors {before['fds']} -> {after['fds']} ({after.get('fd_list', '')})")
    if after["threads"] > before["threads"] + 2:
        return Verdict(False, f"{what}: threads {before['threads']} -> {after['threads']}")
    return Verdict(True)


# Checked after every call, in this order; then, against a simulator, the second list.
EVERY_CALL: list[tuple[str, Invariant]] = [
    ("documented", documented), ("wire", wire), ("bound", bound), ("interrupt", interrupt)]
OBSERVED: list[tuple[str, Invariant]] = [
    ("still-after", still_after_stop), ("still-after-failure", still_after_failure),
    ("still-after-ctrl-c", still_after_ctrl_c), ("read-at-rest", read_at_rest),
    ("is-moving", is_moving), ("at-target", at_target)]
# Every name the summary lists, those checked elsewhere included.
INVARIANTS = ["documented", "wire", "read-at-rest", "at-target", "queued-end", "is-moving", "still-after",
              "still-after-failure", "still-after-ctrl-c", "with-block", "interrupt", "bound", "usable", "flat"]
# Where the controller sends replies twice, the one answer in flight when a copy came may
# be the copy: these wait for the next exchange, which must then find the connection out of step.
ONE_ANSWER_MAY_BE_WRONG = {"read-at-rest", "is-moving", "queued-end"}
