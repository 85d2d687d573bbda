#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) and the
dictionary of wire tokens (fuzz/wire.dict).

    python3 fuzz/seeds.py [VIRUZOR_CLI]

The seeds are the texts of the codec's test cases, and per command operation one
success and one failure reply and one argument, and per record one text, written
from the command table as the console dumps it (viruzor-cli --list --json: the type
of every field of each argument, reply and record). A seed names what the target
decodes (a wire name, an operation, a record, a type), then a NUL byte, then the
text. Seeds are named after what they decode, so running it again after adding a
row or a record adds their seeds and rewrites none. tests/python/test_fuzz_seeds.py
fails while the committed corpus lags the table.
"""
import json
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

POSE = "1,2,3,4,5,6"
# Samples of each field type of the table; a payload's sample takes, field by field, the
# next sample of the field's type.
FIELD_SAMPLES = {
    "bool": ["1", "0"],
    "u8": ["0", "1", "3"],
    "u16": ["7", "6"],
    "f64": ["0.5", "180", "-2.25", "25", "1e-3"],
    "String": ["my_path", "Tcp", "Base"],
    "viruzor::robot_mode::RobotMode": ["33"],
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

# Record texts of the codec's test cases (a sample of each record's field types is
# written besides, from the table).
RECORD_CASES = [
    ("EmergencyInfo", "1,2,0"),
    ("EmergencyInfo", "1,2,3"),
    ("EmergencyInfo", "1,2,0,3,5"),
    ("ActPose", ",".join([POSE] * 4)[:-2]),
    ("PushMovePaths", "my_path,0,70000," + ",".join([POSE] * 6)),
    ("PushMovePaths", "my,path,0,3," + ",".join([POSE] * 6) + ",9"),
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


def command_table(cli):
    """The command table as the console dumps it: every command in its order, and every
    record with its fields' types."""
    dump = subprocess.run([cli, "--list", "--json"], capture_output=True, text=True, check=True)
    return json.loads(dump.stdout)


def sample(payload):
    """A text of the payload's shape: its fields' samples."""
    taken = {field: 0 for field in FIELD_SAMPLES}
    text = []
    for field in payload["fields"]:
        samples = FIELD_SAMPLES[field]
        text.append(samples[taken[field] % len(samples)])
        taken[field] += 1
    return ",".join(text)


def the_console(argv):
    """The console named on the command line, else the one on PATH, else the dev build's."""
    if len(argv) > 1:
        return argv[1]
    return shutil.which("viruzor-cli") or str(ROOT / "build" / "dev" / "tools" / "cli" / "viruzor-cli")


def main(argv):
    write_all(command_table(the_console(argv)), ROOT / "fuzz")


def write_all(dump, folder):
    """Every seed and both dictionaries, into `folder` (corpus/<target>/, *.dict)."""
    table, records = dump["commands"], dump["records"]
    corpus = folder / "corpus"

    def write(target, name, selector, text):
        """A seed: `selector` is the name that picks what is decoded."""
        (corpus / target).mkdir(parents=True, exist_ok=True)
        (corpus / target / name).write_bytes(selector.encode() + b"\0" + text.encode())

    served = [row for row in table if row["operation"]]
    for row in served:
        operation, wire, payload = row["operation"], row["wire"], sample(row["reply"])
        write("reply", f"{operation}-ok", wire, f"{wire},OK,{payload + ',' if payload else ''};")
        write("reply", f"{operation}-fail", wire, f"{wire},Fail,40034,;")
    for n, (wire, text) in enumerate(REPLY_CASES):
        write("reply", f"case-{n:02}", wire, text)

    for row in served:
        write("registry", row["operation"], row["operation"], sample(row["argument"]))
    operations = [row["operation"] for row in served]
    for n, (operation, text) in enumerate(ARGUMENT_CASES):
        write("registry", f"case-{n:02}", operation, text)

    (corpus / "path_file").mkdir(parents=True, exist_ok=True)
    for name, text in PATH_CASES.items():
        (corpus / "path_file" / name).write_text(text)

    for record in records:
        write("records", record["record"], record["record"], sample(record))
    for n, (name, text) in enumerate(RECORD_CASES):
        write("records", f"case-{n:02}", name, text)

    for n, (kind, text) in enumerate(CODE_CASES):
        write("codes", f"{kind}-{n:02}", kind, text)

    names = [row["wire"] for row in table] + operations + [record["record"] for record in records]
    tokens = names + ["\0", ",OK,", ",Fail,", ",;", ",", "NaN", "nan", "inf", "-inf", "infinity", "e+", "e-",
                      "0", "1", "33", "255", "256", "65535", "65536", "40000", "40034", "40056",
                      "my_path", "Base", "Tcp", "-0", "0.30000000000000004", "1e400", "4.9e-324"]
    write_dictionary(folder / "wire.dict", "Wire tokens of the controller protocol.", tokens)
    json_tokens = [f'"{name}"' for name in KINDS] + ['"rotation"', '"translation"', "[", "]", "{", "}", ":", ",",
                                                      "true", "null", '"\\u0000"', "\n", "-0", "1e999", "1.5e-7"]
    write_dictionary(folder / "path_file.dict", "JSON tokens of path files.", json_tokens)


def write_dictionary(path, title, tokens):
    def escape(token):
        return "".join(c if c.isprintable() and c not in '"\\' else f"\\x{ord(c):02X}" for c in token)

    lines = [f"# {title} Written by seeds.py."] + [f'"{escape(token)}"' for token in dict.fromkeys(tokens)]
    path.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv)
