#!/usr/bin/env bash
# The README's example: installs what the build needs (not the tests' tools),
# builds and installs the module, then writes, opens, calculates, edits and
# saves a workbook.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh build

# Build jobs, as tools/test.sh counts them: BX_JOBS when set (a shared
# machine wants fewer), else one per core, at most 8.
if [ -n "${BX_JOBS:-}" ]; then
  case "$BX_JOBS" in
    *[!0-9]* | 0*) echo "example.sh: BX_JOBS must be a positive integer, not '$BX_JOBS'" >&2; exit 2 ;;
  esac
  jobs=$BX_JOBS
else
  jobs=$(nproc)
  if [ "$jobs" -gt 8 ]; then jobs=8; fi
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
echo "example: building and installing the module with pip, $jobs jobs (about 5 minutes the first time, quicker once ccache is warm)"
CMAKE_BUILD_PARALLEL_LEVEL="$jobs" .venv/bin/python -m pip install --disable-pip-version-check --no-build-isolation .
echo "example: running examples/example.py"
.venv/bin/python examples/example.py
