#!/usr/bin/env bash
# Whole-process comparison of the filter with its I/O floor, and with an
# older filter binary in the same run.
#
# Three two-sided "ymcko" jobs (compressed raster, ColorSmooth VeryHight,
# sharpening on, composite black): "photo" (photo-like pages with grain,
# the raster hardly compresses), "smooth" (the same without grain, which
# compresses better) and "flat" (a flat-colour card design: a band, boxes
# and black text blocks, which compresses very well, as real designs do).
# For each job the filter, the I/O floor (the same raster read with
# cupsRasterReadPixels line by line, as many bytes written) and, with
# --old or --old-rev, the old filter run in turn, one after the other, so
# that drifts of this shared machine hit all of them alike.  Times are the
# processes' CPU time (user + system, to the microsecond, measured by
# tov_cpu_time), the fastest of the runs: on a shared machine a run is only
# ever slowed down by the others, never sped up.
#
# Per job it prints per card side: floor, filter, the filter's own
# processing (filter - floor) and the ratio filter / floor; with an old
# binary also its figures and the processing speed-up old / new.  Then the
# least memory traffic one side needs and the filter's peak memory against
# a run on an empty raster.
#
# Targets (checked with --check, exit status 1 when one is missed): peak
# memory at most 16 MiB above the empty run; the smooth job at most 3x its
# floor; with an old binary, processing at least 4x smaller on the photo
# and the flat job.
#
# Usage: bench/compare.sh [--pages N] [--runs N] [--build DIR] [--check]
#                         [--jobs "photo smooth flat"] [--old PATH | --old-rev REV]
#                         [--filter PATH] [--floor PATH] [--make-job PATH] [--cpu-time PATH]
# --old-rev builds the filter of that commit (git archive of this
# repository) in BUILD/old-REV once and times it as the old binary.
set -euo pipefail

pages=100
runs=5
check=0
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
filter="" floor="" makejob="" cputime="" old="" oldrev=""
jobs="photo smooth flat"
while [ $# -gt 0 ]; do
    case "$1" in
    --pages) pages=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --check) check=1; shift ;;
    --jobs) jobs=$2; shift 2 ;;
    --old) old=$2; shift 2 ;;
    --old-rev) oldrev=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --floor) floor=$2; shift 2 ;;
    --make-job) makejob=$2; shift 2 ;;
    --cpu-time) cputime=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
filter=${filter:-$build/filter/rastertotovira}
floor=${floor:-$build/bench/tov_io_floor}
makejob=${makejob:-$build/bench/tov_make_job}
cputime=${cputime:-$build/bench/tov_cpu_time}

if [ -n "$oldrev" ]; then
    src="$build/old-$oldrev"
    if [ ! -x "$src/build/filter/rastertotovira" ]; then
        echo "building the filter of $oldrev in $src" >&2
        rm -rf "$src" && mkdir -p "$src"
        git -C "$root" archive "$oldrev" | tar -x -C "$src"
        cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTOVIRA_BUILD_TESTS=OFF -DTOVIRA_BUILD_BENCH=OFF -DTOVIRA_BUILD_MAINTENANCE=OFF \
            > "$src/configure.log"
        cmake --build "$src/build" -j4 --target rastertotovira > "$src/build.log"
    fi
    old="$src/build/filter/rastertotovira"
fi

work=$(mktemp -d /tmp/tovcompare.XXXXXX)
trap 'rm -rf "$work"' EXIT
options="Sides=two-sided-long-edge ColorSmooth=VeryHight Soften=False BlackIn=None"

# CPU seconds (user + system) of one run of a command, its output thrown away.
cpu() { "$cputime" 1 "$@" | awk '{ printf "%.6f\n", $1 / 1e6 }'; }
fastest() { sort -g | head -n 1; }

