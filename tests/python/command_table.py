"""What the tests know of the command table and the records: the table as the
console dumps it (viruzor-cli --list --json), and the records' names from the codec
layer's records.hpp, so that a new row or record needs no test edited."""

from __future__ import annotations

import functools
import json
import re
import subprocess
from pathlib import Path
from typing import Any

from simulator import tool

INCLUDE = Path(__file__).resolve().parents[2] / "include" / "codec" / "viruzor"


@functools.cache
def table() -> list[dict[str, Any]]:
    """Every command in the table's order: its wire name, its operation (None for a
    command without one), and the argument's and reply's type, shape and field types."""
    dump = subprocess.run([tool("viruzor-cli"), "--list", "--json"], capture_output=True, text=True, timeout=30,
                          check=True)
    return json.loads(dump.stdout)["commands"]


def operations() -> list[str]:
    """Every operation name, in table order."""
    return [row["operation"] for row in table() if row["operation"]]


def wire_names() -> list[str]:
    """Every command's wire name, served or not, in table order."""
    return [row["wire"] for row in table()]


def unserved() -> list[str]:
    """The wire names of the commands without an operation."""
    return [row["wire"] for row in table() if not row["operation"]]


def records() -> set[str]:
    """The names of the controller's records."""
    return set(re.findall(r"^\s*VIRUZOR_RECORD\((\w+),", (INCLUDE / "records.hpp").read_text(), re.M))
