"""The controller seen on a plain connection of the soak's own: the wire text, no library."""

from __future__ import annotations

import socket
from dataclasses import dataclass

from .codec import at_rest, standing_still


@dataclass
class Snapshot:
    mode: int | None
    joints: list[float] | None
    pose: list[float] | None

    @property
    def still(self) -> bool:
        return self.mode == standing_still() and self.joints is not None

    @property
    def resting(self) -> bool:
        """No motion runs: standing still, paused, or in free drive."""
        return at_rest(self.mode) and self.joints is not None


NOTHING = Snapshot(None, None, None)


class Plain:
    """A connection to the controller that speaks the wire text itself. `fresh` opens a
    connection per request: where the controller sends replies twice, the copy of one
    would otherwise answer the next."""

    def __init__(self, host: str, port: int, timeout: float = 2.0, fresh: bool = False) -> None:
        self.host, self.port, self.timeout, self.fresh = host, port, timeout, fresh
        self.sock: socket.socket | None = None

    def close(self) -> None:
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def ask(self, request: str) -> str | None:
        """The reply's text, or None (the connection is then opened afresh next time)."""
        if self.fresh:
            self.close()
        for _ in range(2):
            try:
                if self.sock is None:
                    self.sock = socket.create_connection((self.host, self.port), timeout=self.timeout)
                self.sock.sendall(request.encode())
                reply = b""
                while not reply.endswith(b";"):  # a reply ends in ",;", a garbled one in ";"
                    chunk = self.sock.recv(4096)
                    if not chunk:
                        raise ConnectionError("closed")
                    reply += chunk
                    if len(reply) > 4096:
                        raise ConnectionError("oversize")
                return reply[: reply.index(b";") + 1].decode()  # a copy right behind it stays unread
            except (OSError, ConnectionError, UnicodeDecodeError):
                self.close()
        return None

    def fields(self, command: str, count: int) -> list[float] | None:
        reply = self.ask(f"{command},0,;")
        if reply is None:
            return None
        parts = reply[:-2].split(",")
        if parts[:2] != [command, "OK"] or len(parts) < 2 + count:
            return None
        try:
            return [float(v) for v in parts[2:2 + count]]
        except ValueError:
            return None

    def mode(self) -> int | None:
        found = self.fields("ReadCurFSM", 1)
        return int(found[0]) if found else None

    def snapshot(self) -> Snapshot:
        mode = self.mode()
        pos = self.fields("ReadActPos", 12)  # the joints, then the tool pose
        return Snapshot(mode, pos[:6] if pos else None, pos[6:12] if pos else None)
