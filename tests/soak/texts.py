"""What the README documents of the exceptions: their types and texts. The controller's
codes come from the codec's table; the driver's own refusals and the rest are the
README's Errors table."""

from __future__ import annotations

import functools
import re

from .codec import robot_errors

# The driver's refusals, which no controller code stands for.
DRIVER_REFUSALS = ["Robot is moving, you can not push new move command", "Unsupported motion type", "Empty path"]
PANIC_TEXTS = [
    r"called `Result::unwrap\(\)` on an `Err` value: .+",
    r"not implemented: mirn robot does not support (clear )?emergency stop",
]
ARGUMENT_ERRORS = (TypeError, ValueError, OverflowError)
# A connection the driver no longer trusts: every call fails so until connect.
OUT_OF_STEP = "out of step"
UNASKED = "a reply came that nobody asked for; connect again"
# The notes by which the module says the connection is gone: the controller closed or
# reset it, said nothing within the time-out, or could not be reached.
LOST = ("the controller closed the connection", "no reply within", "is the controller, or viruzor-sim, listening",
        "no answer to the connect within")
# A fault's error, as the module names its kind: "...: DeserializeError(...)".
FAULT_KIND = re.compile(r"called `Result::unwrap\(\)` on an `Err` value: (\w+)\(")
# What a note says where the arm may still be moving after the call.
DOUBTS = ("may still be moving", "unknown")


@functools.cache
def exception_texts() -> list[str]:
    refusals = [*robot_errors(), *DRIVER_REFUSALS]
    return [
        r"Network exception: No active TCP connection\.",
        r"Network exception: Robot is not connected",
        r"Network exception: connection out of step with the controller: .+; connect again",
        r"Network exception: .+ \(os error \d+\)",
        r"Unprocessable instruction error: (" + "|".join(map(re.escape, refusals)) + ")",
        r"Invalid instruction error: (ops\.)?\w+: non-finite number (NaN|inf|-inf)( at (\[\d+\])+)?",  # a speed has no index
    ]


def refusal_code(text: str) -> int | None:
    """The controller's code behind an "Unprocessable instruction error", or None."""
    for words, code in robot_errors().items():
        if text == f"Unprocessable instruction error: {words}":
            return code
    return None


def says_doubt(notes: list[str]) -> bool:
    return any(doubt in note for note in notes for doubt in DOUBTS)


def out_of_step(error: BaseException | None) -> bool:
    return error is not None and OUT_OF_STEP in str(error)


def fault_kind(error: BaseException | None) -> str | None:
    """The kind of error behind a PanicException (NetworkError, DeserializeError, ...); None
    for any other exception, and for a fault that is no failed result (emergency_stop)."""
    if error is None or type(error).__name__ != "PanicException":
        return None
    found = FAULT_KIND.match(str(error))
    return found.group(1) if found else None


def connection_lost(error: BaseException | None) -> bool:
    """The call's failure says the connection can no longer be used as it is: out of step,
    a note that it is gone, or a fault of a failed result (a reply that did not decode, a
    read that failed), after which the instance is checked and connected again."""
    notes = list(getattr(error, "__notes__", []) or [])
    return (out_of_step(error) or any(lost in note for note in notes for lost in LOST)
            or fault_kind(error) is not None)
