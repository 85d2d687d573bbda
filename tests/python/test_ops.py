"""robot.ops: what an operation sends, what it gives back, and what it refuses unsent."""

from __future__ import annotations

import math
import time

import pytest

import viruzor
from fake_controller import fail, ok
from viruzor import MirnRobot
from viruzor.records import ActPose, Load, PushMovePaths, RelJ, RobotFlag

# operation, arguments, keywords, request, reply (None: the fake's default), result.
# A row per payload type of the table, arguments and results.
EXCHANGES = [
    ("connect_to_box", (), {}, "ConnectToBox,;", None, None),
    ("is_simulation", (), {}, "IsSimulation,;", ok("IsSimulation", 1), True),
    ("robot_model", (), {}, "ReadRobotModel,0,;", ok("ReadRobotModel", 65535), 65535),
    ("robot_enable", (), {"robot_index": 3}, "GrpEnable,3,;", None, None),
    ("box_info", (7,), {}, "ReadBoxInfo,7,;", ok("ReadBoxInfo", "1,0,24.5,0.25,0,1"),
     viruzor.records.BoxInfo(connected=True, voltage=24.5, current=0.25, reduced_mode=True)),
    ("box_set_end_digital_output", (2, 5, True), {}, "SetEndDO,2,5,1,;", None, None),
    ("box_set_analog_output", (), {"number1": 1, "value": 2.5, "number2": 0}, "SetBoxAO,1,2.5,0,;", None, None),
    ("box_end_analog_input", (0, 1), {}, "ReadEAI,0,1,;", ok("ReadEAI", 3.75), 3.75),
    ("state_set_override", (50,), {}, "SetOverride,0,50,;", None, None),
    ("state_set_tool_motion", (), {"flag": 0, "robot_index": 1}, "SetToolMotion,1,0,;", None, None),
    ("state_set_payload", (Load(mass=1.5, center=[0, 0, 0.1]),), {}, "SetPayload,0,1.5,0,0,0.1,;", None, None),
    ("state_set_payload", ({"mass": 1.5, "center": (0, 0, 0.1)},), {}, "SetPayload,0,1.5,0,0,0.1,;", None, None),
    ("state_set_joint_max_vel", ([1, 2, 3, 4, 5, 6.5],), {}, "SetJointMaxVel,0,1,2,3,4,5,6.5,;", None, None),
    ("state_read_joint_max_vel", (), {}, "ReadJointMaxVel,0,;", ok("ReadJointMaxVel", "180,180,180,180,180,180"),
     [180.0] * 6),
    ("state_read_axis_error_code", (), {}, "ReadAxisErrorCode,0,;", ok("ReadAxisErrorCode", "0,1,2,3,4,65535"),
     [0, 1, 2, 3, 4, 65535]),
    ("state_read_cur_fsm", (), {}, "ReadCurFSM,0,;", ok("ReadCurFSM", 34), 34),
    ("state_read_tcp_vel", (), {}, "ReadTcpVelocity,0,;", ok("ReadTcpVelocity", "1.5,-2"), (1.5, -2.0)),
    ("read_soft_motion_process", (), {}, "ReadSoftMotionProcess,0,;", ok("ReadSoftMotionProcess", "0.5,7"), (0.5, 7)),
    ("state_read_robot_state", (), {}, "ReadRobotState,0,;", ok("ReadRobotState", "1,1,0,4,2,0,0,0,0,1,1,0"),
     RobotFlag(moving=True, enabled=True, error_code=4, error_axis=2, powered=True, connected_to_box=True)),
    ("force_control_goal", ([0, 0, 5, 0, 0, 0], 12.5), {}, "MRSetControlGoal,0,0,0,5,0,0,0,12.5,;", None, None),
    ("force_max_search_vel", (1, 2), {}, "MRSetMaxSearchVelocities,0,1,2,;", None, None),
    ("move_joint_rel", (RelJ(axis=2, positive=True, distance=30),), {}, "MoveRelJ,0,2,1,30,;", None, None),
    ("move_joint_rel", (), {"rel_j": {"axis": 1, "distance": 5}}, "MoveRelJ,0,1,0,5,;", None, None),
    ("push_move_path_j", ("p1", [1, 2, 3, 4, 5, 6]), {}, "PushMovePathJ,0,p1,1,2,3,4,5,6,;", None, None),
    ("update_move_path_name", ("old", "new"), {}, "UpdateMovePathName,0,old,new,;", None, None),
    ("read_move_path_state", ("p1",), {}, "ReadMovePathState,0,p1,;", ok("ReadMovePathState", 2), 2),
    ("push_move_paths", (PushMovePaths(name="b", move_type=1, points=[[i] * 6 for i in range(6)]),), {},
     "PushMovePaths,0,b,1,6," + ",".join(",".join([str(i)] * 6) for i in range(6)) + ",;", None, None),
    ("push_servo_p", ([[1] * 6, [2] * 6, [3] * 6],), {}, "PushServoP,0," + ",".join(["1"] * 6 + ["2"] * 6 + ["3"] * 6) + ",;",
     None, None),
]


