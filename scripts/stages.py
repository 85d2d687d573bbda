#!/usr/bin/env python3
"""The stages of the test command (`bash scripts/test`) and the order they run in.

`stages()` below is the whole plan: each stage names the stages it waits for, and every stage
whose waits have passed starts at once, beside the others. The suites spend most of their
time waiting on sockets and child processes, so they run beside each other; what compiles
is ordered so that it does not starve them. Each stage's output goes to
build/test-logs/NAME.log and is shown when the stage ends, with the seconds of CPU it used.
The first stage that fails ends the run: the others are stopped (each runs in a process
group of its own, in this session) and the run fails.

    scripts/stages.py PYTHON...          runs the stages for these interpreters, oldest first
    scripts/stages.py --dry-run PYTHON...  prints the plan: what starts when, and its commands

C++ test settings (ctest's jobs and time-out, the sanitizers' options) live in
CMakePresets.json only; the stages run the C++ suite through its `asan` preset.
"""

from __future__ import annotations

import argparse
import os
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parents[1]
LOGS = ROOT / "build" / "test-logs"
# Programs a user of the wheels does not have: any call to them fails the stage.
BUILD_TOOLS = ["c++", "g++", "gcc", "cc", "clang", "clang++", "cmake", "ninja", "make"]
NO_BUILD_TOOLS = ROOT / "build" / "no-build-tools"
# The tests that every version runs; the oldest runs them all.
EVERY_VERSION_TESTS = ["test_module.py", "test_arguments.py", "test_methods.py", "test_e2e_sim.py",
                       "test_sim_process.py"]


