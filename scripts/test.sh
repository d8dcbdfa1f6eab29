#!/usr/bin/env bash
# Sets up, builds and runs every test (the command CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-ci}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
# The core's tests again under the thread sanitizer (the seeded simulation aside: it runs above).
if [ "$preset" = ci ] && [ "${TOLVA_SKIP_TSAN:-0}" != 1 ]; then
    cmake --preset tsan >/dev/null
    cmake --build --preset tsan --target core_tests
    ctest --preset tsan -j "$(nproc)"
fi
