"""Time read_joint() and robot.ops.state_read_act_pos() from Python against the raw C++
loop and a plain Python socket client.

All four talk to the same fast local peer (bench_raw_read_joint --peer), whose
replies carry 24 numbers of 17 significant digits, in the same run, one after the
other in every round; the figures are medians over the rounds. The raw loop is the
honest floor: socket time-outs set, a look for unasked bytes before each send, and
from_chars of the same 24 numbers. Client and peer share one core: on these virtual machines a wake-up
across cores costs tens of microseconds and would hide the client's own cost.

    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIRUZOR_BUILD_BENCH=ON
    ninja -C build/bench bench_raw_read_joint
    python3 -m pip install .
    taskset -c 0 python3 bench/bench_read_joint.py --raw build/bench/bench/bench_raw_read_joint
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import time

from viruzor import MirnRobot

REQUEST = b"ReadActPos,0,;"
HEAD = "ReadActPos,OK,"


def time_calls(call, count: int) -> float:
    """Microseconds per call over `count` calls."""
    start = time.perf_counter_ns()
    for _ in range(count):
        call()
    return (time.perf_counter_ns() - start) / count / 1000


def python_client(port: int):
    """The same exchange written in plain Python: send, receive once, parse 24 numbers, keep six."""
    connection = socket.create_connection(("127.0.0.1", port))
    connection.settimeout(3)

    def read_joint() -> list[float]:
        connection.sendall(REQUEST)
        text = connection.recv(1024).decode("utf-8", "replace")
        if not text.startswith(HEAD) or not text.endswith(",;"):
            raise ValueError(f"unexpected reply {text!r}")
        numbers = [float(field) for field in text[len(HEAD) : -2].split(",")]
        if len(numbers) != 24:
            raise ValueError(f"expected 24 numbers, got {len(numbers)}")
        return numbers[:6]

    return connection, read_joint


def raw_loop(raw: str, port: int, seconds: float) -> float:
    """Microseconds per exchange of the C++ loop (its own process, same core, same peer)."""
    out = subprocess.run(
        [raw, "--benchmark_filter=RawReadJoint", f"--benchmark_min_time={seconds}", "--benchmark_format=json"],
        env={**os.environ, "VIRUZOR_BENCH_PEER": str(port)},
        capture_output=True, text=True, check=True,
    ).stdout
    (result,) = json.loads(out)["benchmarks"]
    assert result["time_unit"] == "ns"
    return result["real_time"] / 1000


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--raw", default="build/test/bench/bench_raw_read_joint", help="the bench_raw_read_joint binary")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--calls", type=int, default=20000, help="Python calls per round and client")
    parser.add_argument("--seconds", type=float, default=0.3, help="minimum time of the C++ loop per round")
    arguments = parser.parse_args()

    affinity = sorted(os.sched_getaffinity(0))
    if len(affinity) != 1:
        print(f"warning: running on cores {affinity}; run under `taskset -c 0` for the figures that count",
              file=sys.stderr)

    peer = subprocess.Popen([arguments.raw, "--peer"], stdout=subprocess.PIPE, text=True)
    try:
        port = int(peer.stdout.readline())
        robot = MirnRobot()
        robot.connect("127.0.0.1", port)
        connection, plain = python_client(port)
        assert robot.read_joint() == plain(), "the module and the plain client disagree"
        assert robot.ops.state_read_act_pos().joint == plain(), "the operation and the plain client disagree"

        def read_act_pos():  # as a program writes it: the attribute, then the operation
            return robot.ops.state_read_act_pos()

        figures: dict[str, list[float]] = {"raw C++ loop": [], "viruzor read_joint()": [],
                                           "ops.state_read_act_pos()": [], "plain Python socket": []}
        for _ in range(arguments.rounds):
            figures["raw C++ loop"].append(raw_loop(arguments.raw, port, arguments.seconds))
            figures["viruzor read_joint()"].append(time_calls(robot.read_joint, arguments.calls))
            figures["ops.state_read_act_pos()"].append(time_calls(read_act_pos, arguments.calls))
            figures["plain Python socket"].append(time_calls(plain, arguments.calls))
        connection.close()
        robot.disconnect()
    finally:
        peer.kill()
        peer.wait()

    medians = {name: statistics.median(values) for name, values in figures.items()}
    raw = medians["raw C++ loop"]
    print(f"read_joint() exchange, cores {affinity}, {arguments.rounds} rounds, medians:")
    for name, value in medians.items():
        spread = f"{min(figures[name]):.2f}..{max(figures[name]):.2f}"
        print(f"  {name:24s} {value:7.2f} us   ({value / raw:4.2f}x raw; rounds {spread} us)")
    print(f"  viruzor adds {medians['viruzor read_joint()'] - raw:+.2f} us per call over the raw loop")
    print(f"  ops.state_read_act_pos() adds {medians['ops.state_read_act_pos()'] - raw:+.2f} us "
          "(a record of four lists of six floats)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
