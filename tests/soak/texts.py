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
        r"Invalid instruction error: \w+: non-finite number (NaN|inf|-inf)( at (\[\d+\])+)?",  # a speed has no index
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
