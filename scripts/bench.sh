#!/usr/bin/env bash
# Benchmarks against peers on the same data, in the release preset:
#   - the file digest against `openssl md5` on a 1 GiB file (throughput and peak memory);
#   - the listing reader against a bare jsoncpp parse of the same 10000-entry answer;
#   - uploads and downloads of the 1 GiB file through CCloudTransfer against the curl tool;
#   - signing in with 10000 local copies and computing their states against `cat` reading their
#     "file.cfg" files (digests known), and with no digest known its hashing against `md5sum`;
#   - the states of 1000 copies of 1 MiB: first against `md5sum`, again against `find -printf`;
#   - synchronising 200 files of 256 KiB, 2000 of 4 KiB and the 1 GiB file through SyncFile
#     against one curl process downloading them, in the build folder and again (without the big
#     file) in memory, where a sync costs nothing: the difference is the state files' durability;
#   - opening folders of 10000 and 100000 files in the cloud drive window against curl and simdjson
#     (jsoncpp for comparison) fetching and parsing the same two listing answers, taking turns to
#     go first, and the window's memory for those rows;
#   - QarnStart applying a 2000-entry update package against bsdtar and unzip extracting it, and
#     its peak memory for a small and a large package;
#   - qarncloud getting the 1 GiB file against curl, listing 10000 files as JSON against curl
#     piped to jq, and its start-up time and memory.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/bootstrap.sh libarchive-tools unzip time minisign
cmake --preset release >/dev/null
cmake --build --preset release --target md5_bench readers_bench transfer_bench workspace_bench \
    sync_state_bench sync_bench drive_window_bench QarnStart QarnLoader cli_bench qarncloud \
    qarncloud_login

data=build/bench-data/md5-1g.bin
if [[ ! -f $data ]]; then
    mkdir -p "$(dirname "$data")"
    head -c 1G /dev/urandom >"$data.part"
    mv "$data.part" "$data"
fi
build/release/bin/md5_bench "$data"
build/release/bin/readers_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
build/release/bin/transfer_bench "$data" build/bench-data/transfer
build/release/bin/workspace_bench build/bench-data/workspace
build/release/bin/sync_state_bench build/bench-data/sync-state
build/release/bin/sync_bench build/bench-data/sync "$data"
if [[ -d /dev/shm && -w /dev/shm ]]; then
    echo "the same in memory (/dev/shm):"
    build/release/bin/sync_bench /dev/shm/tolva-sync-bench
fi
build/release/bin/drive_window_bench build/bench-data/window
bench/launcher_bench.sh build/release/bin build/bench-data/launcher
build/release/bin/cli_bench build/bench-data/cli "$data"
