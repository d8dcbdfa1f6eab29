#!/usr/bin/env bash
# QarnStart applying a signed update package (its signature checked, every entry written beside
# its target, then all put in place) against bsdtar and unzip extracting the same archive into an
# empty folder, in the same run; the same for 20000 small entries in one folder; and QarnStart's
# peak memory for a small and a large package.
#   launcher_bench.sh BIN_DIR WORK_DIR
# BIN_DIR holds QarnStart.exe and QarnLoader.exe (the release build). Each tool runs five times,
# in turn; the median wall time and the peak resident memory are printed.
set -euo pipefail
bin=$1
work=$2
mkdir -p "$work"

# The vendor's key: packages are signed with it, and the installation's deployment names it.
keys="$work/keys"
if [[ ! -f $keys/bench.key ]]; then
    mkdir -p "$keys"
    minisign -G -f -W -p "$keys/bench.pub" -s "$keys/bench.key" >/dev/null
fi
public_key=$(sed -n 2p "$keys/bench.pub")

# A package of COUNT entries in 20 folders: every other entry stored (random bytes, 150 KiB),
# the others deflated (text, 250 KiB). With the layout "one-folder", COUNT small text entries (2 KiB) in one
# folder. Signed beside it.
make_package() {
    local out=$1 count=$2 layout=${3:-folders}
    [[ -f $out && -f $out.minisig ]] && return 0
    python3 - "$out.part" "$count" "$layout" <<'PY'
import os, random, sys, zipfile
out, count, layout = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(17)
words = [("w%05d" % i) for i in range(5000)]
with zipfile.ZipFile(out, "w") as z:
    if layout == "one-folder":
        for i in range(count):
            text = " ".join(rng.choice(words) for _ in range(340))[:2048]
            z.writestr(zipfile.ZipInfo("drawings/entry%05d.txt" % i, (2026, 12, 1, 12, 0, 0)),
                       text, compress_type=zipfile.ZIP_DEFLATED)
        sys.exit(0)
    for i in range(count):
        name = "folder%02d/entry%05d.%s" % (i % 20, i, "bin" if i % 2 == 0 else "txt")
        if i % 2 == 0:
            z.writestr(zipfile.ZipInfo(name, (2026, 12, 1, 12, 0, 0)), os.urandom(150 * 1024),
                       compress_type=zipfile.ZIP_STORED)
        else:
            text = []
            size = 0
            while size < 250 * 1024:
                line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
                text.append(line)
                size += len(line)
            info = zipfile.ZipInfo(name, (2026, 12, 1, 12, 0, 0))
            z.writestr(info, "".join(text)[: 250 * 1024], compress_type=zipfile.ZIP_DEFLATED)
PY
    mv "$out.part" "$out"
    minisign -S -s "$keys/bench.key" -m "$out" -x "$out.minisig" -t "version:bench" >/dev/null
}

# Runs one extraction and prints "seconds peak-KiB". Earlier runs' writes are flushed first, so
# QarnStart's own sync (its files are on disk before the package goes) pays only for its own.
measure() {
    sync
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1
    cat "$work/time.txt"
}

run_qarnstart() {
    local package=$1 install="$work/install"
    rm -rf "$install"
    mkdir -p "$install/Update"
    cp "$bin/QarnStart.exe" "$bin/QarnLoader.exe" "$install/"
    printf '[Deployment]\nPACKAGE_PUBLIC_KEY=%s\n' "$public_key" >"$install/Deployment.ini"
    cp "$package" "$install/Update/update.zip"
    cp "$package.minisig" "$install/Update/update.zip.minisig"
    TOLVA_OUTSIDE_LOG="$work/outside.log" measure "$install/QarnStart.exe" --answers cancel
    [[ ! -e $install/Update/update.zip ]] || { echo "QarnStart did not apply the package" >&2; exit 1; }
}

run_bsdtar() {
    rm -rf "$work/out" && mkdir -p "$work/out"
    measure bsdtar -xf "$1" -C "$work/out"
}

# The peer doing what QarnStart promises: the files on disk when it ends.
run_bsdtar_sync() {
    rm -rf "$work/out" && mkdir -p "$work/out"
    measure sh -c 'bsdtar -xf "$1" -C "$2" && sync' sh "$1" "$work/out"
}

run_unzip() {
    rm -rf "$work/out" && mkdir -p "$work/out"
    measure unzip -q -o "$1" -d "$work/out"
}

median() { sort -n | sed -n 3p; }

large="$work/package-2000.zip"
small="$work/package-500.zip"
flat="$work/package-20000-one-folder.zip"
make_package "$large" 2000
make_package "$small" 500
make_package "$flat" 20000 one-folder

# Five rounds of each tool in turn on one package; prints the medians and the ratios.
compare() {
    local package=$1 target=$2
    declare -A times peaks
    for round in 1 2 3 4 5; do
        for tool in qarnstart bsdtar bsdtar_sync unzip; do
            read -r seconds peak < <("run_$tool" "$package")
            times[$tool]+="$seconds"$'\n'
            peaks[$tool]=$peak
        done
    done
    q=$(printf '%s' "${times[qarnstart]}" | median)
    b=$(printf '%s' "${times[bsdtar]}" | median)
    bs=$(printf '%s' "${times[bsdtar_sync]}" | median)
    u=$(printf '%s' "${times[unzip]}" | median)
    largePeak=${peaks[qarnstart]}
    printf '%-14s %6s s  peak %6s KiB\n' QarnStart "$q" "${peaks[qarnstart]}" bsdtar "$b" \
        "${peaks[bsdtar]}" "bsdtar + sync" "$bs" "${peaks[bsdtar_sync]}" unzip "$u" "${peaks[unzip]}"
    awk -v q="$q" -v b="$b" -v bs="$bs" -v u="$u" -v t="$target" 'BEGIN {
        printf "QarnStart / bsdtar = %.2f (target <= %s), / bsdtar + sync = %.2f, / unzip = %.2f\n",
            q / b, t, q / bs, q / u }'
}

echo "package: $(du -m "$large" | cut -f1) MiB, 2000 entries (half stored, half deflated), signed"
compare "$large" 1.3
echo
echo "package: $(du -m "$flat" | cut -f1) MiB, 20000 entries of 2 KiB in one folder, signed"
compare "$flat" 1.5
read -r _ largePeak < <(run_qarnstart "$large")
echo
read -r _ smallPeak < <(run_qarnstart "$small")
echo "QarnStart peak memory: $smallPeak KiB for 500 entries ($(du -m "$small" | cut -f1) MiB)," \
    "$largePeak KiB for 2000 entries ($(du -m "$large" | cut -f1) MiB)"
rm -rf "$work/install" "$work/out"
