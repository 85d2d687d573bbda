#!/usr/bin/env python3
"""Reads the sanitizer logs of a Python run against the ASan-built module and
fails when they hold a report that concerns the library.

Every AddressSanitizer error and every UndefinedBehaviorSanitizer report counts.
A leak counts only when its allocation stack passes through the library (the
module or the C++ sources): the interpreter itself does not free everything at
exit, and those blocks are not the library's to free.

Usage: sanitizer_report.py LOG_DIR LIBRARY_MARKER...
"""
import pathlib
import re
import sys

LEAK_START = re.compile(r"^(Direct|Indirect) leak of ")


def leak_blocks(text: str):
    block: list[str] = []
    for line in text.splitlines():
        if LEAK_START.match(line) or line.startswith("SUMMARY:"):
            if block:
                yield block
            block = [line] if LEAK_START.match(line) else []
        elif block:
            block.append(line)
    if block:
        yield block


def main() -> int:
    log_dir = pathlib.Path(sys.argv[1])
    markers = sys.argv[2:]
    findings: list[str] = []
    logs = sorted(log_dir.glob("*"))
    for log in logs:
        text = log.read_text(errors="replace")
        if "ERROR: AddressSanitizer" in text or "runtime error:" in text:
            findings.append(f"{log.name}:\n{text}")
            continue
        for block in leak_blocks(text):
            frames = [line for line in block if line.lstrip().startswith("#")]
            if any(marker in frame for frame in frames for marker in markers):
                findings.append(f"{log.name}:\n" + "\n".join(block))
    for finding in findings:
        print(finding)
    print(f"sanitizer logs: {len(logs)} processes, {len(findings)} reports concerning the library")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
