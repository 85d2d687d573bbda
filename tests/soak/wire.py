"""The wire trace (VIRUZOR_TRACE) read back: what crossed the wire in a call."""

from __future__ import annotations

import re
from dataclasses import dataclass


@dataclass
class Exchange:
    request: str
    reply: str | None  # None: a failure
    failure: str
    repeated: bool = False

    @property
    def command(self) -> str:
        return self.request.split(",", 1)[0]


TRACE_LINE = re.compile(r'^\S+ \d+us "((?:[^"\\]|\\.)*)" -> (?:"((?:[^"\\]|\\.)*)"|(.*?))((?: discarded ".*")*)$')
TRACE_RUN = re.compile(r'^\S+ "((?:[^"\\]|\\.)*)" -> "((?:[^"\\]|\\.)*)" repeated \d+ more')


def parse(text: str) -> list[Exchange]:
    exchanges = []
    for line in text.splitlines():
        match = TRACE_LINE.match(line)
        if match:
            exchanges.append(Exchange(match.group(1), match.group(2), match.group(3) or ""))
            continue
        match = TRACE_RUN.match(line)
        if match:
            exchanges.append(Exchange(match.group(1), match.group(2), "", repeated=True))
    return exchanges
