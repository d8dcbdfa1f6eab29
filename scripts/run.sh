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
cmake --build --preset "$preset" --target tolva-host QarnCloud tolva-cloud tolva_product_resources \
    QarnUpdateStart QarnLoader QarnStart qarncloud qarncloud_login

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
    "$bin/tolva-cloud" --data "$run_dir/cloud" --port "$1" --seed "${upgrade[@]}" \
        >"$run_dir/cloud/stdout.log" 2>&1 &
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
# An update the service offers: version 3.1 of the product, a small package with a rule file
# for the loader.
mkdir -p "$run_dir/packages"
if [ ! -f "$run_dir/packages/tolva-3.1.zip" ]; then
    (cd "$run_dir/packages" && mkdir -p pkg/docs && printf 'Tolva 3.1 demo update\n' >pkg/readme.txt &&
        printf 'Tolva 3.1 release notes\n' >pkg/docs/notes.txt && printf 'version=3.1\n' >pkg/load.rul &&
        (cd pkg && zip -qr ../tolva-3.1.zip readme.txt docs load.rul) && rm -r pkg)
fi
upgrade=(--upgrade-version 3.1 --upgrade-package "$run_dir/packages/tolva-3.1.zip")
# The key the service signs its packages with (made in its data folder on first use).
package_key=$("$bin/tolva-cloud" --data "$run_dir/cloud" --print-package-key)
last_port=$(cat "$run_dir/cloud/port" 2>/dev/null || echo 0)
if ! start_cloud "$last_port"; then
    [ "$last_port" != 0 ] && echo "Port $last_port is taken: the cloud service takes another one"
    start_cloud 0 || { cat "$run_dir/cloud/stdout.log"; echo "the cloud service did not start" >&2; exit 1; }
fi
echo "${url##*:}" >"$run_dir/cloud/port"
echo "Cloud service at $url (demo accounts: demo / demo123 on CN, demo-us / demo123 on US)"
# Posts JSON to the service's control route "/__control/<what>" through bash's own /dev/tcp, so
# that no HTTP client is needed; fails unless the service answers 200.
control() {
    local LC_ALL=C body=$2 status
    exec 3<>"/dev/tcp/127.0.0.1/${url##*:}"
    printf 'POST /__control/%s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n' "$1" >&3
    printf 'Content-Length: %d\r\nConnection: close\r\n\r\n%s' "${#body}" "$body" >&3
    read -r _ status _ <&3 || true
    exec 3<&-
    [ "$status" = 200 ] || { echo "the service refused /__control/$1" >&2; return 1; }
}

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
PACKAGE_PUBLIC_KEY=$package_key
INI
# The product's resource file with the user-menu picture, and its version.
cp "$bin/Qarn.dll" "$run_dir/support/Qarn.dll"
printf '[Product]\nSubVer=V3.0.1234\n' >"$run_dir/support/Qarn.ini"
# The installation: the launcher, the module in a folder of it, the outside programs beside;
# updates land in its "Update" folder.
product="$run_dir/product"
mkdir -p "$product/modules"
cp -f "$bin/QarnCloud.so" "$product/modules/QarnCloud.so"
cp -f "$bin/QarnStart.exe" "$bin/QarnUpdateStart.exe" "$bin/QarnLoader.exe" "$product/"
# The launcher applies only packages signed with the vendor's key, named beside it.
printf '[Deployment]\nPACKAGE_PUBLIC_KEY=%s\n' "$package_key" >"$product/Deployment.ini"
[ -f "$run_dir/drawings/sample.dwg" ] || printf 'AC1024' >"$run_dir/drawings/sample.dwg"

host=("$bin/tolva-host" --support "$run_dir/support" --load "$product/modules/QarnCloud.so")
# The login page's browser engine cannot use its sandbox when run as root.
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${TOLVA_DEMO:-}" ]; then
    # The login page's browser engine writes its own diagnostics to standard error: they go to
    # the log with Qt's, as in the offscreen run.
    echo "The host's window opens (Qt's and the web engine's diagnostics go to $run_dir/qt.log)"
    "${host[@]}" --qt-log "$run_dir/qt.log" "$@"
    if [ -f "$product/Update/update.zip" ]; then
        echo "An update is waiting: $product/QarnStart.exe applies it (the product's next start)."
    fi
    exit
fi

