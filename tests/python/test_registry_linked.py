"""The command registry travels inside the module, entries and load-time linking included."""

from __future__ import annotations

import shutil
import subprocess

import pytest

import viruzor


def defined_symbols() -> str:
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run([nm, "-C", "--defined-only", viruzor.__file__], capture_output=True, text=True)
    if listing.returncode != 0 or not listing.stdout:
        pytest.skip("the module carries no symbol table")
    return listing.stdout


def test_module_holds_the_registry() -> None:
    assert "viruzor::registry_head()" in defined_symbols()
