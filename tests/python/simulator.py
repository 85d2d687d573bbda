"""The installed simulator, console and view as child processes, for end-to-end tests.

`pip install .` puts viruzor-sim and viruzor-cli into the environment's
scripts folder, beside the interpreter running the tests.
"""

from __future__ import annotations

import json
import re
import resource
import shutil
import signal
import subprocess
import sysconfig
import time
import urllib.request
from collections.abc import Callable
from pathlib import Path
from typing import Any

LISTENING = re.compile(r"viruzor-sim listening on 127\.0\.0\.1:(\d+)\n")
SERVING = re.compile(r"viruzor-view serving http://127\.0\.0\.1:(\d+)/\n")


def tool(name: str) -> str:
    beside = Path(sysconfig.get_path("scripts")) / name
    if beside.exists():
        return str(beside)
    found = shutil.which(name)
    if found is None:
        raise FileNotFoundError(f"{name} is not installed (pip install .)")
    return found


def start(command: list[str], announced: re.Pattern[str], **popen: Any) -> tuple[subprocess.Popen[str], re.Match[str]]:
    """Starts an installed program and reads the first line it prints, which must
    match `announced`; returns the process and that match."""
    process = subprocess.Popen(
        [tool(command[0]), *command[1:]], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen
    )
    assert process.stdout is not None
    line = process.stdout.readline()
    match = announced.fullmatch(line)
    if match is None:
        process.kill()
        _, errors = process.communicate()
        raise RuntimeError(f"{command[0]} did not start: {line!r} {errors!r}")
    return process, match


class Simulator:
    """viruzor-sim on a free loopback port; `flags` are passed on as they are."""

    def __init__(self, *flags: str, time_scale: float = 0.001, descriptors: int | None = None) -> None:
        """`descriptors` limits how many files the simulator may open (RLIMIT_NOFILE)."""

        def limit() -> None:
            if descriptors is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

        self.process, match = start(
            ["viruzor-sim", "--port", "0", "--time-scale", str(time_scale), *flags], LISTENING, preexec_fn=limit
        )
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


class View:
    """viruzor-view on a free HTTP port, talking to the controller on `port`."""

    def __init__(self, port: int, *flags: str) -> None:
        self.process, match = start(["viruzor-view", "--port", str(port), "--http-port", "0", *flags], SERVING)
        self.port = int(match.group(1))
        self.url = f"http://127.0.0.1:{self.port}/"
        self.output = ""  # what it printed after its first line, once stopped

    def get(self, path: str) -> object:
        with urllib.request.urlopen(self.url + path, timeout=10) as reply:
            return json.load(reply)

    def stop(self, sig: int = signal.SIGTERM) -> int:
        if self.process.poll() is None:
            self.process.send_signal(sig)
        self.process.wait(timeout=30)
        # Through the file object: the first line's read may already hold what followed.
        assert self.process.stdout is not None and self.process.stderr is not None
        self.output = self.process.stdout.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


def wait_until(condition: Callable[[], object], timeout: float = 30.0) -> None:
    """Polls `condition` until it holds; the generous bound is for a busy machine."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)
