"""The connection as Python sees it: a bounded, interruptible connect at the real
3 s time-out, and the wire trace of VIRUZOR_TRACE and viruzor-cli --trace."""

from __future__ import annotations

import os
import re
import signal
import socket
import subprocess
import sys
import time
from collections.abc import Iterator

import pytest

from simulator import tool
from viruzor import MirnRobot

TRACE_LINE = re.compile(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z \d+us (.*)')


@pytest.fixture
def silent_port() -> Iterator[int]:
    """A listener whose accept queue is full: the handshake of a new connect never completes."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        with socket.create_connection(("127.0.0.1", port)):
            yield port


def panic_text(call) -> str:
    try:
        call()
    except BaseException as raised:  # noqa: BLE001 - PanicException is not exported
        assert type(raised).__name__ == "PanicException"
        return str(raised)
    raise AssertionError("no panic")


def test_connect_to_a_controller_that_never_answers_gives_up_after_3_s(robot, silent_port):
    started = time.monotonic()
    text = panic_text(lambda: robot.connect("127.0.0.1", silent_port))
    took = time.monotonic() - started
    assert text.endswith('NetworkError("Connection timed out (os error 110)")')
    assert 2.5 < took < 10, f"connect took {took:.1f} s"
    robot.enable()  # the earlier connection is still in use


def test_ctrl_c_interrupts_connect_and_keeps_the_earlier_connection(robot, fake, silent_port):
    sender = subprocess.Popen(
        [sys.executable, "-c", "import os, signal, sys, time; time.sleep(0.3); os.kill(int(sys.argv[1]), signal.SIGINT)",
         str(os.getpid())])
    started = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            robot.connect("127.0.0.1", silent_port)
    finally:
        sender.wait()
    assert time.monotonic() - started < 2.5  # before the 3 s time-out
    robot.enable()
    assert fake.requests() == ["GrpEnable,0,;"]


def test_trace_file_named_at_connect_gets_one_line_per_exchange(fake, tmp_path, monkeypatch):
    trace = tmp_path / "wire.log"
    monkeypatch.setenv("VIRUZOR_TRACE", str(trace))
    robot = MirnRobot()
    robot.connect("127.0.0.1", fake.port)
    robot.enable()
    assert robot.is_moving() is False  # no exchange: the driver knows the arm is idle
    robot.set_speed(50)
    lines = [TRACE_LINE.fullmatch(line) for line in trace.read_text().splitlines()]
    assert [match and match.group(1) for match in lines] == [
        '"GrpEnable,0,;" -> "GrpEnable,OK,;"',
        '"SetOverride,0,50,;" -> "SetOverride,OK,;"',
    ]


def test_console_trace_prints_each_exchange_to_stderr(fake):
    run = subprocess.run([tool("viruzor-cli"), "--port", str(fake.port), "--trace", "state_read_cur_fsm", "0"],
                         capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "33\n"
    match = TRACE_LINE.fullmatch(run.stderr.rstrip("\n"))
    assert match and match.group(1) == '"ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;"'


@pytest.mark.parametrize("host", ["::1", "[::1]"])
def test_an_ipv6_controller_is_written_bracketed_once(closed_port, host):
    """Whether or not the address came bracketed, and whether or not this machine has IPv6."""
    with pytest.raises(BaseException) as failed:
        MirnRobot().connect(host, closed_port)
    assert type(failed.value).__name__ == "PanicException"
    assert failed.value.__notes__[0] == f"connect: to [::1]:{closed_port}"
    console = subprocess.run([tool("viruzor-cli"), "--host", host, "--port", str(closed_port), "robot_model", "0"],
                             capture_output=True, text=True, timeout=30)
    assert console.returncode == 1
    assert console.stderr.startswith(f"viruzor-cli: cannot connect to [::1]:{closed_port}: ")
