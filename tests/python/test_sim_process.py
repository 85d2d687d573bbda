"""viruzor-sim as a program: its address line, its exit statuses, clean stops."""

from __future__ import annotations

import signal
import socket
import subprocess

import pytest

from simulator import Simulator, tool


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_stops_cleanly_on_signal_with_clients_connected(sig):
    sim = Simulator()
    with socket.create_connection(("127.0.0.1", sim.port)) as idle, socket.create_connection(
        ("127.0.0.1", sim.port)
    ) as busy:
        busy.sendall(b"ReadCurFSM,0,;")
        assert busy.recv(100) == b"ReadCurFSM,OK,33,;"
        assert sim.stop(sig) == 0
        assert idle.recv(100) == b""


@pytest.mark.parametrize(
    "flags",
    [["--port", "70000"], ["--time-scale", "-1"], ["--fail", "ReadCurFSM"], ["--fail", "OSCmd=1"],
     ["--garble", "nothing"], ["--latency"], ["--bogus"]],
    ids=str,
)
def test_usage_errors_exit_with_2(flags):
    run = subprocess.run([tool("viruzor-sim"), *flags], capture_output=True, text=True, timeout=10)
    assert run.returncode == 2
    assert run.stderr.startswith("viruzor-sim: ")
    assert "usage: viruzor-sim" in run.stderr


def test_a_busy_port_exits_with_1():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        run = subprocess.run([tool("viruzor-sim"), "--port", str(port)], capture_output=True, text=True, timeout=10)
    assert run.returncode == 1
    assert f"cannot listen on 127.0.0.1:{port}" in run.stderr


def test_help_names_every_flag():
    run = subprocess.run([tool("viruzor-sim"), "--help"], capture_output=True, text=True, timeout=10)
    assert run.returncode == 0
    for flag in ["--host", "--port", "--time-scale", "--seed", "--trace", "--latency", "--drop-after",
                 "--reset-after", "--fail", "--garble"]:
        assert flag in run.stdout
