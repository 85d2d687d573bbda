"""The README stays true: its marked examples run against the simulator, and every
path its layout table names exists.

A fenced block right after a line `<!-- example: python -->` runs as a script in a
fresh interpreter; after `<!-- example: console -->` each line runs as a shell command
and must succeed, and a `# text` comment after it is the start of what it prints
(`...` ends the shown part). The examples talk to the default port 10003; the test
points them at a simulator on a free port instead. The Python examples run against
the simulator started as the block after `<!-- example: simulator -->` shows it (its
command, then the line it prints), on a free port.
"""

from __future__ import annotations

import os
import re
import shlex
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest

import viruzor
from command_table import operations, unserved, wire_names
from simulator import LISTENING, Simulator, start, tool

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")
MARKED = re.compile(r"<!-- example: (python|console|simulator) -->\n```[a-z]*\n(.*?)```", re.S)


def examples(kind: str) -> list[str]:
    return [body for found, body in MARKED.findall(README) if found == kind]


def test_the_readme_marks_examples_of_both_kinds() -> None:
    assert examples("python") and examples("console")


def the_simulator_as_shown(port: int = 0) -> tuple[subprocess.Popen[str], int]:
    """Starts the simulator with the README's command, on `port` (0: a free one) instead
    of 10003; checks that it prints the line shown; returns it and its port."""
    (block,) = examples("simulator")
    command, shown = (line.strip() for line in block.splitlines())
    assert shown.startswith("# ") and ":10003" in shown
    process, match = start([*shlex.split(command), "--port", str(port)], LISTENING)
    actual = int(match.group(1))
    assert match.group(0).rstrip("\n") == shown.removeprefix("# ").replace(":10003", f":{actual}")
    return process, actual


def stopped(process: subprocess.Popen[str]) -> None:
    process.send_signal(signal.SIGINT)  # Ctrl-C, as in its terminal
    process.communicate(timeout=10)


