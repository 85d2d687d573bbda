"""The README's descriptions of the running programs stay true: its table of MirnRobot's
methods names every public method with its parameters as the module takes them, its
table of their C++ calls names every method and only calls the C++ driver has, its
`/state` schema is what viruzor-view serves, its viruzor-sim flags are the simulator's;
and the soak keeps up: a row for every method, a phase for every fault flag, and a
failure's sequence kept where git ignores it."""

from __future__ import annotations

import importlib
import itertools
import random
import re
import subprocess
import sys
from pathlib import Path
from typing import Any

from simulator import Simulator, View, tool, wait_until
from viruzor import MirnRobot

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text(encoding="utf-8")


def section(title: str) -> str:
    """The README's section whose title starts with `title` (a pattern), up to the next one."""
    found = re.search(rf"^## {title}.*?$(.*?)(?=^## )", README, re.S | re.M)
    assert found, title
    return found.group(1)


METHODS = r"The \d+ methods of `MirnRobot`"


# ---------------------------------------------------------------------------------
# The methods.


def documented_methods() -> dict[str, list[str]]:
    """Every method the method table names in its first column, with its parameters
    (`..._async(pose)` after `move_linear_with_euler(pose)` is that name with `_async`)."""
    methods: dict[str, list[str]] = {}
    for row in section(METHODS).splitlines():
        cells = row.split("|")
        if len(cells) < 3 or "`" not in cells[1]:
            continue
        previous = ""
        for name, parameters in re.findall(r"`([\w.]+)\(([^)]*)\)`", cells[1]):
            if name.startswith("..."):
                name = previous + name.removeprefix("...")
            methods[name] = [p.strip() for p in parameters.split(",") if p.strip()]
            previous = name
    return methods


def parameters_of(name: str) -> list[str]:
    """The parameters the module's method takes, as its TypeError names them when none is
    given (a method without parameters runs: on an instance that never connected, none
    sends anything)."""
    try:
        getattr(MirnRobot(), name)()
    except TypeError as error:
        missing = re.fullmatch(r"MirnRobot\.\w+\(\) missing \d+ required positional arguments?: (.*)", str(error))
        assert missing, f"{name}(): {error}"
        return re.findall(r"'(\w+)'", missing.group(1))
    except BaseException as error:  # noqa: BLE001 - a refusal or a fault: it took no arguments
        if isinstance(error, KeyboardInterrupt):
            raise
    return []


def test_the_method_table_names_every_public_method_with_its_parameters() -> None:
    documented = documented_methods()
    public = {name for name in dir(MirnRobot) if not name.startswith("_") and callable(getattr(MirnRobot, name))}
    assert set(documented) - {name for name in documented if name.startswith("__")} == public
    for name in public:
        assert documented[name] == parameters_of(name), name
    assert all(hasattr(MirnRobot, name) for name in documented), "the table names a method the class lacks"


def test_the_context_manager_is_shown_in_the_method_table() -> None:
    assert "with MirnRobot() as robot:" in section(METHODS)
    assert "__enter__" in section(METHODS) and "__exit__" in section(METHODS)


# ---------------------------------------------------------------------------------
# The Python -> C++ table.

DRIVER = ROOT / "include" / "driver" / "viruzor" / "robot.hpp"


def cpp_table() -> list[tuple[str, str]]:
    """The rows of the README's table of Python methods and their C++ calls."""
    text = section("Install")
    table = text.split("| Python | C++ |", 1)[1].split("\n\n", 1)[0]
    rows = [row.split("|")[1:3] for row in table.splitlines()[2:]]
    return [(python.strip(), cpp.strip()) for python, cpp in rows]


def driver_members() -> set[str]:
    """The public member functions of the C++ MirnRobot, by name."""
    header = DRIVER.read_text()
    body = header[header.index("class MirnRobot"):]
    public = body[body.index("public:"):body.index("private:")]
    return set(re.findall(r"(\w+)\(", public))


