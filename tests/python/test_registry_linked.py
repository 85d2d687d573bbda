"""The command registry travels inside the module: one entry per operation of the table, linked while it loads."""

from __future__ import annotations

import ctypes

import pytest

import viruzor
from command_table import operations


class StringView(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("data", ctypes.c_void_p)]

    def text(self) -> str:
        return ctypes.string_at(self.data, self.size).decode()


class CommandEntry(ctypes.Structure):
    pass


CommandEntry._fields_ = [
    ("name", StringView),
    ("argument_type", StringView),
    ("reply_type", StringView),
    ("handler", ctypes.c_void_p),
    ("next", ctypes.POINTER(CommandEntry)),
]


def registry_head():
    library = ctypes.CDLL(viruzor.__file__)  # the module already loaded: no second initialisation
    if not hasattr(library, "_ZN14robot_behavior9kind_nameENS_13ExceptionKindE"):
        pytest.skip("the module does not export the library's functions")
    # Exported like the rest of the library once the linker keeps the registry.
    head = library._ZN7viruzor13registry_headEv  # viruzor::registry_head()
    head.restype = ctypes.POINTER(CommandEntry)
    return head()


def test_module_holds_every_registry_entry_walked_from_the_last_registered() -> None:
    names = []
    entry = registry_head()
    while entry:
        names.append(entry.contents.name.text())
        entry = entry.contents.next
    assert names == operations()[::-1]
