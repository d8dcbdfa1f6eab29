#!/usr/bin/env bash
# Lists each core library and its direct dependencies (core layers, then other libraries).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target core_layers | grep '^tolva_'