@pytest.mark.parametrize(("operation", "args", "kwargs", "request_text", "reply", "result"), EXCHANGES,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(EXCHANGES)])
def test_request_and_result(robot, fake, operation, args, kwargs, request_text, reply, result):
    if reply is not None:
        fake.script(request_text.split(",", 1)[0], reply)
    returned = getattr(robot.ops, operation)(*args, **kwargs)
    assert fake.requests() == [request_text]
    assert returned == result
    assert type(returned) is type(result)
    if isinstance(result, (list, tuple)):
        assert [type(v) for v in returned] == [type(v) for v in result]


def test_a_read_record_has_fields_repr_equality_and_dict(robot, fake):
    pose = robot.ops.state_read_act_pos()
    assert type(pose) is ActPose
    values = [round(0.5 + i * 1.25, 2) for i in range(24)]
    assert pose.joint == values[:6] and pose.pose == values[6:12] and pose.extra2 == values[18:]
    assert repr(pose).startswith("ActPose(joint=[0.5, 1.75, ")
    assert eval(repr(pose), vars(viruzor.records)) == pose  # noqa: S307 - the repr is the call that makes it
    assert pose.to_dict() == {"joint": values[:6], "pose": values[6:12], "extra1": values[12:18],
                              "extra2": values[18:]}
    assert pose != ActPose() and pose != tuple(pose.to_dict().values())
    assert ActPose.__match_args__ == ("joint", "pose", "extra1", "extra2")
    with pytest.raises(AttributeError):
        pose.joint = [0] * 6
    with pytest.raises(TypeError):
        hash(pose)


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (lambda: Load(1, [0, 0, 0], 3), TypeError, "Load() takes at most 2 positional arguments (3 given)"),
        (lambda: Load(weight=1), TypeError, "Load: Load() got an unexpected keyword argument 'weight'"),
        (lambda: Load(1, mass=2), TypeError, "Load() got multiple values for argument 'mass'"),
        (lambda: Load(center=[0, 0]), ValueError, "Load: field 'center': expected 3 items, got 2"),
        (lambda: Load(mass="1"), TypeError, "Load: field 'mass': expected a number, got 'str'"),
        (lambda: RelJ(axis=256), ValueError, "RelJ: field 'axis': expected an integer 0..255, got 256"),
        (lambda: RelJ(positive=2), ValueError, "RelJ: field 'positive': expected True, False, 0 or 1, got 2"),
    ],
)
def test_a_record_refuses_what_it_cannot_hold(make, error, message):
    with pytest.raises(error) as raised:
        make()
    assert str(raised.value) == message


def test_a_record_left_out_fields_keep_their_defaults():
    assert Load() == Load(mass=0, center=[0, 0, 0]) == Load(0.0, (0.0, 0.0, 0.0))
    assert Load(mass=2).to_dict() == {"mass": 2.0, "center": [0.0, 0.0, 0.0]}


