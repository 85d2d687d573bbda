"""viruzor-view's HTTP server against clients that do not play along: many open
event streams, a client that never finishes its request, request bodies, a foreign
Host, a busy port. Each case is bounded in time; no case needs a fast machine.
"""

from __future__ import annotations

import socket
import subprocess

import pytest

from fake_controller import FakeController
from simulator import View, tool, wait_until

PATIENCE = 30.0  # seconds a reply may take on a busy machine


def exchange(port: int, request: bytes, host: str | None = None) -> tuple[int, dict[str, str], bytes]:
    """Sends `request` (a head without the Host line, which is added) and reads the
    whole answer; returns its status, headers (lower-case names) and body."""
    host_line = b"" if host == "" else f"Host: {host or f'127.0.0.1:{port}'}\r\n".encode()
    head, _, rest = request.partition(b"\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as client:
        client.sendall(head + b"\r\n" + host_line + rest)
        return read_answer(client)


def read_answer(client: socket.socket) -> tuple[int, dict[str, str], bytes]:
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = client.recv(65536)
        assert chunk, f"closed before the answer's head: {data!r}"
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    headers = {name.lower(): value.strip() for name, _, value in (line.partition(":") for line in lines[1:])}
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = client.recv(65536)
        assert chunk, "closed within the body"
        body += chunk
    return int(lines[0].split()[1]), headers, body


def get(port: int, path: str, host: str | None = None) -> tuple[int, dict[str, str], bytes]:
    return exchange(port, f"GET {path} HTTP/1.1\r\nConnection: close\r\n\r\n".encode(), host)


def closed_by_peer(client: socket.socket) -> bool:
    """Reads until the server ends the connection; False if it is still open after PATIENCE."""
    client.settimeout(PATIENCE)
    try:
        while client.recv(4096):
            pass
    except TimeoutError:
        return False
    except ConnectionResetError:
        pass
    return True


@pytest.fixture
def view(fake: FakeController):
    view = View(fake.port)
    yield view
    assert view.stop() == 0


def test_many_event_streams_never_hold_up_the_page_or_the_state(view):
    streams = []
    try:
        for _ in range(500):
            stream = socket.create_connection(("127.0.0.1", view.port), timeout=PATIENCE)
            stream.sendall(f"GET /events HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\n\r\n".encode())
            streams.append(stream)
        # Every stream is served: its head, then snapshots.
        for stream in streams:
            data = b""
            while b"\ndata: {" not in data:
                chunk = stream.recv(65536)
                assert chunk, "a stream was closed"
                data += chunk
            assert data.startswith(b"HTTP/1.1 200 OK\r\n") and b"Content-Type: text/event-stream" in data
        # Then nobody reads them any more, and the page and the state still answer.
        for path in ("/", "/state", "/view.js", "/state"):
            status, _, body = get(view.port, path)
            assert status == 200 and body
    finally:
        for stream in streams:
            stream.close()


def test_a_client_without_a_whole_request_head_is_closed(view):
    # The deadline is 5 s from the connection, so this waits for it, once for all cases.
    sent = [b"", b"GET /state HTTP/1.1\r\nHost: 127.0.0.1", b"GET /state HTTP/1.1\r\nHost: localhost\r\nX-Slow: 1"]
    clients = [socket.create_connection(("127.0.0.1", view.port), timeout=PATIENCE) for _ in sent]
    try:
        for client, text in zip(clients, sent):
            client.sendall(text)
        assert get(view.port, "/state")[0] == 200  # meanwhile others are served
        assert [closed_by_peer(client) for client in clients] == [True] * len(sent)
    finally:
        for client in clients:
            client.close()


def test_slow_clients_do_not_deny_the_state(view):
    slow = [socket.create_connection(("127.0.0.1", view.port), timeout=PATIENCE) for _ in range(60)]
    try:
        for client in slow:
            client.sendall(b"GET /state HTTP/1.1\r\n")
        assert get(view.port, "/state")[0] == 200
    finally:
        for client in slow:
            client.close()


def test_a_chunked_body_past_the_bound_is_refused(view):
    with socket.create_connection(("127.0.0.1", view.port), timeout=PATIENCE) as client:
        client.sendall(
            f"POST /state HTTP/1.1\r\nHost: 127.0.0.1:{view.port}\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
        )
        chunk = b"400\r\n" + b"x" * 0x400 + b"\r\n"
        sent = 0
        client.setblocking(False)
        answer = b""
        # Sends until the server answers; a server that kept reading would take all 64 MiB
        # without a word. (How much was sent says little: loopback buffers megabytes.)
        while b"\r\n\r\n" not in answer and sent < 64 * 1024 * 1024:
            try:
                sent += client.send(chunk)
            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                pass
            try:
                answer += client.recv(4096)
            except BlockingIOError:
                pass
        assert answer.startswith(b"HTTP/1.1 413 "), answer


@pytest.mark.parametrize(
    ("head", "status"),
    [
        ("GET /state HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n", 413),
        ("POST /state HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405),
        ("GET /nothing HTTP/1.1\r\n\r\n", 404),
        ("GET /state HTTP/1.1\r\nX-Big: " + "y" * 20000 + "\r\n\r\n", 431),
    ],
    ids=["declared body too large", "another method", "unknown path", "head too large"],
)
def test_requests_the_server_refuses(view, head, status):
    assert exchange(view.port, head.encode())[0] == status


@pytest.mark.parametrize(
    ("host", "status"),
    [
        ("127.0.0.1:{port}", 200),
        ("localhost:{port}", 200),
        ("LocalHost:{port}", 200),
        ("attacker.example:{port}", 421),
        ("attacker.example", 421),
        ("localhost", 421),
        ("127.0.0.1:{other}", 421),
        ("localhost.attacker.example:{port}", 421),
        ("", 421),
        ("127.0.0.1:{port}\r\nHost: attacker.example:{port}", 400),  # two Hosts: which one was meant?
        ("attacker.example:{port}\r\nHost: 127.0.0.1:{port}", 400),
    ],
)
def test_the_host_must_name_this_server(view, host, status):
    for path in ("/", "/state", "/events"):
        with socket.create_connection(("127.0.0.1", view.port), timeout=PATIENCE) as client:
            host_line = f"Host: {host.format(port=view.port, other=view.port + 1)}\r\n" if host else ""
            client.sendall(f"GET {path} HTTP/1.1\r\n{host_line}\r\n".encode())
            answer, headers, _ = read_answer(client)
        assert answer == status
        assert not [name for name in headers if name.startswith("access-control-")]


def test_a_busy_port_fails_with_status_1(view, fake):
    done = subprocess.run(
        [tool("viruzor-view"), "--port", str(fake.port), "--http-port", str(view.port)],
        capture_output=True,
        text=True,
        timeout=PATIENCE,
    )
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(f"viruzor-view: cannot listen on 127.0.0.1:{view.port}: ")
    assert get(view.port, "/state")[0] == 200  # the first one goes on alone
