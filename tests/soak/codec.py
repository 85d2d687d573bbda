"""What the soak knows of the controller's protocol, read from the codec's own tables
and the command table's dump (`viruzor-cli --list --json`), so that a changed code, mode or command needs no edit here."""

from __future__ import annotations

import functools
import json
import re
import shutil
import subprocess
from pathlib import Path

CODEC = Path(__file__).resolve().parents[2] / "include" / "codec" / "viruzor"


@functools.cache
def robot_errors() -> dict[str, int]:
    """The controller's failure codes by their display text ("REC parameters error": 40034),
    from the codec's list of them."""
    text = (CODEC / "robot_error.hpp").read_text()
    rows = re.findall(r'^\s*ERROR\(\w+,\s*(\d+),\s*"([^"]+)"\)', text, re.M)
    if not rows:
        raise SystemExit(f"soak: no failure codes found in {CODEC / 'robot_error.hpp'}")
    return {display: int(code) for code, display in rows}


@functools.cache
def _mode(name: str) -> int:
    found = re.search(rf"\b{name}\s*=\s*(\d+)\s*;", (CODEC / "robot_mode.hpp").read_text())
    if not found:
        raise SystemExit(f"soak: no mode {name!r} found in {CODEC / 'robot_mode.hpp'}")
    return int(found.group(1))


def standing_still() -> int:
    """The mode ReadCurFSM reports while the arm stands still."""
    return _mode("standing_still")


@functools.cache
def dump(console: str = "viruzor-cli") -> dict:
    """The command table as `viruzor-cli --list --json` dumps it: a row per command, with its
    operation, wire name, kind and payload shapes."""
    program = shutil.which(console)
    if program is None:
        raise SystemExit(f"soak: {console} is not on PATH (it comes with the module)")
    listed = subprocess.run([program, "--list", "--json"], capture_output=True, text=True, timeout=30, check=True)
    return json.loads(listed.stdout)


def operations() -> dict[str, str]:
    """Every operation's wire name by its operation name."""
    return {row["operation"]: row["wire"] for row in dump()["commands"] if row["operation"]}


@functools.cache
def motion_commands() -> frozenset[str]:
    """The wire names of the commands of kind `moves`: after one goes out, the arm may move."""
    return frozenset(row["wire"] for row in dump()["commands"] if row["operation"] and row["kind"] == "moves")


def at_rest(mode: int | None) -> bool:
    """The controller runs no motion in this mode: standing still, paused, or free drive
    (which the simulator reports as any other mode, and in which its joints stay put)."""
    return mode is not None and mode != _mode("moving")


