"""No class, struct, union or enum name is defined twice in one namespace of the engine's sources, and no
file-local name twice in one folder (combined units join a folder's sources)."""

import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_every_name_has_one_definition():
    checked = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "check_one_definition.py"), str(ROOT / "src" / "brindlex"),
         str(ROOT / "tests" / "cpp")],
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


def test_a_file_local_name_twice_in_one_folder_is_reported(tmp_path):
    # Helpers two sources of one folder define, or a helper named like a
    # header of the unit offers to the same namespace, meet once the folder is one
    # unit. An alias repeated with the same target is legal there.
    (tmp_path / "api.h").write_text("namespace outer { int shared_name(int); }\n")
    (tmp_path / "a.cpp").write_text(
        "namespace outer {\nnamespace {\nusing Row = int;\nusing Cell = long;\n"
        "int helper(int x = {}) { return x; }\nconstexpr double limit = 2.0;\n"
        "const char* text() { return \"// {\"; }\n}\n}\n")
    (tmp_path / "b.cpp").write_text(
        "#include \"api.h\"\nnamespace outer {\nnamespace {\nusing Row = int;\nusing Cell = short;\n\n"
        "long helper(long y) { return y; }\n"
        "enum Parity { Odd, Even };\n}\nstatic int shared_name(long) { return 0; }\n}\n")
    (tmp_path / "c.cpp").write_text("namespace outer {\nnamespace {\nenum class Other { Even };\n"
                                    "TEST(Suite, Case) {}\n}\n}\n")
    (tmp_path / "d.cpp").write_text("namespace outer {\nnamespace {\nTEST(Suite, Other) {}\n"
                                    "double limit() { return 1; }\n}\n}\n")
    checked = subprocess.run(
        [sys.executable, str(ROOT / "tools" / "check_one_definition.py"), str(tmp_path)],
        capture_output=True, text=True, check=False)
    assert checked.returncode == 1
    assert checked.stdout.splitlines() == [
        f"{tmp_path}: Cell is defined in a.cpp:4, b.cpp:5",
        f"{tmp_path}: helper is defined in a.cpp:5, b.cpp:7",
        f"{tmp_path}: limit is defined in a.cpp:6, d.cpp:4",
        f"{tmp_path}: shared_name is defined in b.cpp:10, {tmp_path / 'api.h'} (declared)",
    ]
