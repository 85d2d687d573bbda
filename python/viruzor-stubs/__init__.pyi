"""Drive a six-axis robot arm through its controller over TCP.

Numbers travel in the controller's own units, unchanged: viruzor-sim uses
millimetres and degrees. Failures come as three kinds of exception:

- ``Exception("Network exception: ...")`` or ``Exception("Unprocessable
  instruction error: ...")``: the connection failed, or the controller (or the
  driver) refused the command;
- ``PanicException`` (derives from ``BaseException``, not ``Exception``): the
  call was abandoned, e.g. a reply that does not decode or a failed state read;
- ``TypeError``, ``ValueError``, ``OverflowError``: the arguments; nothing is sent.

Ctrl-C during any call raises ``KeyboardInterrupt``; a call that had sent a
motion stops the arm first (GrpStop). Every exception from the controller, the
connection or the driver carries notes (``__notes__``) that say where it
happened and what to do.
"""

import os
from collections.abc import Mapping, Sequence
from types import TracebackType
from typing import Any, Literal, NoReturn, Self, SupportsFloat, SupportsIndex, TypeAlias, final

from typing_extensions import deprecated

from . import records as records

__all__ = ["MirnRobot"]

# The package's version, e.g. "0.1.0": the number in MirnRobot().version().
__version__: str

# Anything that converts to a float: float, int, or an object with __float__ or __index__.
_Number: TypeAlias = SupportsFloat | SupportsIndex
# A flag: True or False, or 0 or 1.
_Flag: TypeAlias = bool | SupportsIndex
# Exactly six numbers; the length is checked when the call is made.
_Six: TypeAlias = Sequence[_Number]
# A path file's name: a str, or a path object (pathlib.Path, anything os.fspath takes).
_File: TypeAlias = str | os.PathLike[str] | os.PathLike[bytes]

