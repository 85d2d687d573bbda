#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) and the
dictionary of wire tokens (fuzz/wire.dict).

The seeds are the texts of the codec's test cases, and one success and one
failure reply per command operation of include/codec/viruzor/commands.def. A seed names
what the target decodes (a wire name, an operation, a record, a type), then a
NUL byte, then the text. Seeds are named after what they decode, so
running it again after adding a row or a record adds their seeds and rewrites
none.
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

# A sample argument text per argument type of commands.def.
RECORD_TEXT = dict(RECORDS)
SAMPLE_ARGUMENT = {
    "Unit": "",
    "U8": "0",
    "U8U8": "0,1",
    "U8Bool": "0,1",
    "U8F64": "0,50",
    "U8F64U8": "0,2.5,1",
    "U8U8Bool": "0,3,1",
    "U8F64F64": "0,25,0.5",
    "U8Pose": "0," + POSE,
    "U8PoseF64": "0," + POSE + ",0.5",
    "U8ServoRows": "0," + ",".join([POSE] * 3),
    "U8Text": "0,my_path",
    "U8TextText": "0,my_path,other",
    "U8TextPose": "0,my_path," + POSE,
}
ARGUMENT_CASES = [
    ("robot_model", "x"),
    ("robot_model", "256"),
    ("end_push_move_path", "0,x;GrpDisable"),
    ("push_move_path_j", "0,my_path,1,2,3"),
    ("state_set_payload", "0,1.5,0,0"),
    ("connect_to_box", "anything at all"),
]

KINDS = ["Joint", "JointVel", "CartesianQuat", "CartesianEuler", "CartesianVel", "Position", "PositionVel"]

# Path files of the loader's test cases.
JOINT = '{"Joint":[1,2,3,4,5,6]}'
PATH_CASES = {
    "integers": '[{"Joint":[1,2,3,4,5,6]},{"Joint":[0,-1,2e0,3.5,-4.25,1E2]}]',
    "every-kind": '[ {"JointVel": [1, 2, 3, 4, 5, 6]},\n {"CartesianEuler": [1,2,3,4,5,6]},\n'
                  ' {"CartesianVel": [1,2,3,4,5,6]}, {"Position": [1,2,3]}, {"PositionVel": [-0,1,2]}]',
    "quat-object": '[{"CartesianQuat":{"rotation":[0.5,0.5,0.5,0.5],"translation":[1,2,3]}},'
                   '{"CartesianQuat":{"translation":[1,2,3],"extra":{"a":[1,{}]},"rotation":[1,0,0,0]}}]',
    "quat-array": '[{"CartesianQuat":[[1,0,0,0],[1,2,3]]}]',
    "empty": "[]",
    "unknown-kind": '[{"joint":[1,2,3,4,5,6]}]',
    "five-numbers": '[{"Joint":[1,2,3,4,5]}]',
    "bare-kind": '["Joint"]',
    "second-member": '[{"Joint":[1,2,3,4,5,6],"JointVel":[1,2,3,4,5,6]}]',
    "duplicate-rotation": '[{"CartesianQuat":{"rotation":[1,0,0,0],"rotation":[1,0,0,0],"translation":[1,2,3]}}]',
    "trailing": '[{"Joint":[1,2,3,4,5,6]}] []',
    "overflow": '[{"Position":[1e999,2,3]}]',
    "second-buffer": "[" + "\n" * 9000 + '   {"Position":[1,2]}]',
    "buffer-edge": "[" + " " * 8176 + '{"Position":[-0,1,2]}]',
    "many": "[" + ",".join([JOINT] * 400) + "]",
}

