"""The committed Unicode tables are what the generator makes of the system's Unicode data."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = pathlib.Path("/usr/share/unicode")


def test_committed_unicode_tables_match_the_generator(tmp_path):
    if not (DATA / "UnicodeData.txt").exists():
        pytest.skip("Debian's unicode-data is not installed")
    output = tmp_path / "unicode_tables.cpp"
    subprocess.run([sys.executable, str(ROOT / "tools" / "gen_unicode_tables.py"), "--data", str(DATA),
                    "--output", str(output)], check=True, env={**os.environ})
    committed = (ROOT / "src" / "brindlex" / "common" / "unicode_tables.cpp").read_bytes()
    assert output.read_bytes() == committed, "regenerate with tools/gen_unicode_tables.py and commit the result"
