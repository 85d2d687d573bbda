"""A scripted arm controller on loopback, running in a process of its own.

Every MirnRobot call holds the interpreter lock while it waits for the
controller, so the controller cannot be a thread of the test process: it is a
separate process, driven from the tests through a pipe.

The controller accepts any number of connections, records every request and
every opening and closing of a connection, and answers each request by the
rules scripted for its command name. A rule is a list of actions used one after
the other; the last one stays in force. An action is

- a reply text, sent as it is;
- "!silent": read the request and answer nothing;
- "!close": close the connection instead of answering;
- "!sigint:<reply>": send SIGINT to the test process, then send the reply;
- "!sigint": send SIGINT to the test process and answer nothing;
- "!twice:<reply>": send the reply and a copy of it, in one write;
- "!copy:<n>:<reply>": send the reply now, and a copy of it in one write with the
  answer to the nth request after this one, just before that answer;
- "!late-copy:<reply>": send the reply, then a copy of it in a write of its own,
  one lag later (see lag());
- "!replay:<n>:<Name>:<reply>": send the reply, then the last n replies this
  connection sent to <Name> again, each in a write of its own, one lag apart: a
  controller that re-sends earlier replies when a new request comes.

A lag (lag(), none by default) delays every write of an answer: the connection's
requests are answered one after the other, so whatever an action sends comes
before the answer to any later request, however late.

The process that gets SIGINT is the test process, or the one named with
signal_target() until the next reset().

Commands without a rule get their default reply (below): "<Name>,OK,;" unless
the command returns values.
"""

from __future__ import annotations

import multiprocessing
import os
import signal
import socket
import threading
import time
from collections.abc import Callable
from typing import Any

ACT_POS = [round(0.5 + i * 1.25, 2) for i in range(24)]
JOINT_VEL = [0.25, -1.5, 2.0, 0.0, 3.75, -4.5]
TCP_VEL = [10.5, -20.25, 30.0, 0.125, -0.5, 6.0]


def numbers(values: list[float]) -> str:
    return ",".join(repr(v) for v in values)


DEFAULT_REPLIES = {
    "ReadCurFSM": "ReadCurFSM,OK,33,;",
    "ReadActPos": f"ReadActPos,OK,{numbers(ACT_POS)},;",
    "ReadActJointVel": f"ReadActJointVel,OK,{numbers(JOINT_VEL)},;",
    "ReadActTcpVel": f"ReadActTcpVel,OK,{numbers(TCP_VEL)},;",
}


def ok(name: str, *values: Any) -> str:
    return ",".join([name, "OK", *map(str, values)]) + ",;"


def fail(name: str, code: int) -> str:
    return f"{name},Fail,{code},;"


