#!/usr/bin/env bash
# Builds the benchmark programs in release mode and runs each one; every program
# prints its own figures (cells/s, formulas/s, bytes per cell, MB/s). Programs
# that read a workbook file get one generated here. BX_BENCH_JOBS sets the
# build's parallel jobs (2 by default: the machine is often shared).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${BX_BENCH_JOBS:-2}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs" >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# One generated package of a million cells (numbers, shared strings, formulas).
build/release/xlsx_open_bench --write "$scratch/generated.xlsx" >/dev/null
for source in bench/*.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  echo "== $name"
  case "$name" in
    xlsx_open_file_bench) "build/release/$name" "$scratch/generated.xlsx" ;;
    *) "build/release/$name" ;;
  esac
done