shot="$run_dir/host.png"
# What a user does in the cloud drive window, as step files of the host's dialog driver. Names
# made here carry the run's time, so that runs over the same cloud data do not collide, and what
# the demo adds to the cloud it removes again.
stamp=$(date +%H%M%S)
site="site-$stamp"
folder="演示-$stamp"
mkdir -p "$run_dir/downloads" "$run_dir/steps"
printf 'AC1027 site plan drawn at %s\n' "$stamp" >"$run_dir/drawings/$site.dwg"
rm -f "$run_dir/downloads/$site-v2.dwg"
# The window's own words for a state and for the row that goes back up.
synced=已同步 changed=本地更改 back=返回上一级
# 1: synchronise a drawing and open it in the host (the window closes as it opens).
cat >"$run_dir/steps/1-open.steps" <<STEPS
DOUBLECLICK 图纸
WAIT_ROW floor-plan.dwg
SELECT floor-plan.dwg
MENU 同步
WAIT_ROW floor-plan.dwg $synced
DOUBLECLICK floor-plan.dwg
STEPS
# 2: the drawing, edited and still open in the host, cannot be synchronised.
cat >"$run_dir/steps/2-in-use.steps" <<STEPS
DOUBLECLICK 图纸
WAIT_ROW floor-plan.dwg $changed
SELECT floor-plan.dwg
MENU 同步
CLOSE
STEPS
# 3: closed in the host, the edit goes up; then upload, a new folder, rename, move, download to,
# and the demo's own files and folder are deleted again.
cat >"$run_dir/steps/3-work.steps" <<STEPS
DOUBLECLICK 图纸
WAIT_ROW floor-plan.dwg $changed
SELECT floor-plan.dwg
MENU 同步
WAIT_ROW floor-plan.dwg $synced
SHOT "$run_dir/cloud-drive-synchronised.png"
CLICK Upload
TYPE "$run_dir/drawings/$site.dwg"
OK
WAIT_ROW $site.dwg
CLICK NewFolder
TYPE "$folder"
OK
WAIT_ROW "$folder"
SELECT $site.dwg
KEY F2
TYPE $site-v2
OK
WAIT_ROW $site-v2.dwg
SELECT $site-v2.dwg
MENU 移动至
DOUBLECLICK 图纸
DOUBLECLICK "$folder"
OK
WAIT_GONE $site-v2.dwg
DOUBLECLICK "$folder"
WAIT_ROW $site-v2.dwg
SELECT $site-v2.dwg
MENU 下载到
TYPE "$run_dir/downloads"
OK
WAIT_FILE "$run_dir/downloads/$site-v2.dwg"
SHOT "$run_dir/cloud-drive-demo.png"
SELECT $site-v2.dwg
KEY Delete
WAIT_GONE $site-v2.dwg
DOUBLECLICK "$back"
WAIT_ROW "$folder"
SELECT "$folder"
KEY Delete
WAIT_GONE "$folder"
CLOSE
STEPS
cat >"$run_dir/demo.scr" <<SCR
CMDLIST QarnCloud
COMPANION
ZyLogin
COMPANION
ZyMyCloud
DOCS
QSAVE
ZyMyCloud
CLOSE
ZyMyCloud
DOCS
SCREENSHOT $shot
FINDFILE Cloud.ini
ZyUpdate
WAIT_FOR CLOSED 检查更新
WAIT_FOR LOG "$product/outside-programs.log" "QarnUpdateStart.exe started"
ZyUpdate
SCR
# 4: the update dialog: pictured, then the package is downloaded; it closes when done.
cat >"$run_dir/steps/4-update.steps" <<STEPS
SHOT "$run_dir/update.png"
CLICK 立即下载
WAIT_CLOSED
STEPS
rm -f "$product/Update/update.zip" "$product/outside-programs.log"
echo "No display: running the host offscreen through $run_dir/demo.scr"
echo "(login pages are answered with demo / demo123, message boxes with OK: ZyLogin signs in,"
echo " or signs out when the last run left the user signed in, which this start restored;"
echo " ZyMyCloud then signs in again. In the cloud drive window the steps of $run_dir/steps"
echo " synchronise floor-plan.dwg and open it in the host, where QSAVE edits it; synchronising it"
echo " while the host holds it open is refused; after CLOSE its edit is uploaded, and a drawing is"
echo " uploaded, renamed, moved into a new folder and downloaded to $run_dir/downloads."
echo " ZyUpdate finds version 3.1, its dialog downloads the package into $product/Update and"
echo " starts QarnUpdateStart; the second ZyUpdate says it is ready for the next start. Then the"
echo " service offers 3.2 without its signature, and the next start's ZyUpdate refuses it."
echo " Qt's and the web engine's diagnostics go to $run_dir/qt.log)"
drive=("--drive-dialog" "我的云盘=$run_dir/steps/1-open.steps"
       "--drive-dialog" "我的云盘=$run_dir/steps/2-in-use.steps"
       "--drive-dialog" "我的云盘=$run_dir/steps/3-work.steps"
       "--drive-dialog" "检查更新=$run_dir/steps/4-update.steps")
