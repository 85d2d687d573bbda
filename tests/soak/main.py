"""The soak's command line: runs the phases cycle after cycle, shrinks a failure to the
shortest call sequence that still shows it, and prints the tables."""

from __future__ import annotations

import argparse
import collections
import faulthandler
import json
import math
import os
import random
import shlex
import signal
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

from . import __doc__ as DESCRIPTION
from . import actions, operations, peers, table
from .codec import standing_still
from .invariants import INVARIANTS, flat
from .peers import Phase
from .run import Failure, Run, Stats

Actions = list[dict[str, Any]]
# A failure's sequence goes into the build folder, which the repository ignores.
FAILURES = Path(__file__).resolve().parents[2] / "build" / "soak"

EPILOG = """
Another simulator: --sim "COMMAND ARGS" is started once per phase with
"--port 0 --time-scale X" and the phase's fault flags appended; it must print a line
"... listening on HOST:PORT" first, answer the controller protocol on that port (many
clients at once: the soak keeps three or four connections; one arm for all; mode {still}
while the arm stands still; ReadActPos with the joints then the pose first; "Fail" codes as the
README's error table), stop on SIGTERM, and take
viruzor-sim's flags --latency MS, --drop-after N, --reset-after N, --fail NAME=CODE,
--garble NAME, --duplicate-replies MS (or run with --no-faults). --connect HOST:PORT
soaks a controller that is already running: no fault phases, nothing restarted (it
moves the arm!)."""


def options(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="scripts/soak", description=DESCRIPTION,
                                     epilog=EPILOG.format(still=standing_still()),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1, help="seeds every random choice (default 1)")
    parser.add_argument("--seconds", type=float, default=60.0, help="stop starting calls after this long")
    parser.add_argument("--calls", type=int, help="run exactly the first K calls of the seed's sequence")
    parser.add_argument("--replay", type=Path, help="run a sequence saved by a failed run")
    parser.add_argument("--sim", default="viruzor-sim", help="the simulator's command (default: viruzor-sim on PATH)")
    parser.add_argument("--connect", help="HOST:PORT of a running controller or simulator")
    parser.add_argument("--no-faults", action="store_true", help="skip the phases that need fault flags")
    parser.add_argument("--phases", help="run only the phases whose names contain one of these comma-separated words")
    parser.add_argument("--log", type=Path, help="one line per call to this file (default: stdout)")
    parser.add_argument("--shrink-seconds", type=float, default=180.0, help="time to spend shrinking a failure")
    parser.add_argument("--write-operations", action="store_true",
                        help="write tests/soak/op_table.py from `viruzor-cli --list --json`, then exit")
    parser.add_argument("--keep", type=Path, default=FAILURES / "soak-failure.json",
                        help=f"where a failure's sequence goes (default: {FAILURES / 'soak-failure.json'}, "
                             "in a folder git ignores)")
    args = parser.parse_args(argv)
    try:
        from viruzor import MirnRobot
    except ImportError as error:
        parser.error(f"the viruzor module is not installed here ({error}): pip install . or a wheel")
    if args.write_operations:
        operations.write()
        raise SystemExit(0)
    if why := table.disagreement(MirnRobot):
        parser.error(f"the soak's table and MirnRobot disagree: {why}")
    if why := operations.disagreement():
        parser.error(f"the soak's operations and the command table disagree: {why}")
    args.sim_command = shlex.split(args.sim)
    args.external = None
    if args.connect:
        host, _, port = args.connect.rpartition(":")
        args.external = (host, int(port))
        args.no_faults = True
    return args


