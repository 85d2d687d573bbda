"""A phase's sequence of actions, as plain data, so that a run can be saved and replayed:
{"m": method (an operation: "ops.<name>"), "a": arguments, "k": keyword arguments,
"f": a path file, "h": a hostile argument's name, "w": a with block, "i": seconds until
the soak's SIGINT}."""

from __future__ import annotations

import random
from typing import Any

from . import arguments, operations
from .hostile import HOSTILE
from .peers import Phase
from .table import METHODS, OPS, SCENES, WAITS, Kind, operation_rows, row


def generate(rng: random.Random, phase: Phase, count: int) -> list[dict[str, Any]]:
    if phase.kind != "sim" or phase.mix == "timeouts":
        return timeouts(rng, phase)[:count]
    actions: list[dict[str, Any]] = [{"m": "connect"}, {"m": "init"}, {"m": "enable"}]
    while len(actions) < count:
        actions.append(one(rng, phase))
    return actions


def timeouts(rng: random.Random, phase: Phase) -> list[dict[str, Any]]:
    """Every call waits for a time-out here: a short fixed sequence, Ctrl-C in some waits."""
    def sigint() -> float:
        return round(rng.uniform(0.05, 1.0), 3)
    sequences: dict[str, list[dict[str, Any]]] = {
        "closed": [{"m": "connect"}, {"m": "enable"}, {"m": "read_joint"}],
        "silent": [{"m": "connect"}, {"m": "read_joint", "i": sigint()}, {"m": "enable"}, {"m": "enable"},
                   {"m": "move_joint", "a": [arguments.joints(rng)], "i": sigint()}, {"m": "is_moving"}],
        "backlog": [{"m": "connect", "i": sigint()}, {"m": "connect"}, {"m": "read_joint"}],
        "sim": [{"m": "connect"}, {"m": "read_joint", "i": sigint()}, {"m": "init"},
                {"m": "move_joint_async", "a": [arguments.joints(rng)]}, {"m": "read_joint"}],
    }
    return sequences[phase.kind]


def one(rng: random.Random, phase: Phase) -> dict[str, Any]:
    if phase.mix == "hostile" and rng.random() < 0.7:
        return {"h": rng.choice(sorted(HOSTILE))}
    if phase.mix == "files" and rng.random() < 0.6:
        return with_sigint(rng, phase, {"m": rng.choice(sorted(n for n, m in METHODS.items()
                                                                 if m.kind is Kind.PATH_FILE))})
    weights = {**{name: method.weight for name, method in {**METHODS, **operation_rows()}.items()}, **SCENES}
    name = rng.choices(list(weights), list(weights.values()))[0]
    if name == "with":
        return {"m": "with", "w": {"target": arguments.joints(rng), "exit": rng.choice(["sigint", "raise"]),
                                   "after": round(rng.uniform(0.0, 0.3), 3)}}
    return with_sigint(rng, phase, {"m": name})


def with_sigint(rng: random.Random, phase: Phase, action: dict[str, Any]) -> dict[str, Any]:
    """The action's arguments, and sometimes a Ctrl-C: often in the calls that wait for the
    arm, now and then in any call that talks to the controller (a short one is mostly
    over before the signal comes; the latency phases stretch them)."""
    name = action["m"]
    if name in SCENES:
        return action
    method = row(name)
    if method.operation is not None:
        action.update(operations.draw(name.removeprefix(OPS), rng))
    if method.kind is Kind.PATH_FILE and method.arguments is not None:
        action["f"] = method.arguments(rng)
        if action["f"]["source"].startswith("fifo-"):
            action["i"] = round(rng.uniform(0.05, 0.3), 3)  # the read never ends otherwise
            return action
    elif method.arguments is not None:
        action["a"] = [method.arguments(rng)]
    if method.kind in WAITS and rng.random() < (0.1 if method.kind is Kind.PATH_FILE else 0.12):
        action["i"] = round(rng.uniform(0.0, 0.2), 3)
    elif method.interruptible and rng.random() < 0.06:
        action["i"] = round(rng.uniform(0.0, 0.001 + 2 * phase.latency), 4)
    return action
