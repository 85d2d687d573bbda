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
from collections.abc import Sequence
from types import TracebackType
from typing import Literal, NoReturn, Self, SupportsFloat, SupportsIndex, TypeAlias, final

from typing_extensions import deprecated

__all__ = ["MirnRobot"]

# The package's version, e.g. "0.1.0": the number in MirnRobot().version().
__version__: str

# Anything that converts to a float: float, int, or an object with __float__ or __index__.
_Number: TypeAlias = SupportsFloat | SupportsIndex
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
