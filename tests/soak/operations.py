"""The operations of `robot.ops` the soak calls: their table (op_table.py, written from the
command table's dump, `viruzor-cli --list --json`, and checked against it at start), how
often each kind is drawn, and their arguments, drawn by payload type (the shapes of the
dump, read with scripts/generate_ops.py's reader, which names the parameters as the module
does)."""

from __future__ import annotations

import functools
import importlib.util
import math
import random
import sys
from pathlib import Path
from typing import Any, Callable

from . import arguments
from .codec import dump

ROOT = Path(__file__).resolve().parents[2]
TABLE = Path(__file__).with_name("op_table.py")

# How often an operation is drawn, by its kind, against the methods' weights (table.py):
# all 92 together come to about a third of the calls, so every method stays well covered.
WEIGHTS = {"reads": 0.3, "sets": 0.3, "moves": 1.0, "stops": 0.5, "path_step": 0.6, "connection": 0.3}
# Those that leave the arm unable to move for many calls (until init, or the matching
# operation, undoes them) are drawn less.
RARE = {"disconnect_from_controller": 0.1, "robot_power_off": 0.15, "robot_free_driver_open": 0.3,
        "force_free_drive": 0.3}


@functools.cache
def generator() -> Any:
    """scripts/generate_ops.py, whose reader of the dump's shapes the soak shares."""
    found = importlib.util.spec_from_file_location("generate_ops", ROOT / "scripts" / "generate_ops.py")
    assert found and found.loader
    module = importlib.util.module_from_spec(found)
    sys.modules["generate_ops"] = module  # its dataclasses look themselves up there
    found.loader.exec_module(module)
    return module


def rows_of(table: dict) -> dict[str, tuple[str, str, str, str]]:
    """Each operation's wire name, kind, argument shape and reply shape."""
    return {row["operation"]: (row["wire"], row["kind"], row["argument"]["shape"], row["reply"]["shape"])
            for row in table["commands"] if row["operation"]}


def table_text(table: dict) -> str:
    lines = ['"""The operations of the command table: operation -> (wire name, kind, argument shape,\n',
             'reply shape). Written by `scripts/soak --write-operations` from `viruzor-cli --list --json`;\n',
             'do not edit: the soak refuses to start while it and the dump differ."""\n\n',
             "OPERATIONS: dict[str, tuple[str, str, str, str]] = {\n"]
    lines += [f"    {name!r}: {row!r},\n" for name, row in rows_of(table).items()]
    return "".join(lines) + "}\n"


def write() -> None:
    TABLE.write_text(table_text(dump()))


def disagreement() -> str | None:
    """How op_table.py and the command table's dump differ, or None."""
    from .op_table import OPERATIONS

    dumped = rows_of(dump())
    differ = sorted(name for name in set(OPERATIONS) | set(dumped) if OPERATIONS.get(name) != dumped.get(name))
    if not differ:
        return None
    return (f"tests/soak/op_table.py and `viruzor-cli --list --json` differ in {', '.join(differ[:8])}"
            f"{' ...' if len(differ) > 8 else ''}: scripts/soak --write-operations writes it again")


@functools.cache
def operation(name: str) -> Any:
    """The operation as scripts/generate_ops.py reads it: its parameters and robot index."""
    from .op_table import OPERATIONS

    wire, kind, argument, reply = OPERATIONS[name]
    gen = generator()
    return gen.Operation(name, wire, kind, gen.parse_shape(argument), gen.parse_shape(reply), argument, reply)


def weight(name: str) -> float:
    from .op_table import OPERATIONS

    return RARE.get(name, WEIGHTS[OPERATIONS[name][1]])


# ---- arguments, by payload type, with the values that mean something to the arm by field name

PATHS = ["soak_a", "soak_b", "soak_l"]  # few names: uploads, runs, renames and deletes meet


def percent(rng: random.Random) -> float:
    return round(rng.uniform(10, 100), 2)


def frame_offset(rng: random.Random) -> list[float]:
    """A tool or user frame: mostly none, sometimes a few millimetres (a far one makes most targets unreachable)."""
    if rng.random() < 0.7:
        return [0.0] * 6
    return [round(rng.uniform(-5, 5), 3) for _ in range(3)] + [0.0, 0.0, 0.0]


def pose_rows(rng: random.Random, count: int) -> list[list[float]]:
    return [arguments.pose(rng) for _ in range(count)]