# (type name in fuzz_codes.cpp, text)
CODE_CASES = [
    ("error", "40034"), ("error", "65535"), ("error", " 1 "), ("error", "01"), ("error", "1e0"), ("error", "40001"),
    ("mode", "33"), ("mode", "+33"), ("mode", "033"), ("mode", "43"), ("mode", "256"), ("mode", "-1"),
    ("f64", "1.0"), ("f64", "1e0"), ("f64", "+1"), ("f64", "-0"), ("f64", "NaN"), ("f64", "-Infinity"),
    ("f64", "0.30000000000000004"), ("f64", "1e21"), ("f64", "1e-7"), ("f64", "1e400"), ("f64", "4.9e-324"),
    ("f64", "2.4703282292062328e-324"), ("f64", ".5"), ("f64", "1."),
    ("u8", "255"), ("u8", "+7"), ("u8", "007"), ("u8", "256"),
    ("u16", "65535"), ("u16", "65536"), ("bool", "1"), ("bool", "true"),
]


def table_rows():
    table = (ROOT / "include" / "codec" / "viruzor" / "commands.def").read_text()
    return re.findall(r"^(COMMAND|COMMAND_WITHOUT_ARGUMENT|UNSERVED_COMMAND)\(([^)]*)\)", table, re.M)


def commands():
    """(operation, wire name, argument, reply) of every row with an operation, in table order."""
    rows = []
    for kind, fields in table_rows():
        fields = [field.strip() for field in fields.split(",")]
        if kind == "COMMAND":
            rows.append(tuple(fields))
        elif kind == "COMMAND_WITHOUT_ARGUMENT":
            rows.append((fields[0], fields[1], "Unit", fields[2]))
    return rows


def command_names():
    names = []
    for kind, fields in table_rows():
        fields = [field.strip() for field in fields.split(",")]
        names.append(fields[0] if kind == "UNSERVED_COMMAND" else fields[1])
    return names


def write(target, name, selector, text):
    """A seed: `selector` is the name that picks what is decoded."""
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(selector.encode() + b"\0" + text.encode())


def main():
    table = commands()
    for operation, wire, _, reply in table:
        write("reply", f"{operation}-ok", wire, f"{wire},OK,{SAMPLE_PAYLOAD[reply]},;")
        write("reply", f"{operation}-fail", wire, f"{wire},Fail,40034,;")
    for n, (wire, text) in enumerate(REPLY_CASES):
        write("reply", f"case-{n:02}", wire, text)

    for operation, _, argument, _ in table:
        if argument in SAMPLE_ARGUMENT:
            text = SAMPLE_ARGUMENT[argument]
        else:
            text = "0," + RECORD_TEXT[argument[len("Indexed<") : -1]]
        write("registry", operation, operation, text)
    operations = [operation for operation, _, _, _ in table]
    for n, (operation, text) in enumerate(ARGUMENT_CASES):
        write("registry", f"case-{n:02}", operation, text)

    for name, text in PATH_CASES.items():
        folder = CORPUS / "path_file"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text)

    for name, text in RECORDS:
        write("records", name, name, text)
    for n, (name, text) in enumerate(RECORD_CASES):
        write("records", f"case-{n:02}", name, text)

    for n, (kind, text) in enumerate(CODE_CASES):
        write("codes", f"{kind}-{n:02}", kind, text)

    tokens = command_names() + operations + [name for name, _ in RECORDS] + ["\0", ",OK,", ",Fail,", ",;", ",", "NaN", "nan", "inf", "-inf", "infinity", "e+", "e-",
                                "0", "1", "33", "255", "256", "65535", "65536", "40000", "40034", "40056",
                                "my_path", "Base", "Tcp", "-0", "0.30000000000000004", "1e400", "4.9e-324"]
    write_dictionary("wire.dict", "Wire tokens of the controller protocol.", tokens)
    json_tokens = [f'"{name}"' for name in KINDS] + ['"rotation"', '"translation"', "[", "]", "{", "}", ":", ",",
                                                      "true", "null", '"\\u0000"', "\n", "-0", "1e999", "1.5e-7"]
    write_dictionary("path_file.dict", "JSON tokens of path files.", json_tokens)


def write_dictionary(name, title, tokens):
    def escape(token):
        return "".join(c if c.isprintable() and c not in '"\\' else f"\\x{ord(c):02X}" for c in token)

    lines = [f"# {title} Written by seeds.py."] + [f'"{escape(token)}"' for token in dict.fromkeys(tokens)]
    (ROOT / "fuzz" / name).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