class _Server:
    """The controller's side: runs in the child process."""

    def __init__(self, test_pid: int) -> None:
        self.test_pid = test_pid
        self.signal_pid = test_pid
        self.lock = threading.Lock()
        self.rules: dict[str, list[str]] = {}
        self.events: list[tuple] = []
        self.connections = 0
        self.lag = 0.0  # seconds before every write of an answer
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=16)

    def action_for(self, name: str) -> str:
        with self.lock:
            rule = self.rules.get(name)
            if not rule:
                return DEFAULT_REPLIES.get(name, f"{name},OK,;")
            return rule.pop(0) if len(rule) > 1 else rule[0]

    def record(self, *event: Any) -> None:
        with self.lock:
            self.events.append(event)

    def accept_forever(self) -> None:
        while True:
            conn, _ = self.listener.accept()
            with self.lock:
                self.connections += 1
                number = self.connections
            self.record("open", number)
            threading.Thread(target=self.serve, args=(conn, number), daemon=True).start()

    def serve(self, conn: socket.socket, number: int) -> None:
        pending = b""
        copies: list[list] = []  # [requests still to come, bytes] per copy owed on this connection
        sent: dict[str, list[bytes]] = {}  # the replies sent per command name, for "!replay"
        with conn:
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    self.record("closed", number)
                    return
                pending += chunk
                while (end := pending.find(b",;")) >= 0:
                    request, pending = pending[: end + 2].decode("utf-8", "replace"), pending[end + 2 :]
                    self.record("request", number, request)
                    for copy in copies:
                        copy[0] -= 1
                    due = b"".join(copy[1] for copy in copies if copy[0] == 0)
                    copies[:] = [copy for copy in copies if copy[0] > 0]
                    if not self.answer(conn, request.split(",", 1)[0], copies, sent, due):
                        self.record("closed", number)
                        return

    def write(self, conn: socket.socket, data: bytes) -> None:
        if self.lag:
            time.sleep(self.lag)
        conn.sendall(data)

    def answer(self, conn: socket.socket, name: str, copies: list[list], sent: dict[str, list[bytes]],
               due: bytes = b"") -> bool:
        """Carries out the action for one request; `due` are copies to send first, in the answer's write."""
        action = self.action_for(name)
        later: list[bytes] = []  # writes of their own after the answer
        if action == "!silent" or action == "!sigint":
            if action == "!sigint":
                os.kill(self.signal_pid, signal.SIGINT)
            if due:
                conn.sendall(due)
            return True
        if action == "!close":
            if due:
                conn.sendall(due)
            conn.close()
            return False
        if action.startswith("!sigint:"):
            os.kill(self.signal_pid, signal.SIGINT)
            action = action.removeprefix("!sigint:")
        times = 1
        if action.startswith("!twice:"):
            action, times = action.removeprefix("!twice:"), 2
        elif action.startswith("!copy:"):
            count, action = action.removeprefix("!copy:").split(":", 1)
            copies.append([int(count), action.encode()])
        elif action.startswith("!late-copy:"):
            action = action.removeprefix("!late-copy:")
            later = [action.encode()]
        elif action.startswith("!replay:"):
            count, of, action = action.removeprefix("!replay:").split(":", 2)
            later = sent.get(of, [])[-int(count) :]
        history = sent.setdefault(name, [])
        history.append(action.encode())
        del history[:-8]  # "!replay" looks back a few replies, never more
        self.write(conn, due + action.encode() * times)
        for data in later:
            self.write(conn, data)
        return True

    def control(self, pipe: Any) -> None:
        while True:
            command, *args = pipe.recv()
            with self.lock:
                if command == "script":
                    name, actions = args
                    self.rules[name] = list(actions)
                    reply: Any = None
                elif command == "lag":
                    self.lag = args[0]
                    reply = None
                elif command == "reset":
                    self.lag = 0.0
                    self.rules.clear()
                    self.events.clear()
                    self.signal_pid = self.test_pid
                    reply = None
                elif command == "signal_target":
                    self.signal_pid = args[0]
                    reply = None
                elif command == "events":
                    reply = list(self.events)
                else:
                    return
            pipe.send(reply)


def _run(pipe: Any, test_pid: int) -> None:
    server = _Server(test_pid)
    threading.Thread(target=server.accept_forever, daemon=True).start()
    pipe.send(server.listener.getsockname()[1])
    server.control(pipe)


class FakeController:
    """The test's handle on the controller process."""

    def __init__(self) -> None:
        context = multiprocessing.get_context("spawn")
        self._pipe, child = context.Pipe()
        self._process = context.Process(target=_run, args=(child, os.getpid()), daemon=True)
        self._process.start()
        self.port: int = self._pipe.recv()

    def _ask(self, *command: Any) -> Any:
        self._pipe.send(command)
        return self._pipe.recv()

    def script(self, name: str, *actions: str) -> None:
        """Answer the command `name` with these actions, in order; the last one repeats."""
        self._ask("script", name, actions)

    def lag(self, seconds: float) -> None:
        """Write every answer this much late, until the next reset()."""
        self._ask("lag", seconds)

    def signal_target(self, pid: int) -> None:
        """Send the scripted SIGINTs to `pid` instead of the test process."""
        self._ask("signal_target", pid)

    def reset(self) -> None:
        """Forget the rules, the lag and everything recorded."""
        self._ask("reset")

    def events(self) -> list[tuple]:
        return self._ask("events")

    def requests(self) -> list[str]:
        """Every request received since the last reset, in order."""
        return [event[2] for event in self.events() if event[0] == "request"]

    def wait_until(self, condition: Callable[[list[tuple]], bool], timeout: float = 5.0) -> list[tuple]:
        """Waits until the recorded events satisfy `condition`; returns them."""
        deadline = time.monotonic() + timeout
        while True:
            events = self.events()
            if condition(events) or time.monotonic() > deadline:
                return events
            time.sleep(0.01)

    def close(self) -> None:
        self._pipe.send(("stop",))
        self._process.join(timeout=5)
        if self._process.is_alive():
            self._process.kill()
