"""A tour of viruzor: power on, enable, move, read, run paths, shut down.

By default it starts the bundled simulator (viruzor-sim) on a free port and
drives that. Give --host/--port (and --yes) to drive a real controller instead:
the targets below are for a generic six-axis arm, so clear the workspace first.

    python3 examples/demo.py                   # against the simulator
    python3 examples/demo.py --time-scale 1    # simulator in real time
    python3 examples/demo.py --host 192.168.1.10 --port 10003 --yes
    python3 examples/demo.py --view            # and watch it in a browser (viruzor-view)
"""

from __future__ import annotations

import argparse
import re
import shutil
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

from viruzor import MirnRobot

PATHS = Path(__file__).resolve().parent / "paths"
JOINT_NAMES = ["J1", "J2", "J3", "J4", "J5", "J6"]
POSE_NAMES = ["x", "y", "z", "rx", "ry", "rz"]


def find_tool(name: str) -> str:
    beside = Path(sysconfig.get_path("scripts")) / name
    if beside.exists():
        return str(beside)
    found = shutil.which(name)
    if found is None:
        sys.exit(f"{name} is not installed: run `pip install .` (or bash scripts/demo) first")
    return found


def start_tool(name: str, args: list[str], announced: str) -> tuple[subprocess.Popen[str], re.Match[str]]:
    """Starts the installed program `name`; returns it and the match of its first line against `announced`."""
    process = subprocess.Popen([find_tool(name), *args], stdout=subprocess.PIPE, text=True)
    assert process.stdout is not None
    line = process.stdout.readline()
    match = re.fullmatch(announced, line)
    if match is None:
        process.kill()
        sys.exit(f"{name} did not start: {line!r}")
    return process, match


def start_simulator(time_scale: float) -> tuple[subprocess.Popen[str], int]:
    args = ["--port", "0", "--time-scale", str(time_scale)]
    sim, match = start_tool("viruzor-sim", args, r"viruzor-sim listening on (\S+):(\d+)\n")
    print(f"simulator listening on {match.group(1)}:{match.group(2)} (motions at {time_scale:g}x their real time)")
    return sim, int(match.group(2))


def start_view(host: str, port: int) -> subprocess.Popen[str]:
    """viruzor-view on a free HTTP port, previewing the tour's path files."""
    paths = [arg for name in ("cartesian_square.json", "joint_wave.json") for arg in ("--path", str(PATHS / name))]
    args = ["--host", host, "--port", str(port), "--http-port", "0", *paths]
    view, match = start_tool("viruzor-view", args, r"viruzor-view serving (\S+)\n")
    print(f"watch the arm at {match.group(1)}")
    return view


def pause(prompt: str) -> None:
    """Gives a user at a terminal time to open the page; scripts are not held up."""
    if sys.stdin.isatty():
        input(f"{prompt} ")


def numbers(values: list[float]) -> str:
    return " ".join(f"{round(v, 2) + 0.0:8.2f}" for v in values)


def step(title: str) -> None:
    print(f"\n== {title}")


def timed(title: str, call, *args) -> None:
    start = time.monotonic()
    call(*args)
    print(f"   {title}: done in {time.monotonic() - start:.2f} s")


def show_progress(robot: MirnRobot, read, label: str) -> None:
    """Live readings while the arm moves: one updating line on a terminal."""
    live = sys.stdout.isatty()
    start = time.monotonic()
    last_print = 0.0
    while robot.is_moving():
        now = time.monotonic()
        if now - last_print >= (0.05 if live else 0.1):
            last_print = now
            text = f"   {now - start:5.2f} s  {label} {numbers(read())}"
            print("\r" + text if live else text, end="" if live else "\n", flush=True)
        time.sleep(0.01)
    if live:
        print()
    print(f"   arrived after {time.monotonic() - start:.2f} s: {label} {numbers(read())}")


def wait_for_path(robot: MirnRobot) -> None:
    """A path runs on the controller after the call returns (is_moving() does not
    track it): watch the joint speeds until the arm has been still for a while."""
    start = time.monotonic()
    still_since = None
    while True:
        moving = any(abs(v) > 1e-9 for v in robot.read_joint_vel())
        now = time.monotonic()
        if moving:
            still_since = None
        elif still_since is None:
            still_since = now
        elif now - still_since > 0.2:
            break
        time.sleep(0.01)
    print(f"   path finished after {time.monotonic() - start:.2f} s at joints {numbers(robot.read_joint())}")


def table(before: dict[str, list[float]], after: dict[str, list[float]]) -> None:
    print(f"\n{'':10}{'before':>12}{'after':>12}{'change':>12}")
    for group, names in (("joints", JOINT_NAMES), ("pose", POSE_NAMES)):
        for i, name in enumerate(names):
            b, a = before[group][i], after[group][i]
            print(f"{group + ' ' + name:10}{b:12.3f}{a:12.3f}{a - b:+12.3f}")


