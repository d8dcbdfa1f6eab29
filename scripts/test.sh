#!/usr/bin/env bash
# Sets up, builds and runs every test (the command CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-ci}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
