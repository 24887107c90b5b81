#!/usr/bin/env bash
# The main job: installs what the native build is missing (no Wine, no cross compilers),
# builds, and runs the tavro tool's tour against a simulated token store.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --native
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"

if [ ! -x build/native/tools/tavro/tavro ]; then
  echo "The tavro command-line tool is not built yet; it arrives with a later change."
  exit 0
fi
exec bash scripts/tour.sh build/native/tools/tavro/tavro
