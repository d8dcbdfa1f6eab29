#!/usr/bin/env bash
# Kills the client at random moments while it registers transfers and writes its state files,
# and checks after each kill that the next scan loses no edit of the user's.
#   scripts/crash_campaign.sh [kills] [first seed]
# Runs of 50 kills each, every run from a fresh workspace; builds the release preset first.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-500}
first=${2:-1}
cmake --preset release >/dev/null
cmake --build build/release --target workspace_tests >/dev/null
per_run=50
done_kills=0
while [ "$done_kills" -lt "$kills" ]; do
    n=$(( kills - done_kills < per_run ? kills - done_kills : per_run ))
    if ! TOLVA_CRASH_SEED=$(( first + done_kills )) TOLVA_CRASH_ROUNDS=$n \
        build/release/bin/workspace_tests --gtest_filter='CrashSafety*' --gtest_brief=1 \
        >/tmp/crash_campaign.log 2>&1; then
        cat /tmp/crash_campaign.log
        echo "crash campaign stopped within kills $done_kills..$(( done_kills + n ))"
        exit 1
    fi
    done_kills=$(( done_kills + n ))
    echo "$done_kills of $kills kills: no edit lost"
done
echo "crash campaign: $kills kills from seed $first, no edit lost"