class Context:
    """What a stage's body runs its commands with: their output goes to the stage's log, each
    in a process group of its own that the runner can stop or renice."""

    def __init__(self, name: str, log: Path, nice: int) -> None:
        self.name, self.log, self.nice = name, log, nice
        self.cpu = 0.0  # seconds of CPU its commands and what they waited for used
        self.group: int | None = None
        self.stopped = False
        self.lock = threading.Lock()

    def run(self, *argv: str | Path, env: dict[str, str] | None = None, path: list[Path] | None = None) -> None:
        """Runs a command, its output appended to the log; fails the stage when it fails.
        `path` goes in front of PATH. The output goes to the file itself, so that a process
        it leaves behind cannot hold the stage open."""
        environment = {**os.environ, **(env or {})}
        if path:
            environment["PATH"] = os.pathsep.join([*map(str, path), environment["PATH"]])
        words = [*(["nice", "-n", str(self.nice)] if self.nice else []), *map(str, argv)]
        with self.lock:
            if self.stopped:
                raise StageFailed("stopped")
            with self.log.open("a") as out:
                out.write(f"$ {shlex.join(words)}\n")
                out.flush()
                process = subprocess.Popen(words, cwd=ROOT, env=environment, stdin=subprocess.DEVNULL, stdout=out,
                                           stderr=subprocess.STDOUT, process_group=0)
            self.group = process.pid
        _, wait_status, usage = os.wait4(process.pid, 0)
        process.returncode = status = os.waitstatus_to_exitcode(wait_status)
        with self.lock:
            self.group = None
            self.cpu += usage.ru_utime + usage.ru_stime
        if status != 0:
            raise StageFailed(f"{words[0]} exited with {status}")

    def stop(self) -> None:
        with self.lock:
            self.stopped = True
            if self.group is not None:
                try:
                    os.killpg(self.group, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    def renice(self, niceness: int) -> None:
        """Lowering a niceness needs privileges; without them the stage stays niced."""
        with self.lock:
            self.nice = niceness
            if self.group is not None:
                try:
                    os.setpriority(os.PRIO_PGRP, self.group, niceness)
                except OSError:
                    pass


class StageFailed(Exception):
    pass


Body = Callable[[Context], object]


@dataclass
class Stage:
    name: str
    body: Body
    after: list[str] = field(default_factory=list)  # the stages it waits for
    niced_while: str | None = None  # runs niced until this stage has ended
    nice: int = 10  # how niced, while it is
    shows: str = ""  # what the dry run prints for it


def shown(argv: tuple[str | Path, ...]) -> str:
    """A command as the dry run prints it, its paths in the project relative to it."""
    return shlex.join(str(word.relative_to(ROOT)) if isinstance(word, Path) and word.is_relative_to(ROOT) else str(word)
                      for word in argv)


def command(*argv: str | Path, env: dict[str, str] | None = None) -> tuple[Body, str]:
    """A body that runs one command, with `env` added to the environment."""
    settings = "".join(f"{name}={value} " for name, value in (env or {}).items())
    return (lambda ctx: ctx.run(*argv, env=env)), settings + shown(argv)


# ---------------------------------------------------------------------------------
# The bodies that take more than one command.


def environment_of(tag: str) -> Path:
    return ROOT / "build" / "venvs" / f"test-{tag}"


def make_environment(python: str, tag: str, packages: list[str]) -> Body:
    """A fresh virtual environment holding the pytest tools and the installed wheel, which is
    installed without compilers or CMake on PATH."""

    def body(ctx: Context) -> None:
        env = environment_of(tag)
        shutil.rmtree(env, ignore_errors=True)
        ctx.run(python, "-m", "venv", env)
        ctx.run(env / "bin" / "python", "-m", "pip", "install", "-q", *packages)
        (wheel,) = (ROOT / "dist").glob(f"viruzor-*-{tag}-*.whl")
        ctx.run(env / "bin" / "python", "-m", "pip", "install", "-q", "--no-index", "--only-binary", ":all:", wheel,
                path=[NO_BUILD_TOOLS])

    return body


def in_environment(tag: str, *argv: str | Path) -> tuple[Body, str]:
    """A body that runs a command with that environment first on PATH, no build tools."""
    path = [NO_BUILD_TOOLS, environment_of(tag) / "bin"]
    return (lambda ctx: ctx.run(*argv, path=path)), f"[{tag} environment] {shown(argv)}"


def readme_cpp_example() -> str:
    """The README's C++ example: the fenced block after `<!-- example: cpp -->`."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    found = re.search(r"<!-- example: cpp -->\n```cpp\n(.*?)```", readme, re.S)
    if not found:
        raise StageFailed("README.md: no C++ example after <!-- example: cpp -->")
    return found.group(1)


def cxx_package(build: Path) -> Body:
    """Installs the C++ package, builds tests/consumer and the README's C++ example against
    it, and runs both against a simulator: read_joints reads its joints and moves the arm,
    the example (its port 10003 made the simulator's) must succeed."""

    def body(ctx: Context) -> None:
        prefix = ROOT / "build" / "consumer" / "prefix"
        consumer = ROOT / "build" / "consumer" / "build"
        shutil.rmtree(prefix, ignore_errors=True)
        simulator = subprocess.Popen([build / "tools" / "sim" / "viruzor-sim", "--port", "0", "--time-scale", "0"],
                                     stdout=subprocess.PIPE, text=True)
        try:
            assert simulator.stdout is not None
            port = int(re.search(r":(\d+)$", simulator.stdout.readline().strip()).group(1))  # type: ignore[union-attr]
            example = consumer.parent / "readme_example.cpp"
            example.parent.mkdir(parents=True, exist_ok=True)
            example.write_text(readme_cpp_example().replace("10003", str(port)), encoding="utf-8")
            ctx.run("cmake", "--install", build, "--component", "development", "--prefix", prefix)
            ctx.run("cmake", "-S", "tests/consumer", "-B", consumer, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={prefix}",
                    f"-DVIRUZOR_README_EXAMPLE={example}", "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Wpedantic -Werror")
            ctx.run("cmake", "--build", consumer)
            joints = subprocess.run([consumer / "read_joints", "127.0.0.1", str(port)], capture_output=True,
                                    text=True, timeout=60).stdout.strip()
            ctx.run(consumer / "readme_example")
        finally:
            simulator.terminate()
            simulator.wait()
        with ctx.log.open("a") as out:
            out.write(f"read_joints: {joints}\n")
        if joints != "0,0,0,0,90,0":
            raise StageFailed(f"read_joints: {joints!r}, expected 0,0,0,0,90,0")

    return body


def no_build_tools() -> None:
    NO_BUILD_TOOLS.mkdir(parents=True, exist_ok=True)
    for tool in BUILD_TOOLS:
        stub = NO_BUILD_TOOLS / tool
        stub.write_text(f'#!/bin/sh\necho "{tool} is not there for users of the wheel" >&2\nexit 127\n')
        stub.chmod(0o755)


# ---------------------------------------------------------------------------------
# The plan.


def abi_tag(python: str) -> str:
    return subprocess.run([python, "-c", 'import sys; print(f"cp{sys.version_info[0]}{sys.version_info[1]}")'],
                          capture_output=True, text=True, check=True).stdout.strip()


def stages(pythons: list[str]) -> list[Stage]:
    tags = [abi_tag(python) for python in pythons]
    oldest = tags[0]
    build = ROOT / "build" / "wheels" / "build"  # the wheels' build folder, the benchmarks built in it

    def stage(name: str, made: tuple[Body, str] | Body, after: list[str] | None = None, **more: object) -> Stage:
        body, shows = made if isinstance(made, tuple) else (made, "")
        return Stage(name, body, after or [], shows=shows, **more)  # type: ignore[arg-type]

    environments = [f"environment {tag}" for tag in tags]
    # The Python suites start once the C++ package (which compiles on both cores) is done
    # and every environment is made.
    suites_wait = ["C++ package", *environments]
    # The hardening steps run in the finished sanitizer build, each a stage of its own;
    # clang-tidy needs only its configured folder.
    configured = {"VIRUZOR_ASAN_CONFIGURED": "1"}
    built = {"VIRUZOR_ASAN_BUILT": "1"}
    plan = [
        stage("sanitizer configure", command("bash", "scripts/harden", "configure")),
        # The sanitizer build (fuzz targets included) takes what the wheels' builds leave of
        # the cores, then goes on at normal priority beside the suites, which mostly wait.
        stage("sanitizer build", command("bash", "scripts/harden", "build", env=configured), ["sanitizer configure"],
              niced_while="wheels"),
        # The sdist, a wheel per version, and in their build folder the benchmarks. The C++
        # suite runs once, in the sanitizer build, which sees more than an ordinary one.
        stage("wheels", command("bash", "scripts/wheels", "--bench")),
        stage("format", command("bash", "scripts/harden", "format")),
        *[stage(f"environment {tag}",
                (make_environment(python, tag, ["pytest", "pytest-xdist", "mypy", "selenium"] if tag == oldest
                                  else ["pytest"]),
                 f"{python} -m venv; pip install pytest ...; pip install dist/viruzor-*-{tag}-*.whl"), ["wheels"])
          for python, tag in zip(pythons, tags)],
        stage("C++ package",
              (cxx_package(build), "cmake --install; tests/consumer and the README's C++ example against viruzor-sim"),
              ["wheels"]),
        # The chaos soak: 60 s of seeded random calls against the simulator.
        stage("soak", in_environment(oldest, "python", "scripts/soak", "--seed", "1", "--seconds", "60", "--log",
                                     LOGS / "soak-calls.log", "--keep", LOGS / "soak-failure.json"), suites_wait),
        *[stage(f"Python module, arguments, wire and simulator tests, {tag}, installed wheel",
                in_environment(tag, "python", "-m", "pytest", "-q", "-p", "no:cacheprovider",
                               *[f"tests/python/{test}" for test in EVERY_VERSION_TESTS]), suites_wait)
          for tag in tags[1:]],
        # Its files side by side in three workers: the suite mostly waits on sockets.
        stage(f"Python suite, {oldest}, installed wheel",
              in_environment(oldest, "python", "-m", "pytest", "-q", "-p", "no:cacheprovider", "-n", "3", "--dist",
                             "loadfile", "tests/python"), suites_wait),
        stage("type stubs against the installed module",
              in_environment(oldest, "python", "-m", "mypy.stubtest", "viruzor", "--allowlist",
                             "tests/python/stubtest_allowlist.txt"), [f"Python suite, {oldest}, installed wheel"]),
        stage("C++ suite under the sanitizers", command("bash", "scripts/harden", "asan", env=built),
              ["sanitizer build"]),
        stage("Python suite under the sanitizers", command("bash", "scripts/harden", "python-asan", env=built),
              ["sanitizer build"]),
        # Bounded in time, not in work: niced, so that the suites and clang-tidy come first.
        stage("fuzz smoke runs", command("bash", "scripts/harden", "fuzz-smoke", env={**built, "FUZZ_NICE": "10"}),
              ["sanitizer build"]),
        # From the start, on what both builds leave of the cores (they wait on links and
        # single-threaded steps), then at normal priority once the sanitizer build is done.
        stage("clang-tidy", command("bash", "scripts/harden", "tidy", env=configured), ["sanitizer configure"],
              niced_while="sanitizer build", nice=19),
    ]
    return plan


# ---------------------------------------------------------------------------------
# Running it.


def header(text: str) -> None:
    print(f"\n=== test: {text} ({time.strftime('%H:%M:%S', time.gmtime())})", flush=True)


def run(plan: list[Stage]) -> int:
    shutil.rmtree(LOGS, ignore_errors=True)
    LOGS.mkdir(parents=True)
    no_build_tools()
    ended: queue.Queue[tuple[Stage, BaseException | None]] = queue.Queue()
    running: dict[str, Context] = {}
    passed: set[str] = set()
    started = time.monotonic()

    def start(stage: Stage) -> None:
        ctx = Context(stage.name, LOGS / f"{stage.name}.log", stage.nice if stage.niced_while else 0)
        ctx.log.write_text("")
        running[stage.name] = ctx

        def work() -> None:
            try:
                stage.body(ctx)
                ended.put((stage, None))
            except BaseException as error:  # noqa: BLE001 - reported by the runner
                ended.put((stage, error))

        threading.Thread(target=work, name=stage.name, daemon=True).start()
        print(f"--- started: {stage.name}", flush=True)

    waiting = list(plan)
    try:
        while waiting or running:
            for stage in [s for s in waiting if set(s.after) <= passed]:
                waiting.remove(stage)
                start(stage)
            if not running:
                raise StageFailed(f"nothing can start: {[s.name for s in waiting]}")
            stage, error = ended.get()
            ctx = running.pop(stage.name)
            header(f"{stage.name}, {'passed' if error is None else 'FAILED'} after "
                   f"{time.monotonic() - started:.0f} s of the run, {ctx.cpu:.0f} s of CPU")
            sys.stdout.write(ctx.log.read_text(errors="replace"))
            if error is not None:
                print(f"test: {stage.name} failed: {error}", flush=True)
                return 1
            passed.add(stage.name)
            for other in plan:
                if other.niced_while == stage.name and other.name in running:
                    running[other.name].renice(0)
        header(f"all {len(plan)} stages passed in {time.monotonic() - started:.0f} s")
        cpu = os.times()
        print(f"CPU: {cpu.children_user + cpu.children_system:.0f} s in all", flush=True)
        return 0
    finally:
        for ctx in running.values():
            ctx.stop()


def dry_run(plan: list[Stage]) -> int:
    """The plan as it would run if every stage took the same time: the waves of stages that
    start together, each with what it waits for and what it runs."""
    passed: set[str] = set()
    waiting = list(plan)
    wave = 0
    while waiting:
        ready = [s for s in waiting if set(s.after) <= passed]
        if not ready:
            print(f"nothing can start: {[s.name for s in waiting]}")
            return 1
        wave += 1
        print(f"wave {wave}:")
        for stage in ready:
            others = {s.name for s in plan} - {stage.name}
            waits = " (after every other stage)" if set(stage.after) == others else \
                f" (after {', '.join(stage.after)})" if stage.after else ""
            niced = f" (niced while {stage.niced_while} runs)" if stage.niced_while else ""
            print(f"  {stage.name}{waits}{niced}\n      {stage.shows}")
            waiting.remove(stage)
        passed |= {s.name for s in ready}
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dry-run", action="store_true", help="print the plan, run nothing")
    parser.add_argument("pythons", nargs="+", help="the interpreters whose wheels are tested, oldest first")
    args = parser.parse_args()
    plan = stages(args.pythons)
    names = [stage.name for stage in plan]
    unknown = {wait for stage in plan for wait in stage.after} - set(names)
    if unknown or len(set(names)) != len(names):
        raise SystemExit(f"stages: waits for unknown stages {unknown}, or a name twice")
    return dry_run(plan) if args.dry_run else run(plan)


if __name__ == "__main__":
    sys.exit(main())
