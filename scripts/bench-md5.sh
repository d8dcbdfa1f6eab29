#!/usr/bin/env bash
# Builds md5_bench in the release preset and runs it on a 1 GiB file of random data.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release
cmake --build --preset release --target md5_bench

data=build/bench-data/md5-1g.bin
if [[ ! -f $data ]]; then
    mkdir -p "$(dirname "$data")"
    head -c 1G /dev/urandom > "$data.part"
    mv "$data.part" "$data"
fi
build/release/bin/md5_bench "$data"
