#!/usr/bin/env bash
# Runs the seeded sync simulation over many seeds (a longer campaign than the test suite's).
#   scripts/sync_campaign.sh [seeds] [steps] [first seed]
# Builds the release preset first; a failing seed is printed with its replay command.
set -euo pipefail
cd "$(dirname "$0")/.."
seeds=${1:-2000}
steps=${2:-30}
first=${3:-1000}
cmake --preset release >/dev/null
cmake --build build/release --target sync_simulation_tests >/dev/null
# Chunks, so that a failure stops early and progress shows.
chunk=100
done_seeds=0
start=$(date +%s)
while [ "$done_seeds" -lt "$seeds" ]; do
    n=$(( seeds - done_seeds < chunk ? seeds - done_seeds : chunk ))
    if ! TOLVA_SIM_FIRST=$(( first + done_seeds )) TOLVA_SIM_SEEDS=$n TOLVA_SIM_STEPS=$steps \
        build/release/bin/sync_simulation_tests --gtest_brief=1 >/tmp/sync_campaign.log 2>&1; then
        grep -A40 "failed at" /tmp/sync_campaign.log || cat /tmp/sync_campaign.log
        echo "campaign stopped after $(( done_seeds + n )) seeds"
        exit 1
    fi
    done_seeds=$(( done_seeds + n ))
    echo "$done_seeds of $seeds seeds passed ($(( $(date +%s) - start )) s)"
done
echo "sync campaign: $seeds seeds of $steps steps from seed $first, none failed"
