"""Stream joint targets with robot.ops.push_servo_j from a plain Python loop at 1 kHz
against viruzor-sim: the rate reached and the error of each period between sends.

The loop sleeps until each 1 ms tick (time.sleep, no busy wait), then sends the next
target of a slow sine on J1. After StartServo (period 1 ms, lookahead 0, which the
simulator accepts and does not use), the simulator moves to each target one period
after the previous one, in real time (--time-scale 1). A send that comes late makes the
arm wait there: the period error is what a controller streaming at 1 kHz would see.

    python3 -m pip install .        # or PYTHONPATH=build/dev/python with the build's viruzor-sim on PATH
    python3 bench/servo_rate.py [--seconds 10] [--port P (a running controller; default: start viruzor-sim)]
"""

from __future__ import annotations

import argparse
import math
import re
import shutil
import statistics
import subprocess
import sysconfig
import time
from pathlib import Path

from viruzor import MirnRobot

PERIOD = 0.001  # s
HOME = [0.0, 0.0, 0.0, 0.0, 90.0, 0.0]


def simulator() -> tuple[subprocess.Popen[str], int]:
    beside = Path(sysconfig.get_path("scripts")) / "viruzor-sim"
    program = str(beside) if beside.exists() else shutil.which("viruzor-sim")
    if program is None:
        raise SystemExit("viruzor-sim is not installed (pip install .)")
    sim = subprocess.Popen([program, "--port", "0", "--time-scale", "1"], stdout=subprocess.PIPE, text=True)
    assert sim.stdout is not None
    announced = re.fullmatch(r"viruzor-sim listening on 127\.0\.0\.1:(\d+)\n", sim.stdout.readline())
    if announced is None:
        sim.kill()
        raise SystemExit("viruzor-sim did not start")
    return sim, int(announced.group(1))


def stream(robot: MirnRobot, seconds: float) -> tuple[list[int], list[int]]:
    """Sends a target every tick for `seconds`; the send times and each send's duration (ns)."""
    ticks = round(seconds / PERIOD)
    sent, took = [0] * ticks, [0] * ticks
    target = list(HOME)
    start = time.perf_counter_ns()
    for tick in range(ticks):
        deadline = start + tick * 1_000_000
        left = deadline - time.perf_counter_ns()
        if left > 0:
            time.sleep(left / 1e9)
        target[0] = 5.0 * math.sin(2 * math.pi * 0.5 * tick * PERIOD)  # J1, degrees
        sent[tick] = time.perf_counter_ns()
        robot.ops.push_servo_j(target)
        took[tick] = time.perf_counter_ns() - sent[tick]
    return sent, took


def percentile(values: list[float], share: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, help="a running controller's port (it moves the arm!)")
    options = parser.parse_args()

    sim, port = simulator() if options.port is None else (None, options.port)
    try:
        with MirnRobot() as robot:  # Ctrl-C stops the streamed arm
            robot.connect(options.host, port)
            robot.init()
            robot.enable()
            robot.move_joint(HOME)
            robot.ops.start_servo(PERIOD, 0.0)
            sent, took = stream(robot, options.seconds)
            robot.stop()  # ends streaming
    finally:
        if sim is not None:
            sim.terminate()
            sim.wait(timeout=10)

    periods = [(b - a) / 1000 for a, b in zip(sent, sent[1:])]  # µs
    errors = [abs(p - PERIOD * 1e6) for p in periods]
    calls = [t / 1000 for t in took]
    rate = (len(sent) - 1) / ((sent[-1] - sent[0]) / 1e9)
    print(f"{len(sent)} targets in {(sent[-1] - sent[0]) / 1e9:.3f} s: {rate:.1f} per second (goal 1000)")
    print(f"period error (µs): median {statistics.median(errors):.0f}, 99th percentile "
          f"{percentile(errors, 0.99):.0f}, worst {max(errors):.0f}; periods over 1.5 ms: "
          f"{sum(p > 1500 for p in periods)}")
    print(f"push_servo_j call (µs): median {statistics.median(calls):.0f}, 99th percentile "
          f"{percentile(calls, 0.99):.0f}")


if __name__ == "__main__":
    main()
