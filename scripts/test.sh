#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: natively (Debug, ASan and UBSan,
# and the crypto code built optimised and run under Valgrind for the constant-time check),
# for 32-bit Windows under Wine, the fuzz harnesses for a short bounded run, and a Release build
# of the benchmarks (built, not timed here).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --all
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

step "native: build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
step "native: tests"
ctest --preset native -j "$jobs"

step "win32: build"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
step "win32: tests under Wine"
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true
wineserver -p 2>/dev/null || true
ctest --preset win32 -j "$jobs"
wineserver -k 2>/dev/null || true

if [ -f fuzz/CMakeLists.txt ]; then
  step "fuzz: short bounded runs"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  ctest --preset fuzz -j "$jobs"
fi

if [ -f bench/CMakeLists.txt ]; then
  step "benchmarks: Release build"
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release -j "$jobs"
fi

step "all tests passed"