def run_phase(phase: Phase, todo: Actions, args: argparse.Namespace, stats: Stats, log: Any,
              trace: Path) -> tuple[Failure, int] | None:
    """Runs the actions; the first failure and its index, or None."""
    run = Run(phase, args.sim_command, trace, stats, log, external=args.external)
    warm = max(3, len(todo) // 3)
    try:
        for index, action in enumerate(todo):
            if index == warm:
                run.sample("warm")
            try:
                run.act(action)
            except Failure as failure:
                log.write(f"{phase.name} #{run.index} FAILED {failure}\n")
                return failure, index
            if time.monotonic() > args.deadline:
                break
        try:
            run.finish()
        except Failure as failure:
            return failure, len(todo) - 1
        if run.plain:
            run.settle()
            # A connection the client has just closed is the simulator's until it reads the
            # end: on a busy machine that takes a moment. A leak stays; give the rest seconds.
            settled_by = time.monotonic() + 10
            while True:
                run.sample("end")
                verdict = flat(run.usage.get("warm", {}), run.usage.get("end", {}), "simulator", 16 * 1024)
                if verdict is None or verdict.holds or time.monotonic() > settled_by:
                    break
                time.sleep(0.5)
            if verdict is not None:
                stats.checks["flat"] += 1
                if not verdict.holds:
                    stats.failures["flat"] += 1
                    return Failure("flat", verdict.detail), len(todo) - 1
        return None
    finally:
        run.close()


def reproduces(phase: Phase, todo: Actions, invariant: str, args: argparse.Namespace, trace: Path) -> bool:
    with open(os.devnull, "w") as sink:
        found = run_phase(phase, todo, args, Stats(), sink, trace)
    return found is not None and found[0].invariant == invariant


def shrink(phase: Phase, todo: Actions, invariant: str, args: argparse.Namespace, trace: Path) -> Actions:
    """The shortest sequence found that still fails the same invariant (prefix, then removals)."""
    deadline = time.monotonic() + args.shrink_seconds
    current = todo
    chunk = max(1, len(current) // 2)
    while chunk >= 1 and time.monotonic() < deadline:
        start = 1  # the connect stays
        changed = False
        while start < len(current) - 1 and time.monotonic() < deadline:
            candidate = current[:start] + current[start + chunk:]
            if candidate and reproduces(phase, candidate, invariant, args, trace):
                current = candidate
                changed = True
            else:
                start += chunk
        if not changed:
            chunk //= 2
    return current


def summary(stats: Stats, out: Any) -> None:
    out.write(f"\n{'method':40} {'calls':>6} {'ok':>6}  exceptions{'':20} longest\n")
    for method in table.METHODS:
        counts = stats.methods.get(method, collections.Counter())
        errors = ", ".join(f"{k} {v}" for k, v in sorted(counts.items()) if k not in ("calls", "ok"))
        out.write(f"{method:40} {counts['calls']:6} {counts['ok']:6}  {errors:30} {stats.longest.get(method, 0):.3f}s\n")
    by_kind: dict[str, collections.Counter[str]] = collections.defaultdict(collections.Counter)
    for name, row in table.operation_rows().items():
        counts = stats.methods.get(name, collections.Counter())
        by_kind[row.operation or ""].update({"operations": 1, "drawn": int(counts["calls"] > 0), **counts})
    out.write(f"\n{'robot.ops by kind':18} {'ops':>4} {'drawn':>5} {'calls':>6} {'ok':>6}  exceptions\n")
    for kind, counts in sorted(by_kind.items()):
        errors = ", ".join(f"{k} {v}" for k, v in sorted(counts.items())
                           if k not in ("calls", "ok", "operations", "drawn"))
        out.write(f"{kind:18} {counts['operations']:4} {counts['drawn']:5} {counts['calls']:6} {counts['ok']:6}  "
                  f"{errors}\n")
    out.write(f"\n{'invariant':18} {'checked':>8} {'failed':>7}\n")
    for invariant in INVARIANTS:
        out.write(f"{invariant:18} {stats.checks[invariant]:8} {stats.failures[invariant]:7}\n")
    if stats.counts:
        out.write("\n" + "".join(f"{what}: {count}\n" for what, count in sorted(stats.counts.items())))
    out.write(f"\n{stats.calls} calls\n")


def soak_loop(args: argparse.Namespace, stats: Stats, log: Any, trace: Path,
              schedule: list[tuple[Phase, Actions]] | None
              ) -> tuple[tuple[Failure, Phase, Actions] | None, int, int]:
    """Runs the phases, cycle after cycle, until the time or the calls are used up; the
    first failure (with the phase and its actions up to it), the cycles run, and the
    failure's place counted over all phases (what --calls counts)."""
    me_warm: dict[str, Any] = {}
    failure: tuple[Failure, Phase, Actions] | None = None
    remaining = args.calls if args.calls is not None else math.inf
    actions_before = failed_at = 0
    cycle = 0
    while failure is None and remaining > 0 and time.monotonic() < args.deadline:
        if schedule is None:
            todo = []
            for number, phase in enumerate(peers.phases(random.Random(f"{args.seed}/{cycle}"), not args.no_faults)):
                if args.phases and not any(word in phase.name for word in args.phases.split(",")):
                    continue
                count = int(min(phase.calls, remaining))
                remaining -= count
                todo.append((phase, actions.generate(random.Random(f"{args.seed}/{cycle}/{number}"), phase, count)))
                if remaining <= 0:
                    break
        else:
            todo, remaining = schedule, 0
        for phase, sequence in todo:
            if time.monotonic() > args.deadline or not sequence:
                break
            found = run_phase(phase, sequence, args, stats, log, trace)
            if found:
                failure = (found[0], phase, sequence[: found[1] + 1])
                failed_at = actions_before + found[1] + 1
                break
            actions_before += len(sequence)
            if not me_warm and phase.name == "plain":
                me_warm = peers.usage("self")
        cycle += 1
    if failure is None and me_warm:
        verdict = flat(me_warm, peers.usage("self"), "soak process (module)", 24 * 1024)
        if verdict is not None:
            stats.checks["flat"] += 1
            if not verdict.holds:
                stats.failures["flat"] += 1
                failure = (Failure("flat", verdict.detail), Phase("plain"), [])
    return failure, cycle, failed_at


def outputs(args: argparse.Namespace) -> tuple[Any, Any]:
    """Where the per-call lines and the summary go: with --log, the per-call lines and what
    the module prints (faults on stderr, data: lines on stdout) to the log and the summary
    to the original stdout; otherwise both to stdout."""
    if not args.log:
        return sys.stdout, sys.stdout
    summary_out = os.fdopen(os.dup(1), "w", buffering=1)
    log = args.log.open("w", buffering=1)
    sys.stdout.flush()
    os.dup2(log.fileno(), 1)
    os.dup2(log.fileno(), 2)
    return log, summary_out


def keep(args: argparse.Namespace, failure: tuple[Failure, Phase, Actions], trace: Path) -> None:
    """Shrinks a failure's sequence, saves it where --keep says and prints how to replay it."""
    print(f"the wire trace: {trace}")
    error, phase, todo = failure
    print(f"\nsoak: FAILED in phase {phase.name!r} at call {len(todo)}: {error}")
    if todo and not args.replay and phase.kind == "sim":
        print(f"shrinking {len(todo)} calls (at most {args.shrink_seconds:.0f} s) ...", flush=True)
        args.deadline = math.inf
        todo = shrink(phase, todo, error.invariant, args, trace)
    args.keep.parent.mkdir(parents=True, exist_ok=True)
    args.keep.write_text(json.dumps({"seed": args.seed, "phase": phase.__dict__, "actions": todo,
                                     "invariant": error.invariant}, indent=1))
    print(f"shortest sequence found: {len(todo)} calls, saved to {args.keep}:")
    for action in todo:
        print("  ", json.dumps(action))
    print(f"replay: {sys.argv[0]} --replay {args.keep}")


def main(argv: list[str] | None = None) -> int:
    args = options(argv)
    faulthandler.register(signal.SIGUSR1)  # kill -USR1 shows where a hanging soak stands
    log, summary_out = outputs(args)
    trace_dir = Path(tempfile.mkdtemp(prefix="soak-trace-"))
    trace = trace_dir / "wire.trace"
    os.environ["VIRUZOR_TRACE"] = str(trace)
    stats = Stats()
    args.deadline = math.inf if (args.calls or args.replay) else time.monotonic() + args.seconds
    started = time.monotonic()
    schedule = None
    if args.replay:
        saved = json.loads(args.replay.read_text())
        schedule = [(Phase.from_saved(saved["phase"]), saved["actions"])]
    try:
        failure, cycle, failed_at = soak_loop(args, stats, log, trace, schedule)
    except KeyboardInterrupt:
        log.flush()
        sys.stdout = summary_out
        summary(stats, summary_out)
        print(f"seed {args.seed}: interrupted after {time.monotonic() - started:.0f} s")
        return 130
    log.flush()
    sys.stdout = summary_out
    summary(stats, summary_out)
    print(f"seed {args.seed}, {time.monotonic() - started:.0f} s, {cycle} cycle(s)")
    if failure is None:
        trace.unlink(missing_ok=True)
        trace_dir.rmdir()
        print("soak: passed")
        return 0
    keep(args, failure, trace)
    if failed_at and not args.replay:
        print(f"the whole run up to the failure: {sys.argv[0]} --seed {args.seed} --calls {failed_at}"
              f"{' --no-faults' if args.no_faults else ''}")
    return 1