@pytest.mark.parametrize("script", examples("python"))
def test_python_example_runs(script: str, tmp_path: Path) -> None:
    sim, port = the_simulator_as_shown()
    try:
        (tmp_path / "example.py").write_text(script.replace("10003", str(port)), encoding="utf-8")
        done = subprocess.run([sys.executable, "example.py"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    finally:
        stopped(sim)
    assert done.returncode == 0, done.stderr


def test_the_cycle_it_shows_is_the_example_the_tests_run() -> None:
    assert (ROOT / "examples" / "pick_and_place.py").read_text(encoding="utf-8") in examples("python")


SCRIPTS = {**{f"README example {n}": body for n, body in enumerate(examples("python"), 1)},
           **{f"examples/{path.name}": path.read_text(encoding="utf-8")
              for path in sorted((ROOT / "examples").glob("*.py"))}}


@pytest.mark.parametrize("script", SCRIPTS.values(), ids=SCRIPTS.keys())
def test_every_example_makes_its_robot_in_a_with_block(script: str) -> None:
    """Leaving the block by an exception (Ctrl-C between calls too) stops an arm that may
    be moving; a robot made anywhere else would leave it moving."""
    made = re.findall(r"^.*MirnRobot\(.*$", script, re.M)
    assert made and all(re.fullmatch(r"\s*with MirnRobot\(\) as robot:.*", line) for line in made), made


def test_retry_recipe_waits_for_a_controller_that_comes_up_late(tmp_path: Path) -> None:
    """The recipe's script starts while nothing listens on its port; once it has reported a
    refused attempt, the simulator starts there, and the script goes on to read the joints."""
    (script,) = [body for body in examples("python") if "def connect_with_retries" in body]
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    (tmp_path / "example.py").write_text(script.replace("10003", str(port)), encoding="utf-8")
    waiting = subprocess.Popen([sys.executable, "example.py"], cwd=tmp_path, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        assert waiting.stdout is not None
        refused = waiting.stdout.readline()
        assert refused == f"attempt 1: is the controller, or viruzor-sim, listening on 127.0.0.1:{port}?\n"
        sim, _ = the_simulator_as_shown(port)
        try:
            out, errors = waiting.communicate(timeout=60)
        finally:
            stopped(sim)
    finally:
        waiting.kill()
    assert waiting.returncode == 0, errors
    assert out.splitlines()[-1].startswith("[")


def console_lines() -> list[str]:
    return [line for block in examples("console") for line in block.splitlines() if line.strip()]


@pytest.mark.parametrize("line", console_lines())
def test_console_example_runs(line: str) -> None:
    command, _, shown = line.partition("#")
    words = shlex.split(command)
    assert words[0] == "viruzor-cli"
    sim = Simulator()
    try:
        done = subprocess.run(
            [tool("viruzor-cli"), "--port", str(sim.port), *words[1:]],
            capture_output=True,
            text=True,
            timeout=30,
            env={**os.environ, "VIRUZOR_TRACE": ""},
        )
    finally:
        sim.stop()
    assert done.returncode == 0, done.stderr
    expected = shown.strip().removesuffix("...").removesuffix("…")
    assert done.stdout.startswith(expected), (done.stdout, expected)


def layout_paths() -> list[str]:
    section = README.split("## Layout", 1)[1].split("\n## ", 1)[0]
    paths = []
    for row in section.splitlines():
        cells = row.split("|")
        if len(cells) < 3 or not cells[1].strip().startswith("`"):
            continue
        folder = re.findall(r"`([^`]+)`", cells[1])[0]
        paths.append(folder)
        # File names in the description: in the row's folder, or (a file the row refers
        # to, like the command table) anywhere in the project.
        for name in re.findall(r"`([\w./-]+\.(?:hpp|cpp|py|def|json|md|toml|sh|txt|html|js|pyi))`", cells[2]):
            paths.append(name if "/" in name else str(Path(folder) / name))
    return paths


def exists(path: str) -> bool:
    tracked = subprocess.run(["git", "ls-files"], cwd=ROOT, capture_output=True, text=True).stdout.split()
    return (ROOT / path).exists() or any(Path(file).name == Path(path).name for file in tracked)


def test_layout_table_names_only_what_exists() -> None:
    paths = layout_paths()
    assert len(paths) > 10
    missing = [p for p in paths if not exists(p)]
    assert not missing, missing



def test_what_a_change_takes_names_only_what_exists() -> None:
    """The places its table of changes names are files of the project."""
    table = README.split("### What a change takes", 1)[1].split("\n## ", 1)[0]
    paths = set(re.findall(r"`((?:[\w.-]+/)+[\w.-]+\.\w+)`", table))
    assert len(paths) > 10
    assert not [p for p in sorted(paths) if not (ROOT / p).is_file()]

def stated(pattern: str) -> set[int]:
    """Every number the README states where `pattern` (with one group for it) matches."""
    return {int(number) for number in re.findall(pattern, README)}


NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7, "eight": 8, "nine": 9,
                "ten": 10, "eleven": 11, "twelve": 12}


def test_counts_it_states_are_the_tables() -> None:
    """Its counts of the command table are the console's dump of it."""
    assert stated(r"(\d+) (?:commands of the library's command table|controller operations)") == {len(operations())}
    assert stated(r"the only list of the (\d+) commands") == {len(wire_names())}
    assert {NUMBER_WORDS[word] for word in re.findall(r"the (\w+) commands without an operation", README)} == {
        len(unserved())}
    assert stated(r"## The (\d+) methods of `MirnRobot`") == {
        len([name for name in dir(viruzor.MirnRobot)
             if not name.startswith("_") and callable(getattr(viruzor.MirnRobot, name))])}  # `ops` is no method


# A browser's driver is for the page's tests alone: what checks the README needs only the
# module and the programs, so it runs wherever they are installed.
NO_BROWSER = """
import importlib.abc, sys
class Refuse(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] == "selenium":
            raise ImportError("no selenium here")
sys.meta_path.insert(0, Refuse())
sys.path.insert(0, sys.argv[1])
for module in sys.argv[2:]:
    __import__(module)
"""


def test_the_readme_checks_load_without_a_browser_driver() -> None:
    here = Path(__file__).resolve().parent
    checks = sorted(path.stem for path in here.glob("test_readme*.py"))
    loaded = subprocess.run([sys.executable, "-c", NO_BROWSER, str(here), *checks], capture_output=True, text=True,
                            timeout=60)
    assert loaded.returncode == 0, loaded.stderr
