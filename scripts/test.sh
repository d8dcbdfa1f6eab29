#!/usr/bin/env bash
# Sets up, builds and runs every test (the command CI runs).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-ci}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

# The core's tests again under the thread sanitizer (the seeded simulation aside: it runs in the
# first pass). Their build takes the processor time the first pass leaves while its tests wait on
# child processes and the network, so it runs beside them.
tsan=0
if [ "$preset" = ci ] && [ "${TOLVA_SKIP_TSAN:-0}" != 1 ]; then
    tsan=1
    tsan_log=$(mktemp)
    trap 'rm -f "$tsan_log"' EXIT
    (cmake --preset tsan >/dev/null && nice -n 10 cmake --build --preset tsan --target core_tests) \
        >"$tsan_log" 2>&1 &
    tsan_build=$!
fi
status=0
ctest --preset "$preset" -j "$(nproc)" || status=$?
if [ "$tsan" = 1 ]; then
    if ! wait "$tsan_build"; then
        cat "$tsan_log"
        echo "test.sh: the thread-sanitizer build failed" >&2
        exit 1
    fi
    echo "test.sh: thread-sanitizer build done ($(grep -c 'Building' "$tsan_log" || true) files compiled)"
    [ "$status" = 0 ] || exit "$status"
    ctest --preset tsan -j "$(nproc)"
fi
exit "$status"
