"""viruzor-view --check, the dry run: a table of small path files with known answers,
the controller's limits as the simulator applies them, the time as a person reads it,
files it cannot read, and the shipped examples."""

from __future__ import annotations

import json
import os
import re
import shlex
import subprocess
from pathlib import Path

import pytest

from simulator import Simulator, ready, tool

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples" / "paths"

HOME = [0, 0, 0, 0, 90, 0]
DOWN = [180, 0, 90]  # the tool pointing down


def joint(*values: float) -> dict:
    return {"Joint": list(values)}


def line(x: float, y: float, z: float) -> dict:
    return {"CartesianEuler": [x, y, z, *DOWN]}


# The time-out only keeps a hung check from holding the suite: a long dry run under the
# sanitizers on a busy machine may take a minute.
def check(*args: str, timeout: float = 600) -> subprocess.CompletedProcess[str]:
    return subprocess.run([tool("viruzor-view"), "--check", *args], capture_output=True, text=True, timeout=timeout)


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
            "  point 2: joint 3 at 160 degrees is past its limit of +-150 by 10 degrees",
            "  point 2: joint 6 at -181 degrees is past its limit of +-180 by 1 degrees",
        ],
    ),
    "joints in radians": (
        [joint(0, 0.5, 1.2, 0, 1.57, 0), joint(0.3, 0.5, 1.2, 0, 1.57, 0)],
        1,
        [
            "  point 1: near a singularity (measure 0.006 < 0.02)",
            "  point 2: near a singularity on the way to it (measure 0.006 < 0.02)",
            "  hint: the joints look like radians: the controller takes degrees (1.571 rad is 90 degrees)",
        ],
    ),
    "lines in metres": (
        [line(0.4, 0, 0.3), line(0.5, 0, 0.3)],
        1,
        [
            "  point 1: out of reach (no joints within their limits put the tool there)",
            "  point 2: out of reach (no joints within their limits put the tool there)",
            "  hint: x, y, z look like metres: the controller takes millimetres (0.5 m is 500 mm)",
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
    found = sum(text.startswith("  point ") for text in problems)
    assert first.endswith(": passes") if status == 0 else first.endswith(f"problem{'s' if found > 1 else ''}")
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


# J1 turns 90 deg at 25 % of 180 deg/s on the planner's smooth profile (peak velocity
# pi/2 times the mean): pi s at full override, and 100 / speed times that at less. The
# planner runs in steps of 1 ms; the time shows with three significant digits, then in
# minutes and seconds, hours and minutes, hours.
@pytest.mark.parametrize(
    ("speed", "shown"),
    [("100", "3.14 s"), ("50", "6.28 s"), ("10", "31.4 s"), ("1", "5 min 14 s"), ("0.1", "52 min 22 s"),
     ("0.01", "8 h 44 min"), ("0.001", "87 h")],
)
def test_the_time_follows_the_speed_in_units_a_person_reads(tmp_path, speed, shown):
    file = write(tmp_path, "path.json", [joint(*HOME), joint(90, 0, 0, 0, 90, 0)])
    done = check(file, "--speed", speed)
    assert (done.returncode, done.stdout) == (0, f"{file}: Joint path, 2 points, {shown} at {speed} %: passes\n")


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
        (["{missing}"], "{missing}: no such file\n"),
        (["{folder}"], "{folder}: is a directory\n"),
        (["{malformed}"], "{malformed}:1:17: invalid length 2, expected an array of 6 numbers\n"),
        (["{broken}"], "{broken}:2:1: syntax error while parsing value - unexpected end of input; expected '[', '{{', "
                       "or a literal\n"),
        (["{good}", "--model", "{overflow}"], "viruzor-view: {overflow}:2:13: number overflow parsing '1e999'\n"),
        (["{good}", "--model", "{cut}"], "viruzor-view: {cut}:2:25: syntax error while parsing object key - unexpected "
                                         "end of input; expected string literal\n"),
        (["{good}", "--model", "{twice}"], 'viruzor-view: {twice}:2:23: duplicate member "a"\n'),
        ([], "viruzor-view: --check needs at least one FILE\n"),
        (["{good}", "--speed", "0"], "viruzor-view: bad value for --speed: 0\n"),
        (["{good}", "--speed", "101"], "viruzor-view: bad value for --speed: 101\n"),
    ],
    ids=["missing file", "directory", "malformed file", "cut short", "model number overflows", "model cut short",
         "model member twice", "no file", "speed 0", "speed past 100"],
)
def test_bad_input_exits_2(tmp_path, args, message):
    (tmp_path / "folder.json").mkdir()
    (tmp_path / "broken.json").write_text('[{"Joint": [0, 0, 0, 0, 90, 0]},\n')
    row = '{"a": 25, "alpha": -90, "d": 400, "theta_offset": 0}'
    for name, text in {"overflow": '{"joints": [\n  {"a": 1e999, "alpha": -90, "d": 400, "theta_offset": 0}]}',
                       "cut": '{"joints": [\n  {"a": 25, "alpha": -90,',
                       "twice": '{"joints": [\n  {"a": 25, "d": 0, "a": 30, "alpha": -90, "theta_offset": 0},\n'
                                + ",\n".join([row] * 5) + "]}"}.items():
        (tmp_path / f"{name}.json").write_text(text)
    values = {
        "missing": tmp_path / "missing.json",
        "folder": tmp_path / "folder.json",
        "malformed": write(tmp_path, "malformed.json", [{"Joint": [0, 0]}]),
        "broken": tmp_path / "broken.json",
        "good": write(tmp_path, "good.json", [joint(*HOME)]),
        **{name: tmp_path / f"{name}.json" for name in ("overflow", "cut", "twice")},
    }
    done = check(*(arg.format(**values) for arg in args))
    assert done.returncode == 2
    assert done.stderr.startswith(message.format(**values))


