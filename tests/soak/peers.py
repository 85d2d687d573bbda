"""The phases of a soak and what each connects to: a simulator with the phase's fault
flags, a silent listener, a full accept queue or a closed port."""

from __future__ import annotations

import gc
import os
import random
import re
import signal
import socket
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any


@dataclass
class Phase:
    name: str
    flags: list[str] = field(default_factory=list)
    calls: int = 60
    kind: str = "sim"  # sim, silent, backlog, closed
    mix: str = "random"  # random, files, hostile, timeouts
    latency: float = 0.0  # seconds, from the flags
    observable: bool = True  # the plain connection sees the truth (no garbled reads, no long latency)
    time_scale: float = 0.1
    duplicates: bool = False  # the controller sends replies again (every one, or late copies of mode replies)
    lagging: bool = False  # its mode reads lag a motion it took: is_moving() may answer on that word

    @staticmethod
    def from_saved(data: dict[str, Any]) -> Phase:
        return Phase(**data)


def phases(rng: random.Random, faults: bool) -> list[Phase]:
    """One cycle's phases: the plain ones, then (with `faults`) one per fault of the simulator
    and per kind of peer that does not answer."""
    plain = [Phase("plain", calls=90), Phase("hostile arguments", calls=40, mix="hostile"),
             Phase("path files", calls=30, mix="files")]
    if not faults:
        return plain
    fail_flags = rng.choice([["--fail", "GrpEnable=40000"], ["--fail", "WayPointEx=40034"],
                             ["--fail", "ReadCurFSM=65535"], ["--fail", "MoveRelJ=40056", "--fail", "GrpStop=1"],
                             ["--fail", "PushMovePathJ=40034"], ["--fail", "ReadActPos=0"]])
    garbled = rng.choice(["ReadCurFSM", "WayPointEx", "GrpStop", "MoveRelL", "ReadActJointVel", "MovePath"])
    drop = rng.randint(8, 40)
    copy_delay = rng.choice([0, 0, 2, 30])  # milliseconds: right behind the reply, or after later requests
    return plain + [
        Phase("latency", ["--latency", "15"], calls=30, latency=0.015),
        Phase("drop-after", ["--drop-after", str(drop)], calls=40),
        Phase("reset-after", ["--reset-after", str(rng.randint(8, 40))], calls=40),
        Phase("fail", fail_flags, calls=30, observable="ReadActPos" not in fail_flags[-1]),
        Phase("garble", ["--garble", garbled], calls=30),
        Phase("duplicate replies", ["--duplicate-replies", str(copy_delay)], calls=40, duplicates=True),
        # A controller whose mode lags a motion it took, and one that sends the last mode
        # replies again when the next motion arrives: a blocking move still returns only at
        # rest, and a copy puts the connection out of step (or a note says so).
        Phase("lagging mode", ["--lag-mode", str(rng.randint(1, 4))], calls=40, lagging=True),
        Phase("late copies", ["--late-copies", str(rng.choice([1, 3, 10]))], calls=40, duplicates=True),
        Phase("combined", ["--latency", "5", "--drop-after", str(drop + 7), "--fail", "SetOverride=40034",
                           "--garble", "ReadActJointVel"], calls=30, latency=0.005),
        Phase("closed port", kind="closed", calls=3),
        Phase("silent listener", kind="silent", calls=6, mix="timeouts"),
        Phase("full accept queue", kind="backlog", calls=3, mix="timeouts"),
        Phase("latency past the time-out", ["--latency", "3300"], calls=5, latency=3.3, observable=False,
              mix="timeouts"),
    ]


class Peer:
    """What a phase connects to: a simulator, a silent listener, a full accept queue, a closed port."""

    def __init__(self, phase: Phase, sim_command: list[str]) -> None:
        self.phase = phase
        self.process: subprocess.Popen[str] | None = None
        self.sockets: list[socket.socket] = []
        self.host = "127.0.0.1"
        if phase.kind == "sim":
            self.process = subprocess.Popen(
                [*sim_command, "--port", "0", "--time-scale", str(phase.time_scale), *phase.flags],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            assert self.process.stdout
            line = self.process.stdout.readline()
            match = re.search(r"listening on (\S+):(\d+)", line)
            if not match:
                self.process.kill()
                raise SystemExit(f"soak: the simulator did not start: {line!r}")
            self.host, self.port = match.group(1), int(match.group(2))
        elif phase.kind in ("silent", "backlog"):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(0 if phase.kind == "backlog" else 8)
            self.port = listener.getsockname()[1]
            self.sockets.append(listener)
            if phase.kind == "backlog":
                # Fill the accept queue: the connect of the robot then gets no answer to its SYN.
                for _ in range(4):
                    filler = socket.socket()
                    filler.setblocking(False)
                    filler.connect_ex(("127.0.0.1", self.port))
                    self.sockets.append(filler)
                time.sleep(0.2)
        else:
            closed = socket.socket()
            closed.bind(("127.0.0.1", 0))
            self.port = closed.getsockname()[1]
            closed.close()

    def close(self) -> None:
        for s in self.sockets:
            s.close()
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            assert self.process.stdout
            self.process.stdout.close()


def usage(pid: int | str) -> dict[str, Any]:
    """Resident memory, threads and descriptors of a process ("self": this one)."""
    if pid == "self":
        gc.collect()
    found: dict[str, Any] = {"rss_kb": 0, "threads": 0, "fds": 0}
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                found["rss_kb"] = int(line.split()[1])
            elif line.startswith("Threads:"):
                found["threads"] = int(line.split()[1])
        fds = os.listdir(f"/proc/{pid}/fd")
        found["fds"] = len(fds)
        found["fd_list"] = ", ".join(sorted(set(os.readlink(f"/proc/{pid}/fd/{fd}").split(":")[0] for fd in fds)))
    except OSError:
        pass
    return found
