"""viruzor-cli against the simulator: printed results, errors, exit statuses."""

from __future__ import annotations

import os
import pty
import select
import subprocess

import pytest

from simulator import Simulator, cli, tool


@pytest.fixture
def sim():
    sim = Simulator(time_scale=0)
    yield sim
    assert sim.stop() == 0


HOME_POSE = "0,0,0,0,90,0,445,0,810,180,0,0,445,0,810,180,0,0,445,0,810,180,0,0"


@pytest.mark.parametrize(
    ("args", "printed"),
    [
        (["state_read_cur_fsm", "0"], "33"),
        (["is_simulation"], "1"),
        (["robot_model", "0"], "6"),
        (["state_read_act_pos", "0"], HOME_POSE),
        (["state_read_joint_max_vel", "0"], "180,180,180,225,225,300"),
        (["state_read_tcp_vel", "0"], "0,0"),
        (["box_info", "0"], "1,0,48,0.4,0,0"),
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
    assert "state_set_override          (u8, f64) -> ()\n" in run.stdout
    assert run.stderr == ""


def test_a_script_ends_when_the_controller_cannot_be_reached(closed_port):
    run = cli(closed_port, stdin="state_read_cur_fsm x\nrobot_power_on\nrobot_power_off\n")
    assert run.returncode == 1
    assert run.stderr.count("cannot connect") == 1
    assert run.stderr.startswith("viruzor-cli: state_read_cur_fsm: Deserialize error")


def test_list_shows_every_operation_with_its_shapes(sim):
    run = cli(sim.port, "--list")
    assert run.returncode == 0
    lines = run.stdout.splitlines()
    assert len(lines) == 92
    assert lines == sorted(lines)
    shapes = {line.split()[0]: " ".join(line.split()[1:]) for line in lines}
    assert shapes["state_read_cur_fsm"] == "u8 -> viruzor::robot_mode::RobotMode"
    assert shapes["robot_power_on"] == "() -> ()"
    assert shapes["push_move_path_j"] == "(u8, String, [f64; 6]) -> ()"
    # a record argument shows its members, in wire order
    assert shapes["state_set_payload"] == "(u8, Load{mass: f64, center: [f64; 3]}) -> ()"
    assert shapes["start_push_move_path_j"] == "(u8, StartPushMovePathJ{name: String, speed: f64, radius: f64}) -> ()"
    assert "::" not in "".join(shape.split(" -> ")[0] for shape in shapes.values())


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
    joints = "0,30,0,0,90,0"
    assert run.stdout.splitlines()[:3] == ["OK", "OK", "OK"]
    assert run.stdout.splitlines()[3].startswith(joints + ",")
    assert run.stdout.splitlines()[4:] == ["33"]
    assert run.stderr.splitlines() == [
        "viruzor-cli: unknown operation no_such_operation (see viruzor-cli --list)",
        "viruzor-cli: state_set_override takes (u8, f64): 2 fields, one word each; a word may not hold ',': 50,60",
        "viruzor-cli: state_read_cur_fsm: Deserialize error: exception u8, find 0#1",
    ]
    failed = cli(sim.port, stdin="robot_power_off\nrobot_enable 0\nstate_read_cur_fsm x\n")
    assert failed.returncode == 1  # a controller error outranks a usage error


def test_no_controller_is_a_robot_error(closed_port):
    run = cli(closed_port, "is_simulation")
    assert run.returncode == 1
    assert "cannot connect to 127.0.0.1:" in run.stderr
    assert "Connection refused (os error 111)" in run.stderr


def test_a_terminal_gets_a_prompt_and_quit(sim):
    leader, follower = pty.openpty()
    child = subprocess.Popen([tool("viruzor-cli"), "--port", str(sim.port)], stdin=follower, stdout=follower,
                             stderr=follower, close_fds=True)
    os.close(follower)

    def read_until(done) -> str:
        text = ""
        while not done(text):
            ready, _, _ = select.select([leader], [], [], 10)
            assert ready, f"no more output after {text!r}"
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal closed with the child
                break
            if not chunk:
                break
            text += chunk.decode().replace("\r\n", "\n")
        return text

    assert read_until(lambda t: "viruzor> " in t) == "viruzor> "
    os.write(leader, b"state_read_cur_fsm 0\n")
    answered = read_until(lambda t: t.endswith("viruzor> "))
    assert answered == "state_read_cur_fsm 0\n33\nviruzor> "  # the echo, the answer, the next prompt
    os.write(leader, b"quit\n")
    read_until(lambda t: False)
    os.close(leader)
    assert child.wait(timeout=10) == 0