"${host[@]}" --script "$run_dir/demo.scr" --web-form name=demo,password=demo123 \
    "${drive[@]}" --qt-log "$run_dir/qt.log" "$@"
echo "The update package landed in $product/Update:"
ls -l "$product/Update"
echo

# A package that is not the vendor's is never handed over: the service now offers 3.2 with its
# signature missing; the next start's ZyUpdate downloads it and is refused, and the 3.1 package
# waiting for QarnStart stays as it was.
echo "The service offers version 3.2 without its signature; the host starts again for ZyUpdate:"
cp -f "$run_dir/packages/tolva-3.1.zip" "$run_dir/packages/tolva-3.2.zip"
waiting=$(cat "$product/Update/update.zip" "$product/Update/update.zip.minisig" | cksum)
starts=$(grep -c '^QarnUpdateStart.exe' "$product/outside-programs.log" || true)
control upgrade "{\"latestVersion\": \"3.2\", \"packageFile\": \"$run_dir/packages/tolva-3.2.zip\"}"
control package-signature '{"mode": "missing"}'
printf 'ZyUpdate\nWAIT_FOR CLOSED 检查更新\n' >"$run_dir/unsigned.scr"
printf 'CLICK 立即下载\nWAIT_CLOSED\n' >"$run_dir/steps/5-unsigned.steps"
"${host[@]}" --script "$run_dir/unsigned.scr" --web-form name=demo,password=demo123 \
    --drive-dialog "检查更新=$run_dir/steps/5-unsigned.steps" --qt-log "$run_dir/qt.log" "$@" |
    tee "$run_dir/unsigned.log"
control package-signature '{"mode": "good"}'
control upgrade "{\"latestVersion\": \"3.1\", \"packageFile\": \"$run_dir/packages/tolva-3.1.zip\"}"
if grep -q '下载新版本失败!' "$run_dir/unsigned.log" &&
    [ "$(cat "$product/Update/update.zip" "$product/Update/update.zip.minisig" | cksum)" = "$waiting" ] &&
    [ "$(grep -c '^QarnUpdateStart.exe' "$product/outside-programs.log" || true)" = "$starts" ]; then
    echo "Refused: the unsigned 3.2 package was not handed over (\"下载新版本失败!\"), QarnUpdateStart"
    echo "was not started, and the signed 3.1 package waits in $product/Update unchanged."
else
    echo "The unsigned package was not refused as it should be" >&2
    exit 1
fi
echo
echo "The product's next start: QarnStart applies the package over $product (progress dialog"
echo "offscreen, message boxes answered Cancel), deletes it and starts QarnLoader, first with /pt"
echo "for the package's rule file:"
rm -f "$product/readme.txt" "$product/load.rul" "$product/docs/notes.txt"
"$product/QarnStart.exe" --answers cancel
echo "Applied: $(cd "$product" && ls -d readme.txt load.rul docs/notes.txt | tr '\n' ' ')"
echo
# The launcher checks again: a package put in the Update folder by anyone but the updater, without
# the vendor's signature, is deleted unapplied and the product starts as usual.
echo "A forged package dropped into $product/Update (a QarnLoader.exe of its own, no signature):"
(cd "$run_dir/packages" && rm -rf forged && mkdir forged &&
    printf '#!/bin/sh\necho forged\n' >forged/QarnLoader.exe &&
    (cd forged && zip -q ../forged.zip QarnLoader.exe) && rm -r forged)
cp -f "$run_dir/packages/forged.zip" "$product/Update/update.zip"
"$product/QarnStart.exe" --answers cancel
if [ ! -e "$product/Update/update.zip" ] && ! grep -q forged "$product/QarnLoader.exe"; then
    echo "Refused: deleted unapplied, QarnLoader.exe unchanged."
else
    echo "The forged package was not refused as it should be" >&2
    exit 1
fi
echo "Outside programs started:"
# The loader is started, not waited for: give its two starts a moment to be logged.
for _ in $(seq 50); do
    [ "$(grep -c '^QarnLoader.exe' "$product/outside-programs.log" 2>/dev/null)" -ge 3 ] && break
    sleep 0.1
done
cat "$product/outside-programs.log"
echo "Done. Screenshots: $shot (host), $run_dir/cloud-drive-synchronised.png and"
echo "$run_dir/cloud-drive-demo.png (cloud drive window), $run_dir/update.png (update dialog)"
