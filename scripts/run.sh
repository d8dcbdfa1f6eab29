#!/usr/bin/env bash
# Sets up, builds and runs the system: the stand-in CAD host with the QarnCloud module loaded.
# With a display you work in the host's window; without one the host runs a demo script
# offscreen, prints what happened and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-release}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target tolva-host QarnCloud

bin="build/$preset/bin"
run_dir=${TOLVA_RUN_DIR:-build/run}
mkdir -p "$run_dir/support" "$run_dir/drawings"
run_dir=$(cd "$run_dir" && pwd)
# The module's settings file, found along the host's support path.
if [ ! -f "$run_dir/support/Cloud.ini" ]; then
    cat >"$run_dir/support/Cloud.ini" <<'INI'
[Cloud]
AUTOUPDATE=0
INI
fi
[ -f "$run_dir/drawings/sample.dwg" ] || printf 'AC1024' >"$run_dir/drawings/sample.dwg"

host=("$bin/tolva-host" --support "$run_dir/support" --load "$bin/QarnCloud.so")

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${TOLVA_DEMO:-}" ]; then
    exec "${host[@]}" "$@"
fi

shot="$run_dir/host.png"
cat >"$run_dir/demo.scr" <<SCR
CMDLIST QarnCloud
COMPANION
ZyLogin
ZyMyCloud
OPEN "$run_dir/drawings/sample.dwg"
DOCS
SCREENSHOT $shot
SCR
echo "No display: running the host offscreen through $run_dir/demo.scr"
"${host[@]}" --script "$run_dir/demo.scr" "$@"
echo "Done. Screenshot of the host window: $shot"
