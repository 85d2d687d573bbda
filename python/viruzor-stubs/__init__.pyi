"""Drive a six-axis robot arm through its controller over TCP."""

from collections.abc import Sequence
from types import TracebackType
from typing import Literal, NoReturn, Self, SupportsFloat, SupportsIndex, TypeAlias, final

from typing_extensions import deprecated

__all__ = ["MirnRobot"]

# Anything that converts to a float: float, int, or an object with __float__ or __index__.
_Number: TypeAlias = SupportsFloat | SupportsIndex
# Exactly six numbers; the length is checked when the call is made.
_Six: TypeAlias = Sequence[_Number]

@final
class MirnRobot:
    """# MirnRobot
    new(ip: str) -> PyMirnRobot"""

    def __init__(self) -> None: ...
    def __enter__(self) -> Self:
        """Returns the instance itself."""
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> Literal[False]:
        """Stops the arm if the block is left by an exception while a motion may be running, then disconnects."""
    def connect(self, ip: str, port: SupportsIndex) -> None:
        """连接到机器人"""
    def disconnect(self) -> None:
        """断开与机器人的连接"""
    def move_joint(self, joint: _Six) -> None:
        """以关节角度的方式移动机器人"""
    def move_joint_async(self, joint: _Six) -> None:
        """以关节角度的方式异步移动机器人"""
    def move_joint_rel(self, joint: _Six) -> None:
        """以关节角度的方式相对移动机器人"""
    def move_joint_rel_async(self, joint: _Six) -> None:
        """以关节角度的方式异步相对移动机器人"""
    def move_linear_with_euler(self, pose: _Six) -> None:
        """以笛卡尔坐标的方式移动机器人"""
    def move_linear_with_euler_async(self, pose: _Six) -> None:
        """以笛卡尔坐标的方式异步移动机器人"""
    def move_linear_rel_with_euler(self, pose: _Six) -> None:
        """以笛卡尔坐标的方式相对移动机器人"""
    def move_linear_rel_with_euler_async(self, pose: _Six) -> None:
        """以笛卡尔坐标的方式异步相对移动机器人"""
    def move_joint_path(self, joints: Sequence[_Six]) -> None:
        """以关节坐标移动连续轨迹"""
    def move_joint_path_from_file(self, path: str) -> None:
        """从文件中读取，并以关节坐标移动连续轨迹"""
    def move_linear_path_with_euler(self, poses: Sequence[_Six]) -> None:
        """以笛卡尔坐标移动连续轨迹"""
    def move_linear_path_with_euler_from_file(self, path: str) -> None:
        """从文件中读取，并以笛卡尔坐标移动连续轨迹"""
    def read_joint(self) -> list[float]:
        """获取机器人的关节角度"""
    def read_joint_vel(self) -> list[float]:
        """获取机器人的关节速度"""
    def read_cartesian_euler(self) -> list[float]:
        """获取机器人的笛卡尔坐标"""
    def read_cartesian_vel(self) -> list[float]:
        """获取机器人的笛卡尔速度"""
    def set_speed(self, speed: _Number) -> None:
        """设置运动速度"""
    def version(self) -> str: ...
    def init(self) -> None:
        """机器人对象初始化"""
    def shutdown(self) -> None:
        """机器人对象关闭"""
    def enable(self) -> None:
        """机器人使能"""
    def disable(self) -> None:
        """机器人去使能"""
    def stop(self) -> None:
        """机器人停止"""
    def resume(self) -> None:
        """机器人恢复"""
    # Not supported by this arm: both always raise PanicException.
    @deprecated("emergency_stop() does not stop the arm: it always raises PanicException and sends nothing; call stop()")
    def emergency_stop(self) -> NoReturn:
        """机器人急停"""
    def clear_emergency_stop(self) -> NoReturn:
        """清除机器人急停"""
    def is_moving(self) -> bool: ...
