"""The fuzz targets' committed seeds keep up with the command table: fuzz/seeds.py,
run on the table as the console dumps it, writes nothing that fuzz/corpus/ and the
dictionaries do not already hold. A new command, operation or record fails here until
`python3 fuzz/seeds.py` has been run and its files committed."""

from __future__ import annotations

import importlib.util
import json
import subprocess
from pathlib import Path
from types import ModuleType

from simulator import tool

FUZZ = Path(__file__).resolve().parents[2] / "fuzz"


def seeds_script() -> ModuleType:
    found = importlib.util.spec_from_file_location("seeds", FUZZ / "seeds.py")
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_the_committed_seeds_are_what_the_table_gives(tmp_path: Path) -> None:
    dump = subprocess.run([tool("viruzor-cli"), "--list", "--json"], capture_output=True, text=True, timeout=30,
                          check=True)
    seeds_script().write_all(json.loads(dump.stdout), tmp_path)
    written = sorted(path.relative_to(tmp_path) for path in tmp_path.rglob("*") if path.is_file())
    assert written, "seeds.py wrote nothing"
    missing = [str(name) for name in written if not (FUZZ / name).is_file()]
    differing = [str(name) for name in written
                 if (FUZZ / name).is_file() and (FUZZ / name).read_bytes() != (tmp_path / name).read_bytes()]
    assert (missing, differing) == ([], []), "run python3 fuzz/seeds.py and commit what it writes"