@final
class MirnRobot:
    """A six-axis arm behind its controller, reached over TCP.

    ``MirnRobot()`` sends nothing; ``connect(ip, port)`` opens the connection.
    The blocking calls hold the interpreter lock until they return."""

    def __init__(self) -> None:
        """An unconnected robot: no socket is opened and nothing is sent."""
    @property
    def ops(self) -> Operations:
        """Every operation of the controller's command table, through the driver:
        ``robot.ops.state_read_act_pos()``. See ``Operations``."""
    def __enter__(self) -> Self:
        """Returns the instance itself: ``with MirnRobot() as robot:``."""
    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        traceback: TracebackType | None,
    ) -> Literal[False]:
        """Leaving the block by an exception (KeyboardInterrupt included) while a motion may be
        running sends GrpStop, its outcome added as a note to the exception, which goes on
        unchanged; leaving it in any way disconnects."""
    def connect(self, ip: str, port: SupportsIndex) -> None:
        """Opens the TCP connection to the controller at ``ip``:``port``; sends nothing.

        ``ip`` is an IPv4 address, ``[IPv6]`` or a host name; ``port`` is 0 to 65535
        and has no default (the controller's is usually 10003). Gives up after 3 s
        per address; sends and receives time out after 3 s. A connection already
        open is replaced only once the new one is up.

        Raises:
            PanicException: the connection could not be opened (refused, timed
                out, unknown host); the instance stays usable.
            TypeError: ``ip`` is not a str, or ``port`` not an integer.
            OverflowError: ``port`` outside 0..65535.
            KeyboardInterrupt: Ctrl-C while connecting (the old connection kept).
        """
    def disconnect(self) -> None:
        """Closes the connection without telling the controller.

        Raises:
            PanicException: shutting the socket down failed.
        """
    def move_joint(self, joint: _Six) -> None:
        """Moves to six joint positions (degrees on viruzor-sim) and returns once the arm stands still.

        One WayPointEx command at 25 % velocity, then the mode (ReadCurFSM) is read
        back to back until it says standing still (33).

        Raises:
            Exception: ``Invalid instruction error: move_joint: non-finite number
                NaN at [2]`` (NaN or infinity; nothing sent); ``Unprocessable
                instruction error: ...`` (refused: ``Controller not init`` before
                ``init()``/``enable()``, ``REC parameters error`` out of reach or
                range, ``Robot is moving, ...`` while a motion runs); ``Network
                exception: ...`` (no connection, a failed send or receive).
            PanicException: a reply that does not decode, or a failed mode read
                before the motion.
            ValueError: not exactly six numbers.
            TypeError: not a sequence of numbers.
            KeyboardInterrupt: Ctrl-C; the arm is stopped first (GrpStop).
        """
    def move_joint_async(self, joint: _Six) -> None:
        """Moves to six joint positions (degrees on viruzor-sim); returns once the controller accepted the target.

        Follow the motion with ``is_moving()``. Raises as ``move_joint``.
        """
    def move_joint_rel(self, joint: _Six) -> None:
        """Moves each joint by the given step (degrees on viruzor-sim) and returns once the arm stands still.

        One MoveRelJ command per non-zero step, J1 first. When a later step fails
        after earlier ones were accepted, the arm is stopped (GrpStop) and the
        failure raised. Raises as ``move_joint``.
        """
    def move_joint_rel_async(self, joint: _Six) -> None:
        """Moves each joint by the given step (degrees on viruzor-sim); returns once every step was accepted.

        Raises as ``move_joint_rel``.
        """
    def move_linear_with_euler(self, pose: _Six) -> None:
        """Moves the tool along a straight line to a pose and returns once the arm stands still.

        ``pose``: x, y, z (mm on viruzor-sim), then rx, ry, rz (Euler angles in
        degrees, R = Rz(rz) Ry(ry) Rx(rx)). Raises as ``move_joint``; a pose out
        of reach is ``Unprocessable instruction error: REC parameters error``.
        """
    def move_linear_with_euler_async(self, pose: _Six) -> None:
        """Moves the tool along a straight line to a pose (x, y, z in mm, rx, ry, rz in degrees on viruzor-sim).

        Returns once the controller accepted the target. Raises as ``move_joint``.
        """
    def move_linear_rel_with_euler(self, pose: _Six) -> None:
        """Moves the tool by a Cartesian step (mm, then degrees on viruzor-sim) and returns once the arm stands still.

        One MoveRelL command per non-zero component, x first. Raises as
        ``move_joint_rel``.
        """
    def move_linear_rel_with_euler_async(self, pose: _Six) -> None:
        """Moves the tool by a Cartesian step (mm, then degrees on viruzor-sim); returns once every step was accepted.

        Raises as ``move_joint_rel``.
        """
    def move_joint_path(self, joints: Sequence[_Six]) -> None:
        """Runs a path through joint positions (degrees on viruzor-sim) on the controller.

        Moves to the first point and waits until the arm stands still, uploads
        every point (one PushMovePathJ each), then starts the path and returns at
        once: ``is_moving()`` does not follow the path (watch ``read_joint_vel()``).
        A controller holds at most 10000 motions in its queue.

        Raises:
            Exception: ``Unprocessable instruction error: Empty path``; a point
                with NaN or infinity (``Invalid instruction error: ... at [point][index]``,
                nothing sent); a refusal or network error as in ``move_joint``.
            PanicException: a reply that does not decode.
            ValueError, TypeError: a point that is not six numbers; a str.
            KeyboardInterrupt: Ctrl-C between the exchanges; the arm is stopped
                and the path never started.
        """
    def move_joint_path_from_file(self, path: _File) -> None:
        """Loads a JSON path file and runs it as ``move_joint_path`` / ``move_linear_path_with_euler`` do.

        The file is one array of targets, each ``{"Joint": [6 numbers]}`` or
        ``{"CartesianEuler": [6 numbers]}``; it runs whichever kind it holds, all
        of one kind (the method's name does not choose it). Check a file first
        with ``viruzor-view --check FILE``.

        Raises:
            Exception: ``Network exception: No such file or directory (os error
                2)`` (a file that cannot be opened); ``Unprocessable instruction
                error: Unsupported motion type`` (other kinds, or mixed); the
                failures of ``move_joint_path``.
            PanicException: malformed content (with its line and column), or a
                file that opens but cannot be read (a directory).
            TypeError: ``path`` is neither a str nor a path object.
            KeyboardInterrupt: Ctrl-C, also while the file is read.
        """
    def move_linear_path_with_euler(self, poses: Sequence[_Six]) -> None:
        """Runs a path through Cartesian poses (x, y, z in mm, rx, ry, rz in degrees on viruzor-sim), straight lines between them.

        As ``move_joint_path``, with PushMovePathL. Raises as ``move_joint_path``.
        """
    def move_linear_path_with_euler_from_file(self, path: _File) -> None:
        """Loads a JSON path file and runs it: the same call as ``move_joint_path_from_file``.

        Raises as ``move_joint_path_from_file``.
        """
    def read_joint(self) -> list[float]:
        """The six joint positions (degrees on viruzor-sim), from ReadActPos.

        Raises:
            PanicException: any failure of the read (no connection included).
        """
    def read_joint_vel(self) -> list[float]:
        """The six joint velocities (degrees per second on viruzor-sim), from ReadActJointVel.

        Raises:
            PanicException: any failure of the read.
        """
    def read_cartesian_euler(self) -> list[float]:
        """The tool's pose: x, y, z (mm on viruzor-sim), then rx, ry, rz (degrees), from ReadActPos.

        Raises:
            PanicException: any failure of the read.
        """
    def read_cartesian_vel(self) -> list[float]:
        """The tool's velocity: three linear (mm/s on viruzor-sim), then three angular (deg/s), from ReadActTcpVel.

        Raises:
            PanicException: any failure of the read.
        """
    def set_speed(self, speed: _Number) -> None:
        """Sets the speed override: percent of full speed, 0 < p ≤ 100 (SetOverride, sent unchanged).

        50 is half speed; 0.5 is half a percent, so a value at or below 1 also
        warns (``UserWarning: set_speed(0.5): 0.5 % of full speed``). The
        controller scales every motion's speed by it, the running one included.

        Raises:
            Exception: ``Unprocessable instruction error: REC parameters error``
                (a value outside (0, 100] on viruzor-sim); ``Invalid instruction
                error: set_speed: non-finite number NaN`` (nothing sent); a
                network error.
            PanicException: a reply that does not decode.
            TypeError: not a number.
        """
    def version(self) -> str:
        """``"MirnRobot v0.1.0"``: the driver's name and the package's version; asks nothing."""
    def init(self) -> None:
        """Powers the arm on (Electrify). Call ``enable()`` next.

        Raises:
            Exception: ``Network exception: Robot is not connected`` before
                ``connect``; a refusal or network error.
            PanicException: a reply that does not decode.
        """
    def shutdown(self) -> None:
        """Disables the arm (GrpDisable), as ``disable()`` does.

        Raises:
            Exception: ``Network exception: No active TCP connection.`` before
                ``connect``; a refusal or network error.
            PanicException: a reply that does not decode.
        """
    def enable(self) -> None:
        """Enables the arm (GrpEnable); it needs power (``init()``) first.

        Raises:
            Exception: ``Unprocessable instruction error: Controller not init``
                without power; ``Network exception: No active TCP connection.``
                before ``connect``.
            PanicException: a reply that does not decode.
        """
    def disable(self) -> None:
        """Disables the arm (GrpDisable); a running motion halts.

        Raises as ``shutdown``.
        """
    def stop(self) -> None:
        """Stops the motion at once and drops what is queued (GrpStop).

        Raises as ``shutdown``.
        """
    def resume(self) -> None:
        """Resumes a paused motion (GrpContinue); a stopped one stays stopped.

        Raises as ``shutdown``.
        """
    # Not supported by this arm: both always raise PanicException.
    @deprecated("emergency_stop() does not stop the arm: it always raises PanicException and sends nothing; call stop()")
    def emergency_stop(self) -> NoReturn:
        """Does not stop the arm: this controller has no emergency stop command.

        Always raises PanicException and sends nothing; call ``stop()`` (GrpStop).
        """
    def clear_emergency_stop(self) -> NoReturn:
        """Not supported by this arm: always raises PanicException and sends nothing."""
    def is_moving(self) -> bool:
        """Whether a motion this instance started still runs.

        False without asking while no motion was started; otherwise asks the mode
        (ReadCurFSM: 33 is standing still). A path started by a path method is not
        followed: right after one it answers False.

        Raises:
            PanicException: the mode read failed.
        """