# operation, arguments, keywords, exception class, message: each refused before anything is sent.
REFUSALS = [
    ("robot_enable", (), {"robot_index": 256}, ValueError,
     "ops.robot_enable: argument 'robot_index': expected an integer 0..255, got 256"),
    ("robot_enable", (), {"robot_index": -1}, ValueError,
     "ops.robot_enable: argument 'robot_index': expected an integer 0..255, got -1"),
    ("robot_enable", (), {"robot_index": 1.0}, TypeError,
     "ops.robot_enable: argument 'robot_index': expected an integer 0..255, got 'float'"),
    ("box_info", (), {"robot_index": 0}, TypeError,
     "MirnRobot.ops.box_info() got an unexpected keyword argument 'robot_index'"),
    ("robot_enable", (0,), {}, TypeError, "MirnRobot.ops.robot_enable() takes 0 positional arguments but 1 was given"),
    ("state_set_override", (), {}, TypeError,
     "MirnRobot.ops.state_set_override() missing 1 required positional argument: 'value'"),
    ("state_set_override", ("50",), {}, TypeError,
     "ops.state_set_override: argument 'value': expected a number, got 'str'"),
    ("state_set_joint_max_vel", ([1, 2, 3],), {}, ValueError,
     "ops.state_set_joint_max_vel: argument 'values': expected 6 items, got 3"),
    ("state_set_joint_max_vel", ("123456",), {}, TypeError,
     "ops.state_set_joint_max_vel: argument 'values': expected a sequence of 6, got 'str'"),
    ("state_set_joint_max_vel", ([1, 2, None, 4, 5, 6],), {}, TypeError,
     "ops.state_set_joint_max_vel: argument 'values': [2]: expected a number, got 'NoneType'"),
    ("push_move_path_j", ("a,b", [0] * 6), {}, ValueError,
     "ops.push_move_path_j: argument 'name': expected a text without ',' or ';', got 'a,b'"),
    ("end_push_move_path", ("p;Electrify",), {}, ValueError,
     "ops.end_push_move_path: argument 'name': expected a text without ',' or ';', got 'p;Electrify'"),
    ("end_push_move_path", (b"p",), {}, TypeError, "ops.end_push_move_path: argument 'name': expected a str, got 'bytes'"),
    ("state_set_payload", ({"mass": 1, "centre": [0, 0, 0]},), {}, ValueError,
     "ops.state_set_payload: argument 'load': unknown field 'centre' of Load"),
    ("state_set_payload", ({"center": [0, 0]},), {}, ValueError,
     "ops.state_set_payload: argument 'load': field 'center': expected 3 items, got 2"),
    ("state_set_payload", ([1.5, 0, 0, 0.1],), {}, TypeError,
     "ops.state_set_payload: argument 'load': expected a Load or a mapping of its fields, got 'list'"),
    ("state_set_payload", (RelJ(),), {}, TypeError,
     "ops.state_set_payload: argument 'load': expected a Load or a mapping of its fields, got 'RelJ'"),
    ("box_set_control_output", (0, 2), {}, ValueError,
     "ops.box_set_control_output: argument 'flag': expected True, False, 0 or 1, got 2"),
    ("push_servo_p", ([[0] * 6, [0] * 6, [0] * 5],), {}, ValueError,
     "ops.push_servo_p: argument 'rows': [2]: expected 6 items, got 5"),
]


@pytest.mark.parametrize(("operation", "args", "kwargs", "error", "message"), REFUSALS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(REFUSALS)])
def test_bad_arguments_are_refused_unsent(robot, fake, operation, args, kwargs, error, message):
    with pytest.raises(error) as raised:
        getattr(robot.ops, operation)(*args, **kwargs)
    assert str(raised.value) == message
    assert not hasattr(raised.value, "__notes__")
    assert fake.requests() == []


@pytest.mark.parametrize(
    ("operation", "args", "where"),
    [
        ("state_set_override", (math.nan,), "non-finite number NaN"),
        ("state_set_joint_max_vel", ([0, 0, math.inf, 0, 0, 0],), "non-finite number inf"),
        ("move_joint_rel", ({"axis": 0, "positive": True, "distance": -math.inf},), "non-finite number -inf"),
    ],
)
def test_non_finite_numbers_are_refused_by_the_gate_unsent(robot, fake, operation, args, where):
    with pytest.raises(Exception) as raised:
        getattr(robot.ops, operation)(*args)
    assert type(raised.value) is Exception
    assert str(raised.value).startswith("Invalid instruction error: ") and where in str(raised.value)
    assert fake.requests() == []


