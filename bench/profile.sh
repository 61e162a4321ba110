#!/usr/bin/env bash
# Where the filter's time goes: runs it under perf on one of the benchmark
# jobs of compare.sh (photo, smooth or flat) and prints the share of each
# part of the work and its milliseconds per card side: capture, sharpening,
# composite black and packing, black conversion, the C library's memory
# functions, libcups (reading the raster), the kernel (reading and writing
# files), and the rest.
#
# Usage: bench/profile.sh [--job photo|smooth|flat] [--pages N] [--build DIR]
# Needs perf (Debian package linux-perf) and permission to use it; exit
# status 77 (nothing measured) without them.
set -euo pipefail

job=photo
pages=100
build="$(cd "$(dirname "$0")/.." && pwd)/build"
while [ $# -gt 0 ]; do
    case "$1" in
    --job) job=$2; shift 2 ;;
    --pages) pages=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
if ! command -v perf > /dev/null || ! perf stat -e task-clock true > /dev/null 2>&1; then
    echo "profile.sh needs perf (Debian package linux-perf) and leave to use it: not run" >&2
    exit 77
fi

work=$(mktemp -d /tmp/tovprofile.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/tov_make_job" "$work/job.ras" "$work/job.ppd" "$pages" "$job"
options="Sides=two-sided-long-edge ColorSmooth=VeryHight Soften=False BlackIn=None"
PPD="$work/job.ppd" perf record -q -o "$work/perf.data" \
    "$build/filter/rastertotovira" 1 bench bench 1 "$options" "$work/job.ras" > /dev/null 2> "$work/log"
PPD="$work/job.ppd" perf stat -x, -e task-clock -o "$work/stat" \
    "$build/filter/rastertotovira" 1 bench bench 1 "$options" "$work/job.ras" > /dev/null 2>> "$work/log"
msec=$(awk -F, '/task-clock/ { print $1 }' "$work/stat")

perf report -i "$work/perf.data" --stdio --sort dso,symbol 2> /dev/null | awk -v ms="$msec" -v p="$pages" '
function part(dso, sym) {
    if (sym ~ /Block(Avx2|Baseline)|BlockOfGroup|TurnPlanes|OneColourBand|CaptureBanded|StreamRows|StreamRepeated|StreamSharpened|SeparateLine|SeparatePair|WriteBlockScalar|CaptureLandscape|CaptureSpan|CaptureSixteen|CapturePixel|CapturePortraitRow|CapturePage|ClearSide/) return "capture";
    if (sym ~ /Sharpen|MoveColumnSums/) return "sharpening";
    if (sym ~ /PackGroups|PackDots|PackRows|PackComposite|PackPlane|KinPlane|KinYMC|ReduceColor/) return "composite black, packing";
    if (sym ~ /ReduceBlack|GrayTo|FillOverlay|PanelRect/) return "black and overlay panels";
    if (sym ~ /FirstYMC/) return "first colour dot";
    if (dso ~ /libcups/) return "libcups (raster reading)";
    if (dso ~ /kernel/) return "kernel (file reads and writes)";
    if (sym ~ /mem(move|cpy|set|cmp)/) return "C library memory functions";
    return "rest";
}
/^ *[0-9.]+%/ {
    share = $1; sub(/%/, "", share);
    dso = $2; sym = $0; sub(/^.*\] /, "", sym);
    total[part(dso, sym)] += share;
}
END {
    printf "%7s %12s  %s\n", "share", "ms per side", "part";
    for (k in total) printf "%6.1f%% %12.3f  %s\n", total[k], total[k] / 100 * ms / p, k | "sort -rn";
    close("sort -rn");
    printf "%7s %12.3f  %s\n", "", ms / p, "whole filter (CPU time)";
}'
