#!/usr/bin/env bash
# Sets up, builds and runs the system: the stand-in cloud service (seeded, on a free loopback
# port) and the stand-in CAD host with the QarnCloud module loaded, its "Cloud.ini" pointing at the
# service. With a display you work in the host's window; without one the host runs a demo script
# offscreen, prints what happened and saves a screenshot. The service stops with the host.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-release}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target tolva-host QarnCloud tolva-cloud tolva_product_resources

bin="build/$preset/bin"
run_dir=${TOLVA_RUN_DIR:-build/run}
mkdir -p "$run_dir/support" "$run_dir/drawings"
run_dir=$(cd "$run_dir" && pwd)

# This run's machine: documents folder (workspace, saved sign-in, cached server list) in the run
# folder, apart from the user's own.
export XDG_DOCUMENTS_DIR="$run_dir/Documents"
mkdir -p "$XDG_DOCUMENTS_DIR"

# The cloud service, seeded on first start. It keeps the port of the last run when that is free,
# so that the cached server addresses and the saved sign-in of the last run still lead to it.
mkdir -p "$run_dir/cloud"
cloud_pid=""
trap '[ -n "$cloud_pid" ] && { kill "$cloud_pid" 2>/dev/null; wait "$cloud_pid" 2>/dev/null || true; }' EXIT
start_cloud() {
    "$bin/tolva-cloud" --data "$run_dir/cloud" --port "$1" --seed >"$run_dir/cloud/stdout.log" 2>&1 &
    cloud_pid=$!
    url=""
    for _ in $(seq 1 200); do
        url=$(grep -o 'http://127.0.0.1:[0-9]*' "$run_dir/cloud/stdout.log" | head -1 || true)
        [ -n "$url" ] && return 0
        kill -0 "$cloud_pid" 2>/dev/null || { cloud_pid=""; return 1; }
        sleep 0.1
    done
    return 1
}
last_port=$(cat "$run_dir/cloud/port" 2>/dev/null || echo 0)
if ! start_cloud "$last_port"; then
    [ "$last_port" != 0 ] && echo "Port $last_port is taken: the cloud service takes another one"
    start_cloud 0 || { cat "$run_dir/cloud/stdout.log"; echo "the cloud service did not start" >&2; exit 1; }
fi
echo "${url##*:}" >"$run_dir/cloud/port"
echo "Cloud service at $url (demo accounts: demo / demo123 on CN, demo-us / demo123 on US)"

# The module's settings file, found along the host's support path.
cat >"$run_dir/support/Cloud.ini" <<INI
[Cloud]
AUTHLINK=$url/v1/serverList
AUTOUPDATE=0
INI
# Where the module finds the server-list service: every authentication host is the stand-in.
host_port=${url#http://}
cat >"$run_dir/support/Deployment.ini" <<INI
[Deployment]
AUTH_CN1=$host_port/auth1
AUTH_CN2=$host_port/auth2
AUTH_KR1=$host_port/auth1
AUTH_KR2=$host_port/auth2
AUTH_KR3=$host_port/auth3
AUTH_GLOBAL=$host_port/auth3
AUTH_US1=$host_port/auth1
AUTH_US2=$host_port/auth2
# The stand-in speaks plain http on loopback; the product's own hosts never would.
ALLOW_PLAIN_HTTP=1
INI
# The product's resource file with the user-menu picture.
cp "$bin/Qarn.dll" "$run_dir/support/Qarn.dll"
[ -f "$run_dir/drawings/sample.dwg" ] || printf 'AC1024' >"$run_dir/drawings/sample.dwg"

host=("$bin/tolva-host" --support "$run_dir/support" --load "$bin/QarnCloud.so")
# The login page's browser engine cannot use its sandbox when run as root.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${TOLVA_DEMO:-}" ]; then
    "${host[@]}" "$@"
    exit
fi

shot="$run_dir/host.png"
cat >"$run_dir/demo.scr" <<SCR
CMDLIST QarnCloud
COMPANION
ZyLogin
COMPANION
ZyMyCloud
OPEN "$run_dir/drawings/sample.dwg"
DOCS
SCREENSHOT $shot
FINDFILE Cloud.ini
SCR
echo "No display: running the host offscreen through $run_dir/demo.scr"
echo "(login pages are answered with demo / demo123, message boxes with OK: ZyLogin signs in,"
echo " or signs out when the last run left the user signed in, which this start restored;"
echo " the cloud drive window of ZyMyCloud is pictured and closed after a moment;"
echo " Qt's own diagnostics go to $run_dir/qt.log)"
"${host[@]}" --script "$run_dir/demo.scr" --web-form name=demo,password=demo123 \
    --close-dialog "我的云盘=$run_dir/cloud-drive.png" --qt-log "$run_dir/qt.log" "$@"
echo "Done. Screenshot of the host window: $shot; of the cloud drive window: $run_dir/cloud-drive.png"
