"""viruzor-view --check, the dry run: a table of small path files with known answers."""

from __future__ import annotations

import json
import math
import re
import subprocess
from pathlib import Path

import pytest

from simulator import tool

HOME = [0, 0, 0, 0, 90, 0]
DOWN = [180, 0, 90]  # the tool pointing down


def joint(*values: float) -> dict:
    return {"Joint": list(values)}


def line(x: float, y: float, z: float) -> dict:
    return {"CartesianEuler": [x, y, z, *DOWN]}


def check(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([tool("viruzor-view"), "--check", *args], capture_output=True, text=True, timeout=60)


def write(tmp_path: Path, name: str, targets: list) -> str:
    path = tmp_path / name
    path.write_text(json.dumps(targets))
    return str(path)


# Each case: the targets, the exit status, and the lines after the file's own line.
CASES = {
    "reachable joints": ([joint(*HOME), joint(90, -30, 60, 45, 60, 0)], 0, []),
    "reachable lines": ([line(400, -100, 300), line(400, 100, 300), line(600, 100, 300)], 0, []),
    "out of reach": (
        [line(400, 0, 300), line(2000, 0, 300), line(500, 0, 300)],
        1,
        ["  point 2: out of reach (no joints within their limits put the tool there)"],
    ),
    "past a joint limit": (
        [joint(*HOME), joint(0, 0, 160, 0, 90, -181)],
        1,
        [
            "  point 2: J3 at 160 deg is past its limit of +-150 deg",
            "  point 2: J6 at -181 deg is past its limit of +-180 deg",
        ],
    ),
    "at a singularity": (
        [joint(*HOME), joint(0, 0, 0, 0, 2, 0)],
        1,
        ["  point 2: near a singularity (measure 0.007 < 0.02)"],
    ),
    "through a singularity": (
        [joint(*HOME), joint(0, 0, 0, 0, -90, 0)],
        1,
        ["  point 2: near a singularity on the way to it (measure 0.000 < 0.02)"],
    ),
}


@pytest.mark.parametrize("name", CASES)
def test_a_path_file_gets_its_known_answer(tmp_path, name):
    targets, status, problems = CASES[name]
    file = write(tmp_path, "path.json", targets)
    done = check(file)
    assert (done.returncode, done.stderr) == (status, "")
    first, *rest = done.stdout.splitlines()
    kind = next(iter(targets[0]))
    assert first.startswith(f"{file}: {kind} path, {len(targets)} points")
    assert first.endswith(": passes") if status == 0 else first.endswith(f"problem{'s' if len(problems) > 1 else ''}")
    assert rest == problems


@pytest.mark.parametrize(
    ("targets", "kind"),
    [
        ([{"CartesianQuat": [[0, 1, 0, 0], [400, 0, 300]]}], "CartesianQuat"),
        ([{"JointVel": [1, 0, 0, 0, 0, 0]}], "JointVel"),
        ([joint(*HOME), line(400, 0, 300)], "mixed"),
        ([], "empty"),
    ],
    ids=["quaternions", "velocities", "mixed kinds", "empty"],
)
def test_a_kind_the_path_methods_refuse(tmp_path, targets, kind):
    file = write(tmp_path, "path.json", targets)
    done = check(file)
    assert done.returncode == 1
    assert done.stdout.startswith(f"{file}: refused: ") and f"({kind}, {len(targets)} point" in done.stdout


@pytest.mark.parametrize("speed", [100, 50, 10])
def test_the_time_follows_the_speed(tmp_path, speed):
    # J1 turns 90 deg at 25 % of 180 deg/s on the planner's smooth profile (peak
    # velocity pi/2 times the mean): pi s at full override. The planner is run in
    # steps of 1 ms.
    file = write(tmp_path, "path.json", [joint(*HOME), joint(90, 0, 0, 0, 90, 0)])
    done = check(file, "--speed", str(speed))
    assert done.returncode == 0
    shown = rf"{re.escape(file)}: Joint path, 2 points, (\d+\.\d{{3}}) s at {speed} %: passes\n"
    match = re.fullmatch(shown, done.stdout)
    assert match and float(match.group(1)) == pytest.approx(math.pi * 100 / speed, abs=0.0015)


def test_the_worst_file_decides(tmp_path):
    good = write(tmp_path, "good.json", [joint(*HOME)])
    bad = write(tmp_path, "bad.json", [joint(0, 0, 160, 0, 90, 0)])
    assert check(good, good).returncode == 0
    assert check(good, bad).returncode == 1
    done = check(bad, str(tmp_path / "missing.json"), good)
    assert done.returncode == 2
    assert [line.split(":")[0] for line in done.stdout.splitlines() if not line.startswith(" ")] == [bad, good]


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["{missing}"], "No such file or directory"),
        (["{malformed}"], "at line 1 column"),
        ([], "--check needs at least one FILE"),
        (["{good}", "--speed", "0"], "bad value for --speed: 0"),
        (["{good}", "--speed", "101"], "bad value for --speed: 101"),
    ],
    ids=["missing file", "malformed file", "no file", "speed 0", "speed past 100"],
)
def test_bad_input_exits_2(tmp_path, args, message):
    values = {
        "missing": tmp_path / "missing.json",
        "malformed": write(tmp_path, "malformed.json", [{"Joint": [0, 0]}]),
        "good": write(tmp_path, "good.json", [joint(*HOME)]),
    }
    done = check(*(arg.format(**values) for arg in args))
    assert done.returncode == 2 and message in done.stderr


def test_a_model_file_moves_the_singularities(tmp_path):
    # The same joints, a differently built arm: its stretched wrist is elsewhere.
    rows = [{"a": 0, "alpha": 90 if i % 2 == 0 else 0, "d": 100, "theta_offset": 0} for i in range(6)]
    model = tmp_path / "model.json"
    model.write_text(json.dumps({"name": "other", "joints": rows}))
    file = write(tmp_path, "path.json", [joint(*HOME)])
    assert check(file).returncode == 0
    assert check(file, "--model", str(model)).returncode != 0