missed=0
: > "$work/processing"
for job in $jobs; do
    "$makejob" "$work/$job.ras" "$work/$job.ppd" "$pages" "$job"
    export PPD="$work/$job.ppd"
    bytes=$("$filter" 1 bench bench 1 "$options" "$work/$job.ras" 2>/dev/null | wc -c)
    : > "$work/floor" && : > "$work/new" && : > "$work/old"
    for _ in $(seq "$runs"); do
        cpu "$floor" "$work/$job.ras" "$bytes" "$pages" >> "$work/floor"
        cpu "$filter" 1 bench bench 1 "$options" "$work/$job.ras" >> "$work/new"
        if [ -n "$old" ]; then cpu "$old" 1 bench bench 1 "$options" "$work/$job.ras" >> "$work/old"; fi
    done
    tFloor=$(fastest < "$work/floor")
    tNew=$(fastest < "$work/new")
    tOld=$([ -n "$old" ] && fastest < "$work/old" || echo 0)
    echo "$tNew $tFloor $pages" | awk '{ printf "%.4f\n", ($1 - $2) / $3 * 1e3 }' >> "$work/processing"
    awk -v job="$job" -v p="$pages" -v fl="$tFloor" -v nw="$tNew" -v od="$tOld" \
        -v size="$(stat -c %s "$work/$job.ras")" -v check="$check" 'BEGIN {
        fs = fl / p * 1e3; ns = nw / p * 1e3; os = od / p * 1e3;
        printf "%-6s raster %.0f kB per side; per side: floor %.3f ms, filter %.3f ms, processing %.3f ms, filter/floor %.2f\n",
               job, size / p / 1e3, fs, ns, ns - fs, (fs > 0 ? ns / fs : 0);
        bad = 0;
        if (od > 0) {
            speed = (ns - fs) > 0 ? (os - fs) / (ns - fs) : 0;
            printf "%-6s old filter %.3f ms, processing %.3f ms; processing old/new %.2f (target at least 4 on photo and flat)\n",
                   "", os, os - fs, speed;
            if (job != "smooth" && speed < 4) bad = 1;
        }
        if (job == "smooth" && fs > 0 && ns / fs > 3) bad = 1;
        exit check && bad;
    }' || missed=1
done

# The least memory traffic of one side in the order of its steps, beyond
# what the floor moves: the page's RGB lines written into the page buffer
# and read once by the capture, which works in bands that stay in the
# cache and writes only the three packed colour blocks (the side image is
# not written when nothing reads it), and the overlay panel.  For
# comparison, the steps one after the other over whole planes: capture
# writing five planes, sharpening reading and writing three, composite
# black and packing reading four and writing three and the blocks.
awk 'BEGIN {
    plane = 648 * 1016; rgb = 3 * plane;
    page = 2 * rgb; blocks = 3 * plane * 7 / 8; overlay = plane / 8;
    total = page + blocks + overlay;
    stepwise = rgb + 5 * plane + 6 * plane + 4 * plane + 3 * plane + 3 * plane * 7 / 8 + 2 * plane / 8;
    printf "least memory traffic per side: %.1f MB (page buffer written and read %.1f, colour blocks %.1f, overlay %.1f); the steps one after the other over whole planes: %.1f MB\n",
           total / 1e6, page / 1e6, blocks / 1e6, overlay / 1e6, stepwise / 1e6;
}'
: > "$work/traffic"
for _ in $(seq "$runs"); do "$floor" --traffic 50 >> "$work/traffic"; done
tTraffic=$(fastest < "$work/traffic")
echo "$tTraffic $(sort -g "$work/processing" | tr '\n' ' ')" | awk '{
    printf "those passes with no work in them: %.3f ms per side; the filter'"'"'s processing is %s\n", $1,
           (NF > 1 ? sprintf("%.2f to %.2f times that (the jobs above)", $2 / $1, $NF / $1) : "not measured");
}'

: > "$work/empty.ras"
peak() { "$cputime" 1 "$filter" 1 bench bench 1 "$options" "$1" | awk '{ print $2 }'; }
last=$(echo "$jobs" | awk '{ print $NF }')
rssJob=$(peak "$work/$last.ras")
rssEmpty=$(peak "$work/empty.ras")
awk -v rj="$rssJob" -v re="$rssEmpty" -v check="$check" 'BEGIN {
    extra = (rj - re) / 1024;
    printf "peak memory: %.1f MiB, empty run %.1f MiB, %.1f MiB above (target at most 16): %s\n",
           rj / 1024, re / 1024, extra, extra <= 16 ? "met" : "NOT met";
    exit check && extra > 16;
}' || missed=1
exit $missed
