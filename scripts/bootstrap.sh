#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run need (and any named as arguments),
# and only those that are missing. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config git
    libcurl4-openssl-dev libssl-dev libjsoncpp-dev libsimdjson-dev zlib1g-dev libsqlite3-dev libcpp-httplib-dev libcli11-dev jq
    qt6-base-dev qt6-webengine-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang-format clang-tidy clang libclang-rt-14-dev
    fonts-wqy-microhei xvfb xauth zip minisign ccache lld
    qt6-translations-l10n
)
# A script may need more (the benchmarks' peers): named as arguments.
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "bootstrap: need root (or sudo) to install packages" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >/dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