def test_the_cpp_table_names_every_method_and_a_call_the_driver_has() -> None:
    python_names: set[str] = set()
    members = driver_members()
    for python, cpp in cpp_table():
        previous = ""
        for name in re.findall(r"`([\w.]+)\(", python):
            if name.startswith("..."):
                name = previous + name.removeprefix("...")
            python_names.add(name)
            previous = name
        called = re.findall(r"robot\.(\w+)\(", cpp)
        assert called, f"the row of {python} names no C++ call"
        assert set(called) <= members, f"{python}: the driver has no {sorted(set(called) - members)}"
    public = {name for name in dir(MirnRobot)
              if not name.startswith("_") and callable(getattr(MirnRobot, name))}  # `ops` is no method
    assert python_names == public, (f"without a row: {sorted(public - python_names)}; "
                                    f"not a method: {sorted(python_names - public)}")


def soak_module(name: str) -> Any:
    """A module of the soak (tests/soak), imported as the soak imports it."""
    sys.path.insert(0, str(ROOT / "tests"))
    try:
        return importlib.import_module(f"soak.{name}")
    finally:
        sys.path.remove(str(ROOT / "tests"))


def test_the_soak_has_a_row_for_every_method() -> None:
    assert soak_module("table").disagreement(MirnRobot) is None


def test_the_soak_keeps_a_failure_where_git_ignores_it() -> None:
    keep = soak_module("main").options([]).keep
    assert keep.is_absolute() and keep.is_relative_to(ROOT), keep
    ignored = subprocess.run(["git", "-C", str(ROOT), "check-ignore", "--no-index", "-q", str(keep)], timeout=30)
    assert ignored.returncode == 0, f"{keep} would show in git status"


def fault_flags() -> set[str]:
    """The simulator's fault flags: the section of its usage that lists them."""
    listed = subprocess.run([tool("viruzor-sim"), "--help"], capture_output=True, text=True, timeout=10).stdout
    after = listed.split("fault injection:\n", 1)[1].splitlines()
    block = itertools.takewhile(lambda line: line.startswith(" "), after)
    return {found.group(1) for line in block if (found := re.match(r"\s+(--[\w-]+)", line))}


def test_the_soak_has_a_phase_for_every_fault_flag() -> None:
    peers = soak_module("peers")
    # A cycle draws its flags' values at random; every seed has the same phases.
    used = {flag for phase in peers.phases(random.Random(0), True) for flag in phase.flags if flag.startswith("--")}
    flags = fault_flags()
    assert flags, "the simulator's usage lists no fault flags"
    assert flags <= used, f"fault flags no soak phase uses (tests/soak/peers.py): {sorted(flags - used)}"


# ---------------------------------------------------------------------------------
# The view's /state.

NUMBER = "number"


class Schema:
    """The README's notation of a snapshot, read: `s` a number, `n` an integer, `bool`,
    `"..."` a text, `[6]` six numbers, `[[x, y, z] x 7]` seven of three, `{...}` any
    object, `{"name": ..., ...}` an object with exactly these members, `... or null`."""

    def __init__(self, text: str) -> None:
        self.text, self.at = " ".join(text.split()), 0

    def parse(self) -> Any:
        value = self.value()
        assert self.at == len(self.text), self.text[self.at:]
        return value

    def take(self, pattern: str) -> re.Match[str] | None:
        found = re.compile(pattern).match(self.text, self.at)
        if found:
            self.at = found.end()
        return found

    def value(self) -> Any:
        if self.take(r"\{\.\.\.\}"):
            kind: Any = ("object",)
        elif self.take(r"\{"):
            members = {}
            while True:
                name = self.take(r'\s*"(\w+)":\s*')
                assert name, self.text[self.at:]
                members[name.group(1)] = self.value()
                if self.take(r"\s*\}"):
                    break
                assert self.take(r",\s*"), self.text[self.at:]
            kind = ("members", members)
        elif found := self.take(r"\[\[([^\]]*)\] x (\d+)\]"):
            kind = ("list", int(found.group(2)), ("list", len(found.group(1).split(",")), (NUMBER,)))
        elif found := self.take(r"\[(\d+)\]"):
            kind = ("list", int(found.group(1)), (NUMBER,))
        elif self.take(r'"\.\.\."'):
            kind = ("text",)
        elif found := self.take(r"(bool|s|n)\b"):
            kind = {"bool": ("bool",), "s": (NUMBER,), "n": ("integer",)}[found.group(1)]
        else:
            raise AssertionError(f"unknown notation at {self.text[self.at:]!r}")
        if self.take(r" or null"):
            kind = ("or null", kind)
        return kind


