"""The helper process: watches the controller's mode on a connection of its own and sends
the soak the SIGINTs it asks for.

The module keeps the interpreter lock during a call, so no thread of the soak could send
them; from here a motion's end is also known to the millisecond. It reads commands on
stdin, one a line: `arm TIME TAG` (send SIGINT at TIME), `done` (answers
whether and when it fired), `ends` (answers the times the arm came to rest). Times are
time.monotonic()'s, which all processes of the machine share."""

from __future__ import annotations

import collections
import json
import os
import selectors
import signal
import subprocess
import sys
import time
from pathlib import Path

from .codec import standing_still
from .plain import Plain


def watch(host: str, port: int, parent: int, fresh: bool) -> None:
    plain = Plain(host, port, timeout=0.2, fresh=fresh)
    sel = selectors.DefaultSelector()
    sel.register(0, selectors.EVENT_READ)
    pending = b""
    mode: int | None = None
    ends: collections.deque[float] = collections.deque(maxlen=64)
    armed: tuple[float, str] | None = None
    fired: tuple[str, float] | None = None
    out = sys.stdout
    still = standing_still()
    while True:
        now = time.monotonic()
        timeout = 0.004
        if armed is not None:
            timeout = max(0.0, min(timeout, armed[0] - now))
        lines: list[str] = []
        if sel.select(timeout):
            chunk = os.read(0, 4096)  # unbuffered: select() must see every line that is not handled yet
            if not chunk:
                return
            pending += chunk
            *done, pending = pending.split(b"\n")
            lines = [line.decode() for line in done]
        for line in lines:
            word, *rest = line.split()
            if word == "arm":
                armed = (float(rest[0]), rest[1])
                fired = None
            elif word == "done":
                out.write(f"fired {fired[0]} {fired[1]!r}\n" if fired is not None else "cancelled\n")
                armed = fired = None
            elif word == "ends":
                out.write(json.dumps({"mode": mode, "ends": list(ends)}) + "\n")
            out.flush()
        if armed is not None and time.monotonic() >= armed[0]:
            os.kill(parent, signal.SIGINT)
            fired = (armed[1], time.monotonic())
            armed = None
        if armed is not None:
            continue  # a mode read may take the controller's latency: the signal must not wait for it
        new = plain.mode()
        if new is None:
            continue
        if new == still and mode not in (None, still):
            ends.append(time.monotonic())
        mode = new


class Monitor:
    """The soak's end of the helper."""

    def __init__(self, host: str, port: int, fresh: bool = False) -> None:
        tests = str(Path(__file__).resolve().parents[1])
        env = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [tests, os.environ.get("PYTHONPATH")]))}
        self.process = subprocess.Popen(
            [sys.executable, "-m", "soak.monitor", host, str(port), str(os.getpid()), "fresh" if fresh else "kept"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1, env=env)

    def send(self, line: str) -> str:
        assert self.process.stdin and self.process.stdout
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip() if line.split()[0] != "arm" else ""

    def arm(self, delay: float, tag: str) -> None:
        """The SIGINT goes `delay` seconds from now (the monotonic clock is the machine's)."""
        self.send(f"arm {time.monotonic() + delay} {tag}")

    def done(self) -> float | None:
        """The time the SIGINT was sent, or None if it was not."""
        answer = self.send("done")
        if answer.startswith("fired"):
            return float(answer.split()[2].strip("'"))
        return None

    def ends(self) -> list[float]:
        return json.loads(self.send("ends"))["ends"]

    def close(self) -> None:
        assert self.process.stdin and self.process.stdout
        self.process.stdin.close()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class OneShot:
    """Without a controller to watch: a one-off helper that sends the SIGINT and says when."""

    def __init__(self, delay: float) -> None:
        self.process = subprocess.Popen(
            [sys.executable, "-c", f"import os,signal,time; time.sleep({delay}); os.kill({os.getpid()}, "
                                   f"signal.SIGINT); print(time.monotonic())"], stdout=subprocess.PIPE, text=True)

    def done(self) -> float:
        return float(self.process.communicate()[0])


if __name__ == "__main__":
    watch(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "fresh")
