"""What the tests know of the command table and the records: read from the codec
layer's commands.def and records.hpp, so that a new row or record needs no test
edited."""

from __future__ import annotations

import re
from pathlib import Path

INCLUDE = Path(__file__).resolve().parents[2] / "include" / "codec" / "viruzor"
_ROW = re.compile(r"^(COMMAND|COMMAND_WITHOUT_ARGUMENT|UNSERVED_COMMAND)\(([^)]*)\)", re.M)


def _rows() -> list[tuple[str, list[str]]]:
    return [(kind, [field.strip() for field in fields.split(",")]) for kind, fields in
            _ROW.findall((INCLUDE / "commands.def").read_text())]


def operations() -> list[str]:
    """Every operation name, in table order."""
    return [fields[0] for kind, fields in _rows() if kind != "UNSERVED_COMMAND"]


def wire_names() -> list[str]:
    """Every command's wire name, served or not, in table order."""
    return [fields[0] if kind == "UNSERVED_COMMAND" else fields[1] for kind, fields in _rows()]


def records() -> set[str]:
    """The names of the controller's records."""
    return set(re.findall(r"^\s*VIRUZOR_RECORD\((\w+),", (INCLUDE / "records.hpp").read_text(), re.M))
