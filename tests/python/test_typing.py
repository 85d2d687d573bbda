"""Type checkers see the installed module's methods through its stub package."""

from __future__ import annotations

import subprocess
import sys
import textwrap

import pytest

EXAMPLE = textwrap.dedent(
    """
    from viruzor import MirnRobot

    robot = MirnRobot()
    robot.connect("192.168.1.10", 10003)
    robot.init()
    robot.move_joint([0.0, 0.5, 1, 0, 0, 0])
    robot.move_joint_path([(0, 0, 0, 0, 0, 0), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]])
    joints: list[float] = robot.read_joint()
    moving: bool = robot.is_moving()
    name: str = robot.version()
    robot.set_speed("fast")
    """
)


def mypy_errors(tmp_path, source: str, *options: str) -> list[str]:
    """The error lines of mypy --strict on `source`, checked against the installed stubs."""
    pytest.importorskip("mypy")
    script = tmp_path / "example.py"
    script.write_text(source)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
         *options, script.name],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert "error: Cannot find implementation or library stub" not in result.stdout, result.stdout
    return [line for line in result.stdout.splitlines() if ": error:" in line]


def test_mypy_reads_the_stubs_and_reports_the_wrong_argument(tmp_path):
    errors = mypy_errors(tmp_path, EXAMPLE)
    assert len(errors) == 1, errors
    (error,) = errors
    assert error.startswith("example.py:12: error: Argument 1 to \"set_speed\" of \"MirnRobot\" has incompatible type")
    assert "[arg-type]" in error


def test_mypy_warns_that_emergency_stop_does_not_stop_the_arm(tmp_path):
    source = "from viruzor import MirnRobot\n\nrobot = MirnRobot()\nrobot.stop()\nrobot.emergency_stop()\n"
    errors = mypy_errors(tmp_path, source, "--enable-error-code", "deprecated")
    assert errors == [
        "example.py:5: error: function viruzor.MirnRobot.emergency_stop is deprecated: emergency_stop() does not "
        "stop the arm: it always raises PanicException and sends nothing; call stop()  [deprecated]"
    ]


def test_mypy_takes_path_objects_and_the_version(tmp_path):
    source = textwrap.dedent(
        """
        import pathlib

        import viruzor
        from viruzor import MirnRobot

        robot = MirnRobot()
        robot.move_joint_path_from_file(pathlib.Path("wave.json"))
        robot.move_linear_path_with_euler_from_file("square.json")
        version: str = viruzor.__version__
        robot.move_joint_path_from_file(3)
        """
    )
    errors = mypy_errors(tmp_path, source)
    assert len(errors) == 1 and errors[0].startswith('example.py:11: error: Argument 1 to "move_joint_path_from_file"')
