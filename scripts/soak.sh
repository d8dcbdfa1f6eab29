#!/usr/bin/env bash
# Runs the whole suite several times in a row under each sanitizer preset and stops at the first
# failure, naming the preset and the round: flaky orderings show up here before they fail CI.
#   scripts/soak.sh [rounds] [preset...]      default: 5 rounds of ci and tsan
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
shift || true
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(ci tsan)
scripts/bootstrap.sh
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    if [ "$preset" = tsan ]; then
        cmake --build --preset "$preset" --target core_tests >/dev/null
    else
        cmake --build --preset "$preset" >/dev/null
    fi
    for round in $(seq 1 "$rounds"); do
        start=$(date +%s)
        if ! ctest --preset "$preset" -j "$(nproc)" >"/tmp/soak-$preset-$round.log" 2>&1; then
            grep -E "tests passed|\*\*\*Failed|\(Failed\)|Timeout" "/tmp/soak-$preset-$round.log" || true
            echo "soak: $preset failed in round $round of $rounds (log: /tmp/soak-$preset-$round.log)"
            exit 1
        fi
        summary=$(grep -E "tests passed" "/tmp/soak-$preset-$round.log")
        echo "soak: $preset round $round of $rounds: $summary ($(( $(date +%s) - start )) s)"
    done
done
echo "soak: ${presets[*]}: $rounds rounds each without a failure"
