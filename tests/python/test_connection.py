"""The connection as Python sees it: a bounded, interruptible connect at the real
3 s time-out (the name lookup included), the connection kept off the standard
streams' descriptors, and the wire trace of VIRUZOR_TRACE and viruzor-cli --trace."""

from __future__ import annotations

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from collections.abc import Iterator

import pytest

from simulator import Simulator, tool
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
    lines = trace.read_text().splitlines()
    assert lines[0] == "viruzor-trace 2"  # a new file
    assert lines[1].endswith(f' connect "127.0.0.1:{fake.port}"')
    assert [match.group(1) for match in map(TRACE_LINE.fullmatch, lines[2:]) if match] == [
        '"GrpEnable,0,;" -> "GrpEnable,OK,;"',
        '"SetOverride,0,50,;" -> "SetOverride,OK,;"',
    ]


def test_console_trace_prints_each_exchange_to_stderr(fake):
    run = subprocess.run([tool("viruzor-cli"), "--port", str(fake.port), "--trace", "state_read_cur_fsm", "0"],
                         capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "33\n"
    lines = run.stderr.splitlines()
    assert lines[0] == "viruzor-trace 2"
    assert lines[1].endswith(f' connect "127.0.0.1:{fake.port}"')
    match = TRACE_LINE.fullmatch(lines[2])
    assert match and match.group(1) == '"ReadCurFSM,0,;" -> "ReadCurFSM,OK,33,;"'
    assert lines[3].endswith(" disconnect") and len(lines) == 4


def test_a_trace_to_a_pipe_nobody_reads_never_holds_a_call():
    """VIRUZOR_TRACE=- with stderr a pipe that fills: the calls go on, the lines that do
    not fit are counted instead of waited for."""
    sim = Simulator(time_scale=0)
    script = (
        "import sys\n"
        "from viruzor import MirnRobot\n"
        "robot = MirnRobot()\n"
        "robot.connect('127.0.0.1', int(sys.argv[1]))\n"
        "for i in range(20000):\n"
        "    robot.read_joint() if i % 2 else robot.read_joint_vel()\n"  # no run to fold
        "print('done', flush=True)\n"
    )
    child = subprocess.Popen([sys.executable, "-c", script, str(sim.port)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env={**os.environ, "VIRUZOR_TRACE": "-"})
    try:
        assert child.stdout is not None and child.stderr is not None
        assert child.wait(timeout=120) == 0  # about 3 MB of lines into a 64 KiB pipe nobody reads
        assert child.stdout.read() == "done\n"
        assert child.stderr.readline() == "viruzor-trace 2\n"
    finally:
        child.kill()
        child.communicate()
        sim.stop()


# Run with descriptor 2 closed (as `2>&-` starts it) and the trace going to stderr:
# the connection must not become descriptor 2, or the trace would be sent to the
# controller as requests.
WITHOUT_STDERR = """
import os, sys
from viruzor import MirnRobot

def free(fd):
    try:
        os.fstat(fd)
    except OSError:
        return True
    return False

print("free before:", free(2))
robot = MirnRobot()
robot.connect("127.0.0.1", int(sys.argv[1]))
print("free after:", free(2))
print(robot.read_joint())
robot.enable()
print("done")
"""


def test_a_process_started_without_stderr_keeps_the_connection_off_descriptor_2(fake):
    run = subprocess.run(["sh", "-c", 'exec "$0" "$@" 2>&-', sys.executable, "-c", WITHOUT_STDERR, str(fake.port)],
                         stdout=subprocess.PIPE, text=True, timeout=60, env={**os.environ, "VIRUZOR_TRACE": "-"})
    assert run.returncode == 0, run.stdout
    joints = [float(value) for value in run.stdout.splitlines()[2].strip("[]").split(",")]
    assert run.stdout.splitlines()[:2] == ["free before: True", "free after: True"]
    assert joints == pytest.approx([0.5 + i * 1.25 for i in range(6)])
    assert run.stdout.endswith("done\n")
    assert fake.requests() == ["ReadActPos,0,;", "GrpEnable,0,;"]


# A resolver whose server never answers: the child runs in a network and mount
# namespace of its own, where /etc/resolv.conf names a UDP socket on its loopback
# that reads queries and answers none. The resolver's own time-out is 30 s.
SILENT_RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"
IN_NAMESPACE = 'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$@"'

SILENT_LOOKUP = """
import json, os, signal, socket, sys, time
from viruzor import MirnRobot

dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
dns.bind(("127.0.0.1", 53))
if sys.argv[1] == "ctrl-c" and os.fork() == 0:
    # Ctrl-C once the lookup is under way: its first query has arrived.
    dns.settimeout(60)
    try:
        dns.recvfrom(512)
        os.kill(os.getppid(), signal.SIGINT)
    finally:
        os._exit(0)
robot = MirnRobot()
started = time.monotonic()
try:
    robot.connect("controller.example.com", 10003)
    outcome = {"raised": None}
except BaseException as raised:
    outcome = {"raised": type(raised).__name__, "text": str(raised), "notes": getattr(raised, "__notes__", [])}
outcome["took"] = time.monotonic() - started
print(json.dumps(outcome))
"""


@pytest.fixture(scope="module")
def silent_resolver(tmp_path_factory) -> list[str]:
    """The command prefix that runs a program where name lookups go to a silent server."""
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        pytest.skip("no unshare or ip (util-linux, iproute2) here")
    conf = tmp_path_factory.mktemp("resolver") / "resolv.conf"
    conf.write_text(SILENT_RESOLV_CONF)
    prefix = ["unshare", "--user", "--map-root-user", "--net", "--mount", "sh", "-c", IN_NAMESPACE, str(conf)]
    probe = subprocess.run([*prefix, "true"], capture_output=True, text=True, timeout=30)
    if probe.returncode != 0:
        pytest.skip(f"no user, network and mount namespaces here: {probe.stderr.strip()}")
    return prefix


def lookup_outcome(prefix: list[str], case: str) -> dict:
    run = subprocess.run([*prefix, sys.executable, "-c", SILENT_LOOKUP, case], capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_a_name_lookup_that_never_answers_gives_up_at_the_connect_time_out(silent_resolver):
    outcome = lookup_outcome(silent_resolver, "silence")
    assert outcome["raised"] == "PanicException"
    assert outcome["text"].endswith('NetworkError("Connection timed out (os error 110)")')
    assert outcome["notes"] == ["connect: to controller.example.com:10003",
                                "no answer to the connect within 3 s: is controller.example.com:10003 reachable?"]
    assert 2.5 < outcome["took"] < 20, outcome  # the connect's 3 s, not the resolver's 30


def test_ctrl_c_ends_a_name_lookup_that_never_answers(silent_resolver):
    outcome = lookup_outcome(silent_resolver, "ctrl-c")
    assert outcome["raised"] == "KeyboardInterrupt", outcome
    assert outcome["took"] < 20, outcome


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
