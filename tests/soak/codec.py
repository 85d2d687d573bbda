"""What the soak knows of the controller's protocol, read from the codec's own tables
and the console's list, so that a changed code, mode or command needs no edit here."""

from __future__ import annotations

import functools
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
def standing_still() -> int:
    """The mode ReadCurFSM reports while the arm stands still."""
    found = re.search(r"standing_still\s*=\s*(\d+)\s*;", (CODEC / "robot_mode.hpp").read_text())
    if not found:
        raise SystemExit(f"soak: no standing-still mode found in {CODEC / 'robot_mode.hpp'}")
    return int(found.group(1))


@functools.cache
def operations(console: str = "viruzor-cli") -> dict[str, str]:
    """Every operation's wire name by its operation name, as `viruzor-cli --list` shows them."""
    program = shutil.which(console)
    if program is None:
        raise SystemExit(f"soak: {console} is not on PATH (it comes with the module)")
    listed = subprocess.run([program, "--list"], capture_output=True, text=True, timeout=30, check=True).stdout
    return {words[0]: words[1] for words in (line.split() for line in listed.splitlines()) if len(words) >= 2}


@functools.cache
def motion_commands() -> frozenset[str]:
    """The wire names of the commands that move the arm or build and start a path."""
    return frozenset(wire for operation, wire in operations().items()
                     if operation.startswith("move_") or "push_move_path" in operation)
