#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs each one; every program
# prints its own figures (cells/s, formulas/s, bytes per cell, MB/s).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
for source in bench/*.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  echo "== $name"
  "build/release/$name"
done
