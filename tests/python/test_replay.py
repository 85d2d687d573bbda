"""From the field to the desk: a session against simulators with faults writes a
wire trace (VIRUZOR_TRACE); the same session against `viruzor-sim --replay` of
that trace sees the same values, exceptions, texts and notes (but for the
controller's address) and writes the same trace; a changed request is reported
with its line. Also: traces from before connect lines, counted runs, the model
taking over, and `viruzor-cli --replay` comparing a controller with a trace."""

from __future__ import annotations

import os
import re
import signal
import socket
import subprocess
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from pathlib import Path
from typing import Any

import pytest

from simulator import LISTENING, Simulator, start, tool
from viruzor import MirnRobot

POINTS = [[0.0] * 6, [1.0, 0, 0, 0, 0, 0], [2.0, 0, 0, 0, 0, 0]]
ADDRESS = re.compile(r"127\.0\.0\.1:\d+")


class Replay:
    """viruzor-sim --replay TRACE on a free port; keeps what it printed on stderr."""

    def __init__(self, trace: Path, *flags: str) -> None:
        self.process, match = start(
            ["viruzor-sim", "--port", "0", "--replay", str(trace), *flags], LISTENING)
        self.port = int(match.group(1))

    def finish(self, sig: int | None = None) -> tuple[int, str, str]:
        """Waits for it to end (after `sig`, if given): its exit status, stdout and stderr."""
        if sig is not None and self.process.poll() is None:
            self.process.send_signal(sig)
        out, err = self.process.communicate(timeout=30)
        return self.process.returncode, out, err


