"""The examples as a user runs them: examples/pick_and_place.py against the simulator (a
whole cycle in its order, and Ctrl-C while it carries the part), and Ctrl-C in the tour of
examples/demo.py, which starts its own simulator."""

from __future__ import annotations

import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from simulator import Simulator, cli

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
EXAMPLE = EXAMPLES / "pick_and_place.py"
HOME = [0.0, 0.0, 0.0, 0.0, 90.0, 0.0]


def events(output: str) -> list[tuple[str, int]]:
    """What the simulator printed, in order: ("arrived", path point) and ("grip", value)."""
    found = []
    for line in output.splitlines():
        words = dict(word.split("=", 1) for word in line.split()[1:] if "=" in word)
        if line.startswith("arrived "):
            found.append(("arrived", int(words["point"])))
        elif line.startswith("output end_do ") and words["port"] == "0":
            found.append(("grip", int(words["value"])))
    return found


def run(port: int) -> subprocess.Popen[str]:
    return subprocess.Popen([sys.executable, "-u", str(EXAMPLE), str(port)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def test_the_cycle_grips_at_the_part_and_releases_only_once_the_path_has_ended() -> None:
    sim = Simulator("--trace", time_scale=0.05)
    try:
        example = run(sim.port)
        out, errors = example.communicate(timeout=120)
    finally:
        sim.stop()
    assert example.returncode == 0, errors
    assert events(sim.output) == [
        ("arrived", 0), ("arrived", 0),                  # above the part, down to it
        ("grip", 1),                                     # closed on it
        ("arrived", 1), ("arrived", 2), ("arrived", 3),  # up, across, down: the path
        ("grip", 0),                                     # released after the path's last point
        ("arrived", 0), ("arrived", 0),                  # up, home
    ]
    arrivals = sim.arrivals()
    assert arrivals[2][1] == pytest.approx(arrivals[0][1], abs=1e-6)  # the path's first point is the pose above the part
    assert arrivals[-1][1] == HOME
    assert out.splitlines()[-1].startswith("placed at [350, 250, 250] ; back at [0.0, 0.0, 0.0, 0.0, 90.0, 0.0]")


def test_ctrl_c_while_carrying_stops_the_arm_and_keeps_the_part() -> None:
    """The path runs slowly (the controller's path override at 2 %), so the interrupt comes
    while the arm carries the part, wherever the script then is: in a read or a sleep."""
    sim = Simulator("--trace", time_scale=0.2)
    try:
        assert cli(sim.port, "set_move_path_override", "0", "2").returncode == 0
        example = run(sim.port)
        try:
            assert example.stdout is not None
            while "towards point 2" not in example.stdout.readline():
                assert example.poll() is None, example.stderr.read() if example.stderr else ""
            example.send_signal(signal.SIGINT)
            _, errors = example.communicate(timeout=60)
        finally:
            example.kill()
        mode = cli(sim.port, "state_read_cur_fsm", "0")
    finally:
        sim.stop()
    assert example.returncode != 0
    assert "KeyboardInterrupt" in errors and "GrpStop sent and confirmed: the arm was stopped" in errors, errors
    assert mode.stdout.strip() == "33"  # standing still, nothing queued
    assert events(sim.output)[-2:] == [("grip", 1), ("arrived", 1)]  # never across, never let go


def test_ctrl_c_in_the_demo_while_it_watches_a_move_stops_the_arm() -> None:
    """The tour watches its asynchronous moves and paths, sleeping between reads: an
    interrupt there comes between calls, and the block the robot lives in stops the arm."""
    demo = subprocess.Popen([sys.executable, "-u", str(EXAMPLES / "demo.py"), "--time-scale", "2"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert demo.stdout is not None
        while "move_joint_async to J -30 15 30 0 45 20, live:" not in demo.stdout.readline():
            assert demo.poll() is None
        demo.send_signal(signal.SIGINT)  # a move of seconds has just started
        out, errors = demo.communicate(timeout=60)
    finally:
        demo.kill()
    assert demo.returncode == 130, errors
    # In a call the driver stops the arm; in a sleep, leaving the block does ("leaving the with block: ...").
    assert re.fullmatch(r"interrupted: (leaving the with block: )?GrpStop sent and confirmed: the arm was stopped",
                        out.splitlines()[-1]), out