# ---- generated by scripts/generate_ops.py from the command table: do not edit ----
@final
class Operations:
    """Every operation of the controller's command table (``robot.ops``), each one command
    through the driver, with its safety rules by the command's kind. Arguments are checked
    before anything is sent (TypeError, ValueError)."""

    def connect_to_box(self) -> None:
        """ConnectToBox (connection): brings the controller or the arm up or down.

        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.connect_to_box``.
        """
    def robot_power_on(self) -> None:
        """Electrify (connection): brings the controller or the arm up or down.

        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_power_on``.
        """
    def robot_power_off(self) -> None:
        """BlackOut (connection): brings the controller or the arm up or down.

        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_power_off``.
        """
    def connect_to_controller(self) -> None:
        """StartMaster (connection): brings the controller or the arm up or down.

        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.connect_to_controller``.
        """
    def disconnect_from_controller(self) -> None:
        """CloseMaster (connection): brings the controller or the arm up or down.

        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.disconnect_from_controller``.
        """
    def is_simulation(self) -> bool:
        """IsSimulation (reads): asks for a value; changes nothing.

        Returns: bool.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.is_simulation``.
        """
    def is_controller_started(self) -> bool:
        """ReadControllerState (reads): asks for a value; changes nothing.

        Returns: bool.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.is_controller_started``.
        """
    def robot_model(self, *, robot_index: SupportsIndex = 0) -> int:
        """ReadRobotModel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: u16.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_model``.
        """
    def robot_enable(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpEnable (connection): brings the controller or the arm up or down.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_enable``.
        """
    def robot_disable(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpDisable (stops): stops, pauses or ends a motion; goes out at once in every state.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_disable``.
        """
    def robot_reset(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpReset (sets): sets a value the controller keeps; starts no motion.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_reset``.
        """
    def robot_move_stop(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpStop (stops): stops, pauses or ends a motion; goes out at once in every state.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_move_stop``.
        """
    def robot_move_pause(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpInterrupt (stops): stops, pauses or ends a motion; goes out at once in every state.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_move_pause``.
        """
    def robot_move_continue(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpContinue (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_move_continue``.
        """
    def robot_free_driver_close(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpCloseFreeDriver (stops): stops, pauses or ends a motion; goes out at once in every state.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_free_driver_close``.
        """
    def robot_free_driver_open(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpOpenFreeDriver (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.robot_free_driver_open``.
        """
    def box_info(self, number: SupportsIndex) -> records.BoxInfo:
        """ReadBoxInfo (reads): asks for a value; changes nothing.

        number: u8
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: BoxInfo{connected: bool, powered: bool, voltage: f64, current: f64, emergency_stop: bool, reduced_mode: bool}.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_info``.
        """
    def box_set_control_output(self, number: SupportsIndex, flag: _Flag) -> None:
        """SetBoxCO (sets): sets a value the controller keeps; starts no motion.

        number: u8
        flag: bool
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_set_control_output``.
        """
    def box_set_digital_output(self, number: SupportsIndex, flag: _Flag) -> None:
        """SetBoxDO (sets): sets a value the controller keeps; starts no motion.

        number: u8
        flag: bool
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_set_digital_output``.
        """
    def box_set_analog_output_mode(self, number1: SupportsIndex, number2: SupportsIndex) -> None:
        """SetBoxAOMode (sets): sets a value the controller keeps; starts no motion.

        number1: u8
        number2: u8
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_set_analog_output_mode``.
        """
    def box_set_analog_output(self, number1: SupportsIndex, value: _Number, number2: SupportsIndex) -> None:
        """SetBoxAO (sets): sets a value the controller keeps; starts no motion.

        number1: u8
        value: f64
        number2: u8
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_set_analog_output``.
        """
    def box_set_end_digital_output(self, number1: SupportsIndex, number2: SupportsIndex, flag: _Flag) -> None:
        """SetEndDO (sets): sets a value the controller keeps; starts no motion.

        number1: u8
        number2: u8
        flag: bool
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_set_end_digital_output``.
        """
    def box_end_analog_input(self, number1: SupportsIndex, number2: SupportsIndex) -> float:
        """ReadEAI (reads): asks for a value; changes nothing.

        number1: u8
        number2: u8
        The controller's table gives these fields no meaning: they are sent as given.
        Returns: f64.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.box_end_analog_input``.
        """
    def state_set_override(self, value: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """SetOverride (sets): sets a value the controller keeps; starts no motion.

        value: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_override``.
        """
    def state_set_tool_motion(self, flag: _Flag, *, robot_index: SupportsIndex = 0) -> None:
        """SetToolMotion (sets): sets a value the controller keeps; starts no motion.

        flag: bool
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_tool_motion``.
        """
    def state_set_payload(self, load: records.Load | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """SetPayload (sets): sets a value the controller keeps; starts no motion.

        load: Load{mass: f64, center: [f64; 3]}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_payload``.
        """
    def state_set_joint_max_vel(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """SetJointMaxVel (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_joint_max_vel``.
        """
    def state_set_joint_max_acc(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """SetJointMaxAcc (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_joint_max_acc``.
        """
    def state_set_linear_max_vel(self, value: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """SetLinearMaxVel (sets): sets a value the controller keeps; starts no motion.

        value: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_linear_max_vel``.
        """
    def state_set_linear_max_acc(self, value: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """SetLinearMaxAcc (sets): sets a value the controller keeps; starts no motion.

        value: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_set_linear_max_acc``.
        """
    def state_read_joint_max_vel(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadJointMaxVel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_joint_max_vel``.
        """
    def state_read_joint_max_acc(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadJointMaxAcc (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_joint_max_acc``.
        """
    def state_read_joint_max_jerk(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadJointMaxJerk (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_joint_max_jerk``.
        """
    def state_read_linear_max_vel(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadLinearMaxVel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_linear_max_vel``.
        """
    def state_read_emergency_info(self, *, robot_index: SupportsIndex = 0) -> records.EmergencyInfo:
        """ReadEmergencyInfo (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: EmergencyInfo{active: bool, source: u8, safety_active: bool, code: u8}.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_emergency_info``.
        """
    def state_read_robot_state(self, *, robot_index: SupportsIndex = 0) -> records.RobotFlag:
        """ReadRobotState (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: RobotFlag{moving: bool, enabled: bool, error: bool, error_code: u8, error_axis: u8, braking: bool, holding: bool, emergency_stop: bool, safety_guard: bool, powered: bool, connected_to_box: bool, blending_done: bool}.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_robot_state``.
        """
    def state_read_axis_error_code(self, *, robot_index: SupportsIndex = 0) -> list[int]:
        """ReadAxisErrorCode (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [u16; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_axis_error_code``.
        """
    def state_read_cur_fsm(self, *, robot_index: SupportsIndex = 0) -> int:
        """ReadCurFSM (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: RobotMode (its number; 33 = standing still).

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_cur_fsm``.
        """
    def state_read_cmd_pos(self, *, robot_index: SupportsIndex = 0) -> records.CmdPose:
        """ReadCmdPos (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: CmdPose{joint: [f64; 6], pose: [f64; 6]}.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_cmd_pos``.
        """
    def state_read_act_pos(self, *, robot_index: SupportsIndex = 0) -> records.ActPose:
        """ReadActPos (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ActPose{joint: [f64; 6], pose: [f64; 6], extra1: [f64; 6], extra2: [f64; 6]}.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_act_pos``.
        """
    def state_read_cmd_joint_vel(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadCmdJointVel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_cmd_joint_vel``.
        """
    def state_read_act_joint_vel(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadActJointVel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_act_joint_vel``.
        """
    def state_read_cmd_tcp_vel(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadCmdTcpVel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_cmd_tcp_vel``.
        """
    def state_read_act_tcp_vel(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadActTcpVel (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_act_tcp_vel``.
        """
    def state_read_cmd_joint_cur(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadCmdJointCur (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_cmd_joint_cur``.
        """
    def state_read_act_joint_cur(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadActJointCur (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_act_joint_cur``.
        """
    def state_read_tcp_vel(self, *, robot_index: SupportsIndex = 0) -> tuple[float, float]:
        """ReadTcpVelocity (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: (f64, f64).

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.state_read_tcp_vel``.
        """
    def set_pose_o_to_t(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """SetCurTCP (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.set_pose_o_to_t``.
        """
    def set_pose_u_to_t(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """SetCurUCS (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.set_pose_u_to_t``.
        """
    def read_pose_o_to_t(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadCurTCP (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.read_pose_o_to_t``.
        """
    def read_pose_u_to_t(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadCurUCS (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.read_pose_u_to_t``.
        """
    def force_control(self, flag: _Flag, *, robot_index: SupportsIndex = 0) -> None:
        """SetForceControlState (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        flag: bool
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_control``.
        """
    def force_control_mode(self, *, robot_index: SupportsIndex = 0) -> bool:
        """ReadFTControlState (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: bool.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_control_mode``.
        """
    def force_tool_coord(self, flag: _Flag, *, robot_index: SupportsIndex = 0) -> None:
        """SetForceToolCoordinateMotion (sets): sets a value the controller keeps; starts no motion.

        flag: bool
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_tool_coord``.
        """
    def force_interrupt(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpFCInterrupt (stops): stops, pauses or ends a motion; goes out at once in every state.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_interrupt``.
        """
    def force_continue(self, *, robot_index: SupportsIndex = 0) -> None:
        """GrpFCContinue (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_continue``.
        """
    def force_zero(self, *, robot_index: SupportsIndex = 0) -> None:
        """SetForceZero (sets): sets a value the controller keeps; starts no motion.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_zero``.
        """
    def force_max_search_vel(self, value1: _Number, value2: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """MRSetMaxSearchVelocities (sets): sets a value the controller keeps; starts no motion.

        value1: f64
        value2: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_max_search_vel``.
        """
    def force_control_strategy(self, number: SupportsIndex, *, robot_index: SupportsIndex = 0) -> None:
        """MRSetForceControlStrategy (sets): sets a value the controller keeps; starts no motion.

        number: u8
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_control_strategy``.
        """
    def force_set_senor_pose_f_to(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """SetFTPosition (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_set_senor_pose_f_to``.
        """
    def force_pid_control_params(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """MRSetPIDControlParams (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_pid_control_params``.
        """
    def force_mass_params(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """MRSetMassParams (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_mass_params``.
        """
    def force_damp_params(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """MRSetDampParams (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_damp_params``.
        """
    def force_stiff_params(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """MRSetStiffParams (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_stiff_params``.
        """
    def force_control_goal(self, values: Sequence[_Number], value: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """MRSetControlGoal (sets): sets a value the controller keeps; starts no motion.

        values: [f64; 6]
        value: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_control_goal``.
        """
    def force_free_drive(self, flag: _Flag, *, robot_index: SupportsIndex = 0) -> None:
        """SetForceFreeDriveMode (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        flag: bool
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_free_drive``.
        """
    def force_senor_data(self, *, robot_index: SupportsIndex = 0) -> list[float]:
        """ReadFTCabData (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: [f64; 6].

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.force_senor_data``.
        """
    def move_joint_rel(self, rel_j: records.RelJ | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """MoveRelJ (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        rel_j: RelJ{axis: u8, positive: bool, distance: f64}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_joint_rel``.
        """
    def move_line_rel(self, rel_l: records.RelL | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """MoveRelL (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        rel_l: RelL{axis: u8, positive: bool, distance: f64, frame: u8}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_line_rel``.
        """
    def move_way_point_rel(self, way_point_rel: records.WayPointRel | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """WayPointRel (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        way_point_rel: WayPointRel{move_type: u8, use_point_list: bool, pose: [f64; 6], joint: [f64; 6], rel_move_type: u8, axis_mask: [bool; 6], rel_values: [f64; 6], tcp_name: String, ucs_name: String, velocity: f64, acceleration: f64, radius: f64, use_joint: bool, is_seek: bool, io_bit: u8, io_state: bool, cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_way_point_rel``.
        """
    def move_way_point_ex(self, way_point_ex: records.WayPointEx | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """WayPointEx (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        way_point_ex: WayPointEx{pose: [f64; 6], joint: [f64; 6], tcp: [f64; 6], ucs: [f64; 6], velocity: f64, acceleration: f64, radius: f64, move_type: u8, use_joint: bool, is_seek: bool, io_bit: u8, io_state: bool, cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_way_point_ex``.
        """
    def move_way_point(self, way_point: records.WayPoint | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """WayPoint (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        way_point: WayPoint{pose: [f64; 6], joint: [f64; 6], tcp_name: String, ucs_name: String, velocity: f64, acceleration: f64, radius: f64, move_type: u8, use_joint: bool, is_seek: bool, io_bit: u8, io_state: bool, cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_way_point``.
        """
    def move_way_point2(self, way_point2: records.WayPoint2 | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """WayPoint2 (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        way_point2: WayPoint2{pose: [f64; 6], joint: [f64; 6], tcp_name: String, ucs_name: String, velocity: f64, acceleration: f64, radius: f64, move_type: u8, use_joint: bool, is_seek: bool, io_bit: u8, io_state: bool, reference: [f64; 6], cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_way_point2``.
        """
    def move_joint(self, move_j: records.MoveJ | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """MoveJ (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        move_j: MoveJ{pose: [f64; 6], joint: [f64; 6], tcp_name: String, ucs_name: String, velocity: f64, acceleration: f64, radius: f64, use_joint: bool, is_seek: bool, io_bit: u8, io_state: bool, cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_joint``.
        """
    def move_line(self, move_l: records.MoveL | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """MoveL (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        move_l: MoveL{pose: [f64; 6], joint: [f64; 6], tcp_name: String, ucs_name: String, velocity: f64, acceleration: f64, radius: f64, use_joint: bool, is_seek: bool, io_bit: u8, io_state: bool, cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_line``.
        """
    def move_circle(self, move_c: records.MoveC | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """MoveC (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        move_c: MoveC{start_pose: [f64; 6], via_pose: [f64; 6], end_pose: [f64; 6], use_joint: bool, move_type: u8, velocity: f64, acceleration: f64, radius: f64, angle: f64, tcp_name: String, ucs_name: String, cmd_id: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_circle``.
        """
    def start_push_move_path_j(self, start_push_move_path_j: records.StartPushMovePathJ | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """StartPushMovePath (path_step): a step of a path upload; the arm moves only once the path is started.

        start_push_move_path_j: StartPushMovePathJ{name: String, speed: f64, radius: f64}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.start_push_move_path_j``.
        """
    def push_move_path_j(self, name: str, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """PushMovePathJ (path_step): a step of a path upload; the arm moves only once the path is started.

        name: String
        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.push_move_path_j``.
        """
    def end_push_move_path(self, name: str, *, robot_index: SupportsIndex = 0) -> None:
        """EndPushMovePath (path_step): a step of a path upload; the arm moves only once the path is started.

        name: String
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.end_push_move_path``.
        """
    def move_path_j(self, name: str, *, robot_index: SupportsIndex = 0) -> None:
        """MovePath (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        name: String
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_path_j``.
        """
    def read_move_path_state(self, name: str, *, robot_index: SupportsIndex = 0) -> int:
        """ReadMovePathState (reads): asks for a value; changes nothing.

        name: String
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: u8.

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.read_move_path_state``.
        """
    def update_move_path_name(self, name1: str, name2: str, *, robot_index: SupportsIndex = 0) -> None:
        """UpdateMovePathName (path_step): a step of a path upload; the arm moves only once the path is started.

        name1: String
        name2: String
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.update_move_path_name``.
        """
    def del_move_path(self, name: str, *, robot_index: SupportsIndex = 0) -> None:
        """DelMovePath (path_step): a step of a path upload; the arm moves only once the path is started.

        name: String
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.del_move_path``.
        """
    def read_soft_motion_process(self, *, robot_index: SupportsIndex = 0) -> tuple[float, int]:
        """ReadSoftMotionProcess (reads): asks for a value; changes nothing.

        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: (f64, u16).

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.read_soft_motion_process``.
        """
    def start_push_move_path_l(self, start_push_move_path_l: records.StartPushMovePathL | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """InitMovePathL (path_step): a step of a path upload; the arm moves only once the path is started.

        start_push_move_path_l: StartPushMovePathL{name: String, speed: f64, acceleration: f64, radius: f64, ucs_name: String, tcp_name: String}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.start_push_move_path_l``.
        """
    def push_move_path_l(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """PushMovePathL (path_step): a step of a path upload; the arm moves only once the path is started.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.push_move_path_l``.
        """
    def push_move_paths(self, push_move_paths: records.PushMovePaths | Mapping[str, Any], *, robot_index: SupportsIndex = 0) -> None:
        """PushMovePaths (path_step): a step of a path upload; the arm moves only once the path is started.

        push_move_paths: PushMovePaths{name: String, move_type: u8, count: u16, points: [[f64; 6]; 6]}
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.push_move_paths``.
        """
    def move_path_l(self, name: str, *, robot_index: SupportsIndex = 0) -> None:
        """MovePathL (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        name: String
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.move_path_l``.
        """
    def set_move_path_override(self, value: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """SetMovePathOverride (sets): sets a value the controller keeps; starts no motion.

        value: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.set_move_path_override``.
        """
    def start_servo(self, value1: _Number, value2: _Number, *, robot_index: SupportsIndex = 0) -> None:
        """StartServo (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        value1: f64
        value2: f64
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.start_servo``.
        """
    def push_servo_j(self, values: Sequence[_Number], *, robot_index: SupportsIndex = 0) -> None:
        """PushServoJ (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        values: [f64; 6]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.push_servo_j``.
        """
    def push_servo_p(self, rows: Sequence[Sequence[_Number]], *, robot_index: SupportsIndex = 0) -> None:
        """PushServoP (moves): may start or continue motion: afterwards the arm counts as possibly moving (Ctrl-C and a `with` block stop it) until it is seen standing still.

        rows: [[f64; 6]; 3]
        robot_index: u8, the robot (keyword only; 0, as the driver sends)
        Returns: ().

        Numbers travel in the controller's own units, unchanged (viruzor-sim: millimetres and degrees).
        Raises as the methods of MirnRobot do; the notes name ``ops.push_servo_p``.
        """
# ---- end of the generated part ----
