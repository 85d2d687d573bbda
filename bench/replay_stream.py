"""How `viruzor-sim --replay` copes with a long trace: the time to its first answer and
its memory as it goes, for a trace of N exchanges (default one million) next to one
of a thousand.

The trace alternates two exchanges (a position read with its full reply and a mode
read), so that no run folds and every exchange is a line of its own: the worst case
for the file's size. A raw socket client sends the recorded requests back to back; the
replay's resident memory (VmRSS, and its peak VmHWM) is read from /proc at points
along the way.

    python bench/replay_stream.py [--exchanges N] [--sim PATH]
"""

from __future__ import annotations

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

POSITION = (b"ReadActPos,0,;",
            b"ReadActPos,OK," + b"12.345678901234567," * 24 + b";")
MODE = (b"ReadCurFSM,0,;", b"ReadCurFSM,OK,33,;")


def quoted(text: bytes) -> str:
    return '"' + text.decode("ascii") + '"'


def write_trace(path: Path, exchanges: int) -> int:
    """Writes the trace; returns its size in bytes."""
    with path.open("w", encoding="ascii") as out:
        out.write("viruzor-trace 2\n2026-12-13T03:07:10.000000Z connect \"127.0.0.1:10003\"\n")
        pairs = [f"{quoted(request)} -> {quoted(reply)}\n" for request, reply in (POSITION, MODE)]
        for i in range(exchanges):
            seconds, micros = divmod(i * 10, 1_000_000)
            minutes, seconds = divmod(seconds, 60)
            out.write(f"2026-12-13T03:{7 + minutes:02d}:{seconds:02d}.{micros:06d}Z 8us {pairs[i % 2]}")
        out.write("2026-12-13T04:00:00.000000Z disconnect\n")
    return path.stat().st_size


def memory(pid: int) -> tuple[int, int]:
    """VmRSS and VmHWM of the process, in KiB."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def exchange(client: socket.socket, request: bytes, reply: bytes) -> None:
    client.sendall(request)
    got = b""
    while not got.endswith(b";"):
        chunk = client.recv(4096)
        if not chunk:
            raise RuntimeError("the replay ended the connection")
        got += chunk
    if got != reply:
        raise RuntimeError(f"unexpected reply {got!r}")


def run(sim: str, exchanges: int, folder: Path) -> None:
    trace = folder / f"trace-{exchanges}.log"
    size = write_trace(trace, exchanges)
    started = time.monotonic()
    process = subprocess.Popen([sim, "--port", "0", "--replay", str(trace), "--timing", "none"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert process.stdout is not None
    line = process.stdout.readline()
    port = int(line.rsplit(":", 1)[1])
    listening = time.monotonic() - started
    with socket.create_connection(("127.0.0.1", port)) as client:
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        exchange(client, *POSITION)
        first = time.monotonic() - started
        samples = [(1, *memory(process.pid))]
        marks = {exchanges // 10, exchanges // 2, exchanges - 1}
        replay_started = time.monotonic()
        for i in range(1, exchanges):
            exchange(client, *(POSITION if i % 2 == 0 else MODE))
            if i in marks:
                samples.append((i + 1, *memory(process.pid)))
        took = time.monotonic() - replay_started
    _, errors = process.communicate(timeout=60)
    print(f"{exchanges} exchanges, trace {size / 1e6:.1f} MB: listening after {listening * 1000:.0f} ms, "
          f"first answer after {first * 1000:.0f} ms, all in {took:.1f} s "
          f"({exchanges / took:,.0f} exchanges/s), exit {process.returncode} {errors.strip()}")
    for count, rss, peak in samples:
        print(f"    after {count:>9} exchanges: RSS {rss / 1024:6.1f} MiB, peak {peak / 1024:6.1f} MiB")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exchanges", type=int, default=1_000_000)
    parser.add_argument("--sim", default=os.environ.get("VIRUZOR_SIM") or shutil.which("viruzor-sim"))
    arguments = parser.parse_args()
    if arguments.sim is None:
        sys.exit("viruzor-sim not found: pass --sim or put it on PATH")
    with tempfile.TemporaryDirectory() as folder:
        for exchanges in (1000, arguments.exchanges):
            run(arguments.sim, exchanges, Path(folder))


if __name__ == "__main__":
    main()
