"""Type checkers see the installed module's methods through its stub package."""

from __future__ import annotations

import ast
import builtins
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from viruzor import MirnRobot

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


def installed_stubs() -> Path:
    """The stub file an IDE reads: the installed package's, else (a build tree) the source's."""
    for folder in map(Path, sys.path):
        if (folder / "viruzor-stubs" / "__init__.pyi").is_file():
            return folder / "viruzor-stubs" / "__init__.pyi"
    return Path(__file__).resolve().parents[2] / "python" / "viruzor-stubs" / "__init__.pyi"


def test_the_stubs_document_every_method_for_hover_help() -> None:
    """Every public method has an English docstring of its own in the stubs (the runtime
    texts stay the controller's): what it raises, and units where it takes numbers."""
    (robot,) = [node for node in ast.parse(installed_stubs().read_text(encoding="utf-8")).body
                if isinstance(node, ast.ClassDef) and node.name == "MirnRobot"]
    docs = {node.name: ast.get_docstring(node) or "" for node in robot.body if isinstance(node, ast.FunctionDef)}
    public = [name for name in MirnRobot.__dict__ if not name.startswith("_") and callable(getattr(MirnRobot, name))]
    assert set(public) <= set(docs)
    raising = set(vars(builtins)) | {"PanicException"}
    for name in public:
        doc, runtime = docs[name], (getattr(MirnRobot, name).__doc__ or "")
        assert doc and doc != runtime and doc.split("\n")[0] not in runtime, name
        if name == "version":
            continue  # asks nothing and cannot fail
        source = name
        while like := re.search(r"Raises as\s+``(\w+)``", docs[source]):  # another method's failures
            source = like.group(1)
        named = re.findall(r"^ {4}(\w+):", docs[source].partition("Raises:")[2], re.M)
        named = named or re.findall(r"raises (\w+)", doc)
        assert named and set(named) <= raising, (name, named)
        if name.startswith("move_") and not name.endswith("_file"):
            assert re.search(r"degrees|mm", doc) or "as ``move_" in doc, name
    assert "percent of full speed, 0 < p ≤ 100" in docs["set_speed"]
