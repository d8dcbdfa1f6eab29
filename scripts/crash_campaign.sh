#!/usr/bin/env bash
# Kills the client at crash points drawn from each round's seed while it registers transfers and
# writes its state files, and checks after each kill that the next scan loses no edit of the
# user's. A failure prints the command that replays it.
#   scripts/crash_campaign.sh [kills] [first seed]
# Runs of 200 kills each, every run from a fresh workspace; builds the release preset first (into
# $TOLVA_BUILD_DIR, build/release unless set). The workspace lives on /dev/shm when TMPDIR is not
# set: a killed process leaves the page cache as it was, so its fsyncs need not reach a disk.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-500}
first=${2:-1}
build=${TOLVA_BUILD_DIR:-build/release}
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target workspace_tests >/dev/null
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
log=$(mktemp "${TMPDIR:-/tmp}/crash_campaign.XXXXXX")
trap 'rm -f "$log"' EXIT
per_run=200
done_kills=0
started=$SECONDS
while [ "$done_kills" -lt "$kills" ]; do
    n=$(( kills - done_kills < per_run ? kills - done_kills : per_run ))
    if ! TOLVA_CRASH_SEED=$(( first + done_kills )) TOLVA_CRASH_ROUNDS=$n \
        "$build/bin/workspace_tests" --gtest_filter='CrashSafety*' --gtest_brief=1 \
        >"$log" 2>&1; then
        cat "$log"
        echo "crash campaign stopped within kills $done_kills..$(( done_kills + n ))"
        exit 1
    fi
    done_kills=$(( done_kills + n ))
    echo "$done_kills of $kills kills: no edit lost"
done
echo "crash campaign: $kills kills from seed $first, no edit lost ($(( SECONDS - started )) s)"
