#!/usr/bin/env bash
# Makes the pictures of docs/screenshots: the login dialog showing the stand-in service's login
# page, the host's window after signing in through it, and the cloud drive window (a folder with
# mixed states, the icon view with thumbnails, the conflict view, the context menu, the name
# dialog), the update dialog and QarnStart's progress dialog. Runs the tests that show them
# on a virtual X display (the web view draws nothing on the offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${TOLVA_PRESET:-release}
scripts/bootstrap.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target plugin_tests plugin_login_tests drive_window_tests \
    update_dialog_tests launcher_dialog_tests \
    tolva-host QarnCloud tolva_product_resources
bin="build/$preset/bin"
out=docs/screenshots
mkdir -p "$out"
export TOLVA_SCREENSHOT_DIR
TOLVA_SCREENSHOT_DIR=$(cd "$out" && pwd)
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/plugin_login_tests" \
    --gtest_filter='LoginDialogTest.SigningInOnThePageBindsTheDeviceAndShowsTheUser'
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/plugin_tests" \
    --gtest_filter='SessionModuleTest.LoginPageSignsInAndTheLoginCommandSignsOutAgain'
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/drive_window_tests" \
    --gtest_filter='DriveWindowTest.ScreenshotsOfMixedStatesAndThumbnails:DriveWindowTest.ConflictCopiesHaveTheirOwnView:DriveWindowTest.TheNameDialogKeepsTheTypeAndRefusesBadNames:DriveWindowTest.TheContextMenuOffersWhatTheSelectionAllows'
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/update_dialog_tests" --gtest_filter='DownloadDialogTest.*'
xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/launcher_dialog_tests"
ls -l "$out"
