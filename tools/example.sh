#!/usr/bin/env bash
# The README's example: sets the machine up like tools/test.sh, builds and
# installs the module, then writes, opens, calculates and prints a workbook.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
.venv/bin/python examples/example.py
