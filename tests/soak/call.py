"""One call of the soak and everything seen of it."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from .plain import NOTHING, Snapshot
from .table import Method
from .wire import Exchange


@dataclass
class Call:
    index: int
    method: str
    row: Method
    action: dict[str, Any]
    args: tuple[Any, ...]  # keyword arguments appended, in order
    result: Any = None
    error: BaseException | None = None
    notes: list[str] = field(default_factory=list)
    wire: list[Exchange] = field(default_factory=list)  # the call's exchanges
    seen: list[Exchange] = field(default_factory=list)  # and the one before, which a run may repeat unseen
    pre: Snapshot = field(default_factory=lambda: NOTHING)  # the controller before the call
    post: Snapshot = field(default_factory=lambda: NOTHING)  # and after it
    started: float = 0.0
    ended: float = 0.0
    fired: float | None = None  # when the soak's SIGINT was sent, if it was
    motion_may_run: bool = False  # before the call, an earlier motion may still have been running
    value_lost: bool = False  # the call returned, but a SIGINT right after it took its value

    @property
    def sent(self) -> list[Exchange]:
        return [x for x in self.wire if not x.repeated]

    @property
    def interrupted(self) -> bool:
        """Ctrl-C ended the call from inside: the module raised KeyboardInterrupt with its notes."""
        return isinstance(self.error, KeyboardInterrupt)