@contextmanager
def traced(path: Path, monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    """Connections made inside write their trace to `path`."""
    monkeypatch.setenv("VIRUZOR_TRACE", str(path))
    try:
        yield
    finally:
        monkeypatch.delenv("VIRUZOR_TRACE")


def outcome(call: Callable[[], Any]) -> tuple[Any, ...]:
    """What a call returned, or the exception's type, text and notes, the address left out."""
    try:
        return ("returned", call())
    except BaseException as error:  # noqa: BLE001 - PanicException derives from BaseException
        notes = [ADDRESS.sub("ADDRESS", note) for note in getattr(error, "__notes__", [])]
        return (type(error).__name__, ADDRESS.sub("ADDRESS", str(error)), notes)


def session(ports: dict[str, int], speed: float = 50) -> list[tuple[Any, ...]]:
    """The field session: a refused command, a garbled reply, a path upload; a
    controller that answers late; one that closes the connection, and a reconnect."""
    robot = MirnRobot()
    seen = []
    robot.connect("127.0.0.1", ports["faults"])
    for call in (robot.init, robot.enable, lambda: robot.set_speed(speed), robot.read_joint_vel,
                 lambda: robot.move_joint_path(POINTS), robot.read_joint):
        seen.append(outcome(call))
    robot.connect("127.0.0.1", ports["late"])  # the earlier connection ends here
    seen += [outcome(robot.read_joint), outcome(robot.stop)]  # the stop throws the late position reply away
    robot.disconnect()
    robot.connect("127.0.0.1", ports["drop"])
    seen += [outcome(robot.read_joint), outcome(robot.read_joint_vel)]  # the controller closes at the second
    robot.connect("127.0.0.1", ports["drop"])
    seen.append(outcome(robot.read_joint))
    robot.disconnect()
    return seen


def exchanges(trace: Path) -> list[str]:
    """The trace's lines without their times and durations, which change from run to run."""
    kept = []
    for line in trace.read_text(encoding="utf-8").splitlines():
        line = ADDRESS.sub("ADDRESS", line)
        line = re.sub(r"^\S+Z (\d+us )?", "", line)
        kept.append(re.sub(r" over [0-9.]+s$", "", line))  # a run's duration
    return kept


@pytest.fixture(scope="module")
def field(tmp_path_factory: pytest.TempPathFactory) -> Iterator[tuple[Path, list[tuple[Any, ...]]]]:
    """The field session's trace and what the session saw."""
    trace = tmp_path_factory.mktemp("field") / "field.trace"
    monkeypatch = pytest.MonkeyPatch()
    faults = Simulator("--fail", "SetOverride=40034", "--garble", "ReadActJointVel", time_scale=0)
    late = Simulator("--latency", "3500", time_scale=0)  # past the 3 s the client waits
    drop = Simulator("--drop-after", "1", time_scale=0)
    try:
        with traced(trace, monkeypatch):
            seen = session({"faults": faults.port, "late": late.port, "drop": drop.port})
    finally:
        for simulator in (faults, late, drop):
            simulator.stop()
    yield trace, seen


def test_the_field_session_meets_every_fault(field):
    trace, seen = field
    kinds = [entry[0] for entry in seen]
    assert kinds == ["returned", "returned", "Exception", "PanicException", "returned", "returned",
                     "PanicException", "Exception", "returned", "PanicException", "returned"]
    lines = exchanges(trace)
    assert lines[0] == "viruzor-trace 2"
    assert lines.count('connect "ADDRESS"') == 4
    assert lines.count("disconnect") == 4
    assert any(r'"GrpStop,0,;" -> NetworkError("Resource temporarily unavailable (os error 11)") discarded '
               r'"ReadActPos,OK,' in line for line in lines)
    assert '"ReadActJointVel,0,;" -> ""' in lines  # the connection closed instead of answering


def test_a_replay_answers_as_the_field_did(field, tmp_path, monkeypatch):
    trace, seen = field
    replay = Replay(trace, "--timing", "none")
    again = tmp_path / "again.trace"
    with traced(again, monkeypatch):
        replayed = session({"faults": replay.port, "late": replay.port, "drop": replay.port})
    status, out, err = replay.finish()
    assert replayed == seen
    assert (status, err) == (0, "")
    assert out.endswith(f"replayed {trace}: 20 exchanges in 4 connections\n")
    # Byte for byte, with the same bytes thrown away at the same places.
    assert exchanges(again) == exchanges(trace)


def test_a_changed_request_is_reported_with_its_line_and_the_replay_stops(field):
    trace, _ = field
    line = next(number for number, text in enumerate(trace.read_text(encoding="utf-8").splitlines(), 1)
                if '"SetOverride,0,50,;"' in text)
    replay = Replay(trace, "--timing", "none")
    robot = MirnRobot()
    robot.connect("127.0.0.1", replay.port)
    assert outcome(robot.init) == ("returned", None)
    assert outcome(robot.enable) == ("returned", None)
    kind, text, _ = outcome(lambda: robot.set_speed(60))
    assert kind == "PanicException" and text.endswith('find ")'), text  # the connection ended
    robot.disconnect()  # the client goes: the replay ends
    status, _, err = replay.finish()
    assert status == 1
    assert err == f'{trace}:{line}: expected "SetOverride,0,50,;", got "SetOverride,0,60,;"; field 2: expected 50, got 60\n'


# ---- traces written by hand ------------------------------------------------------------

T0 = "2026-12-13T03:07:10.000000Z"
T1 = "2026-12-13T03:07:11.000000Z"
MODE = '"ReadCurFSM,0,;"'
MOVING = '"ReadCurFSM,OK,2,;"'
STILL = '"ReadCurFSM,OK,33,;"'


def write(tmp_path: Path, *lines: str) -> Path:
    path = tmp_path / "hand.trace"
    path.write_text("".join(line + "\n" for line in lines), encoding="utf-8")
    return path


def raw_reply(client: socket.socket, request: bytes) -> bytes:
    """Sends `request` and reads its reply up to ';' (b"" at the end)."""
    client.sendall(request)
    reply = b""
    while not reply.endswith(b";"):
        chunk = client.recv(1024)
        if not chunk:
            break
        reply += chunk
    return reply


def raw_exchange(port: int, requests: list[bytes]) -> list[bytes]:
    """Sends each request on one connection and reads its reply up to ';' (b"" at the end)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as client:
        return [raw_reply(client, request) for request in requests]


def test_an_old_trace_replays_as_one_connection_with_its_runs_counted(tmp_path):
    # Before connect lines: no version, no connect; a counting line stands for 3 more.
    trace = write(
        tmp_path,
        "Traceback (most recent call last): other output on the same standard error",
        f"{T0} 300000us {MODE} -> {MOVING}",
        f"{T1} {MODE} -> {MOVING} repeated 3 more times over 1.300000s",
        f"{T1} 100us {MODE} -> {STILL}",
    )
    replay = Replay(trace)  # the recorded timing: the first reply after 0.3 s
    started = time.monotonic()
    replies = raw_exchange(replay.port, [b"ReadCurFSM,0,;"] * 5)
    assert time.monotonic() - started >= 0.3 * 4
    assert replies == [b"ReadCurFSM,OK,2,;"] * 4 + [b"ReadCurFSM,OK,33,;"]
    status, out, err = replay.finish()
    assert (status, err) == (0, "")
    assert out.endswith("replayed " + str(trace) + ": 5 exchanges in 1 connection\n")


@pytest.mark.parametrize(
    ("requests", "report"),
    [
        ([b"ReadCurFSM,0,;", b"ReadActPos,0,;"], '4: expected "ReadCurFSM,0,;", got "ReadActPos,0,;"'),
        ([b"ReadCurFSM,0,;"] * 3, "5: expected the connection's end, got \"ReadCurFSM,0,;\""),
        ([b"ReadCurFSM,0,;"], "4: expected \"ReadCurFSM,0,;\", got the connection's end"),
    ],
    ids=["another-request", "one-too-many", "one-too-few"],
)
def test_divergence_names_the_line(tmp_path, requests, report):
    trace = write(tmp_path, "viruzor-trace 2", f'{T0} connect "10.1.2.3:10003"', f"{T0} 5us {MODE} -> {STILL}",
                  f"{T1} 5us {MODE} -> {STILL}", f"{T1} disconnect")
    replay = Replay(trace, "--timing", "none")
    raw_exchange(replay.port, requests)
    status, _, err = replay.finish()
    assert (status, err) == (1, f"{trace}:{report}\n")


def test_the_model_takes_over_at_the_last_recorded_positions(tmp_path):
    joints = "10,20,30,0,45,0"
    trace = write(tmp_path, "viruzor-trace 2", f'{T0} connect "10.1.2.3:10003"',
                  f'{T0} 5us "ReadActPos,0,;" -> "ReadActPos,OK,{joints},' + "0," * 18 + ';"',
                  f"{T1} 5us {MODE} -> {STILL}", f"{T1} disconnect")
    replay = Replay(trace, "--timing", "none", "--on-divergence", "model")
    robot = MirnRobot()
    robot.connect("127.0.0.1", replay.port)
    assert robot.read_joint() == [10, 20, 30, 0, 45, 0]
    robot.move_joint([11, 20, 30, 0, 45, 0])  # not in the trace: the model moves
    assert robot.read_joint() == pytest.approx([11, 20, 30, 0, 45, 0])
    robot.disconnect()
    robot.connect("127.0.0.1", replay.port)  # and it serves later connections too
    assert robot.read_joint() == pytest.approx([11, 20, 30, 0, 45, 0])
    robot.disconnect()
    status, _, err = replay.finish(signal.SIGTERM)
    assert status == 0
    assert err.startswith(f'{trace}:4: expected "ReadCurFSM,0,;", got "WayPointEx,0,'), err
    assert ",11,20,30,0,45,0," in err
    assert err.endswith(',;"\n') and err.count("\n") == 1, err


def test_the_model_says_which_recorded_positions_it_could_not_take(tmp_path):
    trace = write(tmp_path, "viruzor-trace 2", f'{T0} connect "10.1.2.3:10003"',
                  f'{T0} 5us "ReadActPos,0,;" -> "ReadActPos,OK,10,20,nan,0,200,0,' + "0," * 18 + ';"',
                  f"{T1} 5us {MODE} -> {STILL}", f"{T1} disconnect")
    replay = Replay(trace, "--timing", "none", "--on-divergence", "model")
    robot = MirnRobot()
    robot.connect("127.0.0.1", replay.port)
    robot.read_joint()
    assert robot.read_joint() == [0, 0, 0, 0, 90, 0]  # the model, where it stands
    robot.disconnect()
    status, _, err = replay.finish(signal.SIGTERM)
    assert status == 0
    assert err.splitlines() == [
        f'{trace}:4: expected "ReadCurFSM,0,;", got "ReadActPos,0,;"',
        f"{trace}:3: the model starts where it stands, 0,0,0,0,90,0: the recorded positions were not taken "
        "(J3 NaN (not finite), J5 200 (out of range))",
    ]


@pytest.mark.parametrize("timing", ["recorded", "none"])
def test_a_reply_recorded_as_taking_a_day_comes_within_the_clients_wait(tmp_path, timing):
    # The client waited 5 s for nothing once: its time-out. A reply is held at most 4.5 s.
    trace = write(tmp_path, f'{T0} 5000000us "GrpStop,0,;" -> NetworkError("Resource temporarily unavailable '
                  '(os error 11)")', f"{T1} 99999999999us {MODE} -> {STILL}")
    replay = Replay(trace, "--timing", timing)
    with socket.create_connection(("127.0.0.1", replay.port), timeout=30) as client:
        client.sendall(b"GrpStop,0,;")
        assert raw_reply(client, b"ReadCurFSM,0,;") == b"ReadCurFSM,OK,33,;"
    assert replay.finish()[:2] == (0, f"replayed {trace}: 2 exchanges in 1 connection\n")


def test_a_client_that_leaves_while_its_reply_is_held_ends_the_replay(tmp_path):
    trace = write(tmp_path, f"{T0} 99999999999us {MODE} -> {STILL}")
    replay = Replay(trace)
    with socket.create_connection(("127.0.0.1", replay.port), timeout=30) as client:
        client.sendall(b"ReadCurFSM,0,;")
    status, _, err = replay.finish()
    assert (status, err) == (1, f'{trace}:1: the client left while the reply to "ReadCurFSM,0,;" waited for its '
                                'recorded time\n')


@pytest.mark.parametrize(
    ("flags", "says"),
    [
        (["--timing", "later"], "bad value for --timing: later"),
        (["--on-divergence", "ignore"], "bad value for --on-divergence: ignore"),
    ],
)
def test_replay_usage_errors_exit_with_2(flags, says):
    run = subprocess.run([tool("viruzor-sim"), *flags], capture_output=True, text=True, timeout=10)
    assert run.returncode == 2
    assert run.stderr.startswith(f"viruzor-sim: {says}\n")


@pytest.mark.parametrize(
    ("content", "says"),
    [
        (None, "cannot read the trace {path}: No such file or directory (os error 2)"),
        ("viruzor-trace 3\n", "{path}:1: written in format 3, newer than the 2 this program reads"),
        (f"{T0} 5us {MODE} => {STILL}\n", "{path}:1: not a trace line"),
        ("", "{path}: no trace line in it: nothing to replay"),
        ("viruzor-trace 2\nother output\n", "{path}: no trace line in it: nothing to replay"),
        (os.mkfifo, "cannot read the trace {path}: not a regular file"),  # an open would wait for a writer
    ],
    ids=["missing", "newer", "malformed", "empty", "no-line", "fifo"],
)
def test_a_trace_that_cannot_be_replayed_exits_with_1(tmp_path, content, says):
    path = tmp_path / "bad.trace"
    if callable(content):
        content(path)
    elif content is not None:
        path.write_text(content, encoding="utf-8")
    process = subprocess.Popen([tool("viruzor-sim"), "--port", "0", "--replay", str(path)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    _, err = process.communicate(timeout=10)
    assert process.returncode == 1
    assert says.format(path=path) in err


# ---- the console's replay ------------------------------------------------------------------


def test_the_console_finds_no_difference_against_the_replay_of_the_same_trace(field):
    trace, _ = field
    replay = Replay(trace, "--timing", "none")
    run = subprocess.run([tool("viruzor-cli"), "--port", str(replay.port), "--replay", str(trace), "--timing", "none"],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, ""), run.stdout
    assert run.stdout == f"replayed {trace}: 20 exchanges in 4 connections, 0 differ\n"
    assert replay.finish()[0] == 0


def test_the_readmes_example_trace_replays_with_no_difference(tmp_path):
    """The trace the README shows is one a replay and the console read as they read a real one."""
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    (shown,) = re.findall(r"```text\n(viruzor-trace 2\n.*?)```", readme, re.S)
    trace = tmp_path / "readme.trace"
    trace.write_text(shown, encoding="utf-8")
    replay = Replay(trace, "--timing", "none")
    run = subprocess.run([tool("viruzor-cli"), "--port", str(replay.port), "--replay", str(trace), "--timing", "none"],
                         capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, ""), run.stdout
    assert run.stdout.endswith(": 53651 exchanges in 1 connection, 0 differ\n"), run.stdout
    assert replay.finish()[0] == 0


def test_the_console_reports_where_a_controller_answers_otherwise(field):
    trace, _ = field
    lines = trace.read_text(encoding="utf-8").splitlines()

    def line_of(text: str) -> int:
        return next(number for number, line in enumerate(lines, 1) if text in line)

    healthy = Simulator(time_scale=0)
    try:
        run = subprocess.run([tool("viruzor-cli"), "--port", str(healthy.port), "--replay", str(trace),
                              "--timing", "none"], capture_output=True, text=True, timeout=60)
    finally:
        healthy.stop()
    assert run.returncode == 1
    reports = run.stdout.splitlines()
    assert f'{trace}:{line_of("SetOverride,0,50")}: expected "SetOverride,Fail,40034,;", got "SetOverride,OK,;"; ' \
        "field 1: expected Fail, got OK" in reports
    assert f'{trace}:{line_of("ReadActPos,0,;")}: ' not in reports
    stop = line_of('"GrpStop,0,;"')
    assert any(report.startswith(f'{trace}:{stop}: expected no reply, got "GrpStop,') for report in reports)
    assert re.fullmatch(r".*, \d+ differ: \d+ reads? whose value changed, \d+ commands? answered otherwise", reports[-1])


def test_the_console_tells_a_read_whose_value_changed_from_a_command_answered_otherwise(tmp_path):
    pose = "445,0,810,180,0,0," * 3
    trace = write(tmp_path, "viruzor-trace 2", f'{T0} connect "10.1.2.3:10003"',
                  f'{T0} 5us "ReadActPos,0,;" -> "ReadActPos,OK,0,0,0,0,90,0,{pose};"',
                  f'{T0} 5us "ReadActPos,0,;" -> "ReadActPos,OK,0,12.5,0,0,90,0,{pose};"',
                  f'{T0} 5us "SetOverride,0,50,;" -> "SetOverride,Fail,40034,;"',
                  f'{T1} 5us "ReadRobotModel,0,;" -> "ReadRobotModel,Fail,40000,;"',
                  f"{T1} disconnect")
    healthy = Simulator(time_scale=0)
    try:
        run = subprocess.run([tool("viruzor-cli"), "--port", str(healthy.port), "--replay", str(trace),
                              "--timing", "none"], capture_output=True, text=True, timeout=60)
    finally:
        healthy.stop()
    assert (run.returncode, run.stderr) == (1, "")
    assert run.stdout.splitlines() == [
        f'{trace}:4: expected "ReadActPos,OK,0,12.5,0,0,90,0,{pose};", got "ReadActPos,OK,0,0,0,0,90,0,{pose};"; '
        "field 3 (joint[1]): expected 12.5, got 0 (a read: its value changed)",
        f'{trace}:5: expected "SetOverride,Fail,40034,;", got "SetOverride,OK,;"; field 1: expected Fail, got OK',
        f'{trace}:6: expected "ReadRobotModel,Fail,40000,;", got "ReadRobotModel,OK,6,;"; '
        "field 1: expected Fail, got OK",
        f"replayed {trace}: 4 exchanges in 1 connection, 3 differ: 1 read whose value changed, "
        "2 commands answered otherwise",
    ]


def closed_pipe() -> int:
    """The writing end of a pipe whose reader has gone."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


def test_the_console_says_how_much_output_it_could_not_write_and_fails():
    closed = subprocess.run(["bash", "-c", f"{tool('viruzor-cli')} --list >&-"], capture_output=True, text=True,
                            timeout=30)
    assert (closed.returncode, closed.stderr) == (
        1, "viruzor-cli: 92 lines of output could not be written: Bad file descriptor\n")
    stdout = closed_pipe()
    try:
        unread = subprocess.run([tool("viruzor-cli"), "--list"], stdout=stdout, stderr=subprocess.PIPE, text=True,
                                timeout=30)
    finally:
        os.close(stdout)
    # Not killed by SIGPIPE, and not 0 for output nobody got.
    assert (unread.returncode, unread.stderr) == (
        1, "viruzor-cli: 92 lines of output could not be written: Broken pipe\n")


def test_the_console_outlives_a_stderr_nobody_reads():
    simulator = Simulator(time_scale=0)
    stderr = closed_pipe()
    try:
        run = subprocess.run([tool("viruzor-cli"), "--port", str(simulator.port), "--trace", "ReadCurFSM", "0"],
                             stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=30)
    finally:
        os.close(stderr)
        simulator.stop()
    assert (run.returncode, run.stdout) == (0, "33\n")


ENABLE = '"GrpEnable,0,;"'


@pytest.mark.parametrize(
    ("recorded", "seen"),
    [
        ('"GrpEnable,OK,;"', ("returned", None, None)),
        ('"GrpEnable,Fail,40000,;"', ("Exception", "Unprocessable instruction error: Controller not init",
                                      ["enable: GrpEnable to ADDRESS", "call init() first"])),
        ('""', ("PanicException", 'called `Result::unwrap()` on an `Err` value: DeserializeError("exception viruzor::'
                                  "types::command::CommandResponse<libmirn::types::command::Command::GrpEnable, ()>, "
                                  'find ")', ["enable: GrpEnable to ADDRESS",
                                              "the controller closed the connection: call connect() again"])),
        ('NetworkError("Connection reset by peer (os error 104)")',
         ("Exception", "Network exception: Connection reset by peer (os error 104)", None)),
    ],
    ids=["reply", "refusal", "close", "reset"],
)
def test_each_act_of_the_controller_replays(tmp_path, recorded, seen):
    trace = write(tmp_path, f"{T0} 5us {ENABLE} -> {recorded}")
    replay = Replay(trace, "--timing", "none")
    robot = MirnRobot()
    robot.connect("127.0.0.1", replay.port)
    got = outcome(robot.enable)
    robot.disconnect()
    assert got[:2] == seen[:2]
    if seen[2] is not None:  # the notes, where they are the point
        assert got[2] == seen[2]
    assert replay.finish()[0] == 0


def test_unasked_bytes_come_between_the_exchanges_and_are_thrown_away_again(tmp_path, monkeypatch):
    # Bytes nobody asked for came in the pause between two mode reads; three lines
    # were lost before them.
    trace = write(tmp_path, "viruzor-trace 2", f'{T0} connect "10.1.2.3:10003"',
                  f"{T0} 5us {ENABLE} -> \"GrpEnable,OK,;\"", f"{T1} lost 3 lines",
                  f'{T1} 5us {MODE} -> {STILL} discarded "GrpReset,OK,;"', f"{T1} disconnect")
    replay = Replay(trace, "--timing", "none")
    again = tmp_path / "again.trace"
    with traced(again, monkeypatch):
        robot = MirnRobot()
        robot.connect("127.0.0.1", replay.port)
        robot.enable()
        time.sleep(1)  # the pause: the replay sends the unasked bytes 0.1 s into it
        # The unasked bytes put the connection out of step; the stop goes out all the same, and
        # its outcome is unknown. GrpStop is not in the trace: the replay ends there.
        kind, text, _ = outcome(robot.stop)
        assert kind == "Exception" and "a reply came that nobody asked for" in text
        robot.disconnect()
    status, _, err = replay.finish()
    assert status == 1
    assert err.splitlines() == [f"{trace}:4: 3 lines were lost here: what follows may not match",
                                f'{trace}:5: expected "ReadCurFSM,0,;", got "GrpStop,0,;"']
    # The client threw the unasked bytes away before it sent its request.
    assert any('"GrpStop,0,;" -> ' in line and line.endswith('discarded "GrpReset,OK,;"')
               for line in exchanges(again)), exchanges(again)
