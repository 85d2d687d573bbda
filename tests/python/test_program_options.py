"""The three programs' command lines: one option table each, one grammar for numbers and ports."""

from __future__ import annotations

import subprocess

import pytest

from simulator import tool

PROGRAMS = ["viruzor-sim", "viruzor-cli", "viruzor-view"]


def run(program: str, *args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([tool(program), *args], capture_output=True, text=True, timeout=10)


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("port", ["10003", "1", "65535", "010003"])
def test_every_program_takes_the_same_ports(program, port):
    # --help after the port: the port is read, then the usage printed, and nothing listens or connects.
    done = run(program, "--port", port, "--help")
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"usage: {program}")


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("port", ["+10003", "-1", "65536", "70000", "", "ten", "0x10", "1e4", " 10003", "10003 ", "10003.0"])
def test_every_program_refuses_the_same_ports(program, port):
    done = run(program, "--port", port, "--help")
    assert done.returncode == 2
    assert done.stderr.startswith(f"{program}: bad value for --port: {port}\n")
    assert f"usage: {program}" in done.stderr


# Port 0 is "any free one" where a program listens; no controller is on it.
@pytest.mark.parametrize(
    ("program", "flag", "status"),
    [("viruzor-sim", "--port", 0), ("viruzor-view", "--http-port", 0), ("viruzor-cli", "--port", 2), ("viruzor-view", "--port", 2)],
)
def test_port_0_is_for_listening(program, flag, status):
    assert run(program, flag, "0", "--help").returncode == status


@pytest.mark.parametrize(
    ("program", "flag", "value"),
    [
        ("viruzor-sim", "--time-scale", "+1"),
        ("viruzor-sim", "--seed", "+1"),
        ("viruzor-sim", "--latency", "-1"),
        ("viruzor-sim", "--drop-after", "1.5"),
        ("viruzor-view", "--rate", "+30"),
        ("viruzor-view", "--rate", "inf"),
        ("viruzor-view", "--speed", "+50"),
    ],
)
def test_numbers_have_one_grammar(program, flag, value):
    done = run(program, flag, value, "--help")
    assert done.returncode == 2
    assert done.stderr.startswith(f"{program}: bad value for {flag}: {value}\n")


@pytest.mark.parametrize(
    ("program", "args", "says"),
    [
        ("viruzor-sim", ["--bogus"], "unknown option --bogus"),
        ("viruzor-cli", ["--bogus"], "unknown option --bogus"),
        ("viruzor-view", ["--bogus"], "unknown option --bogus"),
        ("viruzor-sim", ["--host"], "missing value after --host"),
        ("viruzor-cli", ["--host"], "missing value after --host"),
        ("viruzor-view", ["--host"], "missing value after --host"),
        ("viruzor-sim", ["--host", ""], "bad value for --host: "),
        ("viruzor-cli", ["--host", ""], "bad value for --host: "),
        ("viruzor-view", ["--host", ""], "bad value for --host: "),
    ],
)
def test_usage_errors_read_alike(program, args, says):
    done = run(program, *args)
    assert done.returncode == 2
    assert done.stderr.startswith(f"{program}: {says}\n\nusage: {program}")
