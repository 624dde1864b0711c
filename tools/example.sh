#!/usr/bin/env bash
# The README's example: installs what the build needs (not the tests' tools),
# builds and installs the module, then writes, opens, calculates, edits and
# saves a workbook.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build

source tools/build_jobs.sh
source tools/ccache_env.sh
# After the README's install, which sets the compiler cache as tools/ccache_env.sh
# does, every object comes from the cache.
echo "example: building and installing the module with pip, $jobs jobs (some 12 minutes of compiler time the first time, so about 6 minutes with two jobs on two free cores; seconds once ccache holds the install's objects)"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" .venv/bin/python -m pip install --disable-pip-version-check --no-build-isolation .
echo "example: running examples/example.py"
.venv/bin/python examples/example.py
