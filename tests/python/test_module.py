"""The module and the class: registration, docs, construction, destruction."""

from __future__ import annotations

import importlib
import importlib.metadata
import inspect
import shutil
import subprocess
import sys
import textwrap

import pytest

import viruzor
from viruzor import MirnRobot

# name, parameters, complete doc text (signature line, "--", documentation)
METHODS = [
    ("connect", ["ip", "port"], "connect(ip, port = 10003)\n--\n\n连接到机器人\nargs:\n   ip: str, 机器人的ip地址\n   port: int, 机器人的端口号"),
    ("disconnect", [], "disconnect($self)\n--\n\n断开与机器人的连接"),
    ("move_joint", ["joint"], "move_joint(joint)\n--\n\n以关节角度的方式移动机器人\nargs:\n    joint: List[float], 机器人的关节角度"),
    ("move_joint_async", ["joint"], "move_joint_async(joint)\n--\n\n以关节角度的方式异步移动机器人\nargs:\n  joint: List[float], 机器人的关节角度"),
    ("move_joint_rel", ["joint"], "move_joint_rel(joint_rel)\n--\n\n以关节角度的方式相对移动机器人\nargs:\n   joint: List[float], 机器人的关节角度"),
    ("move_joint_rel_async", ["joint"], "move_joint_rel_async(joint_rel)\n--\n\n以关节角度的方式异步相对移动机器人\nargs:\n joint: List[float], 机器人的关节角度"),
    ("move_linear_with_euler", ["pose"], "move_linear_with_euler(pose)\n--\n\n以笛卡尔坐标的方式移动机器人\nargs:\n  pose: List[float], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    ("move_linear_with_euler_async", ["pose"], "move_linear_with_euler_async(pose)\n--\n\n以笛卡尔坐标的方式异步移动机器人\nargs:\n pose: List[float], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    ("move_linear_rel_with_euler", ["pose"], "move_linear_rel_with_euler(pose_rel)\n--\n\n以笛卡尔坐标的方式相对移动机器人\nargs:\n pose: List[float], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    ("move_linear_rel_with_euler_async", ["pose"], "move_linear_rel_with_euler_async(pose_rel)\n--\n\n以笛卡尔坐标的方式异步相对移动机器人\nargs:\n pose: List[float], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    ("move_joint_path", ["joints"], "move_joint_path($self, joints)\n--\n\n以关节坐标移动连续轨迹\nargs:\n joints: List[List[float]], 机器人的关节角度"),
    ("move_joint_path_from_file", ["path"], "move_joint_path_from_file($self, path)\n--\n\n从文件中读取，并以关节坐标移动连续轨迹\nargs:n\n  path: str, 文件路径"),
    ("move_linear_path_with_euler", ["poses"], "move_linear_path_with_euler($self, poses)\n--\n\n以笛卡尔坐标移动连续轨迹\nargs:\n  poses: List[List[float]], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    ("move_linear_path_with_euler_from_file", ["path"], "move_linear_path_with_euler_from_file($self, path)\n--\n\n从文件中读取，并以笛卡尔坐标移动连续轨迹\nargs:\n  path: str, 文件路径"),
    ("read_joint", [], "read_joint($self)\n--\n\n获取机器人的关节角度\nreturn:\n  List[float], 机器人的关节角度"),
    ("read_joint_vel", [], "read_joint_vel($self)\n--\n\n获取机器人的关节速度\nreturn:\n List[float], 机器人的关节速度"),
    ("read_cartesian_euler", [], "read_cartesian_euler($self)\n--\n\n获取机器人的笛卡尔坐标\nreturn:\n List[float], 机器人的笛卡尔坐标，其中前三个元素为位置，后三个元素为欧拉角"),
    ("read_cartesian_vel", [], "read_cartesian_vel($self)\n--\n\n获取机器人的笛卡尔速度\nreturn:\n List[float], 机器人的笛卡尔速度"),
    ("set_speed", ["speed"], "set_speed($self, speed)\n--\n\n设置运动速度\nargs:\n  speed: float, 速度"),
    ("version", [], "version($self)\n--\n\n"),
    ("init", [], "init($self)\n--\n\n机器人对象初始化"),
    ("shutdown", [], "shutdown($self)\n--\n\n机器人对象关闭"),
    ("enable", [], "enable($self)\n--\n\n机器人使能"),
    ("disable", [], "disable($self)\n--\n\n机器人去使能"),
    ("stop", [], "stop($self)\n--\n\n机器人停止"),
    ("resume", [], "resume($self)\n--\n\n机器人恢复"),
    ("emergency_stop", [], "emergency_stop($self)\n--\n\n机器人急停"),
    ("clear_emergency_stop", [], "clear_emergency_stop($self)\n--\n\n清除机器人急停"),
    ("is_moving", [], "is_moving($self)\n--\n\n"),
]


def test_module_properties():
    assert viruzor.__doc__ == ""
    assert viruzor.__all__ == ["MirnRobot"]
    assert isinstance(viruzor.__all__, list)
    assert viruzor.MirnRobot is MirnRobot
    assert not hasattr(viruzor, "PanicException")  # raised, never exported
    # Beside the class: the class of `robot.ops` and the namespace of its record types.
    assert [name for name in vars(viruzor) if not name.startswith("__")] == ["MirnRobot", "Operations", "records"]


def test_version_is_the_packages():
    assert viruzor.__version__ == MirnRobot().version().removeprefix("MirnRobot v") == "0.1.0"
    try:
        installed = importlib.metadata.version("viruzor")
    except importlib.metadata.PackageNotFoundError:  # a build folder on PYTHONPATH, not an installed wheel
        return
    assert viruzor.__version__ == installed


def test_second_initialisation_gives_the_same_module():
    del sys.modules["viruzor"]
    try:
        again = importlib.import_module("viruzor")
        assert again is viruzor
        assert again.MirnRobot is MirnRobot
    finally:
        sys.modules["viruzor"] = viruzor


# How each of the interpreter's sub-interpreter runners defines run(code), where the
# interpreter has it (3.11 to 3.13 name them differently); a child without it exits 77.
SUB_INTERPRETER_RUNNERS = {
    "_testcapi": "import _testcapi\nrun = _testcapi.run_in_subinterp\n",
    "_interpreters": textwrap.dedent(
        """
        try:
            import _interpreters as low
        except ImportError:
            import _xxsubinterpreters as low

        def run(code):
            interpreter = low.create()
            try:
                low.run_string(interpreter, code)
            finally:
                low.destroy(interpreter)
        """
    ),
    "test.support.interpreters": textwrap.dedent(
        """
        from test.support import interpreters

        def run(code):
            interpreter = interpreters.create()
            (getattr(interpreter, "exec", None) or interpreter.run)(code)
        """
    ),
}
IN_SUB_INTERPRETER = (
    "try:\n    import viruzor\nexcept ImportError as e:\n    print('refused:', e, flush=True)\n"
    "else:\n    print('loaded', flush=True)\n"
)


@pytest.mark.parametrize("sub_first", [True, False], ids=["sub-interpreter first", "main interpreter first"])
@pytest.mark.parametrize("runner", SUB_INTERPRETER_RUNNERS)
def test_a_sub_interpreter_never_breaks_the_main_interpreters_import(runner: str, sub_first: bool) -> None:
    """Either order: the sub-interpreter's import works or is a clear ImportError, and the
    main interpreter's import works."""
    main = "import viruzor\n"
    script = "\n".join([
        "import sys",
        "try:",
        textwrap.indent(SUB_INTERPRETER_RUNNERS[runner], "    "),
        "except (ImportError, AttributeError):",
        "    sys.exit(77)",
        f"run({IN_SUB_INTERPRETER!r})" if sub_first else main,
        main if sub_first else f"run({IN_SUB_INTERPRETER!r})",
        "print('main:', viruzor.MirnRobot().version())",
    ])
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    if out.returncode == 77:
        pytest.skip(f"no {runner} in this interpreter")
    assert out.returncode == 0, out.stdout + out.stderr
    sub, main_line = out.stdout.splitlines()[-2:]
    assert sub == "loaded" or (sub.startswith("refused: ") and "sub" in sub and "interpreter" in sub), out.stdout
    assert main_line == "main: MirnRobot v0.1.0"


def test_the_module_exports_its_init_function_alone() -> None:
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm (binutils) here")
    symbols = subprocess.run([nm, "-D", "--defined-only", viruzor.__file__], capture_output=True, text=True, check=True)
    assert [line.split()[-1] for line in symbols.stdout.splitlines()] == ["PyInit_viruzor"]


def test_class_properties():
    assert MirnRobot.__name__ == "MirnRobot"
    assert MirnRobot.__qualname__ == "MirnRobot"
    assert MirnRobot.__module__ == "viruzor"
    assert MirnRobot.__bases__ == (object,)
    assert MirnRobot.__text_signature__ == "()"
    assert MirnRobot.__doc__ == "# MirnRobot\nnew(ip: str) -> PyMirnRobot"
    assert str(inspect.signature(MirnRobot)) == "()"
    robot = MirnRobot()
    assert repr(robot) == "MirnRobot"
    assert not hasattr(robot, "__dict__")
    with pytest.raises(AttributeError):
        robot.anything = 1
    with pytest.raises(TypeError):
        import weakref

        weakref.ref(robot)
    import gc

    assert not gc.is_tracked(robot)


def test_class_cannot_be_subclassed():
    with pytest.raises(TypeError):

        class Derived(MirnRobot):  # noqa: F841
            pass


@pytest.mark.parametrize(
    ("args", "kwargs", "message"),
    [
        ((1,), {}, "MirnRobot.__new__() takes 0 positional arguments but 1 was given"),
        (("127.0.0.1", 10003), {}, "MirnRobot.__new__() takes 0 positional arguments but 2 were given"),
        ((), {"ip": "127.0.0.1"}, "MirnRobot.__new__() got an unexpected keyword argument 'ip'"),
    ],
)
def test_construction_takes_no_arguments(args, kwargs, message):
    with pytest.raises(TypeError) as error:
        MirnRobot(*args, **kwargs)
    assert str(error.value) == message


def test_methods_in_table_order():
    own = [name for name in MirnRobot.__dict__ if not name.startswith("__") and callable(getattr(MirnRobot, name))]
    assert own == [name for name, _, _ in METHODS]


@pytest.mark.parametrize(("name", "parameters", "doc"), METHODS, ids=[m[0] for m in METHODS])
def test_doc_and_text_signature(name, parameters, doc):
    method = getattr(MirnRobot, name)
    signature, _, documentation = doc.partition("\n--\n\n")
    assert signature.startswith(name + "(")
    assert method.__text_signature__ == signature[len(name) :]
    assert method.__doc__ == (documentation or None)
    assert getattr(MirnRobot(), name).__doc__ == method.__doc__


def test_construction_opens_nothing(fake):
    robot = MirnRobot()
    assert robot.version() == "MirnRobot v0.1.0"
    assert robot.is_moving() is False
    del robot
    # Nothing opened, nothing asked (a connection an earlier test left may close meanwhile).
    assert [event for event in fake.events() if event[0] != "closed"] == []


def opened_connection(fake) -> int:
    events = fake.wait_until(lambda events: any(e[0] == "open" for e in events))
    return next(e[1] for e in events if e[0] == "open")


def events_of(fake, number: int) -> list[tuple]:
    """The events of connection `number` once it closed: a connection an earlier test
    left may close meanwhile, on a slow machine after this test's reset."""
    events = fake.wait_until(lambda events: ("closed", number) in events)
    return [event for event in events if event[1] == number]


def test_destruction_closes_the_socket_without_a_command(fake):
    robot = MirnRobot()
    robot.connect("127.0.0.1", fake.port)
    number = opened_connection(fake)
    del robot
    assert events_of(fake, number) == [("open", number), ("closed", number)]


def test_disconnect_closes_without_a_command_and_connect_opens_again(fake):
    robot = MirnRobot()
    robot.connect("127.0.0.1", fake.port)
    number = opened_connection(fake)
    robot.disconnect()
    assert events_of(fake, number) == [("open", number), ("closed", number)]
    robot.disconnect()  # nothing to close: still fine
    robot.connect("127.0.0.1", fake.port)
    robot.enable()
    assert fake.requests() == ["GrpEnable,0,;"]
