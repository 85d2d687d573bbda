"""How long `viruzor-sim --replay` takes to replay a recording of blocking moves,
next to the time the recording took.

A session of N blocking moves (default a thousand: small joint steps, each waited
for by polling the mode) runs against the simulator with VIRUZOR_TRACE set; then
the same session runs against `viruzor-sim --replay` of that trace, with the
recorded timing and without. With the recorded timing the replay keeps the
field's clock: it should take the recorded time, plus whatever the client is
slower than it was.

    python bench/replay_pace.py [--moves N] [--time-scale X]
"""

from __future__ import annotations

import argparse
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

from viruzor import MirnRobot

LISTENING = re.compile(r"viruzor-sim listening on 127\.0\.0\.1:(\d+)\n")


def start(*args: str) -> tuple[subprocess.Popen[str], int]:
    process = subprocess.Popen(["viruzor-sim", "--port", "0", *args], stdout=subprocess.PIPE, text=True)
    assert process.stdout is not None
    match = LISTENING.fullmatch(process.stdout.readline())
    assert match, "the simulator did not start"
    return process, int(match.group(1))


def session(port: int, moves: int) -> float:
    """The blocking moves; returns the seconds they took, connect to disconnect."""
    started = time.monotonic()
    robot = MirnRobot()
    robot.connect("127.0.0.1", port)
    robot.init()
    robot.enable()
    for i in range(moves):
        robot.move_joint([0.5 * (i % 2), 0, 0, 0, 90, 0])
    robot.disconnect()
    return time.monotonic() - started


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--moves", type=int, default=1000)
    parser.add_argument("--time-scale", default="0.1", help="the recording simulator's --time-scale")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        trace = Path(folder) / "moves.trace"
        simulator, port = start("--time-scale", args.time_scale)
        os.environ["VIRUZOR_TRACE"] = str(trace)
        try:
            recorded = session(port, args.moves)
        finally:
            del os.environ["VIRUZOR_TRACE"]
            simulator.terminate()
            simulator.wait()
        lines = trace.read_text(encoding="utf-8").splitlines()
        counted = sum(int(m.group(1)) for m in (re.search(r" repeated (\d+) more", line) for line in lines) if m)
        exchanges = sum(1 for line in lines if re.match(r"\S+Z \d+us ", line)) + counted
        print(f"recorded: {args.moves} blocking moves, {exchanges} exchanges in {len(lines)} trace lines, "
              f"{recorded:.2f} s")
        for timing in ("recorded", "none"):
            replay, port = start("--replay", str(trace), "--timing", timing)
            took = session(port, args.moves)
            out, _ = replay.communicate(timeout=60)
            print(f"--timing {timing}: {took:.2f} s ({took / recorded:.2f}x the recording); {out.strip()}")


if __name__ == "__main__":
    main()