# A record's field or a parameter, by name: what the simulated arm can take.
BY_NAME: dict[str, Callable[[random.Random], Any]] = {
    "joint": arguments.joints, "pose": arguments.pose, "start_pose": arguments.pose,
    "via_pose": arguments.pose, "end_pose": arguments.pose, "reference": arguments.joints,
    "tcp": frame_offset, "ucs": frame_offset, "rel_values": arguments.joint_step,
    "velocity": percent, "acceleration": percent, "speed": percent,
    "radius": lambda rng: rng.choice([0.0, 5.0]), "angle": lambda rng: round(rng.uniform(0, 360), 2),
    "axis": lambda rng: rng.randint(0, 5), "distance": lambda rng: round(rng.uniform(0, 30), 3),
    "frame": lambda rng: rng.randint(0, 1), "move_type": lambda rng: rng.randint(0, 1),
    "rel_move_type": lambda rng: rng.randint(0, 1), "count": lambda rng: rng.randint(1, 6),
    "name": lambda rng: rng.choice(PATHS), "name1": lambda rng: rng.choice(PATHS),
    "name2": lambda rng: rng.choice(PATHS), "tcp_name": lambda rng: "", "ucs_name": lambda rng: "",
    "cmd_id": lambda rng: f"soak{rng.randint(0, 99)}", "mass": lambda rng: round(rng.uniform(0, 5), 3),
    "center": lambda rng: [round(rng.uniform(-50, 50), 3) for _ in range(3)],
    "points": lambda rng: pose_rows(rng, 6),
}

# Whole argument lists where a value out of its sane range would stall the soak (a speed
# limit near zero makes every motion take hours) or mean nothing to the arm.
BY_OPERATION: dict[str, Callable[[random.Random], list[Any]]] = {
    "state_set_override": lambda rng: [percent(rng)],
    "set_move_path_override": lambda rng: [percent(rng)],
    "state_set_joint_max_vel": lambda rng: [[round(rng.uniform(90, 400), 2) for _ in range(6)]],
    "state_set_joint_max_acc": lambda rng: [[round(rng.uniform(360, 1600), 2) for _ in range(6)]],
    "state_set_linear_max_vel": lambda rng: [round(rng.uniform(300, 2000), 2)],
    "state_set_linear_max_acc": lambda rng: [round(rng.uniform(1000, 8000), 2)],
    "set_pose_o_to_t": lambda rng: [frame_offset(rng)],
    "set_pose_u_to_t": lambda rng: [frame_offset(rng)],
    "start_servo": lambda rng: [round(rng.uniform(0.005, 0.05), 4), round(rng.uniform(0, 0.1), 3)],
    "push_servo_j": lambda rng: [arguments.joints(rng)],
    "push_servo_p": lambda rng: [pose_rows(rng, 1) + [[0.0] * 6, [0.0] * 6]],
    "push_move_path_l": lambda rng: [arguments.pose(rng)],
}


def drawn(shape: Any, rng: random.Random, name: str) -> Any:
    """A value of a payload type: by its field's name where the arm gives it a meaning,
    else by its type."""
    if name in BY_NAME:
        return BY_NAME[name](rng)
    if shape.kind == "record":
        return {field: drawn(member, rng, field) for field, member in shape.fields}
    if shape.kind == "array":
        return [drawn(shape.items[0], rng, "") for _ in range(shape.size)]
    if shape.kind == "tuple":
        return [drawn(item, rng, "") for item in shape.items]
    return {"bool": lambda: rng.random() < 0.5, "u8": lambda: rng.randint(0, 3), "u16": lambda: rng.randint(0, 6),
            "f64": lambda: round(rng.uniform(0, 100), 3), "String": lambda: rng.choice(PATHS)}[shape.name]()


def with_a_bad_number(value: Any, rng: random.Random) -> Any:
    """The value with one of its numbers made NaN or infinite (refused unsent)."""
    numbers = []

    def collect(item: Any, path: tuple[Any, ...]) -> None:
        if isinstance(item, float):
            numbers.append(path)
        elif isinstance(item, dict):
            for key, member in item.items():
                collect(member, (*path, key))
        elif isinstance(item, list):
            for index, member in enumerate(item):
                collect(member, (*path, index))

    collect(value, ())
    if not numbers:
        return value
    *where, last = rng.choice(numbers)
    holder = value
    for step in where:
        holder = holder[step]
    holder[last] = rng.choice([math.nan, math.inf, -math.inf])
    return value


def draw(name: str, rng: random.Random) -> dict[str, Any]:
    """An action's arguments for `robot.ops.<name>`: positional ("a") and the robot index ("k")."""
    op = operation(name)
    made = (BY_OPERATION[name](rng) if name in BY_OPERATION
            else [drawn(shape, rng, word) for word, shape in op.parameters])
    if made and rng.random() < 0.03:
        made = with_a_bad_number(made, rng)
    action: dict[str, Any] = {"a": made}
    if op.indexed:
        action["k"] = {"robot_index": 1 if rng.random() < 0.03 else 0}  # the simulator has robot 0 alone
    return action
