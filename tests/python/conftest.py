"""Fixtures for the tests of the installed viruzor module."""

from __future__ import annotations

import signal
import socket
from collections.abc import Iterator

import pytest

from fake_controller import FakeController

# A shell that runs the suite in the background starts it with SIGINT ignored, and
# Python then leaves it ignored; the Ctrl-C tests need Python's own handler.
signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session")
def controller_process() -> Iterator[FakeController]:
    controller = FakeController()
    yield controller
    controller.close()


@pytest.fixture
def fake(controller_process: FakeController) -> FakeController:
    """The scripted controller, with default replies and an empty record."""
    controller_process.reset()
    return controller_process


@pytest.fixture
def robot(fake: FakeController):
    """A MirnRobot connected to the fake controller; the record starts empty."""
    from viruzor import MirnRobot

    robot = MirnRobot()
    robot.connect("127.0.0.1", fake.port)
    yield robot
    del robot


@pytest.fixture
def closed_port() -> int:
    """A loopback port on which nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
