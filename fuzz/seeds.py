#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) and the
dictionary of wire tokens (fuzz/wire.dict).

The seeds are the texts of the codec's test cases, and one success and one
failure reply per command operation of include/viruzor/commands.def. Every seed
starts with the byte that selects what the target decodes. Run it again after
changing commands.def or a record.
"""
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"

POSE = "1,2,3,4,5,6"
SAMPLE_PAYLOAD = {
    "Unit": "",
    "bool": "1",
    "U8": "3",
    "U16": "7",
    "F64": "0.5",
    "Pose": "180,180,180,180,180,180",
    "AxisCodes": "0,0,0,0,0,0",
    "F64F64": "0.5,2",
    "F64U16": "0.25,3",
    "RobotMode": "33",
    "CmdPose": ",".join([POSE] * 2),
    "ActPose": "0.1,0.2,0.3,0.4,0.5,0.6," + ",".join([POSE] * 3),
    "RobotFlag": "0,1,0,0,0,0,0,0,0,1,1,1",
    "EmergencyInfo": "1,2,0,3",
    "BoxInfo": "1,1,48.5,1.25,0,0",
}

# Reply texts of the codec's test cases, by the wire name they are decoded for.
REPLY_CASES = [
    ("ReadCurFSM", "ReadCurFSM,OK,33,;"),
    ("ReadCurFSM", "ReadCurFSM,Fail,40056,;"),
    ("ReadCurFSM", "ReadCurFSM,Fail,123,;"),
    ("ReadCurFSM", "ReadCurFSM,ok,33,;"),
    ("ReadCurFSM", "ReadCurFSM,OK,33,;\n"),
    ("ReadCurFSM", "ReadCurFSM,OK,"),
    ("ReadJointMaxVel", "ReadJointMaxVel,OK,1,2,3,4,5,;"),
    ("IsSimulation", "IsSimulation,OK,true,;"),
    ("GrpStop", "GrpStop,OK,x,;"),
    ("GrpEnable", "GrpEnable,OK,,;"),
    ("GrpEnable", "GrpEnable,Fail,40034,;"),
    ("GrpDisable", "GrpEnable,OK,;"),
    ("WayPoint", "WayPoint2,OK,;"),
    ("ReadActPos", "ReadActPos,OK,NaN,-0,inf,-inf,1e400,1e-400," + ",".join([POSE] * 3) + ",;"),
    ("ReadSoftMotionProcess", "ReadSoftMotionProcess,OK,0.30000000000000004,65535,;"),
    ("ReadRobotModel", "ReadRobotModel,Fail, 1 ,;"),
]

RECORDS = [
    ("RelJ", "2,1,0.5"),
    ("RelL", "0,0,10,0"),
    ("WayPointRel", "0,0," + POSE + "," + POSE + ",0,1,0,1,0,1,0," + POSE + ",Tcp,Base,25,100,5,0,0,0,0,0"),
    ("WayPointEx", "0,0,0,0,0,0,0.1,0.2,0.3,0.4,0.5,0.6,0,0,0,0,0,0,0,0,0,0,0,0,25,100,5,0,1,0,0,0,0"),
    ("WayPoint", POSE + "," + POSE + ",Tcp,Base,25,100,5,0,1,0,0,0,0"),
    ("WayPoint2", POSE + "," + POSE + ",Tcp,Base,25,100,5,0,1,0,0,0," + POSE + ",0"),
    ("MoveJ", POSE + "," + POSE + ",Tcp,Base,25,100,5,1,0,0,0,0"),
    ("MoveL", POSE + "," + POSE + ",Tcp,Base,25,100,5,0,0,0,0,0"),
    ("MoveC", ",".join([POSE] * 3) + ",0,1,25,100,5,90,Tcp,Base,0"),
    ("StartPushMovePathJ", "my_path,25,5"),
    ("StartPushMovePathL", "my_path,25,100,5,Base,Tcp"),
    ("PushMovePaths", "my_path,0,6," + ",".join([POSE] * 6)),
    ("Load", "1.5,0,0,0.1"),
    ("EmergencyInfo", "1,2,0,3"),
    ("RobotFlag", "0,1,0,0,0,0,0,0,0,1,1,1"),
    ("ActPose", ",".join([POSE] * 4)),
    ("CmdPose", ",".join([POSE] * 2)),
    ("BoxInfo", "1,1,48.5,1.25,0,0"),
]
RECORD_CASES = [
    ("EmergencyInfo", "1,2,0"),
    ("EmergencyInfo", "1,2,3"),
    ("EmergencyInfo", "1,2,0,3,5"),
    ("ActPose", ",".join([POSE] * 4)[:-2]),
    ("PushMovePaths", "my_path,0,70000," + ",".join([POSE] * 6)),
    ("PushMovePaths", "my,path,0,3," + ",".join([POSE] * 6) + ",9"),
]

# (type index in fuzz_codes.cpp, text)
CODE_TYPES = ["error", "mode", "f64", "u8", "u16", "bool"]
CODE_CASES = [
    ("error", "40034"), ("error", "65535"), ("error", " 1 "), ("error", "01"), ("error", "1e0"), ("error", "40001"),
    ("mode", "33"), ("mode", "+33"), ("mode", "033"), ("mode", "43"), ("mode", "256"), ("mode", "-1"),
    ("f64", "1.0"), ("f64", "1e0"), ("f64", "+1"), ("f64", "-0"), ("f64", "NaN"), ("f64", "-Infinity"),
    ("f64", "0.30000000000000004"), ("f64", "1e21"), ("f64", "1e-7"), ("f64", "1e400"), ("f64", "4.9e-324"),
    ("f64", "2.4703282292062328e-324"), ("f64", ".5"), ("f64", "1."),
    ("u8", "255"), ("u8", "+7"), ("u8", "007"), ("u8", "256"),
    ("u16", "65535"), ("u16", "65536"), ("bool", "1"), ("bool", "true"),
]


def commands():
    table = (ROOT / "include" / "viruzor" / "commands.def").read_text()
    return re.findall(r"^COMMAND\((\w+), (\w+), ([\w<>]+), ([\w<>]+)\)", table, re.M)


def command_names():
    header = (ROOT / "include" / "viruzor" / "command.hpp").read_text()
    block = header[header.index("#define VIRUZOR_COMMAND_NAMES") : header.index("enum class Command")]
    return re.findall(r"X\((\w+)\)", block)


def write(target, name, selector, text):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(bytes([selector]) + text.encode())


def main():
    table = commands()
    index = {wire: i for i, (_, wire, _, _) in enumerate(table)}
    for i, (operation, wire, _, reply) in enumerate(table):
        write("reply", f"{operation}-ok", i, f"{wire},OK,{SAMPLE_PAYLOAD[reply]},;")
        write("reply", f"{operation}-fail", i, f"{wire},Fail,40034,;")
    for n, (wire, text) in enumerate(REPLY_CASES):
        write("reply", f"case-{n:02}", index[wire], text)

    names = [name for name, _ in RECORDS]
    for i, (name, text) in enumerate(RECORDS):
        write("records", name, i, text)
    for n, (name, text) in enumerate(RECORD_CASES):
        write("records", f"case-{n:02}", names.index(name), text)

    for n, (kind, text) in enumerate(CODE_CASES):
        write("codes", f"{kind}-{n:02}", CODE_TYPES.index(kind), text)

    tokens = command_names() + [",OK,", ",Fail,", ",;", ",", "NaN", "nan", "inf", "-inf", "infinity", "e+", "e-",
                                "0", "1", "33", "255", "256", "65535", "65536", "40000", "40034", "40056",
                                "my_path", "Base", "Tcp", "-0", "0.30000000000000004", "1e400", "4.9e-324"]
    lines = ["# Wire tokens of the controller protocol, for every fuzz target."]
    lines += [f'"{token}"' for token in dict.fromkeys(tokens)]
    (ROOT / "fuzz" / "wire.dict").write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
