"""The installed simulator and console as child processes, for end-to-end tests.

`pip install .` puts viruzor-sim and viruzor-cli into the environment's
scripts folder, beside the interpreter running the tests.
"""

from __future__ import annotations

import re
import resource
import shutil
import signal
import subprocess
import sysconfig
from pathlib import Path

LISTENING = re.compile(r"viruzor-sim listening on 127\.0\.0\.1:(\d+)\n")


def tool(name: str) -> str:
    beside = Path(sysconfig.get_path("scripts")) / name
    if beside.exists():
        return str(beside)
    found = shutil.which(name)
    if found is None:
        raise FileNotFoundError(f"{name} is not installed (pip install .)")
    return found


class Simulator:
    """viruzor-sim on a free loopback port; `flags` are passed on as they are."""

    def __init__(self, *flags: str, time_scale: float = 0.001, descriptors: int | None = None) -> None:
        """`descriptors` limits how many files the simulator may open (RLIMIT_NOFILE)."""

        def limit() -> None:
            if descriptors is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.process = subprocess.Popen(
            [tool("viruzor-sim"), "--port", "0", "--time-scale", str(time_scale), *flags],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            preexec_fn=limit,
        )
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        match = LISTENING.fullmatch(line)
        if match is None:
            self.process.kill()
            _, errors = self.process.communicate()
            raise RuntimeError(f"viruzor-sim did not start: {line!r} {errors!r}")
        self.port = int(match.group(1))
        self.output = ""

    def stop(self, sig: int = signal.SIGTERM) -> int:
        """Stops it with `sig`; returns its exit status and keeps what it printed."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        out, _ = self.process.communicate(timeout=10)
        self.output += out
        return self.process.returncode

    def arrivals(self) -> list[tuple[int, list[float]]]:
        """The --trace lines printed until stop(): (path point, joints) per finished motion."""
        found = []
        for line in self.output.splitlines():
            match = re.fullmatch(r"arrived point=(\d+) joints=(.*)", line)
            if match:
                found.append((int(match.group(1)), [float(v) for v in match.group(2).split(",")]))
        return found


def ready(port: int):
    """A MirnRobot connected to the controller on `port`, powered on and enabled."""
    from viruzor import MirnRobot

    robot = MirnRobot()
    robot.connect("127.0.0.1", port)
    robot.init()
    robot.enable()
    return robot


def cli(port: int, *args: str, stdin: str | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [tool("viruzor-cli"), "--port", str(port), *args],
        input=stdin,
        capture_output=True,
        text=True,
        timeout=30,
    )