@pytest.mark.parametrize(
    ("operation", "args", "wire", "code", "text"),
    [
        ("robot_enable", (), "GrpEnable", 40034, "REC parameters error"),  # a Fail is an error for every kind
        ("state_read_act_pos", (), "ReadActPos", 40000, "Controller not init"),
        ("state_set_override", (150,), "SetOverride", 40034, "REC parameters error"),
        ("move_joint_rel", (RelJ(axis=0, positive=True, distance=1),), "MoveRelJ", 40000, "Controller not init"),
    ],
)
def test_a_fail_reply_raises_as_the_methods_do(robot, fake, operation, args, wire, code, text):
    fake.script(wire, fail(wire, code))
    with pytest.raises(Exception) as raised:
        getattr(robot.ops, operation)(*args)
    assert type(raised.value) is Exception
    assert str(raised.value) == f"Unprocessable instruction error: {text}"
    assert raised.value.__notes__[0] == f"ops.{operation}: {wire} to 127.0.0.1:{fake.port}"


def test_without_a_connection_the_notes_name_the_operation(fake):
    with pytest.raises(Exception) as raised:
        MirnRobot().ops.robot_enable()
    assert str(raised.value) == "Network exception: No active TCP connection."
    assert raised.value.__notes__ == ["ops.robot_enable: GrpEnable not sent: no connection",
                                      "call connect(ip, port) first"]
    assert fake.requests() == []


def test_the_operations_class_cannot_be_made_or_outlive_its_robot(robot, fake):
    with pytest.raises(TypeError):
        viruzor.Operations()
    operations = MirnRobot().ops  # keeps its robot alive
    del operations
    read = robot.ops.state_read_cur_fsm
    assert read() == 33 and fake.requests() == ["ReadCurFSM,0,;"]


# ---- end to end, on the simulator: a few rows per kind -------------------------------

@pytest.fixture(scope="module")
def simulated():
    from simulator import Simulator

    sim = Simulator()
    robot = MirnRobot()
    robot.connect("127.0.0.1", sim.port)
    yield robot
    robot.disconnect()
    assert sim.stop() == 0


# kind, the calls in order, what the last one gives (None: nothing)
SCENES = [
    ("connection", [("robot_power_on", ()), ("robot_enable", ())], None),
    ("reads", [("state_read_cur_fsm", ())], 33),
    ("reads", [("is_simulation", ())], True),
    ("sets", [("state_set_override", (40,)), ("state_set_payload", ({"mass": 2, "center": [0, 0, 0.05]},))], None),
    ("path_step", [("start_push_move_path_j", ({"name": "ops", "speed": 25, "radius": 5},)),
                   ("push_move_path_j", ("ops", [0, 0, 0, 0, 90, 0])), ("end_push_move_path", ("ops",))], None),
    ("stops", [("robot_move_stop", ())], None),
]


@pytest.mark.parametrize(("kind", "calls", "result"), SCENES, ids=[f"{s[0]}-{i}" for i, s in enumerate(SCENES)])
def test_each_kind_on_the_simulator(simulated, kind, calls, result):
    returned = None
    for operation, args in calls:
        returned = getattr(simulated.ops, operation)(*args)
    assert returned == result


def test_a_motion_through_ops_moves_the_simulated_arm(simulated):
    simulated.ops.robot_power_on()
    simulated.ops.robot_enable()
    start = simulated.ops.state_read_act_pos().joint
    simulated.ops.move_joint_rel(RelJ(axis=0, positive=True, distance=5))
    deadline = time.monotonic() + 30  # seconds: a busy machine answers late
    arrived = False
    while not arrived and time.monotonic() < deadline:
        arrived = simulated.ops.state_read_cur_fsm() == 33 and (
            simulated.ops.state_read_act_pos().joint[0] == pytest.approx(start[0] + 5))
    assert arrived