def mismatches(kind: Any, value: Any, where: str = "") -> list[str]:
    tag = kind[0]
    if tag == "or null":
        return [] if value is None else mismatches(kind[1], value, where)
    if tag == NUMBER:
        ok = isinstance(value, (int, float)) and not isinstance(value, bool)
    elif tag == "integer":
        ok = isinstance(value, int) and not isinstance(value, bool)
    elif tag == "bool":
        ok = isinstance(value, bool)
    elif tag == "text":
        ok = isinstance(value, str)
    elif tag == "object":
        ok = isinstance(value, dict)
    elif tag == "list":
        if not isinstance(value, list) or len(value) != kind[1]:
            return [f"{where}: {value!r} is not a list of {kind[1]}"]
        return [problem for index, item in enumerate(value) for problem in mismatches(kind[2], item, f"{where}[{index}]")]
    else:
        members = kind[1]
        if not isinstance(value, dict) or set(value) != set(members):
            return [f"{where}: members {sorted(value) if isinstance(value, dict) else value!r}, "
                    f"the README says {sorted(members)}"]
        return [problem for name, member in members.items() for problem in mismatches(member, value[name], f"{where}.{name}")]
    return [] if ok else [f"{where}: {value!r} is not {tag}"]


def documented_snapshot() -> Any:
    found = re.search(r"A snapshot is\s+`(\{.*?\})`", README, re.S)
    assert found, "the README's /state schema"
    return Schema(found.group(1)).parse()


def test_the_state_schema_is_what_the_view_serves() -> None:
    schema = documented_snapshot()
    sim = Simulator(time_scale=0.001)
    try:
        view = View(sim.port)
        try:
            wait_until(lambda: view.get("state")["connected"] and view.get("state")["status"]["flags"])
            connected = view.get("state")
        finally:
            assert view.stop() == 0
    finally:
        sim.stop()
    assert mismatches(schema, connected) == []


def test_the_state_schema_holds_without_a_controller(closed_port: int) -> None:
    view = View(closed_port)
    try:
        alone = view.get("state")
    finally:
        assert view.stop() == 0
    assert (alone["connected"], alone["mode"], alone["mode_text"], alone["last_sample"]) == (False, None, None, None)
    members = documented_snapshot()[1]
    assert set(alone) == set(members)
    assert mismatches(("members", {k: v for k, v in members.items() if k != "status"}),
                      {k: v for k, v in alone.items() if k != "status"}) == []


# ---------------------------------------------------------------------------------
# The simulator's flags.


def test_the_simulator_flags_are_the_simulators() -> None:
    text = section("The simulator")
    usage_block = text.split("```sh", 1)[1].split("```", 1)[0]
    in_usage = set(re.findall(r"(?:\[|^viruzor-sim )(--[\w-]+)", usage_block, re.M))
    in_table = set(re.findall(r"^\| `(--[\w-]+)", text, re.M))
    listed = subprocess.run([tool("viruzor-sim"), "--help"], capture_output=True, text=True, timeout=10).stdout
    flags = set(re.findall(r"^\s+(--[\w-]+)", listed, re.M)) - {"--help"}
    assert in_usage == flags
    assert in_table == flags - {"--host", "--port"}