def tour(robot: MirnRobot) -> None:
    step("power on, enable, read the state")
    print(f"   {robot.version()}")
    robot.init()
    robot.enable()
    before = {"joints": robot.read_joint(), "pose": robot.read_cartesian_euler()}
    print(f"   joints {numbers(before['joints'])}")
    print(f"   pose   {numbers(before['pose'])}")

    step("joint moves")
    timed("move_joint to J 20 10 20 0 60 0 (blocking)", robot.move_joint, [20, 10, 20, 0, 60, 0])
    robot.move_joint_async([-30, 15, 30, 0, 45, 20])
    print("   move_joint_async to J -30 15 30 0 45 20, live:")
    show_progress(robot, robot.read_joint, "joints")

    step("Cartesian moves (straight lines)")
    timed("move_linear_with_euler to 450 100 500 180 0 0 (blocking)", robot.move_linear_with_euler,
          [450, 100, 500, 180, 0, 0])
    robot.move_linear_with_euler_async([450, -150, 600, 170, 10, -20])
    print("   move_linear_with_euler_async to 450 -150 600 170 10 -20, live:")
    show_progress(robot, robot.read_cartesian_euler, "pose")

    step("relative moves at 30 % speed")
    robot.set_speed(30)
    timed("move_joint_rel J6 +30", robot.move_joint_rel, [0, 0, 0, 0, 0, 30])
    robot.move_joint_rel_async([0, 0, 0, 0, 0, -30])
    print("   move_joint_rel_async J6 -30, live:")
    show_progress(robot, robot.read_joint, "joints")
    timed("move_linear_rel_with_euler z +40 (blocking)", robot.move_linear_rel_with_euler, [0, 0, 40, 0, 0, 0])
    robot.move_linear_rel_with_euler_async([0, 0, -80, 0, 0, 0])
    print("   move_linear_rel_with_euler_async z -80, live Cartesian speed:")
    show_progress(robot, robot.read_cartesian_vel, "speed")

    step("stop and resume")
    robot.move_joint_async([0, 0, 0, 0, 90, 0])
    time.sleep(0.1)
    robot.stop()
    print(f"   stop() during a move: the arm halts at joints {numbers(robot.read_joint())}")
    robot.resume()
    print(f"   resume(): moving again? {robot.is_moving()} (a stop drops the motion; resume continues a paused one)")

    step("paths from examples/paths at 50 % speed")
    robot.set_speed(50)
    print(f"   move_linear_path_with_euler_from_file {PATHS.name}/cartesian_square.json")
    robot.move_linear_path_with_euler_from_file(str(PATHS / "cartesian_square.json"))
    wait_for_path(robot)
    print(f"   move_joint_path_from_file {PATHS.name}/joint_wave.json")
    robot.move_joint_path_from_file(str(PATHS / "joint_wave.json"))
    wait_for_path(robot)
    print("   move_joint_path with three joint targets from a list")
    robot.move_joint_path([[0, 0, 0, 0, 90, 0], [15, -10, 20, 0, 70, 0], [0, 0, 0, 0, 90, 0]])
    wait_for_path(robot)
    print("   move_linear_path_with_euler along a triangle from a list")
    robot.move_linear_path_with_euler([[445, 0, 700, 180, 0, 0], [445, 120, 700, 180, 0, 0], [520, 60, 700, 180, 0, 0],
                                       [445, 0, 700, 180, 0, 0]])
    wait_for_path(robot)
    robot.set_speed(100)

    step("refusals come back as exceptions")
    try:
        robot.move_linear_with_euler([3000, 0, 500, 180, 0, 0])
    except Exception as refused:  # noqa: BLE001 - the library raises plain Exception for refusals
        print(f"   a target out of reach: {refused}")

    step("to a resting pose")
    timed("move_joint to J 0 -10 30 0 70 0", robot.move_joint, [0, -10, 30, 0, 70, 0])
    after = {"joints": robot.read_joint(), "pose": robot.read_cartesian_euler()}
    step("disable and shut down")
    robot.disable()
    robot.shutdown()
    table(before, after)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", help="a real controller's address (default: start the simulator)")
    parser.add_argument("--port", type=int, default=10003, help="the controller's port (default 10003)")
    parser.add_argument("--yes", action="store_true", help="confirm that a real arm may move")
    parser.add_argument("--time-scale", type=float, default=0.25, help="the simulator's time scale (default 0.25)")
    parser.add_argument("--view", action="store_true", help="start viruzor-view and print the page's address")
    options = parser.parse_args()

    sim = None
    if options.host is None:
        sim, port = start_simulator(options.time_scale)
        host = "127.0.0.1"
    elif not options.yes:
        parser.error("this moves a real arm: clear its workspace and add --yes")
    else:
        host, port = options.host, options.port

    view = start_view(host, port) if options.view else None
    try:
        if view is not None:
            pause("open the page, then press Enter to start the tour")
        # Outside the block: Ctrl-C anywhere in it, in a call or between calls, leaves it,
        # which stops an arm that may be moving; its outcome is the interrupt's last note.
        with MirnRobot() as robot:
            robot.connect(host, port)
            print(f"connected to {host}:{port}")
            tour(robot)
        print("\ndisconnected")
        if view is not None:
            pause("press Enter to stop the page")
        return 0
    except KeyboardInterrupt as interrupted:
        print(f"\ninterrupted: {(getattr(interrupted, '__notes__', None) or ['nothing was stopped'])[-1]}")
        return 130
    finally:
        for process in (view, sim):
            if process is not None:
                process.terminate()
                process.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