@pytest.mark.parametrize(
    ("name", "shown"),
    [
        ("a\nb.json", '"{folder}/a\\nb.json"'),
        ("\x1b[31mred.json", '"{folder}/\\u{{1b}}[31mred.json"'),
        ("plain name.json", "{folder}/plain name.json"),
    ],
    ids=["line break", "escape sequence", "plain"],
)
def test_a_file_name_cannot_forge_a_line_of_the_report(tmp_path, name, shown):
    file = write(tmp_path, name, [joint(*HOME)])
    done = check(file)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == shown.format(folder=tmp_path) + ": Joint path, 1 point, 0 s at 100 %: passes\n"
    missing = check(file + ".missing")
    assert missing.returncode == 2 and missing.stderr.count("\n") == 1 and missing.stderr.endswith(": no such file\n")


# ---- the controller's limits, as the simulator applies them ----------------------------------------

QUEUE = "the controller holds at most 10000 motions in its queue: it refuses to start the path (REC parameters error, 40034)"


def wave(count: int) -> list[list[float]]:
    """A joint path of `count` points, J1 back and forth by one degree at home."""
    return [[i % 2, 0, 0, 0, 90, 0] for i in range(count)]


@pytest.mark.parametrize(("count", "fits"), [(10_000, True), (10_001, False)])
def test_a_path_past_the_queue_fails_as_the_simulator_refuses_it(tmp_path, count, fits):
    file = write(tmp_path, "long.json", [joint(*point) for point in wave(count)])
    done = check(file)
    if fits:
        assert done.returncode == 0 and done.stdout.endswith(": passes\n")
    else:
        assert (done.returncode, done.stdout.splitlines()[1:]) == (1, [f"  point 10001: {QUEUE}"])
    sim = Simulator(time_scale=0)
    try:
        robot = ready(sim.port)
        if fits:
            robot.move_joint_path(wave(count))
        else:
            with pytest.raises(Exception) as refused:
                robot.move_joint_path(wave(count))
            assert refused.value.args == ("Unprocessable instruction error: REC parameters error",)
            assert refused.value.__notes__[0] == f"move_joint_path: MovePath to 127.0.0.1:{sim.port}"
    finally:
        assert sim.stop() == 0


# Two million knots solved under the sanitizers take two minutes of CPU; the smaller paths
# above run the same planning and checks there.
@pytest.mark.skipif(os.environ.get("VIRUZOR_SANITIZED") == "1", reason="two million knots under the sanitizers")
def test_a_cartesian_path_past_the_knots_the_queue_holds_fails_naming_them(tmp_path):
    """Lines of 800 mm, 401 knots each after the first (3 knots: it starts where the arm
    already is): past 2 million at point 4989 of 5200. The simulator plans the same
    lines with the same planner before it refuses them (for longer than the driver's
    3 s wait for its reply); the check plans them too, so it takes a while."""
    targets = [line(400, -400 if i % 2 == 0 else 400, 300) for i in range(5200)]
    file = write(tmp_path, "knots.json", targets)
    done = check(file, timeout=900)
    assert done.returncode == 1
    (problem,) = done.stdout.splitlines()[1:]
    assert re.fullmatch(r"  point 4989: the controller holds at most 2000000 knots in its queue \(the joints its motions "
                        r"are solved into\): it refuses to start the path \(REC parameters error, 40034\)", problem)


# ---- the shipped examples ----------------------------------------------------------------------------

def shipped_and_run() -> dict[str, set[str]]:
    """The example path files, each with what runs it: the demo and the README."""
    runners = {"examples/demo.py": (ROOT / "examples" / "demo.py").read_text(), "README.md": (ROOT / "README.md").read_text()}
    return {path.name: {runner for runner, text in runners.items() if re.search(rf"\b{re.escape(path.name)}\b", text)}
            for path in sorted(EXAMPLES.glob("*.json"))}


def test_every_shipped_example_that_is_run_passes_the_check():
    """The quaternion example is there to show a refusal: the README's dry run shows it refused."""
    shipped = shipped_and_run()
    assert shipped and all(shipped.values()), shipped  # every example is run somewhere
    for name in shipped:
        done = check(str(EXAMPLES / name))
        if name == "quaternion_poses.json":
            assert done.returncode == 1 and ": refused: " in done.stdout, done.stdout
        else:
            assert (done.returncode, done.stderr) == (0, ""), done.stdout
            assert done.stdout.endswith(": passes\n")


def test_the_readmes_dry_run_is_what_it_prints():
    readme = (ROOT / "README.md").read_text()
    (block,) = re.findall(r"```text\n\$ (viruzor-view --check [^\n]*)\n(.*?)```", readme, re.S)
    command, shown = block
    done = subprocess.run([tool("viruzor-view"), *shlex.split(command)[1:]], cwd=ROOT, capture_output=True, text=True,
                          timeout=60)
    assert (done.stdout, done.stderr) == (shown, "")
