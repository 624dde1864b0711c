#!/usr/bin/env bash
# Sets the machine up, builds brindlex and runs every test: the C++ tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Python tests
# against the module that `pip install .` builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

source tools/build_jobs.sh
source tools/ccache_env.sh
export PATH="$PWD/.venv/bin:$PATH"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBX_SANITIZE=ON -DBX_UNITY=ON -DBX_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"
# Workbooks written by other applications, for the reader's foreign-file tests.
foreign_generator=tests/cpp/xlsx/foreign/make_foreign_workbooks.py
if [ -f "$foreign_generator" ]; then
  rm -rf build/foreign-xlsx && mkdir -p build/foreign-xlsx
  .venv/bin/python "$foreign_generator" build/foreign-xlsx
  export BX_FOREIGN_XLSX_DIR="$PWD/build/foreign-xlsx"
fi
# Packages brindlex saves, written by the C++ tests and opened by other
# applications in the Python tests.
rm -rf build/saved-xlsx && mkdir -p build/saved-xlsx
export BX_SAVED_XLSX_DIR="$PWD/build/saved-xlsx"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

CMAKE_BUILD_PARALLEL_LEVEL="$jobs" .venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation .
if ls tests/python/test_*.py >/dev/null 2>&1; then
  .venv/bin/python -m pytest -q tests/python
else
  echo "no Python tests yet"
fi
