#!/usr/bin/env bash
# Whole-process comparison of the filter with its I/O floor.
#
# Generates a two-sided "ymcko" job of photo-like pages (compressed raster),
# runs the filter on it (ColorSmooth VeryHight, sharpening on, composite
# black) and the I/O floor (the same raster read with cupsRasterReadPixels,
# as many bytes written), both to /dev/null, and prints the time per card
# side of both, their ratio, and the filter's peak memory against a run on
# an empty raster.  Targets: ratio at most 6, memory at most 16 MiB above
# the empty run.  With --check the exit status is 1 when a target is missed.
#
# Usage: bench/compare.sh [--pages N] [--runs N] [--build DIR] [--check]
#                         [--filter PATH] [--floor PATH] [--make-job PATH]
set -euo pipefail

pages=200
runs=3
check=0
build="$(cd "$(dirname "$0")/.." && pwd)/build"
filter="" floor="" makejob=""
while [ $# -gt 0 ]; do
    case "$1" in
    --pages) pages=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --check) check=1; shift ;;
    --filter) filter=$2; shift 2 ;;
    --floor) floor=$2; shift 2 ;;
    --make-job) makejob=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
filter=${filter:-$build/filter/rastertotovira}
floor=${floor:-$build/bench/tov_io_floor}
makejob=${makejob:-$build/bench/tov_make_job}

work=$(mktemp -d /tmp/tovcompare.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$makejob" "$work/job.ras" "$work/job.ppd" "$pages"
: > "$work/empty.ras"
options="Sides=two-sided-long-edge ColorSmooth=VeryHight Soften=False BlackIn=None"
export PPD="$work/job.ppd"

runFilter() { "$filter" 1 bench bench 1 "$options" "$1" 2>/dev/null; }

bytes=$(runFilter "$work/job.ras" | wc -c)

# Best wall time in nanoseconds of a command over the runs.
best() {
    local min="" t0 t1
    for _ in $(seq "$runs"); do
        t0=$(date +%s%N)
        "$@" > /dev/null 2>&1 || true
        t1=$(date +%s%N)
        if [ -z "$min" ] || [ $((t1 - t0)) -lt "$min" ]; then min=$((t1 - t0)); fi
    done
    echo "$min"
}

tFilter=$(best runFilter "$work/job.ras")
tFloor=$(best "$floor" "$work/job.ras" "$bytes" "$pages")

peak() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "%M" -o "$work/rss" "$filter" 1 bench bench 1 "$options" "$1" \
            > /dev/null 2>&1 || true
        tail -n 1 "$work/rss"
    else
        echo 0
    fi
}
rssJob=$(peak "$work/job.ras")
rssEmpty=$(peak "$work/empty.ras")

awk -v p="$pages" -v f="$tFilter" -v o="$tFloor" -v b="$bytes" -v rj="$rssJob" \
    -v re="$rssEmpty" -v check="$check" -v size="$(stat -c %s "$work/job.ras")" 'BEGIN {
    fs = f / p / 1e6; os = o / p / 1e6; ratio = (os > 0) ? fs / os : 0;
    extra = (rj - re) / 1024;
    printf "job: %d sides, raster %.1f MB, filter output %.1f MB\n", p, size / 1e6, b / 1e6;
    printf "filter:    %8.3f ms per side\n", fs;
    printf "I/O floor: %8.3f ms per side\n", os;
    printf "ratio:     %8.2f (target at most 6): %s\n", ratio, ratio <= 6 ? "met" : "NOT met";
    if (rj > 0)
        printf "peak memory: %.1f MiB, empty run %.1f MiB, %.1f MiB above (target at most 16): %s\n",
               rj / 1024, re / 1024, extra, extra <= 16 ? "met" : "NOT met";
    else
        printf "peak memory: /usr/bin/time not installed\n";
    if (check && (ratio > 6 || (rj > 0 && extra > 16))) exit 1;
}'
