"""viruzor-sim as a program: its address line, its exit statuses, clean stops."""

from __future__ import annotations

import signal
import socket
import subprocess
import time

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
    ("flags", "says"),
    [
        (["--port", "70000"], "bad value for --port: 70000"),
        (["--time-scale", "-1"], "bad value for --time-scale: -1"),
        (["--fail", "ReadCurFSM"], "bad value for --fail: ReadCurFSM"),
        (["--fail", "OSCmd=1"], "bad value for --fail: OSCmd=1"),
        (["--garble", "nothing"], "bad value for --garble: nothing"),
        (["--duplicate-replies", "soon"], "bad value for --duplicate-replies: soon"),
        (["--duplicate-replies", "1", "2"], "bad value for --duplicate-replies: 1"),
        (["--lag-mode", "-1"], "bad value for --lag-mode: -1"),
        (["--late-copies", "soon"], "bad value for --late-copies: soon"),
        (["--latency"], "missing value after --latency"),
        (["--bogus"], "unknown option --bogus"),
        (["--bogus", "1"], "unknown option --bogus"),
        (["--trace", "extra"], "unknown option extra"),
    ],
    ids=str,
)
def test_usage_errors_exit_with_2(flags, says):
    run = subprocess.run([tool("viruzor-sim"), *flags], capture_output=True, text=True, timeout=10)
    assert run.returncode == 2
    assert run.stderr.startswith(f"viruzor-sim: {says}\n")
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
                 "--reset-after", "--fail", "--garble", "--duplicate-replies", "--lag-mode", "--late-copies"]:
        assert flag in run.stdout


def _answer(client: socket.socket) -> bytes | None:
    """The reply to a mode read; b"" when the simulator closed the connection, None when it reset it."""
    try:
        client.sendall(b"ReadCurFSM,0,;")
        return client.recv(100)
    except ConnectionResetError:
        return None


@pytest.mark.parametrize(
    ("descriptors", "clients"),
    [(None, 300), (24, 40)],
    ids=["more_than_256", "past_the_descriptor_limit"],
)
def test_serves_clients_up_to_its_descriptor_limit_then_turns_them_away_at_once(descriptors, clients):
    sim = Simulator(descriptors=descriptors)
    connections: list[socket.socket] = []
    try:
        connections += [socket.create_connection(("127.0.0.1", sim.port), timeout=5) for _ in range(clients)]
        answers = [_answer(c) for c in connections]
        served = answers.count(b"ReadCurFSM,OK,33,;")
        if descriptors is None:
            assert served == clients
        else:
            # The first clients are served, one per free descriptor; each one past
            # them is closed (or reset, when its request reaches the closed
            # connection), none left waiting.
            assert descriptors - 12 <= served < descriptors
            assert answers[:served] == [b"ReadCurFSM,OK,33,;"] * served
            assert set(answers[served:]) <= {b"", None}
            for c in connections:
                c.close()
            # Served again once the sessions have closed their descriptors.
            for _ in range(100):
                with socket.create_connection(("127.0.0.1", sim.port), timeout=5) as again:
                    if _answer(again) == b"ReadCurFSM,OK,33,;":
                        break
                time.sleep(0.02)
            else:
                pytest.fail("no client served after the others left")
    finally:
        for c in connections:
            c.close()
        assert sim.stop() == 0


def test_prints_a_line_per_change_of_an_output():
    sim = Simulator()
    exchanges = [
        (b"SetBoxDO,3,1,;", b"SetBoxDO,OK,;"),
        (b"SetBoxDO,3,1,;", b"SetBoxDO,OK,;"),  # no change, no line
        (b"SetBoxAO,1,4.5,1,;", b"SetBoxAO,OK,;"),
        (b"SetEndDO,0,1,1,;", b"SetEndDO,OK,;"),
        (b"SetBoxCO,8,1,;", b"SetBoxCO,Fail,40034,;"),  # no such port
        (b"SetBoxDO,3,0,;", b"SetBoxDO,OK,;"),
    ]
    with socket.create_connection(("127.0.0.1", sim.port)) as client:
        client.settimeout(10)
        for request, reply in exchanges:
            client.sendall(request)
            assert client.recv(100) == reply
    assert sim.stop() == 0
    assert [line for line in sim.output.splitlines() if line.startswith("output ")] == [
        "output box_do port=3 value=1",
        "output box_ao_mode port=1 value=1",
        "output box_ao port=1 value=4.5",
        "output end_do port=1 value=1",
        "output box_do port=3 value=0",
    ]
