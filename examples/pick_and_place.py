"""One pick-and-place cycle: set the tool and the payload, pick a part up, carry it
along a path, put it down, return. Against the controller (or viruzor-sim) on
127.0.0.1, port 10003 unless given:  python3 examples/pick_and_place.py [PORT]

Poses are x, y, z (mm) of the gripper's tip, then rx, ry, rz (degrees)."""

import math
import sys
import time

from viruzor import MirnRobot, records

PORT = int(sys.argv[1]) if len(sys.argv) > 1 else 10003
TOOL = [0, 0, 120, 0, 0, 0]                            # the gripper's tip, 120 mm past the flange
GRIPPER = records.Load(mass=0.8, center=[0, 0, 60])    # kg; its centre of mass (mm from the flange)
HOLDING = records.Load(mass=1.3, center=[0, 0, 90])    # the gripper with the part in it
GRIP = (0, 0)                                          # robot 0's end output 0 drives the jaws: on closes them
JAW_TIME = 0.3                                         # s for the jaws to close or open
PICK, PLACE = [450, -200, 250], [350, 250, 250]        # x, y, z (mm): where the part is, where it goes
LIFT = 150                                             # mm above them to approach and leave
HOME = [0, 0, 0, 0, 90, 0]                             # joints
RUNNING = 2                                            # read_move_path_state: 0 filling, 1 ended, 2 running


def pose(spot, above=0.0):
    return [spot[0], spot[1], spot[2] + above, 180, 0, 0]  # the tool pointing straight down


with MirnRobot() as robot:  # Ctrl-C or an exception in here stops the arm; the end disconnects
    robot.connect("127.0.0.1", PORT)
    robot.init()
    robot.enable()
    robot.ops.set_pose_o_to_t(TOOL)                    # poses from here on are the gripper tip's
    robot.ops.state_set_payload(GRIPPER)
    robot.move_linear_with_euler(pose(PICK, LIFT))     # blocking moves return once the arm stands still
    robot.ops.box_set_end_digital_output(*GRIP, False)  # open
    time.sleep(JAW_TIME)
    robot.move_linear_with_euler(pose(PICK))
    robot.ops.box_set_end_digital_output(*GRIP, True)  # close on the part
    time.sleep(JAW_TIME)
    robot.ops.state_set_payload(HOLDING)

    # Up, across and down as one path: uploaded, then started by name.
    robot.ops.start_push_move_path_l(records.StartPushMovePathL(name="carry", speed=25, acceleration=100))
    for point in (pose(PICK, LIFT), pose(PLACE, LIFT), pose(PLACE)):
        robot.ops.push_move_path_l(point)
    robot.ops.end_push_move_path("carry")
    robot.ops.move_path_l("carry")                     # returns once the path has started
    heading = None
    # Ended: the controller says the path no longer runs and the arm stands at its last point.
    while (robot.ops.read_move_path_state("carry") == RUNNING
           or math.dist(robot.read_cartesian_euler()[:3], PLACE) > 0.5):
        _, point = robot.ops.read_soft_motion_process()  # the running point's progress and number
        if point and point != heading:
            heading = point
            print(f"carrying: towards point {point} of 3", flush=True)
        time.sleep(0.05)

    robot.ops.box_set_end_digital_output(*GRIP, False)  # release
    time.sleep(JAW_TIME)
    robot.ops.state_set_payload(GRIPPER)
    robot.move_linear_with_euler(pose(PLACE, LIFT))
    robot.move_joint(HOME)
    print("placed at", PLACE, "; back at", robot.read_joint())
    robot.disable()
