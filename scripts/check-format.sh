#!/usr/bin/env bash
# Fails when a C or C++ source or header of the project is not formatted as .clang-format
# says (Debian's clang-format). Build folders and the fuzz corpora are not sources; the S-box
# circuits are the generator's output, kept as it writes them.
# Usage: scripts/check-format.sh [FILE...]   (no arguments: every tracked source)
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' \
                         ':!:build/**' ':!:fuzz/corpus/**' ':!:fuzz/regressions/**' \
                         ':!:src/crypto/des_sbox_circuits.h')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no sources found" >&2
  exit 2
fi

"$formatter" --dry-run -Werror --style=file "${files[@]}"
echo "check-format: ${#files[@]} files formatted"
