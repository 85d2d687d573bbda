"""Random arguments the arm can take: targets, steps, paths, speeds, path files."""

from __future__ import annotations

import json
import random
from typing import Any

JOINT_LIMITS = [170, 120, 150, 180, 125, 180]  # the simulator's, in degrees (the README's table)


def joints(rng: random.Random) -> list[float]:
    found = [round(rng.uniform(-0.6, 0.6) * limit, 3) for limit in JOINT_LIMITS]
    found[4] = round(rng.choice([-1, 1]) * rng.uniform(30, 110), 3)  # away from the stretched wrist
    return found


def pose(rng: random.Random) -> list[float]:
    return [round(rng.uniform(350, 520), 3), round(rng.uniform(-150, 150), 3), round(rng.uniform(450, 780), 3),
            round(rng.choice([-1, 1]) * rng.uniform(160, 180), 3), round(rng.uniform(-20, 20), 3),
            round(rng.uniform(-45, 45), 3)]


def joint_step(rng: random.Random) -> list[float]:
    step = [0.0] * 6
    for axis in rng.sample(range(6), rng.randint(1, 3)):
        step[axis] = round(rng.uniform(-30, 30), 3)
    return step


def linear_step(rng: random.Random) -> list[float]:
    step = [0.0] * 6
    for axis in rng.sample(range(3), rng.randint(1, 3)):
        step[axis] = round(rng.uniform(-60, 60), 3)
    if rng.random() < 0.2:
        step[rng.randint(3, 5)] = round(rng.uniform(-10, 10), 3)
    return step


def joint_path(rng: random.Random) -> list[list[float]]:
    return [joints(rng) for _ in range(rng.randint(1, 4))]


def pose_path(rng: random.Random) -> list[list[float]]:
    return [pose(rng) for _ in range(rng.randint(1, 3))]


def speed(rng: random.Random) -> float:
    return rng.choice([100, 100, 75, 50, round(rng.uniform(20, 100), 2), 0, 150, -5])


def path_file(rng: random.Random) -> dict[str, Any]:
    """What the path file holds and where it comes from (written when the call is made)."""
    source = rng.choices(["disk", "fifo", "fifo-stalled", "fifo-no-writer", "missing", "directory", "malformed"],
                         [5, 3, 1, 1, 1, 1, 1])[0]
    kind = rng.choice(["Joint", "CartesianEuler", "mixed", "CartesianQuat"] if source in ("disk", "fifo")
                      else ["Joint"])
    points = [joints(rng) if kind == "Joint" else pose(rng) for _ in range(rng.randint(1, 4))]
    return {"source": source, "kind": kind, "points": points}


def path_file_text(wanted: dict[str, Any]) -> str:
    items = []
    for index, point in enumerate(wanted["points"]):
        kind = wanted["kind"]
        if kind == "mixed":
            kind = "Joint" if index % 2 == 0 else "CartesianEuler"
        if kind == "CartesianQuat":
            items.append({"CartesianQuat": {"rotation": [0, 1, 0, 0], "translation": point[:3]}})
        else:
            items.append({kind: point})
    text = json.dumps(items)
    return text[: len(text) // 2] if wanted["source"] == "malformed" else text
