"""No class, struct, union or enum name is defined twice in one namespace of the engine's sources."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_every_name_has_one_definition():
    checked = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "check_one_definition.py"), str(ROOT / "src" / "brindlex")],
        capture_output=True, text=True, check=False)
    assert checked.stdout == ""
    assert checked.returncode == 0


def test_a_second_definition_is_reported(tmp_path):
    # The check itself must find what it looks for, and not count an
    # out-of-line nested class as a second definition of its outer class.
    (tmp_path / "a.h").write_text("namespace outer { struct Shape { int a; }; struct Arena { struct Chunk; }; }\n")
    (tmp_path / "b.cpp").write_text("namespace outer {\nstruct Shape { long b; };\nstruct Arena::Chunk { int c; };\n}\n")
    checked = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "check_one_definition.py"), str(tmp_path)],
        capture_output=True, text=True, check=False)
    assert checked.returncode == 1
    assert checked.stdout.splitlines() == [f"outer::Shape is defined in {tmp_path / 'a.h'}, {tmp_path / 'b.cpp'}"]
