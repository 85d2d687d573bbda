"""The generated side of robot.ops (stubs, record stubs, the README's table) is the
command table's, and names the parameters as the module does."""

from __future__ import annotations

import functools
import importlib.util
import inspect
import subprocess
import sys
from pathlib import Path

import pytest

import viruzor
from command_table import table
from simulator import tool
from viruzor import MirnRobot

ROOT = Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "generate_ops.py"


@functools.cache
def generator():
    found = importlib.util.spec_from_file_location("generate_ops", SCRIPT)
    module = importlib.util.module_from_spec(found)
    sys.modules["generate_ops"] = module  # its dataclasses look their module up
    found.loader.exec_module(module)
    return module


def test_the_committed_files_are_what_the_table_gives():
    run = subprocess.run([sys.executable, str(SCRIPT), "--cli", tool("viruzor-cli"), "--check"], capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, run.stderr


def test_every_operation_has_a_method_with_the_generators_parameters():
    operations = generator().operations({"commands": table()})
    ops = MirnRobot().ops
    assert sorted(name for name in dir(ops) if not name.startswith("_")) == sorted(o.name for o in operations)
    for operation in operations:
        parameters = inspect.signature(getattr(ops, operation.name)).parameters
        expected = [name for name, _ in operation.parameters] + (["robot_index"] if operation.indexed else [])
        assert list(parameters) == expected, operation.name
        assert operation.wire in getattr(ops, operation.name).__doc__


def test_every_record_type_is_in_the_records_namespace():
    records = generator().records(generator().operations({"commands": table()}))
    assert sorted(vars(viruzor.records)) == sorted([r.name for r in records] + [
        name for name in vars(viruzor.records) if name.startswith("__")])
    for record in records:
        assert getattr(viruzor.records, record.name).__match_args__ == tuple(name for name, _ in record.fields)


@pytest.mark.parametrize(
    ("shape", "parameters"),
    [
        ("(u8, f64, u8)", ["value", "number"]),  # the leading u8 is the robot index
        ("(u8, f64, f64)", ["value1", "value2"]),
        ("(u8, String, String)", ["name1", "name2"]),
        ("(u8, [f64; 6], f64)", ["values", "value"]),
        ("(u8, WayPoint2{pose: [f64; 6], cmd_id: String})", ["way_point2"]),
    ],
)
def test_parameter_names_follow_the_types(shape, parameters):
    module = generator()
    operation = module.Operation("state_x", "X", "sets", module.parse_shape(shape), module.parse_shape("()"), shape, "()")
    names = [name for name, _ in operation.parameters]
    assert names == parameters
