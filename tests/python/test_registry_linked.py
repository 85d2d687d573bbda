"""The command registry travels inside the module: every entry of the command table, linked while it loads.

The module exports its init function alone, so the walk is read from a test-only module built
beside it from the same library objects (python/registry_probe.cpp), and compared with the
console's list and the table."""

from __future__ import annotations

import importlib
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path
from types import ModuleType

import pytest

import viruzor
from command_table import operations
from simulator import tool

ROOT = Path(__file__).resolve().parents[2]
PROBE = "viruzor_registry_probe"


def probe() -> ModuleType:
    """The probe beside the module of a build folder: the module's own (a build on the path), else
    the newest of this interpreter's version among the wheels' builds."""
    name = PROBE + sysconfig.get_config_var("EXT_SUFFIX")
    found = [Path(viruzor.__file__).with_name(name), *(ROOT / "build" / "wheels").glob(f"*/python/{name}")]
    found = [path for path in found if path.exists()]
    if not found:
        pytest.skip(f"no {name} built (scripts/wheels --tests, or a dev build on PYTHONPATH)")
    folder = str(max(found, key=lambda path: path.stat().st_mtime).parent)
    sys.path.insert(0, folder)
    try:
        return importlib.import_module(PROBE)
    finally:
        sys.path.remove(folder)


def test_the_registry_holds_every_operation_walked_from_the_last_registered() -> None:
    assert probe().walk() == operations()[::-1]


def test_the_console_lists_the_registry_walk() -> None:
    listed = subprocess.run([tool("viruzor-cli"), "--list"], capture_output=True, text=True, timeout=10, check=True)
    assert [line.split()[0] for line in listed.stdout.splitlines()] == sorted(probe().walk())


def test_the_module_exports_its_init_function_alone() -> None:
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm (binutils) here")
    symbols = subprocess.run([nm, "-D", "--defined-only", viruzor.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in symbols.stdout.splitlines()] == ["PyInit_viruzor"]
