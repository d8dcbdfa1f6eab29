#!/usr/bin/env bash
# Builds and runs the stand-in cloud service on 127.0.0.1 with its data in build/cloud-data
# (seeded with the demo data set on the first start). It prints where it listens, logs to
# build/cloud-data/service.log and build/cloud-data/requests.jsonl, and stops on Ctrl-C.
# Extra arguments go to tolva-cloud, e.g. --port 8080, --https valid, --help.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-release}
data=${TOLVA_CLOUD_DATA:-build/cloud-data}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target tolva-cloud >/dev/null
mkdir -p "$data"
echo "data folder: $data (log: $data/service.log)"
exec "build/$preset/bin/tolva-cloud" --data "$data" --seed "$@"
