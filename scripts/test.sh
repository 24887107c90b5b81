#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: natively (Debug, ASan and UBSan,
# and the crypto code built optimised and run under Valgrind for the constant-time check),
# for 32- and 64-bit Windows under Wine, the Windows release archive (built twice, compared),
# the Debian packages (built twice and compared, installed, used and purged), the fuzz
# harnesses for a short bounded run, and a Release build of the benchmarks (built, not timed
# here).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --all
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

step "format: every C and C++ source as .clang-format says"
scripts/check-format.sh

step "native: build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
step "native: tests (the Python package's with them: the built library on virtual tokens)"
ctest --preset native -j "$jobs"

# Each Windows build runs its programs in a Wine prefix of its own, under its build folder,
# created before the tests start. (A server made persistent with `wineserver -p` before the
# first program was seen to leave the lock test's terminated holder unnoticed: no -p.)
for preset in win32 win64; do
  step "$preset: build"
  cmake --preset $preset >/dev/null
  cmake --build --preset $preset -j "$jobs"
  step "$preset: tests under Wine"
  export WINEDEBUG=-all
  export WINEPREFIX=$PWD/build/$preset/wineprefix
  scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true
  ctest --preset $preset -j "$jobs"
  wineserver -k 2>/dev/null || true
  unset WINEPREFIX
done

step "windows release: both widths, the archive, its listing"
cmake --workflow --preset windows-release
step "windows release: a second build elsewhere gives identical files"
ctest --preset windows-release-reproducible

step "Debian packages: built twice and compared, lintian, installed, used, purged"
scripts/test-packages.sh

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
