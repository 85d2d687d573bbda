"""viruzor-cli against the simulator and the scripted controller: printed results,
records with their members' names, wire names, booleans, errors with their line
numbers, exit statuses, and the prompt's line editing, Tab completion and history on a terminal."""

from __future__ import annotations

import json
import os
import pty
import re
import select
import subprocess
import termios
import time
from pathlib import Path

import pytest

from command_table import operations, records
from simulator import Simulator, cli, tool


@pytest.fixture
def sim():
    sim = Simulator(time_scale=0)
    yield sim
    assert sim.stop() == 0


HOME = "445, 0, 810, 180, 0, 0"
HOME_POSE = f"ActPose{{joint: [0, 0, 0, 0, 90, 0], pose: [{HOME}], extra1: [{HOME}], extra2: [{HOME}]}}"


@pytest.mark.parametrize(
    ("args", "printed"),
    [
        (["state_read_cur_fsm", "0"], "33"),
        (["is_simulation"], "1"),
        (["robot_model", "0"], "6"),
        (["state_read_act_pos", "0"], HOME_POSE),
        (["--fields", "state_read_act_pos", "0"], "0,0,0,0,90,0" + ",445,0,810,180,0,0" * 3),  # for scripts
        (["--fields", "box_info", "0"], "1,0,48,0.4,0,0"),
        (["state_read_joint_max_vel", "0"], "180,180,180,225,225,300"),
        (["state_read_tcp_vel", "0"], "0,0"),
        (["box_info", "0"], "BoxInfo{connected: true, powered: false, voltage: 48, current: 0.4, "
                            "emergency_stop: false, reduced_mode: false}"),
        (["robot_power_on"], "OK"),
        (["state_set_override", "0", "50"], "OK"),  # one word per field
        (["state_set_payload", "0", "1.5", "0", "0", "20"], "OK"),  # a record's fields too
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_operations_print_their_result(sim, args, printed):
    run = cli(sim.port, *args)
    assert (run.returncode, run.stdout, run.stderr) == (0, printed + "\n", "")


@pytest.mark.parametrize(
    ("args", "status", "message"),
    [
        (["robot_enable", "0"], 1, "viruzor-cli: robot_enable: Unprocessable instruction error: Controller not init"),
        (["state_set_override", "0", "500"], 1, "REC parameters error"),
        (["state_read_cur_fsm", "x"], 2, "Deserialize error: exception u8, find x"),
        (["end_push_move_path", "0", "a;b"], 2, "contains ',' or ';'"),
        # the argument's shape, exactly: one word per field, none holding a comma
        (["del_move_path", "0", "my,path"], 2,
         "viruzor-cli: del_move_path takes (u8, String): 2 fields, one word each; a word may not hold ',': my,path"),
        (["state_set_override", "0", "50", "60"], 2,
         "viruzor-cli: state_set_override takes (u8, f64): 2 fields, one word each; got 3 words"),
        (["state_set_override", "0,50"], 2, "state_set_override takes (u8, f64): 2 fields, one word each; a word"),
        (["state_set_override", "0"], 2, "state_set_override takes (u8, f64): 2 fields, one word each; got 1 word"),
        (["robot_power_on", "1"], 2, "robot_power_on takes (): 0 fields, one word each; got 1 word"),
        (["move_joint_rel", "0", "1", "1"], 2,
         "takes (u8, RelJ{axis: u8, positive: bool, distance: f64}): 4 fields, one word each; got 3 words"),
        (["no_such_operation"], 2, "unknown operation no_such_operation (see viruzor-cli --list)"),
        (["--bogus"], 2, "unknown option --bogus"),
        (["--json"], 2, "--json goes with --list"),
        (["--port"], 2, "missing value after --port"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_errors_go_to_stderr_with_their_status(sim, args, status, message):
    run = cli(sim.port, *args)
    assert run.returncode == status
    assert run.stdout == ""
    assert message in run.stderr


# Nothing listens: arguments are checked before connecting, so a usage error stays one.
@pytest.mark.parametrize(
    ("args", "status", "message"),
    [
        (["state_read_cur_fsm", "x"], 2, "Deserialize error: exception u8, find x"),
        (["state_set_override", "0", "50", "60"], 2, "got 3 words"),
        (["no_such_operation"], 2, "unknown operation no_such_operation"),
        (["state_read_cur_fsm", "0"], 1, "Connection refused (os error 111)"),
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_arguments_are_checked_before_connecting(closed_port, args, status, message):
    run = cli(closed_port, *args)
    assert run.returncode == status
    assert message in run.stderr


def test_console_commands_and_comments_work_from_a_pipe(closed_port):
    run = cli(closed_port, stdin="help  # the usage\nlist\n# a comment\n   # another\nquit\nstate_read_cur_fsm 0\n")
    assert run.returncode == 0  # quit came before the operation: no connection was needed
    assert run.stdout.startswith("usage: viruzor-cli")
    assert re.search(r"^state_set_override +SetOverride +\(u8, f64\) -> \(\)$", run.stdout, re.M)
    assert run.stderr == ""


def test_a_script_ends_when_the_controller_cannot_be_reached(closed_port):
    run = cli(closed_port, stdin="state_read_cur_fsm x\nrobot_power_on\nrobot_power_off\n")
    assert run.returncode == 1
    assert run.stderr.count("cannot connect") == 1
    assert run.stderr.startswith("viruzor-cli: line 1: state_read_cur_fsm: Deserialize error")
    assert "viruzor-cli: line 2: cannot connect to 127.0.0.1:" in run.stderr


def test_list_shows_every_operation_with_its_shapes(sim):
    run = cli(sim.port, "--list")
    assert run.returncode == 0
    lines = run.stdout.splitlines()
    assert [line.split()[0] for line in lines] == sorted(operations())
    shapes = {line.split()[0]: " ".join(line.split()[2:]) for line in lines}
    wire_names = {line.split()[0]: line.split()[1] for line in lines}
    assert wire_names["state_read_cur_fsm"] == "ReadCurFSM"
    assert wire_names["start_push_move_path_j"] == "StartPushMovePath"
    assert shapes["state_read_cur_fsm"] == "u8 -> viruzor::robot_mode::RobotMode"
    assert shapes["robot_power_on"] == "() -> ()"
    assert shapes["push_move_path_j"] == "(u8, String, [f64; 6]) -> ()"
    # a record argument shows its members, in wire order
    assert shapes["state_set_payload"] == "(u8, Load{mass: f64, center: [f64; 3]}) -> ()"
    assert shapes["start_push_move_path_j"] == "(u8, StartPushMovePathJ{name: String, speed: f64, radius: f64}) -> ()"
    assert "::" not in "".join(shape.split(" -> ")[0] for shape in shapes.values())
    # a record result shows its members too
    assert shapes["state_read_cmd_pos"] == "u8 -> CmdPose{joint: [f64; 6], pose: [f64; 6]}"
    assert shapes["state_read_emergency_info"] == (
        "u8 -> EmergencyInfo{active: bool, source: u8, safety_active: bool, code: u8}")
    # every record, argument or result, with a name and a type per member
    named = re.findall(r"(\w+)\{([^{}]*)\}", run.stdout)
    assert {name for name, _ in named} == records()
    for name, members in named:
        assert all(re.fullmatch(r"[a-z_0-9]+: \S.*", member) for member in members.split(", ")), (name, members)


def test_list_as_json_is_the_whole_table_one_command_a_line(closed_port):
    run = cli(closed_port, "--list", "--json")
    assert (run.returncode, run.stderr) == (0, "")
    rows = json.loads(run.stdout)["commands"]
    assert len(run.stdout.splitlines()) == len(rows) + 2  # the braces, then one line per command
    assert rows[0] == {"wire": "OSCmd", "operation": None}
    assert len({row["wire"] for row in rows}) == len(rows)
    fsm = next(row for row in rows if row["wire"] == "ReadCurFSM")
    assert fsm == {"wire": "ReadCurFSM", "operation": "state_read_cur_fsm", "kind": "reads",
                   "argument": {"type": "u8", "shape": "u8", "fields": ["u8"]},
                   "reply": {"type": "viruzor::robot_mode::RobotMode", "shape": "viruzor::robot_mode::RobotMode",
                             "fields": ["viruzor::robot_mode::RobotMode"]}}
    step = next(row for row in rows if row["operation"] == "move_joint_rel")
    assert step["argument"]["fields"] == ["u8", "u8", "bool", "f64"]
    assert step["reply"] == {"type": "()", "shape": "()", "fields": []}
    # The same operations, wire names and shapes as the list for people.
    listed = cli(closed_port, "--list").stdout.splitlines()
    assert sorted(f"{row['operation']} {row['wire']} {row['argument']['shape']} -> {row['reply']['shape']}"
                  for row in rows if row["operation"]) == [" ".join(line.split()) for line in listed]


def test_standard_input_runs_line_by_line_and_reports_the_worst(sim):
    script = """
        # a comment, then a blank line

        robot_power_on
        robot_enable 0  # a comment after whitespace
        move_joint_rel 0 1 1 30
        state_read_act_pos 0
        no_such_operation
        state_set_override 0 50,60
        state_read_cur_fsm 0#1
        state_read_cur_fsm 0
    """
    run = cli(sim.port, stdin=script)
    assert run.returncode == 2
    assert run.stdout.splitlines()[:3] == ["OK", "OK", "OK"]
    assert run.stdout.splitlines()[3].startswith("ActPose{joint: [0, 30, 0, 0, 90, 0], pose: [")
    assert run.stdout.splitlines()[4:] == ["33"]
    assert run.stderr.splitlines() == [  # the script's own line numbers, blank and comment lines counted
        "viruzor-cli: line 8: unknown operation no_such_operation (see viruzor-cli --list)",
        "viruzor-cli: line 9: state_set_override takes (u8, f64): 2 fields, one word each; "
        "a word may not hold ',': 50,60",
        "viruzor-cli: line 10: state_read_cur_fsm: Deserialize error: exception u8, find 0#1",
    ]
    failed = cli(sim.port, stdin="robot_power_off\nrobot_enable 0\nstate_read_cur_fsm x\n")
    assert failed.returncode == 1  # a controller error outranks a usage error


def test_no_controller_is_a_robot_error(closed_port):
    run = cli(closed_port, "is_simulation")
    assert run.returncode == 1
    assert "cannot connect to 127.0.0.1:" in run.stderr
    assert "Connection refused (os error 111)" in run.stderr


# ---- records, wire names and booleans ---------------------------------------------------

SIX = ",".join(str(v) for v in range(1, 7))
@pytest.mark.parametrize(
    ("wire", "reply", "printed"),
    [
        ("ReadActPos", f"ReadActPos,OK,{SIX},0.5,-1.25,1e-3,0,0,0,{SIX},{SIX},;",
         "ActPose{joint: [1, 2, 3, 4, 5, 6], pose: [0.5, -1.25, 0.001, 0, 0, 0], "
         "extra1: [1, 2, 3, 4, 5, 6], extra2: [1, 2, 3, 4, 5, 6]}"),
        ("ReadCmdPos", f"ReadCmdPos,OK,{SIX},{SIX},;",
         "CmdPose{joint: [1, 2, 3, 4, 5, 6], pose: [1, 2, 3, 4, 5, 6]}"),
        ("ReadBoxInfo", "ReadBoxInfo,OK,1,0,24.5,0.25,1,0,;",
         "BoxInfo{connected: true, powered: false, voltage: 24.5, current: 0.25, emergency_stop: true, "
         "reduced_mode: false}"),
        ("ReadRobotState", "ReadRobotState,OK,1,1,0,3,2,0,0,1,0,1,1,0,;",
         "RobotFlag{moving: true, enabled: true, error: false, error_code: 3, error_axis: 2, braking: false, "
         "holding: false, emergency_stop: true, safety_guard: false, powered: true, connected_to_box: true, "
         "blending_done: false}"),
        ("ReadEmergencyInfo", "ReadEmergencyInfo,OK,1,4,0,7,;",
         "EmergencyInfo{active: true, source: 4, safety_active: false, code: 7}"),
        # not records: the fields as they came
        ("ReadActJointVel", "ReadActJointVel,OK,0.25,-1.5,2,0,3.75,-4.5,;", "0.25,-1.5,2,0,3.75,-4.5"),
        ("ReadCurFSM", "ReadCurFSM,OK,33,;", "33"),
    ],
    ids=lambda v: v if isinstance(v, str) and v.isalpha() else None,
)
def test_record_results_print_with_their_members_names(fake, wire, reply, printed):
    fake.script(wire, reply)
    run = cli(fake.port, wire, "0")  # by its wire name
    assert (run.returncode, run.stdout, run.stderr) == (0, printed + "\n", "")


@pytest.mark.parametrize(
    ("args", "sent"),
    [
        (["ReadActPos", "0"], "ReadActPos,0,;"),  # a wire name is the operation
        (["SetOverride", "0", "50"], "SetOverride,0,50,;"),
        (["state_set_tool_motion", "0", "true"], "SetToolMotion,0,1,;"),
        (["SetToolMotion", "0", "false"], "SetToolMotion,0,0,;"),
        (["state_set_tool_motion", "0", "1"], "SetToolMotion,0,1,;"),  # the wire's own form still works
        (["move_joint_rel", "0", "2", "false", "30"], "MoveRelJ,0,2,0,30,;"),  # inside a record
        (["box_set_end_digital_output", "0", "3", "true"], "SetEndDO,0,3,1,;"),
        (["end_push_move_path", "0", "true"], "EndPushMovePath,0,true,;"),  # a text field keeps the word
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_wire_names_and_booleans_send_what_the_operation_would(fake, args, sent):
    run = cli(fake.port, *args)
    assert run.returncode == 0, run.stderr
    assert fake.requests() == [sent]


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["state_read_cur_fsm", "true"], "Deserialize error: exception u8, find true"),  # not a boolean field
        (["state_set_tool_motion", "0", "True"], 'state_set_tool_motion: field 2: expected true or false, got "True"'),
        (["state_set_tool_motion", "0", "yes"], 'state_set_tool_motion: field 2: expected true or false, got "yes"'),
        (["move_joint_rel", "0", "2", "yes", "30"], 'move_joint_rel: positive: expected true or false, got "yes"'),
        (["readactpos", "0"], "unknown operation readactpos"),  # names are exact
        (["OSCmd"], "unknown operation OSCmd"),  # a command without an operation
    ],
    ids=lambda v: " ".join(v) if isinstance(v, list) else None,
)
def test_what_is_not_a_name_or_a_boolean_is_refused_before_connecting(closed_port, args, message):
    run = cli(closed_port, *args)
    assert run.returncode == 2
    assert message in run.stderr


def run_bytes(port: int, stdin: bytes, *args: bytes) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([tool("viruzor-cli"), "--port", str(port), *args], input=stdin, capture_output=True,
                          timeout=30)


@pytest.mark.parametrize(
    ("word", "refusal"),
    [
        (b"my,path", b"a word may not hold ',': my,path"),
        (b"my\x00path", b'a word may not hold a NUL byte: "my\\0path"'),
        (b"caf\xe9", b'a word must be UTF-8: "caf\\xe9"'),
        (b"\xed\xa0\x80", b'a word must be UTF-8: "\\xed\\xa0\\x80"'),  # an encoded surrogate
    ],
    ids=["comma", "nul", "latin-1", "surrogate"],
)
def test_a_word_that_is_not_clean_text_is_refused(closed_port, word, refusal):
    run = run_bytes(closed_port, b"del_move_path 0 " + word + b"\n")
    assert run.returncode == 2
    assert run.stderr.startswith(b"viruzor-cli: line 1: del_move_path takes (u8, String): 2 fields, one word each; ")
    assert refusal in run.stderr
    if b"\x00" not in word:  # a command line cannot carry a NUL byte
        assert refusal in run_bytes(closed_port, b"", b"del_move_path", b"0", word).stderr
    assert run_bytes(closed_port, b"del_move_path 0 caf\xc3\xa9\n").stderr.count(b"cannot connect") == 1


def test_an_error_names_the_command_request_and_controller(fake):
    fake.script("SetOverride", "SetOverride,Fail,40034,;")
    run = cli(fake.port, "state_set_override", "0", "500")
    assert run.returncode == 1
    assert run.stderr == ("viruzor-cli: state_set_override: Unprocessable instruction error: REC parameters error"
                          f" [SetOverride to 127.0.0.1:{fake.port}, sent SetOverride,0,500,;]\n")


def test_the_codecs_note_goes_to_stderr(fake):
    fake.script("ReadCurFSM", "nonsense,;")
    run = cli(fake.port, "state_read_cur_fsm", "0")
    assert run.returncode == 1
    assert run.stdout == ""
    assert 'data: "nonsense,;"' in run.stderr


def test_help_says_which_axis_a_relative_move_moves(closed_port):
    usage = cli(closed_port, "--help").stdout
    assert "move_joint_rel 0 2 true 30" in usage
    assert "axis 2 (J3: axes count\n" in usage and "from 0 = J1)" in usage


# ---- the terminal --------------------------------------------------------------------------

CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]|\r|\x07")


class Terminal:
    """viruzor-cli on a pseudo-terminal, as a person types at it."""

    def __init__(self, port: int, state: Path) -> None:
        self.leader, follower = pty.openpty()
        env = {**os.environ, "XDG_STATE_HOME": str(state), "TERM": "xterm"}
        self.child = subprocess.Popen([tool("viruzor-cli"), "--port", str(port)], stdin=follower, stdout=follower,
                                      stderr=follower, close_fds=True, env=env)
        os.close(follower)
        self.seen = b""

    def read_until(self, done) -> str:
        """What the terminal showed until `done` holds, without control sequences."""
        while not done(self.shown()):
            ready, _, _ = select.select([self.leader], [], [], 10)
            assert ready, f"no more output after {self.shown()!r}"
            try:
                chunk = os.read(self.leader, 4096)
            except OSError:  # the terminal closed with the child
                break
            if not chunk:
                break
            self.seen += chunk
        return self.shown()

    def shown(self) -> str:
        return CONTROL.sub(b"", self.seen).decode()

    def prompted(self, count: int) -> str:
        return self.read_until(lambda text: text.count("viruzor> ") >= count)

    def type(self, keys: bytes) -> None:
        """Types once the line editor holds the terminal: what is typed before that
        (typeahead) the terminal's own line discipline echoes and edits."""
        deadline = time.monotonic() + 10
        while termios.tcgetattr(self.leader)[3] & termios.ICANON:
            assert time.monotonic() < deadline, "the terminal never left line mode"
            time.sleep(0.01)
        os.write(self.leader, keys)

    def close(self) -> int:
        self.read_until(lambda text: False)
        os.close(self.leader)
        return self.child.wait(timeout=10)


UP = b"\x1b[A"


def test_a_terminal_gets_a_prompt_and_quit(sim, tmp_path):
    terminal = Terminal(sim.port, tmp_path)
    assert terminal.prompted(1) == "viruzor> "
    terminal.type(b"state_read_cur_fsm 0\n")
    answered = terminal.prompted(2)
    assert answered == "viruzor> state_read_cur_fsm 0\n33\nviruzor> "  # the echo, the answer, the next prompt
    terminal.type(b"quit\n")
    assert terminal.close() == 0


def test_lines_are_edited_and_recalled_across_sessions(sim, tmp_path):
    terminal = Terminal(sim.port, tmp_path)
    terminal.prompted(1)
    terminal.type(b"state_read_cur_fsm 9\x7f0\n")  # a typo, rubbed out
    assert terminal.prompted(2).endswith("\n33\nviruzor> ")
    terminal.type(b"is_simulation\n")
    terminal.prompted(3)
    terminal.type(UP + UP + b"\n")  # two lines back: the mode read again
    assert terminal.prompted(4).endswith("state_read_cur_fsm 0\n33\nviruzor> ")
    assert terminal.shown().count("\n33\n") == 2
    terminal.type(b"\x04")  # Ctrl-D at an empty line ends the session
    assert terminal.close() == 0
    assert (tmp_path / "viruzor").stat().st_mode & 0o077 == 0  # private, as a shell's history is

    again = Terminal(sim.port, tmp_path)  # a new session recalls the last one's lines
    again.prompted(1)
    again.type(UP + b"\n")
    assert again.prompted(2).endswith("state_read_cur_fsm 0\n33\nviruzor> ")
    again.type(b"quit\n")
    assert again.close() == 0


def test_a_pipe_keeps_no_history_and_shows_no_prompt(sim, tmp_path):
    run = subprocess.run([tool("viruzor-cli"), "--port", str(sim.port)], input="state_read_cur_fsm 0\n",
                         capture_output=True, text=True, timeout=30, env={**os.environ, "XDG_STATE_HOME": str(tmp_path)})
    assert (run.returncode, run.stdout, run.stderr) == (0, "33\n", "")
    assert not (tmp_path / "viruzor").exists()


TAB = b"\t"


def test_tab_completes_operations_wire_names_and_fields(sim, tmp_path):
    terminal = Terminal(sim.port, tmp_path)
    terminal.prompted(1)
    terminal.type(b"state_read_act_p" + TAB + b"0\n")  # an operation name, then its argument
    terminal.read_until(lambda text: text.endswith(f"{HOME_POSE}\nviruzor> "))
    terminal.type(b"ReadCurF" + TAB + b"0\n")  # a wire name
    terminal.read_until(lambda text: text.endswith("\n33\nviruzor> "))
    terminal.type(b"move_joint_rel 0 " + TAB)  # the fields the next words fill, by name
    terminal.read_until(lambda text: "\naxis: u8  positive: bool  distance: f64\n" in text)
    terminal.type(b"2 " + TAB)  # a boolean field: its two words
    terminal.read_until(lambda text: "\nfalse  true\n" in text)
    terminal.type(b"\x15state_set_tool_motion 0 t" + TAB + b"\n")  # Ctrl-U empties the line; true completes
    terminal.read_until(lambda text: text.endswith("\nOK\nviruzor> "))
    terminal.type(b"state_read_joint_max_" + TAB)  # several fit: shown as a list
    terminal.read_until(lambda text: all(f"state_read_joint_max_{end}" in text for end in ("acc", "jerk", "vel")))
    terminal.type(b"v" + TAB + b"0\n")  # then one more letter picks one
    terminal.read_until(lambda text: text.endswith("\n180,180,180,225,225,300\nviruzor> "))
    terminal.type(b"quit\n")
    assert terminal.close() == 0
    # libedit's history file: a header, then the lines with their blanks written \040.
    history = (tmp_path / "viruzor" / "history").read_text().splitlines()
    assert history[1:] == [line.replace(" ", "\\040") for line in (
        "state_read_act_pos 0", "ReadCurFSM 0", "state_set_tool_motion 0 true", "state_read_joint_max_vel 0")]


def test_quit_is_not_remembered(sim, tmp_path):
    terminal = Terminal(sim.port, tmp_path)
    terminal.prompted(1)
    terminal.type(b"is_simulation\n")
    terminal.prompted(2)
    terminal.type(b"quit\n")
    assert terminal.close() == 0
    again = Terminal(sim.port, tmp_path)
    again.prompted(1)
    again.type(UP + b"\n")  # the line before quit
    assert again.prompted(2).endswith("is_simulation\n1\nviruzor> ")
    again.type(b"exit\n")
    assert again.close() == 0
    assert "quit" not in (tmp_path / "viruzor" / "history").read_text()
    assert "exit" not in (tmp_path / "viruzor" / "history").read_text()
